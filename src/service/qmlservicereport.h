#pragma once

#include "servicereport.h"

#include <QQmlParserStatus>

// The report as a window document declares it: ready once the whole document
// has been built. A program without a window calls ready() itself instead.
class QmlServiceReport : public ServiceReport, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit QmlServiceReport(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;
};
