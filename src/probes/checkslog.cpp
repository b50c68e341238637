/*
 * Defines the logging category that the ping code warns through.
 */
#include "checkslog.h"

Q_LOGGING_CATEGORY(lcChecks, "varnac3.checks")
