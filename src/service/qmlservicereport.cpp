#include "qmlservicereport.h"

#include <QTimer>

QmlServiceReport::QmlServiceReport(QObject *parent)
    : ServiceReport(parent)
{
}

void QmlServiceReport::componentComplete()
{
    // Queued, so that it goes out once the whole window document, not just
    // this object, has been built.
    QTimer::singleShot(0, this, &ServiceReport::ready);
}
