#pragma once

#include "envdefault.h"

class QWindow;

namespace Varnac3 {

// A window that asks for a frame gets it only after Qt has waited 5 ms for
// more changes. Ours come whole from one handler each (the lamp changes three
// times per keep-alive), so the wait gathers nothing and costs a wake-up per
// frame. Qt's only switch is QT_QPA_UPDATE_IDLE_TIME, read once, at the
// first frame any window asks for; like every EnvDefault it is ours only
// when the user has not set it, and only until Qt has read it.
class ImmediateFrames
{
public:
    ImmediateFrames();

    // Has Qt read the setting now, through a frame request of `window`
    // (created for it if it was never shown), and takes the variable back.
    void settle(QWindow *window);

private:
    EnvDefault m_idleTime;
};

} // namespace Varnac3
