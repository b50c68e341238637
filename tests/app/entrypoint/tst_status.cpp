// `varnac3 --status [--json]`: a running copy fed by the device simulator is
// asked from a second process started without a display; the answer and the
// exit status follow the copy's state, and only its own user is answered.

#include "devsimfixture.h"
#include "programhome.h"
#include "programrun.h"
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

#include <sys/stat.h>

#include <csignal>
#include <pwd.h>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Home = Varnac3Test::ProgramHome;
using Varnac3Test::keepAlives;
using Varnac3Test::TestUser;
using Varnac3Test::ProgramRun;
using Varnac3Test::StatusAnswer;
using Varnac3Test::askStatus;
using Varnac3Test::instanceSocket;
using Varnac3Test::leaveDeadSocket;
using Varnac3Test::withoutDisplay;

// `--status` with a copy running that has no device.
constexpr int StatusNoDeviceCode = 3;

namespace {

// Journal text counted at the end of answersTheRunningCopy: exactly one occurrence shows that no
// status command logged a start of its own.
const QString opening = QStringLiteral(" application started");

// What a status command must never do beside a running copy.
QString misbehaviour(const StatusAnswer &a)
{
    // Matched as plain substrings of stderr, ignoring case, so even a longer word containing
    // "display" counts. The first hit is returned as text for the failure message; an empty result
    // means nothing was found.
    for (const char *bad : {"display", "already running", "Checking shared memory", "QStandardPaths"}) {
        if (a.err.contains(QLatin1String(bad), Qt::CaseInsensitive))
            return QStringLiteral("said \"%1\"").arg(QLatin1String(bad));
    }
    return QString();
}

} // namespace

// Each test builds its own Home, so settings, journal and socket are not carried from one row to
// the next. The usual course is to write settings, start a copy, wait until it reaches the state
// wanted, then ask it from a separate process and compare exit code, stdout and stderr.
class TestStatus : public QObject
{
    Q_OBJECT

private:
    // A copy of sleep under a name nothing else uses, for the process check.
    QString startWatched(QProcess &p, QTemporaryDir &dir)
    {
        // A number below 2^30 takes at most six base-36 digits, so the name has at most ten
        // characters and fits uncut in the 15 that Linux keeps for a process name. For example, 35
        // gives "v3stz".
        const QString name = QStringLiteral("v3st%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 36);
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        const QString path = dir.filePath(name);
        if (sleep.isEmpty() || !QFile::copy(sleep, path))
            return QString();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                  | QFile::ExeOther);
        // Ten minutes outlasts the waits of a row, so the process ends when the test kills it and
        // not by itself.
        p.start(path, {QStringLiteral("600")});
        // An empty name is the failure signal for a missing tool, a failed copy or a failed start
        // alike; the caller checks it before using the name in the settings.
        return p.waitForStarted(5000) ? name : QString();
    }

    // Readiness is waited for only if the start succeeded. With `window` the copy gets Qt's
    // offscreen platform, so it can have a window without an X server; otherwise its environment
    // has no display at all.
    static bool startCopy(ProgramRun &copy, const Home &home, const QStringList &args, const DevSimFixture *sim,
                          bool window = false)
    {
        return copy.start(window ? home.environment(QStringLiteral("offscreen")) : withoutDisplay(home), args, sim)
            && copy.waitUntilReady(home);
    }

    static StatusAnswer ask(const QProcessEnvironment &env, bool json, const TestUser *user = nullptr)
    {
        return askStatus(Varnac3Test::programPath(), env, json, user);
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
        // The watched process is gone here too, but nothing is withheld, so the expected code
        // stays 0.
        QTest::newRow("observe-only") << "observe-only" << false << 0;
        QTest::newRow("no device") << "no device" << false << 3;
        // Both faults at once: the withheld keep-alive decides, giving 1 and not the 3 of a
        // missing device.
        QTest::newRow("no device, withheld") << "no device, withheld" << false << 1;
    }

    void answersTheRunningCopy()
    {
        QFETCH(QString, setup);
        QFETCH(bool, window);
        QFETCH(int, code);
        // The three flags come from the row's text. "no device, withheld" gives device false,
        // watch true, ended true; "no device" gives false for all three; "fed" gives true, true,
        // false. A new setup name has to fit these comparisons.
        const bool device = !setup.startsWith(QLatin1String("no device"));
        const bool watch = setup != QLatin1String("no device");
        const bool ended = setup.contains(QLatin1String("withheld")) || setup == QLatin1String("observe-only");

        DevSimFixture sim;
        if (device)
            QVERIFY(sim.start());
        QTemporaryDir bin;
        QProcess watched;
        // A failed QVERIFY or QCOMPARE returns from the function at once, so cleanup sits in a
        // destructor. Being declared after `bin` and `watched`, the guard runs before theirs: the
        // process is ended before its QProcess goes and its folder is removed.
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
        // The waits below look for lines in the journal, and so does the count of starts at the
        // end.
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

        ProgramRun copy;
        QVERIFY(startCopy(copy, home, window ? QStringList() : QStringList{QStringLiteral("--headless")},
                          device ? &sim : nullptr, window));
        if (device) {
            // Two keep-alives: the second comes once the device said who it is.
            QVERIFY(copy.waitForKeepAlives(sim, 2));
        } else {
            // Without a device there are no keep-alives to count, so the journal line tells that
            // the search has come up empty.
            QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QStringLiteral("No connected watchdogs detected")), 20000);
        }

        // Whose process passed: this test's, named in the journal as it
        // started passing.
        const passwd *me = ::getpwuid(::geteuid());
        // The watched process was started by this test, so its owner is the test's effective user.
        // The name is copied into a QString because getpwuid returns storage that later calls may
        // overwrite.
        QVERIFY(me);
        const QString owner = QString::fromLocal8Bit(me->pw_name);
        // Read while the process runs: QProcess reports 0 once it has finished, and the journal
        // line and the expected JSON entry both need the real number.
        const QString pid = QString::number(watched.processId());
        // The copy must have seen the process running before it is killed; otherwise the
        // "withheld" rows would test a process missing from the start, not one that ended.
        if (watch)
            QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QStringLiteral("Process %1 runs (pid %2, user %3)")
                                                                  .arg(name, pid, owner)),
                                     15000);
        if (ended) {
            watched.kill();
            // Waiting also collects the child, so no zombie with the same pid stays in the process
            // table.
            QVERIFY(watched.waitForFinished(5000));
        }

        // The next tick sees the process gone.
        StatusAnswer json;
        const QString processCheck = QStringLiteral("process:") + name;
        // Compared as a whole object, so a missing or additional key fails too. The pid is a
        // double because JSON numbers are doubles in Qt. Once the process has ended, pid must be
        // an explicit null and owner an empty string.
        const QJsonObject processEntry{{QStringLiteral("name"), processCheck},
                                       {QStringLiteral("ok"), !ended},
                                       {QStringLiteral("pid"), ended ? QJsonValue() : QJsonValue(pid.toDouble())},
                                       {QStringLiteral("owner"), ended ? QString() : owner}};
        // The macro evaluates this repeatedly, and each evaluation runs a new status command, so
        // `json` ends up holding the latest answer. `|| !watch` comes after the assignment on
        // purpose: a row without a process check still asks, then passes at once.
        QTRY_VERIFY_WITH_TIMEOUT((json = ask(withoutDisplay(home), true)).json.value(QStringLiteral("checks"))
                                         .toArray()
                                         .contains(processEntry)
                                     || !watch,
                                 15000);
        QVERIFY2(json.code == code, qPrintable(json.text()));
        QVERIFY2(misbehaviour(json).isEmpty(), qPrintable(misbehaviour(json) + json.text()));
        // The whole JSON document is one line, ended by the only newline.
        QCOMPARE(json.out.count(QLatin1Char('\n')), 1);

        const QJsonObject s = json.json;
        const QJsonObject dev = s.value(QStringLiteral("device")).toObject();
        // Not the same as `ended`: in observe-only the process has ended, its check fails, and
        // still nothing is withheld and no reason is given.
        const bool withheld = setup.contains(QLatin1String("withheld"));
        const QString reason = withheld ? QStringLiteral("process %1 is not running normally").arg(name) : QString();
        QCOMPARE(s.value(QStringLiteral("withheld")).toBool(), withheld);
        // "fed" goes with exit code 0, which includes the observe-only row.
        QCOMPARE(s.value(QStringLiteral("fed")).toBool(), code == 0);
        QCOMPARE(s.value(QStringLiteral("reason")).toString(), reason);
        QCOMPARE(s.value(QStringLiteral("check")).toString(), withheld ? QStringLiteral("process") : QString());
        QCOMPARE(s.value(QStringLiteral("mode")).toString(),
                 setup == QLatin1String("observe-only") ? QStringLiteral("observe-only") : QStringLiteral("normal"));
        QCOMPARE(s.value(QStringLiteral("modeText")).toString().startsWith(QLatin1String("Observe-only:")),
                 setup == QLatin1String("observe-only"));
        // Comparing the full array also shows that no other check is reported; with nothing
        // watched it must be empty.
        QJsonArray checks;
        if (watch)
            checks.append(processEntry);
        QCOMPARE(s.value(QStringLiteral("checks")).toArray(), checks);
        QCOMPARE(dev.value(QStringLiteral("found")).toBool(), device);
        // toString() gives an empty string for null and for an absent key, so without a device
        // these comparisons accept either.
        QCOMPARE(dev.value(QStringLiteral("port")).toString(), device ? sim.linkPath() : QString());
        QCOMPARE(dev.value(QStringLiteral("type")).toString(), device ? QStringLiteral("U") : QString());
        QCOMPARE(dev.value(QStringLiteral("firmware")).toString(), device ? QStringLiteral("123") : QString());
        const QJsonValue acknowledged = dev.value(QStringLiteral("lastAcknowledged"));
        if (device) {
            // With its offset, and no later than now.
            const QString text = acknowledged.toString();
            // The offset is required: a time ending in "Z" or "+02:00" matches, one without either
            // does not. Without it the age below would depend on the reader's time zone.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)$"))
                         .match(text)
                         .hasMatch(),
                     qPrintable(text));
            const qint64 age = QDateTime::fromString(text, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTime());
            QVERIFY2(age >= 0 && age < 60, qPrintable(text));
        } else {
            // An absent key would be undefined, not null, so the key must be there with a null
            // value.
            QVERIFY(acknowledged.isNull());
        }

        // The same for a person.
        const StatusAnswer plain = ask(withoutDisplay(home), false);
        QVERIFY2(plain.code == code, qPrintable(plain.text()));
        QVERIFY2(misbehaviour(plain).isEmpty(), qPrintable(misbehaviour(plain) + plain.text()));
        QStringList lines;
        // Same precedence as the exit code: with no device and a dead process, the withheld line
        // is the one expected.
        if (withheld)
            lines << QStringLiteral("Keep-alive: withheld: ") + reason;
        else if (!device)
            lines << QStringLiteral("Keep-alive: no watchdog to send it to");
        else
            lines << QStringLiteral("Keep-alive: sent");
        // Expected lines are only prefixes, so "20" stands for the first digits of the year and
        // the rest of the time is left open.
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
        // Finds the expected lines in order and lets others stand between them. With A and B
        // expected and A, X, B printed, `at` goes from 0 to 1 after A, passes X, and matches B at
        // 2. The step after a match keeps one printed line from serving two expected ones.
        for (const QString &line : qAsConst(lines)) {
            while (at < got.size() && !got.at(at).startsWith(line))
                ++at;
            QVERIFY2(at < got.size(), qPrintable(line + QStringLiteral(" not in order in:\n") + plain.text()));
            ++at;
        }

        // Asking started nothing: one core, still feeding.
        QCOMPARE(home.journal().count(opening), 1);
        QCOMPARE(copy.process.state(), QProcess::Running);
        // The record is cleared first, so the keep-alive waited for must have arrived after all
        // the questions were asked.
        if (device && !withheld) {
            sim.clear();
            QVERIFY(copy.waitForKeepAlives(sim, 1));
        }
        copy.stop();
    }

    // No copy to answer, in time: status 2, nothing on stdout, and why on stderr.
    // A FIFO at the settings file or at the journal holds neither the start
    // nor the stop: the copy answers within the 3 s and ends on SIGTERM.
    void fifosHoldNeitherStartNorStop_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("said"); // on stderr

        QTest::newRow("settings file") << "settings" << "is not a regular file";
        QTest::newRow("journal") << "journal" << "Cannot write the journal file";
    }

    void fifosHoldNeitherStartNorStop()
    {
        QFETCH(QString, at);
        QFETCH(QString, said);
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        const QString fifo = at == QLatin1String("settings") ? home.settingsFile() : home.journalFile();
        // mkfifo fails if the path exists. The result of the removal is not checked because there
        // may be nothing to remove.
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        QProcess copy;
        copy.setProcessEnvironment(withoutDisplay(home));
        copy.start(QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--headless")});
        QVERIFY(copy.waitForStarted(10000));
        // Covers an early return from a failed check; after a normal end the state is NotRunning
        // and nothing is killed.
        const auto end = qScopeGuard([&copy] {
            if (copy.state() != QProcess::NotRunning) {
                copy.kill();
                copy.waitForFinished(5000);
            }
        });
        // The socket's appearance is the sign that the copy got past its start and can be asked.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(instanceSocket(home)), 15000);
        const StatusAnswer a = ask(withoutDisplay(home), true);
        // No port is set in this home, so the expected answer is "no device" and not "fed".
        QVERIFY2(a.code == StatusNoDeviceCode && a.ms < 3000, qPrintable(a.text()));

        QElapsedTimer t;
        t.start();
        QCOMPARE(::kill(pid_t(copy.processId()), SIGTERM), 0);
        // The wait is longer than the 6 s allowed below, so an end after 7 s fails with the time
        // it took, and no end within 8 s fails with this message.
        QVERIFY2(copy.waitForFinished(8000), "the program did not end on SIGTERM");
        QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
        // SIGTERM has to be handled by the program: a process killed by the signal itself would be
        // reported as CrashExit.
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(copy.readAllStandardError());
        QVERIFY2(err.contains(said), qPrintable(err));
        // Left as it was.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }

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
        ProgramRun copy;
        if (situation == QLatin1String("dead socket"))
            QVERIFY(leaveDeadSocket(instanceSocket(home)));
        if (situation == QLatin1String("stopped")) {
            QVERIFY(startCopy(copy, home, {QStringLiteral("--headless")}, nullptr));
            // Stopped only after it is ready, so its socket exists and the kernel can still take
            // connections, but the process cannot reply.
            QCOMPARE(::kill(copy.pid(), SIGSTOP), 0);
        }
        for (const bool json : {false, true}) {
            const StatusAnswer a = ask(withoutDisplay(home), json);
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
            // The copy has to run again before it can answer or act on a SIGTERM, which stays
            // pending while a process is stopped. It has no device, hence code 3.
            QCOMPARE(::kill(copy.pid(), SIGCONT), 0);
            QCOMPARE(ask(withoutDisplay(home), true).code, 3);
            copy.stop();
        } else {
            // Logging is switched on in this home, so a journal file here would have come from the
            // status commands.
            QVERIFY(!QFile::exists(home.journalFile()));
            // In the "dead socket" row this also shows that a leftover socket does not keep a new
            // copy from starting.
            QVERIFY(startCopy(copy, home, {QStringLiteral("--headless")}, nullptr));
            QCOMPARE(ask(withoutDisplay(home), true).code, 3);
            copy.stop();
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
        // Mode 0600 with the user as owner: the copy running as that user can open the simulated
        // device.
        QVERIFY(sim.giveTo(user.uid, user.gid, 0600));
        Home userHome;
        userHome.setValue(QStringLiteral("logging/enable"), true);
        userHome.setValue(QStringLiteral("port"), sim.linkPath());
        ProgramRun userCopy;
        QVERIFY(userCopy.startAs(userHome, {QStringLiteral("--headless")}, user, &sim));
        QVERIFY(userCopy.waitForKeepAlives(sim, 2));

        const StatusAnswer own = ask(withoutDisplay(userHome), true, &user);
        QVERIFY2(own.code == 0, qPrintable(own.text()));
        // The port ties the answer to the user's copy, the only one here with this device.
        QCOMPARE(own.json.value(QStringLiteral("device")).toObject().value(QStringLiteral("port")).toString(),
                 sim.linkPath());
        const StatusAnswer ownPlain = ask(withoutDisplay(userHome), false, &user);
        QVERIFY2(ownPlain.code == 0 && ownPlain.out.startsWith(QLatin1String("Keep-alive: sent\n")),
                 qPrintable(ownPlain.text()));

        // Root's copy, without a device: root is answered by it; the user,
        // even asking with root's environment, only ever by its own copy
        // (found in its own folder in the shared temporary folder).
        Home rootHome;
        rootHome.setValue(QStringLiteral("logging/enable"), true);
        ProgramRun rootCopy;
        QVERIFY(startCopy(rootCopy, rootHome, {QStringLiteral("--headless")}, nullptr));
        const StatusAnswer byRoot = ask(withoutDisplay(rootHome), true);
        // The two copies answer with different codes, 3 for root's without a device and 0 for the
        // user's, so the code alone tells which one replied.
        QVERIFY2(byRoot.code == 3, qPrintable(byRoot.text()));
        // Root's environment, with the temporary folder both share (each
        // test home has its own, where the real machine has one /tmp).
        QProcessEnvironment rootsEnvironment = withoutDisplay(rootHome);
        // Only TMPDIR is replaced; the rest of the environment still points to root's home.
        rootsEnvironment.insert(QStringLiteral("TMPDIR"), userHome.environment().value(QStringLiteral("TMPDIR")));
        for (const bool json : {true, false}) {
            const StatusAnswer stranger = ask(rootsEnvironment, json, &user);
            // A 3 here would mean that root's copy had answered the user.
            QVERIFY2(stranger.code == 0, qPrintable(stranger.text()));
            if (json)
                QCOMPARE(stranger.json.value(QStringLiteral("device")).toObject().value(QStringLiteral("port")).toString(),
                         sim.linkPath());
            else
                QVERIFY2(stranger.out.startsWith(QLatin1String("Keep-alive: sent\n")), qPrintable(stranger.text()));
        }
        rootCopy.stop();
        userCopy.stop();
    }
};

// Runs on QCoreApplication, so the test program itself needs no display either.
QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
