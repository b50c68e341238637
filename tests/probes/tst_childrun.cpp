#include "childrun.h"
#include "oldkernel.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using Varnac3Test::StandInBin;

namespace {

// With VARNAC3_TEST_OLD_KERNEL set, the whole test runs as on a kernel
// without pidfds (Varnac3Test::emulateOldKernel).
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

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Minor page faults of this process so far.
long minorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Starts the stand-in vwchild and sees it to its end, through the event loop
// or blocked in waitForFinished(); true when it ended and said so once.
bool runToEnd(ChildRun &run, bool wait)
{
    QSignalSpy spy(&run, &ChildRun::finished);
    if (!run.start(QStringLiteral("vwchild"), {}))
        return false;
    const bool ended = wait ? run.waitForFinished(10000) : spy.wait(10000);
    return ended && spy.count() == 1 && !run.isRunning();
}

} // namespace

class tst_ChildRun : public QObject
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
    void childStartsClean_data();
    void childStartsClean();
    void endsWhileItsPipesLiveOn();
    void hungChildAndTimeout();
    void killWhileWaitingForTheSignal();
    void programNotFound();
    void destroyWhileRunningReapsIt();
    void groupGoesWithTheRun_data();
    void groupGoesWithTheRun();
    void deadline_data();
    void deadline();
    void outputTail_data();
    void outputTail();
    void besideQProcess_data();
    void besideQProcess();
    void parentMemoryIsNotCopied();

private:
    int m_leakedFd = -1;
    sigset_t m_oldMask;
};

void tst_ChildRun::initTestCase()
{
    if (g_oldKernel) {
        if (!g_oldKernelError.isEmpty())
            QSKIP(qPrintable(g_oldKernelError));
        errno = 0;
        QCOMPARE(::syscall(__NR_pidfd_open, ::getpid(), 0), -1L);
        QCOMPARE(errno, ENOSYS);
    }
    // A program holds descriptors without close-on-exec, ignores SIGPIPE (Qt
    // does) and may block signals: none of it may reach a child.
    qRegisterMetaType<QProcess::ExitStatus>();
    m_leakedFd = ::open("/dev/null", O_RDONLY);
    QVERIFY(m_leakedFd > 2);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &m_oldMask), 0);
}

void tst_ChildRun::cleanupTestCase()
{
    if (m_leakedFd >= 0)
        ::close(m_leakedFd);
    ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

void tst_ChildRun::cleanup()
{
    // Whatever a test started has been reaped: no zombie, no stray child.
    QTRY_COMPARE(childrenOfThisProcess(), QStringList());
}

void tst_ChildRun::outcome_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("arguments, exit 0") << "printf '[%s]' \"$@\"" << QStringList{"-n", "a b", "", "$(x)"} << 0
                                       << false << 0 << QByteArray("[-n][a b][][$(x)]") << QByteArray();
    QTest::newRow("both pipes, exit 7") << "printf out; printf err >&2; exit 7" << QStringList() << 7 << false << 0
                                        << QByteArray("out") << QByteArray("err");
    QTest::newRow("exit 255 is no crash") << "exit 255" << QStringList() << 255 << false << 0 << QByteArray()
                                          << QByteArray();
    QTest::newRow("NUL bytes kept") << "printf 'a\\000b'" << QStringList() << 0 << false << 0
                                    << QByteArray("a\0b", 3) << QByteArray();
    // Far past a pipe's buffer, on both pipes in turn, so a reader that
    // drains only one of them, or only at the end, deadlocks.
    QTest::newRow("large output on both pipes")
        << "head -c 300000 /dev/zero | tr '\\000' e >&2\n"
           "head -c 1048576 /dev/zero | tr '\\000' o\n"
           "head -c 300000 /dev/zero | tr '\\000' e >&2\n"
        << QStringList() << 0 << false << 0 << QByteArray(1048576, 'o') << QByteArray(600000, 'e');
    QTest::newRow("killed by a signal") << "echo partial; kill -9 $$" << QStringList() << 255 << true
                                        << int(SIGKILL) << QByteArray("partial\n") << QByteArray();
    QTest::newRow("terminated by a signal") << "kill -TERM $$" << QStringList() << 255 << true << int(SIGTERM)
                                            << QByteArray() << QByteArray();
}

void tst_ChildRun::outcome()
{
    QFETCH(QString, script);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(int, signal);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), script);

    // The same run, once reported through the event loop and once waited for.
    for (const bool wait : {false, true}) {
        ChildRun run;
        QSignalSpy spy(&run, &ChildRun::finished);
        QVERIFY(run.start(QStringLiteral("vwchild"), arguments));
        QVERIFY(run.isRunning());
        QVERIFY(run.processId() > 0);
        if (wait)
            QVERIFY(run.waitForFinished(10000));
        else
            QVERIFY(spy.wait(10000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), exitCode);
        QCOMPARE(spy.at(0).at(1).toBool(), crashed);
        QVERIFY(!run.isRunning());
        QCOMPARE(run.processId(), 0);
        QCOMPARE(run.exitCode(), exitCode);
        QCOMPARE(run.crashed(), crashed);
        QCOMPARE(run.exitSignal(), signal);
        QVERIFY(!run.timedOut());
        QCOMPARE(run.standardOutput().size(), out.size());
        QCOMPARE(run.standardOutput(), out);
        QCOMPARE(run.standardError().size(), err.size());
        QCOMPARE(run.standardError(), err);
        QVERIFY(!run.waitForFinished(0));
    }
}

void tst_ChildRun::childStartsClean_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("standard input is /dev/null") << "exec readlink /proc/self/fd/0" << QByteArray("/dev/null\n");
    // ls's own listing of its folder adds the 3.
    QTest::newRow("only the standard streams") << "exec ls /proc/self/fd" << QByteArray("0\n1\n2\n3\n");
    // glibc keeps its own two real-time signals (32, 33) ignored in a
    // spawned child; the ordinary ones must all be back at their defaults.
    QTest::newRow("signals unblocked and at their defaults")
        << "blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\n"
           "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
           "echo $((0x$blk)) $((0x$ign & 0x7fffffff))\n"
        << QByteArray("0 0\n");
}

void tst_ChildRun::childStartsClean()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, out);

    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), script);
    ChildRun run;
    QVERIFY(run.start(QStringLiteral("vwchild"), {}));
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.standardError(), QByteArray());
    QCOMPARE(run.standardOutput(), out);
    QCOMPARE(run.exitCode(), 0);
}

void tst_ChildRun::endsWhileItsPipesLiveOn()
{
    // The child leaves a process behind that keeps its pipes open: its end
    // counts, not the pipes'.
    StandInBin bin;
    const QString left = bin.path() + QStringLiteral("/left.pid");
    bin.add(QStringLiteral("vwchild"), QStringLiteral("sleep 30 &\necho $! > '%1'\necho done\nexit 3\n").arg(left));

    for (const bool wait : {false, true}) {
        ChildRun run;
        QSignalSpy spy(&run, &ChildRun::finished);
        QVERIFY(run.start(QStringLiteral("vwchild"), {}));
        if (wait)
            QVERIFY(run.waitForFinished(10000));
        else
            QVERIFY(spy.wait(10000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(run.exitCode(), 3);
        QCOMPARE(run.standardOutput(), QByteArray("done\n"));
        const qint64 pid = Varnac3Test::readFile(left).trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(alive(pid));
        ::kill(pid_t(pid), SIGKILL);
    }
}

void tst_ChildRun::hungChildAndTimeout()
{
    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), QStringLiteral("echo started\nexec sleep 30"));

    ChildRun run;
    QSignalSpy spy(&run, &ChildRun::finished);
    QVERIFY(run.start(QStringLiteral("vwchild"), {}));
    const qint64 pid = run.processId();
    QVERIFY(!run.waitForFinished(300));
    QVERIFY(run.isRunning());
    QCOMPARE(spy.count(), 0);
    // Output so far was read while waiting.
    QCOMPARE(run.standardOutput(), QByteArray("started\n"));

    // One run at a time.
    QVERIFY(!run.start(QStringLiteral("vwchild"), {}));
    QCOMPARE(run.startError(), EBUSY);
    QCOMPARE(run.processId(), pid);

    run.kill();
    QVERIFY(run.waitForFinished(5000));
    QCOMPARE(spy.count(), 1);
    QVERIFY(run.crashed());
    QCOMPARE(run.exitCode(), 255);
    QVERIFY(!alive(pid));
}

void tst_ChildRun::killWhileWaitingForTheSignal()
{
    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), QStringLiteral("exec sleep 30"));

    ChildRun run;
    QSignalSpy spy(&run, &ChildRun::finished);
    QVERIFY(run.start(QStringLiteral("vwchild"), {}));
    QVERIFY(!spy.wait(200));
    run.kill();
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toBool(), true);
    QVERIFY(!run.isRunning());

    // The runner is free for the next run.
    bin.add(QStringLiteral("vwchild"), QStringLiteral("echo next"));
    QVERIFY(run.start(QStringLiteral("vwchild"), {}));
    QVERIFY(spy.wait(5000));
    QCOMPARE(run.standardOutput(), QByteArray("next\n"));
    QVERIFY(!run.crashed());
}

void tst_ChildRun::programNotFound()
{
    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), QStringLiteral("echo first"));
    ChildRun run;
    QSignalSpy spy(&run, &ChildRun::finished);
    QVERIFY(run.start(QStringLiteral("vwchild"), {}));
    QVERIFY(run.waitForFinished(5000));
    QCOMPARE(spy.count(), 1);

    {
        StandInBin empty;
        empty.hideOthers();
        QVERIFY(!run.start(QStringLiteral("vwchild"), {}));
        QCOMPARE(run.startError(), ENOENT);
        QVERIFY(!run.isRunning());
        QCOMPARE(run.processId(), 0);
        QVERIFY(!run.waitForFinished(100));
        // Nothing is reported for a run that never began.
        QVERIFY(!spy.wait(300));
        QCOMPARE(spy.count(), 1);
    }

    // A file on PATH that cannot be run counts as not found either.
    const QString plain = bin.path() + QStringLiteral("/vwplain");
    QVERIFY(Varnac3Test::writeFile(plain, "#!/bin/sh\necho never\n"));
    QVERIFY(!run.start(QStringLiteral("vwplain"), {}));
    QVERIFY(run.startError() == EACCES || run.startError() == ENOENT);

    // The failed starts left nothing that blocks the next run.
    QVERIFY(run.start(QStringLiteral("vwchild"), {}));
    QVERIFY(run.waitForFinished(5000));
    QCOMPARE(run.standardOutput(), QByteArray("first\n"));
    QCOMPARE(spy.count(), 2);
}

void tst_ChildRun::destroyWhileRunningReapsIt()
{
    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), QStringLiteral("exec sleep 30"));

    auto *run = new ChildRun;
    QSignalSpy spy(run, &ChildRun::finished);
    QVERIFY(run->start(QStringLiteral("vwchild"), {}));
    const qint64 pid = run->processId();
    QVERIFY(alive(pid));
    delete run;
    // Killed and reaped before the runner was gone: not even a zombie.
    QVERIFY(!alive(pid));
    QCOMPARE(childrenOfThisProcess(), QStringList());
    QCOMPARE(spy.count(), 0);
}

void tst_ChildRun::groupGoesWithTheRun_data()
{
    QTest::addColumn<bool>("ownSession");
    QTest::addColumn<QString>("end"); // "exit", "kill", "deadline" or "destroy"
    QTest::addColumn<bool>("wait");

    QTest::newRow("own session, the child exits") << true << "exit" << false;
    QTest::newRow("own session, the child exits, waited for") << true << "exit" << true;
    QTest::newRow("own session, kill()") << true << "kill" << false;
    QTest::newRow("own session, the deadline") << true << "deadline" << false;
    QTest::newRow("own session, the deadline, waited for") << true << "deadline" << true;
    QTest::newRow("own session, destroyed") << true << "destroy" << false;
    // Without one, only the child itself is ended.
    QTest::newRow("no session of its own, kill()") << false << "kill" << true;
    QTest::newRow("no session of its own, destroyed") << false << "destroy" << false;
}

void tst_ChildRun::groupGoesWithTheRun()
{
    QFETCH(bool, ownSession);
    QFETCH(QString, end);
    QFETCH(bool, wait);

    // The child leaves a process in its group that holds its pipes, then
    // exits or hangs.
    StandInBin bin;
    const QString left = bin.path() + QStringLiteral("/left.pid");
    bin.add(QStringLiteral("vwchild"),
            QStringLiteral("echo started\nsleep 300 &\necho $! > '%1.new' && mv '%1.new' '%1'\n%2\n")
                .arg(left, end == QLatin1String("exit") ? QStringLiteral("exit 3") : QStringLiteral("exec sleep 300")));
    const auto leftover = [&left] { return qint64(Varnac3Test::readFile(left).trimmed().toLongLong()); };
    // Whatever the run leaves, the next test starts without it.
    const auto sweep = qScopeGuard([&leftover] {
        const pid_t pid = pid_t(leftover());
        const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(pid);
        if (pid <= 0 || Varnac3Test::readFile(cmdline) != QByteArray("sleep\0" "300\0", 10))
            return;
        ::kill(pid, SIGKILL);
        // Ours to reap once a run in a session of its own has made this
        // process the reaper of what its children leave.
        ::waitpid(pid, nullptr, 0);
    });

    std::unique_ptr<ChildRun> run(new ChildRun);
    run->setOwnSession(ownSession);
    // Long enough for the leftover to be there first, however busy the machine.
    if (end == QLatin1String("deadline"))
        run->setDeadline(2000);
    QSignalSpy spy(run.get(), &ChildRun::finished);
    QVERIFY(run->start(QStringLiteral("vwchild"), {}));
    const qint64 child = run->processId();
    if (end == QLatin1String("kill") || end == QLatin1String("destroy"))
        QTRY_VERIFY(leftover() > 0);
    if (end == QLatin1String("kill"))
        run->kill();
    if (end == QLatin1String("destroy")) {
        run.reset();
        QCOMPARE(spy.count(), 0);
    } else {
        if (wait)
            QVERIFY(run->waitForFinished(10000));
        else
            QVERIFY(spy.wait(10000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(run->standardOutput(), QByteArray("started\n"));
        QCOMPARE(run->timedOut(), end == QLatin1String("deadline"));
        QCOMPARE(run->exitSignal(), end == QLatin1String("exit") ? 0 : int(SIGKILL));
    }
    // The child itself is always reaped by the runner.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(child)));

    QVERIFY(leftover() > 0);
    if (ownSession) {
        // Killed and reaped as well: not even a zombie.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(leftover())), 2000);
    } else {
        QVERIFY(alive(leftover()));
    }
}

void tst_ChildRun::deadline_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("tailBytes");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QByteArray>("out"); // the tail, with tailBytes

    QTest::newRow("ends in time") << "echo quick" << 10000 << 0 << false << QByteArray("quick\n");
    QTest::newRow("hangs") << "echo started; exec sleep 30" << 300 << 0 << true << QByteArray("started\n");
    // A flood of output leaves the deadline its time.
    QTest::newRow("endless output") << "exec cat /dev/zero" << 300 << 16 << true << QByteArray(16, '\0');
}

void tst_ChildRun::deadline()
{
    QFETCH(QString, script);
    QFETCH(int, deadlineMs);
    QFETCH(int, tailBytes);
    QFETCH(bool, timedOut);
    QFETCH(QByteArray, out);

    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), script);

    // Through the event loop, and blocked in waitForFinished() where no timer fires.
    for (const bool wait : {false, true}) {
        ChildRun run;
        run.setDeadline(deadlineMs);
        run.setOutputTail(tailBytes);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runToEnd(run, wait));
        const qint64 took = clock.elapsed();
        QCOMPARE(run.timedOut(), timedOut);
        QCOMPARE(run.crashed(), timedOut);
        QCOMPARE(run.exitSignal(), timedOut ? int(SIGKILL) : 0);
        QCOMPARE(tailBytes > 0 ? run.outputTail() : run.standardOutput(), out);
        if (timedOut)
            QVERIFY2(took >= deadlineMs && took < 5000, qPrintable(QString::number(took)));

        // The next run has neither the time-out nor, without one, a deadline.
        run.setDeadline(0);
        QVERIFY(run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.5")}));
        QVERIFY(run.waitForFinished(10000));
        QVERIFY(!run.timedOut());
        QCOMPARE(run.exitCode(), 0);
    }
}

void tst_ChildRun::outputTail_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("tailBytes");
    QTest::addColumn<QByteArray>("tail");

    QTest::newRow("both streams in the order written")
        << "echo one; echo two >&2; echo three >&2; echo four" << 400 << QByteArray("one\ntwo\nthree\nfour\n");
    // Far past a pipe's buffer: read as it comes, only the end kept.
    QTest::newRow("a flood, then a last line")
        << "head -c 3000000 /dev/zero | tr '\\000' x; echo; echo last line" << 16 << QByteArray("last line\n");
}

void tst_ChildRun::outputTail()
{
    QFETCH(QString, script);
    QFETCH(int, tailBytes);
    QFETCH(QByteArray, tail);

    StandInBin bin;
    bin.add(QStringLiteral("vwchild"), script);

    for (const bool wait : {false, true}) {
        ChildRun run;
        run.setOutputTail(tailBytes);
        QVERIFY(runToEnd(run, wait));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(run.outputTail(), tail);
        QCOMPARE(run.standardOutput(), QByteArray());
        QCOMPARE(run.standardError(), QByteArray());
    }
}

void tst_ChildRun::besideQProcess_data()
{
    QTest::addColumn<QString>("ours"); // how long our child runs, for sleep
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<bool>("waitForOursFirst");

    QTest::newRow("ours ends first, QProcess waited for") << "0" << "0.3" << false;
    QTest::newRow("QProcess ends first, ours waited for") << "0.3" << "0" << true;
    QTest::newRow("QProcess ends first, ours by the event loop") << "0.3" << "0" << false;
    QTest::newRow("both at once") << "0.1" << "0.1" << false;
}

void tst_ChildRun::besideQProcess()
{
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(bool, waitForOursFirst);

    // Qt reaps its own children, through pidfds or a SIGCHLD handler; ours
    // must neither be taken by it nor take Qt's.
    ChildRun run;
    QSignalSpy spy(&run, &ChildRun::finished);
    QProcess process;
    QSignalSpy processSpy(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep %1; exit 3").arg(theirs)});
    QVERIFY(process.waitForStarted(5000));
    QVERIFY(run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep %1; exit 7").arg(ours)}));

    if (waitForOursFirst) {
        QVERIFY(run.waitForFinished(5000));
        QVERIFY(processSpy.count() == 1 || processSpy.wait(5000));
    } else {
        // Both end while this blocks in Qt's wait.
        QVERIFY(process.waitForFinished(5000));
        QThread::msleep(200);
        QVERIFY(spy.count() == 1 || spy.wait(5000));
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(run.crashed(), false);
    QCOMPARE(run.exitCode(), 7);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);

    if (g_oldKernel) {
        // Without pidfds Qt watches its children with a SIGCHLD handler; make
        // sure that case was the one exercised here.
        struct sigaction action {};
        QCOMPARE(::sigaction(SIGCHLD, nullptr, &action), 0);
        QVERIFY(action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    }
}

void tst_ChildRun::parentMemoryIsNotCopied()
{
    VARNAC3_REQUIRE_TOOL("true");
    const QString truePath = QStandardPaths::findExecutable(QStringLiteral("true"));

    // A parent with plenty of written memory. After a fork every page of it
    // is write-protected until the parent writes it again, one minor fault a
    // page, whether the child has gone on to exec or not; a child that
    // borrowed the parent's memory until its exec leaves no such trace.
    const size_t size = size_t(192) << 20;
    const long page = ::sysconf(_SC_PAGESIZE);
    const long pages = long(size / size_t(page));
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(memory != MAP_FAILED);
    ::madvise(memory, size, MADV_NOHUGEPAGE);
    volatile char *bytes = static_cast<char *>(memory);
    const auto faultsWhileWriting = [&] {
        const long before = minorFaults();
        for (size_t i = 0; i < size; i += size_t(page))
            bytes[i] = char(bytes[i] + 1);
        return minorFaults() - before;
    };
    faultsWhileWriting(); // first touch

    constexpr int runs = 5;
    long forked = 0, spawned = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.start(truePath, QStringList());
        QVERIFY(process.waitForFinished(5000));
        forked += faultsWhileWriting();

        ChildRun run;
        QVERIFY(run.start(QStringLiteral("true"), {}));
        QVERIFY(run.waitForFinished(5000));
        QCOMPARE(run.exitCode(), 0);
        spawned += faultsWhileWriting();
    }
    ::munmap(memory, size);
    qInfo("minor faults writing %ld pages after each of %d starts: QProcess %ld, runner %ld", pages, runs, forked,
          spawned);

    // Nearly none of the pages faulted after the runner's starts ...
    QVERIFY2(spawned < pages * runs / 100, qPrintable(QString::number(spawned)));
    // ... where the copying start faults on most of them.
    if (forked < pages * runs / 2)
        QSKIP("QProcess no longer copies the parent either: nothing to compare with");
    QVERIFY(spawned * 20 < forked);
}

QTEST_GUILESS_MAIN(tst_ChildRun)
#include "tst_childrun.moc"
