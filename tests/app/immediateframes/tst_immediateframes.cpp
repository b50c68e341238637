// A frame a window asks for is drawn on the next turn of the event loop, not
// after Qt's idle wait, however the window started; the user's own setting
// wins, and programs started afterwards see the user's environment. Each row
// is a process of its own: Qt reads the setting once per process.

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
        if (given.isEmpty())
            env.remove(QStringLiteral("QT_QPA_UPDATE_IDLE_TIME"));
        else
            env.insert(QStringLiteral("QT_QPA_UPDATE_IDLE_TIME"), given);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(FRAMES_PROBE), shown ? QStringList{QStringLiteral("--shown")} : QStringList());
        QVERIFY(probe.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(probe.exitCode(), 0);
        QMap<QString, QString> report;
        for (const QString &line : QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                report.insert(line.left(eq), line.mid(eq + 1));
        }
        QVERIFY2(report.value(QStringLiteral("delivered")) == QLatin1String("1"), qPrintable(err));
        QCOMPARE(report.value(QStringLiteral("immediate")), QString::number(immediate ? 1 : 0));
        QCOMPARE(report.value(QStringLiteral("inherited")), given);
    }
};

QTEST_GUILESS_MAIN(TestImmediateFrames)
#include "tst_immediateframes.moc"
