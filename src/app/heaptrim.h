#pragma once

class QObject;

namespace Varnac3 {

// The program sits in memory all day; what start-up needed and let go of
// should go back to the system rather than stay with the process. Once the
// event loop has run `delayMs` after start-up, hands the heap's free pages
// back, in every thread's arena.
void trimHeapAfterStartup(QObject *context, int delayMs);

} // namespace Varnac3
