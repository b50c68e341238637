// `varnac3 --status [--json]`: a running copy fed by the device simulator is
// asked from a second process started without a display; the answer and the
// exit status follow the copy's state, and only its own user is answered.

#include "devsimfixture.h"
#include "programhome.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Home = Varnac3Test::ProgramHome;
using Varnac3Test::TestUser;

namespace {

const QString opening = QStringLiteral(" application started");

QProcessEnvironment withoutDisplay(const Home &home)
{
    QProcessEnvironment env = home.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
        env.remove(QString::fromLatin1(name));
    return env;
}

int keepAlives(const DevSimFixture &sim)
{
    return sim.received().count(QStringLiteral("~U")) + sim.received().count(QStringLiteral("~U~G"));
}

QString instanceSocket(const Home &home)
{
    return home.root() + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(QByteArrayLiteral("Varnacle3"), QCryptographicHash::Sha256).toHex());
}

// A socket file whose server has gone: bound, then closed.
bool leaveDeadSocket(const QString &path)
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

// One run of `varnac3 --status`.
struct Answer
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

Answer ask(const QProcessEnvironment &env, bool json, const TestUser *user = nullptr)
{
    const QString program = QStringLiteral(VARNAC3_PROGRAM);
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
    Answer a;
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

// What a status command must never do beside a running copy.
QString misbehaviour(const Answer &a)
{
    for (const char *bad : {"display", "already running", "Checking shared memory", "QStandardPaths"}) {
        if (a.err.contains(QLatin1String(bad), Qt::CaseInsensitive))
            return QStringLiteral("said \"%1\"").arg(QLatin1String(bad));
    }
    return QString();
}

} // namespace

class TestStatus : public QObject
{
    Q_OBJECT

private:
    // A copy of sleep under a name nothing else uses, for the process check.
    QString startWatched(QProcess &p, QTemporaryDir &dir)
    {
        const QString name = QStringLiteral("v3st%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 36);
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        const QString path = dir.filePath(name);
        if (sleep.isEmpty() || !QFile::copy(sleep, path))
            return QString();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                  | QFile::ExeOther);
        p.start(path, {QStringLiteral("600")});
        return p.waitForStarted(5000) ? name : QString();
    }

    static bool startCopy(QProcess &copy, const Home &home, const QStringList &args, const DevSimFixture *sim,
                          bool window = false)
    {
        QProcessEnvironment env = window ? home.environment(QStringLiteral("offscreen")) : withoutDisplay(home);
        if (sim)
            env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), sim->linkPath());
        copy.setProcessEnvironment(env);
        copy.start(QStringLiteral(VARNAC3_PROGRAM), args);
        if (!copy.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && copy.state() == QProcess::Running) {
            if (QFileInfo::exists(instanceSocket(home)) && home.journal().contains(opening))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    static void stop(QProcess &copy)
    {
        ::kill(static_cast<pid_t>(copy.processId()), SIGTERM);
        QVERIFY2(copy.waitForFinished(20000), "the program did not quit on SIGTERM");
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 0);
    }

    static bool waitForKeepAlives(const DevSimFixture &sim, const QProcess &copy, int count)
    {
        QElapsedTimer t;
        t.start();
        while (keepAlives(sim) < count && t.elapsed() < 20000 && copy.state() == QProcess::Running)
            QTest::qWait(100);
        return keepAlives(sim) >= count;
    }

private slots:
    // The copy's state as it changes: fed, withholding for a process that
    // ended, observe-only, no device; the exit status goes by the keep-alive
    // withheld first (withheld from the start, it never reaches the device),
    // then the device.
    void answersTheRunningCopy_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("window");
        QTest::addColumn<int>("code");

        QTest::newRow("fed") << "fed" << false << 0;
        QTest::newRow("fed, copy with a window") << "fed" << true << 0;
        QTest::newRow("withheld") << "withheld" << false << 1;
        QTest::newRow("observe-only") << "observe-only" << false << 0;
        QTest::newRow("no device") << "no device" << false << 3;
        QTest::newRow("no device, withheld") << "no device, withheld" << false << 1;
    }

    void answersTheRunningCopy()
    {
        QFETCH(QString, setup);
        QFETCH(bool, window);
        QFETCH(int, code);
        const bool device = !setup.startsWith(QLatin1String("no device"));
        const bool watch = setup != QLatin1String("no device");
        const bool ended = setup.contains(QLatin1String("withheld")) || setup == QLatin1String("observe-only");

        DevSimFixture sim;
        if (device)
            QVERIFY(sim.start());
        QTemporaryDir bin;
        QProcess watched;
        struct Reap {
            QProcess &p;
            ~Reap()
            {
                p.kill();
                p.waitForFinished(5000);
            }
        } reap{watched};
        QString name;
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        if (device)
            home.setValue(QStringLiteral("port"), sim.linkPath());
        if (watch) {
            name = startWatched(watched, bin);
            QVERIFY(!name.isEmpty());
            home.setValue(QStringLiteral("monitoron"), true);
            home.setValue(QStringLiteral("monitor"), name);
        }
        if (setup == QLatin1String("observe-only"))
            home.setValue(QStringLiteral("checks/observe"), true);

        QProcess copy;
        QVERIFY(startCopy(copy, home, window ? QStringList() : QStringList{QStringLiteral("--headless")},
                          device ? &sim : nullptr, window));
        if (device) {
            // Two keep-alives: the second comes once the device said who it is.
            QVERIFY(waitForKeepAlives(sim, copy, 2));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QStringLiteral("No connected watchdogs detected")), 20000);
        }

        // Whose process passed: this test's, named in the journal as it
        // started passing.
        const passwd *me = ::getpwuid(::geteuid());
        QVERIFY(me);
        const QString owner = QString::fromLocal8Bit(me->pw_name);
        const QString pid = QString::number(watched.processId());
        if (watch)
            QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QStringLiteral("Process %1 runs (pid %2, user %3)")
                                                                  .arg(name, pid, owner)),
                                     15000);
        if (ended) {
            watched.kill();
            QVERIFY(watched.waitForFinished(5000));
        }

        // The next tick sees the process gone.
        Answer json;
        const QString processCheck = QStringLiteral("process:") + name;
        const QJsonObject processEntry{{QStringLiteral("name"), processCheck},
                                       {QStringLiteral("ok"), !ended},
                                       {QStringLiteral("pid"), ended ? QJsonValue() : QJsonValue(pid.toDouble())},
                                       {QStringLiteral("owner"), ended ? QString() : owner}};
        QTRY_VERIFY_WITH_TIMEOUT((json = ask(withoutDisplay(home), true)).json.value(QStringLiteral("checks"))
                                         .toArray()
                                         .contains(processEntry)
                                     || !watch,
                                 15000);
        QVERIFY2(json.code == code, qPrintable(json.text()));
        QVERIFY2(misbehaviour(json).isEmpty(), qPrintable(misbehaviour(json) + json.text()));
        QCOMPARE(json.out.count(QLatin1Char('\n')), 1);

        const QJsonObject s = json.json;
        const QJsonObject dev = s.value(QStringLiteral("device")).toObject();
        const bool withheld = setup.contains(QLatin1String("withheld"));
        const QString reason = withheld ? QStringLiteral("process %1 is not running normally").arg(name) : QString();
        QCOMPARE(s.value(QStringLiteral("withheld")).toBool(), withheld);
        QCOMPARE(s.value(QStringLiteral("fed")).toBool(), code == 0);
        QCOMPARE(s.value(QStringLiteral("reason")).toString(), reason);
        QCOMPARE(s.value(QStringLiteral("check")).toString(), withheld ? QStringLiteral("process") : QString());
        QCOMPARE(s.value(QStringLiteral("mode")).toString(),
                 setup == QLatin1String("observe-only") ? QStringLiteral("observe-only") : QStringLiteral("normal"));
        QCOMPARE(s.value(QStringLiteral("modeText")).toString().startsWith(QLatin1String("Observe-only:")),
                 setup == QLatin1String("observe-only"));
        QJsonArray checks;
        if (watch)
            checks.append(processEntry);
        QCOMPARE(s.value(QStringLiteral("checks")).toArray(), checks);
        QCOMPARE(dev.value(QStringLiteral("found")).toBool(), device);
        QCOMPARE(dev.value(QStringLiteral("port")).toString(), device ? sim.linkPath() : QString());
        QCOMPARE(dev.value(QStringLiteral("type")).toString(), device ? QStringLiteral("U") : QString());
        QCOMPARE(dev.value(QStringLiteral("firmware")).toString(), device ? QStringLiteral("123") : QString());
        const QJsonValue acknowledged = dev.value(QStringLiteral("lastAcknowledged"));
        if (device) {
            // With its offset, and no later than now.
            const QString text = acknowledged.toString();
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)$"))
                         .match(text)
                         .hasMatch(),
                     qPrintable(text));
            const qint64 age = QDateTime::fromString(text, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTime());
            QVERIFY2(age >= 0 && age < 60, qPrintable(text));
        } else {
            QVERIFY(acknowledged.isNull());
        }

        // The same for a person.
        const Answer plain = ask(withoutDisplay(home), false);
        QVERIFY2(plain.code == code, qPrintable(plain.text()));
        QVERIFY2(misbehaviour(plain).isEmpty(), qPrintable(misbehaviour(plain) + plain.text()));
        QStringList lines;
        if (withheld)
            lines << QStringLiteral("Keep-alive: withheld: ") + reason;
        else if (!device)
            lines << QStringLiteral("Keep-alive: no watchdog to send it to");
        else
            lines << QStringLiteral("Keep-alive: sent");
        if (device)
            lines << QStringLiteral("Watchdog: Tarn2 v123 on ") + sim.linkPath()
                  << QStringLiteral("Last acknowledged keep-alive: 20");
        else
            lines << QStringLiteral("Watchdog: none found") << QStringLiteral("Last acknowledged keep-alive: none yet");
        if (watch)
            lines << (ended ? QStringLiteral("Check %1: fails").arg(processCheck)
                            : QStringLiteral("Check %1: passes (pid %2, user %3)").arg(processCheck, pid, owner));
        else
            lines << QStringLiteral("Checks: none switched on");
        lines << (setup == QLatin1String("observe-only") ? QStringLiteral("Mode: observe-only") : QStringLiteral("Mode: normal"));
        const QStringList got = plain.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int at = 0;
        for (const QString &line : qAsConst(lines)) {
            while (at < got.size() && !got.at(at).startsWith(line))
                ++at;
            QVERIFY2(at < got.size(), qPrintable(line + QStringLiteral(" not in order in:\n") + plain.text()));
            ++at;
        }

        // Asking started nothing: one core, still feeding.
        QCOMPARE(home.journal().count(opening), 1);
        QCOMPARE(copy.state(), QProcess::Running);
        if (device && !withheld) {
            sim.clear();
            QVERIFY(waitForKeepAlives(sim, copy, 1));
        }
        stop(copy);
    }

    // No copy to answer, in time: status 2, nothing on stdout, and why on stderr.
    void noCopyAnswers_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("none ever ran") << "none";
        QTest::newRow("socket left by a copy that has gone") << "dead socket";
        QTest::newRow("copy that does not answer") << "stopped";
    }

    void noCopyAnswers()
    {
        QFETCH(QString, situation);
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        QProcess copy;
        if (situation == QLatin1String("dead socket"))
            QVERIFY(leaveDeadSocket(instanceSocket(home)));
        if (situation == QLatin1String("stopped")) {
            QVERIFY(startCopy(copy, home, {QStringLiteral("--headless")}, nullptr));
            QCOMPARE(::kill(pid_t(copy.processId()), SIGSTOP), 0);
        }
        for (const bool json : {false, true}) {
            const Answer a = ask(withoutDisplay(home), json);
            QVERIFY2(a.code == 2, qPrintable(a.text()));
            QVERIFY2(a.out.isEmpty(), qPrintable(a.text()));
            QVERIFY2(a.err.contains(QLatin1String("No running copy of varnac3 of this user answers")), qPrintable(a.text()));
            QVERIFY2(misbehaviour(a).isEmpty(), qPrintable(misbehaviour(a) + a.text()));
            // About 3 s for a copy that is there but silent; at once otherwise.
            if (situation == QLatin1String("stopped"))
                QVERIFY2(a.ms >= 2900 && a.ms < 8000, qPrintable(a.text()));
            else
                QVERIFY2(a.ms < 2900, qPrintable(a.text()));
        }
        // It took no lock: a copy can start now and be asked.
        if (situation == QLatin1String("stopped")) {
            QCOMPARE(::kill(pid_t(copy.processId()), SIGCONT), 0);
            QCOMPARE(ask(withoutDisplay(home), true).code, 3);
            stop(copy);
        } else {
            QVERIFY(!QFile::exists(home.journalFile()));
            QVERIFY(startCopy(copy, home, {QStringLiteral("--headless")}, nullptr));
            QCOMPARE(ask(withoutDisplay(home), true).code, 3);
            stop(copy);
        }
    }

    // An unprivileged user's own copy answers that user; root's copy, whose
    // folder the user cannot enter, answers nothing to them.
    void usersAskTheirOwnCopy()
    {
        const TestUser user = TestUser::get(QStringLiteral("varnac3-test-a"));
        QVERIFY2(user.isValid(), qPrintable(user.error));
        if (user.isSelf)
            QSKIP("needs root to run copies as another user");
        VARNAC3_REQUIRE_TOOL("setpriv");

        DevSimFixture sim;
        QVERIFY(sim.start());
        QVERIFY(sim.giveTo(user.uid, user.gid, 0600));
        Home userHome;
        userHome.setValue(QStringLiteral("logging/enable"), true);
        userHome.setValue(QStringLiteral("port"), sim.linkPath());
        QProcess userCopy;
        QVERIFY(userHome.startAs(userCopy, QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--headless")}, user,
                                 sim.linkPath()));
        QVERIFY(waitForKeepAlives(sim, userCopy, 2));

        const Answer own = ask(withoutDisplay(userHome), true, &user);
        QVERIFY2(own.code == 0, qPrintable(own.text()));
        QCOMPARE(own.json.value(QStringLiteral("device")).toObject().value(QStringLiteral("port")).toString(),
                 sim.linkPath());
        const Answer ownPlain = ask(withoutDisplay(userHome), false, &user);
        QVERIFY2(ownPlain.code == 0 && ownPlain.out.startsWith(QLatin1String("Keep-alive: sent\n")),
                 qPrintable(ownPlain.text()));

        // Root's copy, without a device: root is answered, the user is not.
        Home rootHome;
        rootHome.setValue(QStringLiteral("logging/enable"), true);
        QProcess rootCopy;
        QVERIFY(startCopy(rootCopy, rootHome, {QStringLiteral("--headless")}, nullptr));
        const Answer byRoot = ask(withoutDisplay(rootHome), true);
        QVERIFY2(byRoot.code == 3, qPrintable(byRoot.text()));
        for (const bool json : {true, false}) {
            const Answer stranger = ask(withoutDisplay(rootHome), json, &user);
            QVERIFY2(stranger.code == 2, qPrintable(stranger.text()));
            QVERIFY2(stranger.out.isEmpty(), qPrintable(stranger.text()));
        }
        stop(rootCopy);
        stop(userCopy);
    }
};

QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
