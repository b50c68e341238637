#include "oldkernel.h"
#include "shellcommand.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using Varnac3Test::StandInBin;

namespace {

// With VARNAC3_TEST_OLD_KERNEL set, everything runs as on a kernel without
// pidfds: the end of the shell is then asked for now and then.
bool g_oldKernel = false;
QString g_oldKernelError;

// "pid state" of every process whose parent is this one, zombies included.
QStringList childrenOfThisProcess()
{
    const QByteArray me = QByteArray::number(qint64(::getpid()));
    QStringList found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == me)
            found << entry + QLatin1Char(' ') + QString::fromLatin1(rest.at(0));
    }
    return found;
}

// Running, or stopped: anything but gone or a zombie waiting for whoever
// inherited it.
bool alive(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

qint64 pidIn(const QString &file)
{
    return Varnac3Test::readFile(file).trimmed().toLongLong();
}

// kB of a "VmRSS:"-like line of /proc/self/status.
qint64 memoryKb(const char *field)
{
    const QList<QByteArray> lines = Varnac3Test::readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs commandLine to its end through the event loop.
bool runToEnd(ShellCommand &command, const QString &commandLine, int waitMs = 10000)
{
    QSignalSpy spy(&command, &ShellCommand::finished);
    command.setCommand(commandLine);
    if (!command.start()) {
        qWarning("refused: %s", qPrintable(command.refusalText()));
        return false;
    }
    return spy.wait(waitMs) && spy.count() == 1 && !command.isRunning();
}

QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

class tst_ShellCommand : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        Varnac3Test::isolateUserDirs();
        if (qEnvironmentVariableIsSet("VARNAC3_TEST_OLD_KERNEL")) {
            g_oldKernel = true;
            g_oldKernelError = Varnac3Test::emulateOldKernel();
        }
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void outcome_data();
    void outcome();
    void shellIsBinSh();
    void timeoutKillsTheGroup();
    void leftoverChildIsKilled();
    void escapedLeftoversAreEnded_data();
    void escapedLeftoversAreEnded();
    void detachedProgramOfOurOwnIsLeftAlone();
    void outputTail_data();
    void outputTail();
    void refused_data();
    void refused();
    void oneRunAtATime();
    void destroyKillsTheGroup();
    void extraEnvironment();
    void ownSessionAndGroup();
    void noControllingTerminal();
    void programExit_data();
    void programExit();
    void timeoutRange_data();
    void timeoutRange();

private:
    int m_stdinWriter = -1;
    int m_savedStdin = -1;
};

void tst_ShellCommand::initTestCase()
{
    if (g_oldKernel) {
        if (!g_oldKernelError.isEmpty())
            QSKIP(qPrintable(g_oldKernelError));
        errno = 0;
        QCOMPARE(::syscall(__NR_pidfd_open, ::getpid(), 0), -1L);
        QCOMPARE(errno, ENOSYS);
    }
    VARNAC3_REQUIRE_TOOL("sleep");
    VARNAC3_REQUIRE_TOOL("ps");
    // Standard input that never ends: a command that inherited it instead of
    // /dev/null would hang reading it.
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    m_savedStdin = ::dup(0);
    QVERIFY(::dup2(ends[0], 0) == 0);
    ::close(ends[0]);
    m_stdinWriter = ends[1];
    // Qt ignores SIGPIPE; the command must not inherit that.
    ::signal(SIGPIPE, SIG_IGN);
}

void tst_ShellCommand::cleanupTestCase()
{
    if (m_savedStdin >= 0) {
        ::dup2(m_savedStdin, 0);
        ::close(m_savedStdin);
    }
    if (m_stdinWriter >= 0)
        ::close(m_stdinWriter);
}

void tst_ShellCommand::cleanup()
{
    // Every run has been reaped: no zombie, no stray child.
    QTRY_COMPARE(childrenOfThisProcess(), QStringList());
}

void tst_ShellCommand::outcome_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("description");

    QTest::newRow("exit 0") << "echo fine" << true << 0 << 0 << QByteArray("fine\n") << "exit code 0";
    QTest::newRow("exit 1") << "echo 'no route' >&2; exit 1" << false << 1 << 0 << QByteArray("no route\n")
                            << "exit code 1";
    QTest::newRow("stdout and stderr in the order written")
        << "echo one; echo two >&2; echo three; echo four >&2" << true << 0 << 0
        << QByteArray("one\ntwo\nthree\nfour\n") << "exit code 0";
    QTest::newRow("ended by a signal") << "echo partial; kill -TERM $$" << false << -1 << int(SIGTERM)
                                       << QByteArray("partial\n") << "ended by signal 15";
    QTest::newRow("standard input is empty") << "cat; echo read all" << true << 0 << 0 << QByteArray("read all\n")
                                             << "exit code 0";
    // Qt's SIGPIPE ignored in the parent would make yes complain and loop on.
    QTest::newRow("SIGPIPE at its default") << "yes | head -n 2" << true << 0 << 0 << QByteArray("y\ny\n")
                                            << "exit code 0";
}

void tst_ShellCommand::outcome()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, ok);
    QFETCH(int, exitCode);
    QFETCH(int, signal);
    QFETCH(QByteArray, tail);
    QFETCH(QString, description);

    ShellCommand command;
    QVERIFY(!command.lastResult().valid);
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(runToEnd(command, commandLine));
    const ShellCommand::Result r = command.lastResult();
    QVERIFY(r.valid);
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.signal, signal);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.outputTail, tail);
    QCOMPARE(r.describe(), description);
    QVERIFY(r.finishedAt >= before && r.finishedAt <= QDateTime::currentDateTime());
    QVERIFY(r.durationMs >= 0 && r.durationMs < 10000);
    QVERIFY(command.refusalText().isEmpty());
    QVERIFY(!command.overdue());
}

void tst_ShellCommand::shellIsBinSh()
{
    // A "sh" found first on PATH is not the one the command runs in.
    StandInBin bin;
    bin.add(QStringLiteral("sh"), QStringLiteral("echo stand-in\nexit 3\n"));
    ShellCommand command;
    QVERIFY(runToEnd(command, QStringLiteral("echo real")));
    QCOMPARE(command.lastResult().outputTail, QByteArray("real\n"));
    QCOMPARE(command.lastResult().exitCode, 0);
}

void tst_ShellCommand::timeoutKillsTheGroup()
{
    QTemporaryDir dir;
    const QString sleepPid = dir.filePath(QStringLiteral("sleep.pid"));
    ShellCommand command;
    command.setTimeoutSeconds(1);
    command.setCommand(QStringLiteral("echo waiting; sleep 100 & echo $! > '%1'; wait").arg(sleepPid));
    QSignalSpy spy(&command, &ShellCommand::finished);
    QVERIFY(command.start());
    QVERIFY(command.isRunning());
    QVERIFY(!command.overdue());
    QTRY_VERIFY(pidIn(sleepPid) > 0);
    const qint64 pid = pidIn(sleepPid);
    QVERIFY(alive(pid));

    // An event loop held up past the time-out, as by a slow slot: the run is
    // overdue before its kill has even been sent.
    QThread::msleep(1100);
    QVERIFY(command.isRunning());
    QVERIFY(command.overdue());

    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QVERIFY(!command.isRunning());
    QVERIFY(!command.overdue());
    const ShellCommand::Result r = command.lastResult();
    QVERIFY(r.timedOut);
    QVERIFY(!r.ok);
    QCOMPARE(r.signal, int(SIGKILL));
    QCOMPARE(r.describe(), QStringLiteral("timed out after 1 s"));
    QCOMPARE(r.outputTail, QByteArray("waiting\n"));
    QVERIFY2(r.durationMs >= 1000 && r.durationMs < 5000, qPrintable(QString::number(r.durationMs)));
    // The whole group went, not only the shell.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 2000);

    // Free for the next run, which has its time-out again.
    QVERIFY(runToEnd(command, QStringLiteral("echo next")));
    QVERIFY(!command.lastResult().timedOut);
    QVERIFY(command.lastResult().ok);
}

void tst_ShellCommand::leftoverChildIsKilled()
{
    // The shell ends at once; its child hangs on, holding the output pipe.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    ShellCommand command;
    QVERIFY(runToEnd(command, QStringLiteral("sleep 100 & echo $! > '%1'; echo started; exit 0").arg(pidFile), 5000));
    const ShellCommand::Result r = command.lastResult();
    QVERIFY(r.ok);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.outputTail, QByteArray("started\n"));
    // Finished with the shell, not with the pipe's end nor at the time-out.
    QVERIFY2(r.durationMs < 3000, qPrintable(QString::number(r.durationMs)));
    const qint64 pid = pidIn(pidFile);
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 2000);
}

// Whatever a command leaves behind outside its group - in a session of its
// own, after a double fork, in a group of its own - comes back to this
// process when its parent ends, and goes with the run: nothing is left.
void tst_ShellCommand::escapedLeftoversAreEnded_data()
{
    QTest::addColumn<QString>("commandLine"); // %1: where the leftover writes its pid

    const QString leftover = QStringLiteral("sh -c 'echo $$ > \"%1.new\" && mv \"%1.new\" \"%1\"; exec sleep 300'");
    const QString waitForIt = QStringLiteral("\nwhile [ ! -s '%1' ]; do sleep 0.02; done; echo done");
    QTest::newRow("setsid in the background") << QStringLiteral("setsid ") + leftover + QStringLiteral(" &") + waitForIt;
    QTest::newRow("double fork") << QStringLiteral("( ") + leftover + QStringLiteral(" & )") + waitForIt;
    QTest::newRow("setsid, away from the output") << QStringLiteral("nohup setsid ") + leftover
            + QStringLiteral(" </dev/null >/dev/null 2>&1 &") + waitForIt;
    QTest::newRow("a child of a detached shell") << QStringLiteral("setsid sh -c \"sleep 300 & echo \\$! > '%1.new' && mv '%1.new' '%1'; wait\" &")
            + waitForIt;
}

void tst_ShellCommand::escapedLeftoversAreEnded()
{
    QFETCH(QString, commandLine);
    VARNAC3_REQUIRE_TOOL("setsid");
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("leftover.pid"));
    ShellCommand command;
    QVERIFY(runToEnd(command, commandLine.arg(pidFile), 8000));
    const ShellCommand::Result r = command.lastResult();
    QVERIFY2(r.ok, qPrintable(r.describe() + QLatin1Char(' ') + QString::fromUtf8(r.outputTail)));
    QCOMPARE(r.outputTail, QByteArray("done\n"));
    QVERIFY2(r.durationMs < 5000, qPrintable(QString::number(r.durationMs)));
    const qint64 pid = pidIn(pidFile);
    QVERIFY(pid > 0);
    // Gone with the run, reaped as well: not even a zombie is left.
    QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), qPrintable(QString::number(pid)));
    QCOMPARE(childrenOfThisProcess(), QStringList());

    // The next run starts clean and ends as usual.
    QVERIFY(runToEnd(command, QStringLiteral("echo next")));
    QVERIFY(command.lastResult().ok);
}

// Only what a command left behind is ended: a program this process started
// detached itself (as the window starts the core) lives on.
void tst_ShellCommand::detachedProgramOfOurOwnIsLeftAlone()
{
    ShellCommand command;
    QVERIFY(runToEnd(command, QStringLiteral("true")));
    qint64 pid = 0;
    QVERIFY(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("300")}, QString(), &pid));
    // Ours to reap once it is killed: this process took it in.
    const auto end = qScopeGuard([pid] {
        ::kill(pid_t(pid), SIGKILL);
        ::waitpid(pid_t(pid), nullptr, 0);
    });
    QTRY_VERIFY(alive(pid));
    QVERIFY(runToEnd(command, QStringLiteral("setsid sleep 300 &")));
    QVERIFY(alive(pid));
}

void tst_ShellCommand::outputTail_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QByteArray>("tail");

    // 197 whole "y" lines and the last one fill 399 of the 400 bytes.
    QTest::newRow("50 MB of lines, then a last one")
        << "yes | head -c 50000000; echo last" << 10 << false << repeated("y\n", 197) + "last\n";
    QTest::newRow("endless output, timed out")
        << "cat /dev/zero" << 1 << true << QByteArray(ShellCommand::OutputTailBytes, '\0');
    QTest::newRow("short output kept whole") << "printf 'no newline at the end'" << 10 << false
                                             << QByteArray("no newline at the end");
    QTest::newRow("the line before ends right at the cut")
        << "echo a; head -c 400 /dev/zero | tr '\\000' b" << 10 << false << QByteArray(400, 'b');
    // A last line longer than the tail: cut inside it, but not inside a
    // character (400 bytes of three-byte euro signs begin with a stray byte).
    QTest::newRow("one long UTF-8 line")
        << "i=0; while [ $i -lt 200 ]; do printf '\\342\\202\\254'; i=$((i+1)); done" << 10 << false
        << repeated("\xE2\x82\xAC", 133);
    QTest::newRow("invalid UTF-8 kept as it is") << "printf '\\377\\376 x\\n\\300'" << 10 << false
                                                 << QByteArray("\xFF\xFE x\n\xC0");
}

void tst_ShellCommand::outputTail()
{
    QFETCH(QString, commandLine);
    QFETCH(int, timeout);
    QFETCH(bool, timedOut);
    QFETCH(QByteArray, tail);

    // The peak of this process's memory starts again from here.
    QVERIFY(Varnac3Test::writeFile(QStringLiteral("/proc/self/clear_refs"), "5"));
    const qint64 rssBefore = memoryKb("VmRSS:");
    QVERIFY(rssBefore > 0);

    ShellCommand command;
    command.setTimeoutSeconds(timeout);
    QVERIFY(runToEnd(command, commandLine, 20000));
    const ShellCommand::Result r = command.lastResult();
    QCOMPARE(r.timedOut, timedOut);
    QVERIFY(r.outputTail.size() <= ShellCommand::OutputTailBytes);
    QCOMPARE(r.outputTail, tail);

    const qint64 peakGrowth = memoryKb("VmHWM:") - rssBefore;
    QVERIFY2(peakGrowth < 8 * 1024, qPrintable(QStringLiteral("peak grew by %1 kB").arg(peakGrowth)));
}

void tst_ShellCommand::refused_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("empty") << QString() << QString() << "The command is empty";
    QTest::newRow("blank") << " \t\n " << QString() << "The command is empty";
    QTest::newRow("NUL inside") << QStringLiteral("touch '%1'") + QChar(0) + QStringLiteral("; touch '%1'")
                                << QString() << "The command contains a NUL character";
    QTest::newRow("variable name with =") << "touch '%1'" << "A=B"
                                          << "The environment variable A=B cannot be passed to the command";
    QTest::newRow("empty variable name") << "touch '%1'" << QString("")
                                         << "The environment variable  cannot be passed to the command";
}

void tst_ShellCommand::refused()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, variable);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QString witness = dir.filePath(QStringLiteral("ran"));
    ShellCommand command;
    // The last finished run stays what it was.
    QVERIFY(runToEnd(command, QStringLiteral("exit 4")));
    if (!variable.isNull())
        command.setExtraEnvironment({{variable, QStringLiteral("x")}});
    QSignalSpy spy(&command, &ShellCommand::finished);
    command.setCommand(commandLine.contains(QLatin1String("%1")) ? commandLine.arg(witness) : commandLine);
    QVERIFY(!command.start());
    QCOMPARE(command.refusalText(), refusal);
    QVERIFY(!command.isRunning());
    QCOMPARE(childrenOfThisProcess(), QStringList());
    QVERIFY(!spy.wait(300));
    QVERIFY(!QFile::exists(witness));
    QCOMPARE(command.lastResult().exitCode, 4);

    // A good command afterwards runs, and clears the refusal.
    command.setExtraEnvironment({});
    QVERIFY(runToEnd(command, QStringLiteral("touch '%1'").arg(witness)));
    QVERIFY(command.refusalText().isEmpty());
    QVERIFY(QFile::exists(witness));
}

void tst_ShellCommand::oneRunAtATime()
{
    QTemporaryDir dir;
    const QString runs = dir.filePath(QStringLiteral("runs"));
    ShellCommand command;
    QSignalSpy spy(&command, &ShellCommand::finished);
    command.setCommand(QStringLiteral("echo run >> '%1'; sleep 1").arg(runs));
    QVERIFY(command.start());
    QVERIFY(!command.start());
    QCOMPARE(command.refusalText(), QStringLiteral("The command is still running"));
    QVERIFY(command.isRunning());
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(Varnac3Test::readFile(runs), QByteArray("run\n"));
    QVERIFY(command.lastResult().ok);
}

void tst_ShellCommand::destroyKillsTheGroup()
{
    QTemporaryDir dir;
    const QString shellPid = dir.filePath(QStringLiteral("shell.pid"));
    const QString sleepPid = dir.filePath(QStringLiteral("sleep.pid"));
    auto *command = new ShellCommand;
    QSignalSpy spy(command, &ShellCommand::finished);
    command->setCommand(QStringLiteral("echo $$ > '%1'; sleep 100 & echo $! > '%2.new' && mv '%2.new' '%2'; wait")
                            .arg(shellPid, sleepPid));
    QVERIFY(command->start());
    QTRY_VERIFY(QFile::exists(sleepPid));
    const qint64 shell = pidIn(shellPid);
    const qint64 sleep = pidIn(sleepPid);
    QVERIFY(alive(shell));
    QVERIFY(alive(sleep));
    delete command;
    // The shell is reaped before the runner is gone: not even a zombie.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(shell)));
    QCOMPARE(childrenOfThisProcess(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!alive(sleep), 2000);
    QCOMPARE(spy.count(), 0);
}

void tst_ShellCommand::extraEnvironment()
{
    qputenv("VARNAC3_TEST_INHERITED", "inherited");
    qputenv("VARNAC3_TEST_REPLACED", "old");
    ShellCommand command;
    command.setExtraEnvironment({{QStringLiteral("VARNAC3_TEST_REPLACED"), QStringLiteral("new")},
                                 {QStringLiteral("VARNAC3_STATE"), QStringLiteral("сигнал поддержки")}});
    QVERIFY(runToEnd(command, QStringLiteral("printf '%s|%s|%s|' \"$VARNAC3_TEST_INHERITED\" "
                                             "\"$VARNAC3_TEST_REPLACED\" \"$VARNAC3_STATE\"; "
                                             "env | grep -c '^VARNAC3_TEST_REPLACED='")));
    QCOMPARE(QString::fromUtf8(command.lastResult().outputTail),
             QStringLiteral("inherited|new|сигнал поддержки|1\n"));
    // This program's own environment is left as it was.
    QCOMPARE(qgetenv("VARNAC3_TEST_REPLACED"), QByteArray("old"));
    QVERIFY(!qEnvironmentVariableIsSet("VARNAC3_STATE"));
    qunsetenv("VARNAC3_TEST_INHERITED");
    qunsetenv("VARNAC3_TEST_REPLACED");
}

void tst_ShellCommand::ownSessionAndGroup()
{
    ShellCommand command;
    QVERIFY(runToEnd(command, QStringLiteral("echo $$; ps -o pgid= -o sid= -p $$")));
    QVERIFY(command.lastResult().ok);
    const QList<QByteArray> lines = command.lastResult().outputTail.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const qint64 shell = lines.at(0).toLongLong();
    const QList<QByteArray> ids = lines.at(1).simplified().split(' ');
    QCOMPARE(ids.size(), 2);
    QVERIFY(shell > 0);
    // The shell leads a group and a session of its own.
    QCOMPARE(ids.at(0).toLongLong(), shell);
    QCOMPARE(ids.at(1).toLongLong(), shell);
    QVERIFY(ids.at(0).toLongLong() != qint64(::getpgrp()));
    QVERIFY(ids.at(1).toLongLong() != qint64(::getsid(0)));
}

void tst_ShellCommand::noControllingTerminal()
{
    // The helper takes a terminal of its own, which a test run under ctest
    // does not have, and runs the command from there.
    QProcess helper;
    helper.start(QStringLiteral(SHELLCOMMANDHELPER),
                 {QStringLiteral("terminal"),
                  QStringLiteral("(exec 3</dev/tty) 2>/dev/null && echo has a terminal || echo no terminal; "
                                 "tty || true")});
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.readAllStandardError(), QByteArray());
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(helper.readAllStandardOutput(), QByteArray("exit 0\nno terminal\nnot a tty\n"));
}

void tst_ShellCommand::programExit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("returns from main, runner never destroyed") << "leak";
    QTest::newRow("exit() from the event loop") << "exit";
    QTest::newRow("quits, runner destroyed with the application") << "parented";
}

void tst_ShellCommand::programExit()
{
    QFETCH(QString, mode);
    QTemporaryDir dir;
    const QString shellPid = dir.filePath(QStringLiteral("shell.pid"));
    const QString sleepPid = dir.filePath(QStringLiteral("sleep.pid"));
    QProcess helper;
    helper.start(QStringLiteral(SHELLCOMMANDHELPER),
                 {mode,
                  QStringLiteral("echo $$ > '%1'; sleep 100 & echo $! > '%2.new' && mv '%2.new' '%2'; wait")
                      .arg(shellPid, sleepPid),
                  sleepPid});
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.readAllStandardError(), QByteArray());
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    const qint64 shell = pidIn(shellPid);
    const qint64 sleep = pidIn(sleepPid);
    QVERIFY(shell > 0 && sleep > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(shell), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(sleep), 2000);
    // Having run commands, this process takes in what a child of its own
    // leaves when it ends: the helper's, reaped here.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void tst_ShellCommand::timeoutRange_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("held");
    QTest::newRow("below") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
    QTest::newRow("within") << 37 << 37;
    QTest::newRow("above") << 121 << 120;
}

void tst_ShellCommand::timeoutRange()
{
    QFETCH(int, set);
    QFETCH(int, held);
    ShellCommand command;
    QCOMPARE(command.timeoutSeconds(), int(ShellCommand::DefaultTimeout));
    command.setTimeoutSeconds(set);
    QCOMPARE(command.timeoutSeconds(), held);
}

QTEST_GUILESS_MAIN(tst_ShellCommand)
#include "tst_shellcommand.moc"
