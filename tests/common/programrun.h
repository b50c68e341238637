#pragma once

// One run of the real program for a test: started in a home of its own
// (headless or with a window), waited for until it is ready, its keep-alives
// counted on the simulator, its status asked by a second process, and
// stopped the way the service manager stops it. Header-only: the program's
// path comes from the test's own VARNAC3_PROGRAM.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "devsimfixture.h"
#include "programhome.h"
#include "testenv.h"

namespace Varnac3Test {

#ifdef VARNAC3_PROGRAM
inline QString programPath() { return QStringLiteral(VARNAC3_PROGRAM); }
#endif

// The keep-alives the simulator received since its last clear().
inline int keepAlives(const DevSimFixture &sim)
{
    return sim.keepAliveTimes().size();
}

// The environment of a machine without a display: the home's, with nothing
// that names a window system. `changes` then sets ("NAME=value") or removes
// ("NAME") variables; "$RUNTIME" stands for the home's runtime folder.
inline QProcessEnvironment withoutDisplay(const ProgramHome &home, const QStringList &changes = {})
{
    QProcessEnvironment env = home.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
        env.remove(QString::fromLatin1(name));
    for (QString change : changes) {
        change.replace(QStringLiteral("$RUNTIME"), home.root());
        const int eq = change.indexOf(QLatin1Char('='));
        if (eq < 0)
            env.remove(change);
        else
            env.insert(change.left(eq), change.mid(eq + 1));
    }
    return env;
}

// The name of the running copy's socket in its runtime folder.
inline QString instanceKey()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayLiteral("Varnacle3"), QCryptographicHash::Sha256).toHex());
}
inline QString instanceSocket(const ProgramHome &home) { return home.root() + QLatin1Char('/') + instanceKey(); }

// A socket file whose server has gone: bound, then closed (a copy that
// ended without cleaning up, or a compositor that has gone).
inline bool leaveDeadSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() >= int(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && QFileInfo::exists(path);
}

// One run of `varnac3 --status [--json]`, asked by a second process.
struct StatusAnswer
{
    int code = -1;
    QString out;
    QString err;
    qint64 ms = 0;
    QJsonObject json; // with --json, when the output parses

    QString text() const
    {
        return QStringLiteral("exit %1 after %2 ms\n--- stdout:\n%3--- stderr:\n%4").arg(code).arg(ms).arg(out, err);
    }
};

// Asks `program` for the status in `env`, as `user` when given; an answer
// that does not come within 20 s is killed and said so on err.
inline StatusAnswer askStatus(const QString &program, const QProcessEnvironment &env, bool json,
                              const TestUser *user = nullptr)
{
    QStringList args{QStringLiteral("--status")};
    if (json)
        args << QStringLiteral("--json");
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    if (user)
        p.start(user->program(program), user->arguments(program, args));
    else
        p.start(program, args);
    StatusAnswer a;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        a.err = QStringLiteral("did not end within 20 s\n");
    }
    a.ms = t.elapsed();
    a.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    a.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    a.err += QString::fromLocal8Bit(p.readAllStandardError());
    if (json)
        a.json = QJsonDocument::fromJson(a.out.toUtf8()).object();
    return a;
}

// A run of the program, killed by the destructor when the test left it
// running (a failed check must not leave a copy feeding into the next case).
class ProgramRun
{
public:
    ProgramRun() = default;
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Starts `program` with `args` in `env`, offered the simulator's port
    // (when given) as an extra watchdog port. False when it did not start.
    bool start(QProcessEnvironment env, const QStringList &args, const DevSimFixture *sim, const QString &program)
    {
        if (sim)
            env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), sim->linkPath());
        process.setProcessEnvironment(env);
        process.start(program, args);
        return process.waitForStarted(10000);
    }
#ifdef VARNAC3_PROGRAM
    bool start(const QProcessEnvironment &env, const QStringList &args = {}, const DevSimFixture *sim = nullptr)
    {
        return start(env, args, sim, programPath());
    }
    // Starts the program in `home` as `user`, who is given the home first.
    bool startAs(const ProgramHome &home, const QStringList &args, const TestUser &user,
                 const DevSimFixture *sim = nullptr, const QString &locale = QStringLiteral("C.UTF-8"))
    {
        return home.startAs(process, programPath(), args, user, sim ? sim->linkPath() : QString(), locale);
    }
#endif

    // Waits until the copy in `home` answers on its instance socket and has
    // journaled its opening; false when it ended or `timeoutMs` passed.
    bool waitUntilReady(const ProgramHome &home, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && process.state() == QProcess::Running) {
            if (QFileInfo::exists(instanceSocket(home))
                && home.journal().contains(QLatin1String(" application started")))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Waits until the simulator has seen `count` keep-alives since its last
    // clear(), or the program has ended.
    bool waitForKeepAlives(const DevSimFixture &sim, int count, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (keepAlives(sim) < count && t.elapsed() < timeoutMs && process.state() == QProcess::Running)
            QTest::qWait(100);
        return keepAlives(sim) >= count;
    }

    // Everything the program printed on stderr so far.
    QString stderrText()
    {
        m_err += QString::fromLocal8Bit(process.readAllStandardError());
        return m_err;
    }
    QString failure(const QString &what)
    {
        return what + QStringLiteral("\n--- the program's stderr:\n") + stderrText().right(3000);
    }
    pid_t pid() const { return pid_t(process.processId()); }

    // Ends the run as the service manager does (SIGTERM) and checks that it
    // quit of itself, normally and with status 0. Fails the running test
    // otherwise (call it from a test function, then return on failure).
    void stop(int timeoutMs = 20000)
    {
        QVERIFY2(pid() > 0, "the program is not running");
        QCOMPARE(::kill(pid(), SIGTERM), 0);
        QVERIFY2(process.waitForFinished(timeoutMs), "the program did not quit on SIGTERM");
        QVERIFY2(process.exitStatus() == QProcess::NormalExit,
                 qPrintable(failure(QStringLiteral("the program did not end normally"))));
        QCOMPARE(process.exitCode(), 0);
    }

    // The reset: no chance to clean up.
    void kill()
    {
        QVERIFY2(pid() > 0, "the program is not running");
        QCOMPARE(::kill(pid(), SIGKILL), 0);
        QVERIFY(process.waitForFinished(10000));
    }

    QProcess process;

private:
    QString m_err;
};

} // namespace Varnac3Test
