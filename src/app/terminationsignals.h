#pragma once

class QCoreApplication;

namespace Varnac3 {

// Turns SIGTERM and SIGINT into an orderly quit of the event loop, so a
// service manager or a log-out that terminates the program still gets the
// journal's closing line and a clean release of the single-instance marker.
void quitOnTerminationSignals(QCoreApplication *app);

} // namespace Varnac3
