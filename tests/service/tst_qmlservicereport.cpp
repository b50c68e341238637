// Readiness: a window document that declares the report tells the service
// manager once it is built; a program without one decides itself when it is
// ready, and nothing goes out before it says so.

#include "qmlservicereport.h"
#include "servicetestsupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>
#include <QtTest>

using ServiceTest::NotifySocket;

class TestQmlServiceReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qmlRegisterType<QmlServiceReport>("ServiceReport", 1, 0, "ServiceReport");
    }

    void cleanup() { qunsetenv("NOTIFY_SOCKET"); }

    void declaredInADocument()
    {
        NotifySocket socket;
        QVERIFY(socket.isBound());
        qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.0\n"
                          "import ServiceReport 1.0\n"
                          "QtObject {\n"
                          "    property ServiceReport report: ServiceReport {}\n"
                          "    property string built: report.status\n"
                          "}\n",
                          QUrl());
        QScopedPointer<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        // Not while the document is still being built.
        QCOMPARE(socket.take(), QStringList());
        QTRY_COMPARE(socket.messages(), QStringList{QStringLiteral("READY=1")});
        auto *report = qvariant_cast<ServiceReport *>(root->property("report"));
        QVERIFY(report);
        report->ready();
        report->tick(false, false);
        QCOMPARE(socket.take(), (QStringList{QStringLiteral("READY=1"), QStringLiteral("WATCHDOG=1")}));
    }

    void withoutADocumentReadyWhenTold()
    {
        NotifySocket socket;
        QVERIFY(socket.isBound());
        qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
        ServiceReport report;
        report.tick(false, false);
        // Whatever was queued has run; still nothing but the tick.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(socket.take(), QStringList{QStringLiteral("WATCHDOG=1")});
        report.ready();
        QCOMPARE(socket.take(), QStringList{QStringLiteral("READY=1")});
    }
};

QTEST_GUILESS_MAIN(TestQmlServiceReport)
#include "tst_qmlservicereport.moc"
