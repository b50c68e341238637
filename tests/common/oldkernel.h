#pragma once

#include <QString>

namespace Varnac3Test {

// Makes this process and every child it starts from now on run as on a
// kernel older than 5.2: no pidfd_open, no clone3, no CLONE_PIDFD, no waitid
// on a pidfd. Qt's QProcess then falls back to its SIGCHLD handler, and the
// runners to watching their pipes and asking now and then. Call it before any
// thread is started (a test class's initMain). Empty when it took; otherwise
// why not, for a QSKIP.
QString emulateOldKernel();

} // namespace Varnac3Test
