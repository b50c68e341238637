/*
 * Queues a single malloc_trim(0), dropped if the context object is destroyed first.
 */
#include "heaptrim.h"

#include <QTimer>

#include <malloc.h>

namespace Varnac3 {

void trimHeapAfterStartup(QObject *context, int delayMs)
{
    QTimer::singleShot(delayMs, context, [] { malloc_trim(0); });
}

} // namespace Varnac3
