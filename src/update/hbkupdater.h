#pragma once

// What the update facade needs from an update checker.
class HbkUpdater
{
public:
    virtual ~HbkUpdater() = default;
    virtual void checkForUpdates() = 0;
};
