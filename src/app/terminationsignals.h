#pragma once

#include <functional>

class QCoreApplication;
class QObject;

namespace Varnac3 {

// Turns SIGTERM and SIGINT into an orderly quit of the event loop, so a
// service manager or a log-out that terminates the program still gets the
// journal's closing line and a clean release of the single-instance marker.
void quitOnTerminationSignals(QCoreApplication *app);
// The same, but the first signal calls `stop` instead (which ends the event
// loop when it is done); a second one quits at once.
void onTerminationSignals(QCoreApplication *app, std::function<void()> stop);

// Calls `then` from the event loop at each SIGHUP (reload the settings, as
// daemons do when an administrator edited their file).
void onHangup(QObject *context, std::function<void()> then);

} // namespace Varnac3
