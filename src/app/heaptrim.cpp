#include "heaptrim.h"

#include <QTimer>

#include <malloc.h>

namespace Varnac3 {

void keepLargeBlocksApart()
{
    // Setting the threshold also stops glibc from raising it each time a
    // large block is freed, after which every later image would come from
    // the heap and pin it at its highest.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void trimHeapAfterStartup(QObject *context, int delayMs)
{
    QTimer::singleShot(delayMs, context, [] { malloc_trim(0); });
}

} // namespace Varnac3
