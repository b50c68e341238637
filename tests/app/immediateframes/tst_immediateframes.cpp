// A frame a window asks for is drawn on the next turn of the event loop, not
// after Qt's idle wait, however the window started; the user's own setting
// wins, and programs started afterwards see the user's environment. Each row
// is a process of its own: Qt reads the setting once per process.

#include "testenv.h"

#include <QProcess>
#include <QtTest>

class TestImmediateFrames : public QObject
{
    Q_OBJECT

private slots:
    void frameFollowsRequest_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("immediate");
        QTest::newRow("hidden in the tray at start") << false << QString() << true;
        QTest::newRow("shown at start") << true << QString() << true;
        QTest::newRow("set by the user") << true << QStringLiteral("400") << false;
    }

    void frameFollowsRequest()
    {
        QFETCH(bool, shown);
        QFETCH(QString, given);
        QFETCH(bool, immediate);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        Varnac3Test::setUsersValue(env, QStringLiteral("QT_QPA_UPDATE_IDLE_TIME"), given);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(FRAMES_PROBE), shown ? QStringList{QStringLiteral("--shown")} : QStringList());
        QVERIFY(probe.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(probe.exitCode(), 0);
        // Reported in lines of the form NAME=value, as `env` prints them.
        const QString report = QString::fromLocal8Bit(probe.readAllStandardOutput());
        const auto value = [&report](const char *name) {
            return Varnac3Test::StandInBin::valueIn(report, QString::fromLatin1(name));
        };
        QVERIFY2(value("delivered") == QLatin1String("1"), qPrintable(report + err));
        QCOMPARE(value("immediate"), QString::number(immediate ? 1 : 0));
        QCOMPARE(value("inherited"), given);
    }
};

QTEST_GUILESS_MAIN(TestImmediateFrames)
#include "tst_immediateframes.moc"
