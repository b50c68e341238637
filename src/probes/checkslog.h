#pragma once

#include <QLoggingCategory>

// What each tick's checks found: behind --verbose.
Q_DECLARE_LOGGING_CATEGORY(lcChecks)
