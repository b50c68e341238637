/*
 * Checks a single ping run from start() to the finished signal, and what exit code and text can be
 * read afterwards. Most tests put a shell script named ping into a StandInBin before calling
 * start(), wait on a signal spy and then compare; one uses the real tool on loopback. The rest
 * covers runs that do not end normally: a ping that cannot be started, a second start() during a
 * run, and destruction during a run. The script has to be in place before start(), and results are
 * read only once the run is over.
 */
#include "pingprocess.h"
#include "childrun.h"
#include "testenv.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <csignal>

using Varnac3Test::StandInBin;

class tst_PingProcess : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initialState();
    void answeredLoopback();
    void argumentList_data();
    void argumentList();
    void outcome_data();
    void outcome();
    void missingPing();
    void startDuringRunKillsIt();
    void destroyDuringRunEndsChild();
};

// Finds the ChildRun among the probe's QObject children by its type, or gives null if there is
// none. The probe owns it, so the pointer must not be used after the probe is deleted.
static ChildRun *runnerOf(PingProcess &probe)
{
    return probe.findChild<ChildRun *>();
}

void tst_PingProcess::initialState()
{
    PingProcess probe;
    // Before any run the exit code is 255, the same value a killed ping gives; the text is what
    // tells the two apart.
    QCOMPARE(probe.exitCode(), 255);
    QCOMPARE(probe.output(), QStringLiteral("Not Running"));
    QCOMPARE(probe.timeout(), 1000);
    QCOMPARE(probe.property("timeout").toInt(), 1000);
    // setProperty() returns true only for a declared property, so this also shows that timeout is
    // not merely a dynamic one.
    QVERIFY(probe.setProperty("timeout", 2500));
    QCOMPARE(probe.timeout(), 2500);
}

void tst_PingProcess::answeredLoopback()
{
    VARNAC3_REQUIRE_TOOL("ping");

    PingProcess probe;
    QSignalSpy spy(&probe, &PingProcess::finished);
    probe.start(QStringLiteral("127.0.0.1"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(probe.exitCode(), 0);
    QVERIFY2(probe.output().contains(QLatin1String("127.0.0.1")), qPrintable(probe.output()));
}

void tst_PingProcess::argumentList_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("pinged");

    const QString host = QStringLiteral("watchdog.example");
    QTest::newRow("default") << 1000 << host << "1" << host;
    QTest::newRow("200 ms") << 200 << host << "1" << host;
    // Exactly half a second is rounded down and anything above it up: 1500 gives 1 and 1501 gives
    // 2, just as 2500 gives 2 and 2501 gives 3.
    QTest::newRow("1500 ms, half goes down") << 1500 << host << "1" << host;
    QTest::newRow("1501 ms") << 1501 << host << "2" << host;
    QTest::newRow("2500 ms") << 2500 << host << "2" << host;
    QTest::newRow("2501 ms") << 2501 << host << "3" << host;
    // Zero and negative time-outs are raised to one second.
    QTest::newRow("zero") << 0 << host << "1" << host;
    QTest::newRow("negative") << -4000 << host << "1" << host;
    QTest::newRow("int max") << INT_MAX << host << "2147484" << host;
    QTest::newRow("empty address") << 1000 << QString() << "1" << "127.0.0.1";
    // Spaces and shell characters must reach ping untouched, which holds only while no shell takes
    // part in the start.
    QTest::newRow("address kept as one argument")
        << 1000 << "a b;$(touch x)" << "1" << "a b;$(touch x)";
}

void tst_PingProcess::argumentList()
{
    QFETCH(int, timeout);
    QFETCH(QString, address);
    QFETCH(QString, seconds);
    QFETCH(QString, pinged);

    StandInBin bin;
    // printf repeats its format for each argument, so every argument gets a line of its own and a
    // split address would show up as extra lines.
    bin.add(QStringLiteral("ping"), QStringLiteral("printf '%s\\n' \"$@\"\n"));

    PingProcess probe;
    probe.setTimeout(timeout);
    QSignalSpy spy(&probe, &PingProcess::finished);
    probe.start(address);
    QVERIFY(spy.wait(5000));

    const QStringList expected = {"-n", "-c", "1", "-w", seconds, pinged};
    // Standard output, one newline, then the (empty) standard error.
    QCOMPARE(probe.output(), expected.join(QLatin1Char('\n')) + "\n\n");
    QCOMPARE(probe.exitCode(), 0);
}

void tst_PingProcess::outcome_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("unanswered")
        << "echo '1 packets transmitted, 0 received'; exit 1" << 1
        << "1 packets transmitted, 0 received\n\n";
    QTest::newRow("stdout newline stderr") << "printf x; printf y >&2; exit 1" << 1 << "x\ny";
    // The newline between the two streams is there even when standard output is empty.
    QTest::newRow("other exit code") << "printf 'unknown host' >&2; exit 2" << 2 << "\nunknown host";
    QTest::newRow("utf-8") << "printf '\\303\\251t\\303\\251'" << 0 << QString::fromUtf8("\xc3\xa9t\xc3\xa9\n");
    // The text is joined before it is cut, so the NUL after ab drops cd and the standard error as
    // well.
    QTest::newRow("stops at NUL") << "printf 'ab\\000cd'; printf err >&2" << 0 << "ab";
    // What was printed before the signal is discarded: the text is "Crashed" and the exit code
    // 255.
    QTest::newRow("killed by a signal") << "echo partial; kill -9 $$" << 255 << "Crashed";
}

void tst_PingProcess::outcome()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    StandInBin bin;
    bin.add(QStringLiteral("ping"), script);

    PingProcess probe;
    QSignalSpy spy(&probe, &PingProcess::finished);
    probe.start(QStringLiteral("192.0.2.1"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(probe.exitCode(), exitCode);
    QCOMPARE(probe.output(), output);
}

void tst_PingProcess::missingPing()
{
    StandInBin bin;
    // A first run with a recognisable result, so that the failed start below can be shown to leave
    // exit code and text as they were.
    bin.add(QStringLiteral("ping"), QStringLiteral("echo first; exit 1"));

    PingProcess probe;
    QSignalSpy spy(&probe, &PingProcess::finished);
    probe.start(QStringLiteral("192.0.2.1"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(probe.exitCode(), 1);

    {
        StandInBin empty;
        empty.hideOthers();
        // Makes sure that no ping is left to find; otherwise the silence expected below would mean
        // something else.
        QVERIFY(QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty());
        probe.start(QStringLiteral("192.0.2.1"));
        // Nothing must come; give a failed start ample time to surface.
        QVERIFY(!spy.wait(1500));
        // Still the one signal of the first run: a ping that cannot be started does not emit
        // finished, so a caller must not count on hearing back.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(probe.exitCode(), 1);
        QCOMPARE(probe.output(), QStringLiteral("first\n\n"));
    }

    // The failed start left nothing behind that blocks the next run.
    bin.add(QStringLiteral("ping"), QStringLiteral("echo again"));
    probe.start(QStringLiteral("192.0.2.1"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.output(), QStringLiteral("again\n\n"));
}

void tst_PingProcess::startDuringRunKillsIt()
{
    StandInBin bin;
    const QString log = bin.path() + QStringLiteral("/calls.log");
    // Logs the arguments and then turns into sleep by exec, so the process that gets killed is the
    // sleep itself and none is left running.
    bin.add(QStringLiteral("ping"),
            QStringLiteral("printf '%s ' \"$@\" >> '%1'\necho >> '%1'\nexec sleep 30\n").arg(log));

    PingProcess probe;
    QSignalSpy spy(&probe, &PingProcess::finished);
    probe.start(QStringLiteral("192.0.2.1"));
    ChildRun *runner = runnerOf(probe);
    QVERIFY(runner);
    QTRY_VERIFY(QFile::exists(log));

    // This call ends the running ping and does nothing more. The signal that follows belongs to
    // the first address, and the second is not pinged.
    probe.start(QStringLiteral("192.0.2.2"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(probe.exitCode(), 255);
    QCOMPARE(probe.output(), QStringLiteral("Crashed"));
    QVERIFY(!runner->isRunning());

    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // One line in the log proves that the second address never reached ping; the space before the
    // newline comes from the printf format.
    QCOMPARE(calls.readAll(), QByteArray("-n -c 1 -w 1 192.0.2.1 \n"));
    calls.close();

    // The next start is an ordinary run again.
    bin.add(QStringLiteral("ping"), QStringLiteral("printf '%s ' \"$@\"; exit 0"));
    probe.start(QStringLiteral("192.0.2.3"));
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.output(), QStringLiteral("-n -c 1 -w 1 192.0.2.3 \n"));
}

void tst_PingProcess::destroyDuringRunEndsChild()
{
    StandInBin bin;
    bin.add(QStringLiteral("ping"), QStringLiteral("exec sleep 30"));

    auto *probe = new PingProcess;
    QSignalSpy spy(probe, &PingProcess::finished);
    probe->start(QStringLiteral("192.0.2.1"));
    ChildRun *runner = runnerOf(*probe);
    QVERIFY(runner);
    QVERIFY(runner->isRunning());
    // Read while the runner exists, since it is deleted together with the probe.
    const qint64 pid = runner->processId();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), 0), 0);

    delete probe;
    // The child was killed and reaped before the probe was gone.
    errno = 0;
    // A killed but unreaped child would still answer signal 0, so ESRCH shows that it was waited
    // for too.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QCOMPARE(errno, ESRCH);
    // Destroying the probe during a run emits no finished signal.
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(tst_PingProcess)
#include "tst_pingprocess.moc"
