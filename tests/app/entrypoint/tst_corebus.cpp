// One core per user and the window as its client: the core (varnac3
// --headless) serves its state and actions on the session bus, a window
// attaches to it or starts one, and what becomes of the window never touches
// the keep-alive. Real processes throughout: the program, the device
// simulator, a dbus-daemon of the test's own and, for the refusals, a second
// user.

#include "buscorelink.h"
#include "coreviews.h"
#include "devsimfixture.h"
#include "privatebus.h"
#include "programhome.h"
#include "programrun.h"
#include "testenv.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using Home = Varnac3Test::ProgramHome;
using Varnac3Test::PrivateBus;
// A copy of the program and what it printed on stderr so far.
using Copy = Varnac3Test::ProgramRun;
using Varnac3Test::keepAlives;

namespace {

const QString program = QStringLiteral(VARNAC3_PROGRAM);

// Until the simulator has seen `count` keep-alives, whichever copy feeds.
bool waitForKeepAlives(const DevSimFixture &sim, int count, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (keepAlives(sim) < count && t.elapsed() < timeoutMs)
        QTest::qWait(50);
    return keepAlives(sim) >= count;
}

// The gaps between the keep-alives the simulator saw, in ms.
QList<qint64> gaps(const DevSimFixture &sim)
{
    const QStringList stamps = sim.keepAliveTimes();
    QList<qint64> out;
    for (int i = 1; i < stamps.size(); ++i)
        out << QDateTime::fromString(stamps.at(i - 1), Qt::ISODateWithMs)
                   .msecsTo(QDateTime::fromString(stamps.at(i), Qt::ISODateWithMs));
    return out;
}

QString gapsText(const QList<qint64> &list)
{
    QStringList parts;
    for (qint64 g : list)
        parts << QString::number(g);
    return parts.join(QLatin1Char(' '));
}

// The processes of this home whose command line holds `word`.
QList<qint64> processesWith(const QString &word, const QString &home)
{
    QList<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool ok = false;
        const qint64 n = pid.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray cmdline = Varnac3Test::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray environ = Varnac3Test::readFile(QStringLiteral("/proc/%1/environ").arg(pid));
        if (cmdline.contains(word.toUtf8()) && environ.contains(("HOME=" + home).toUtf8() + '\0'))
            found << n;
    }
    return found;
}

} // namespace

class TestCoreBus : public QObject
{
    Q_OBJECT

private:
    static QProcessEnvironment environment(const Home &home, const PrivateBus *bus, const DevSimFixture *sim)
    {
        QProcessEnvironment env = home.environment(QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.root() + QStringLiteral("/.local/state"));
        if (bus)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        else
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (sim)
            env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), sim->linkPath());
        return env;
    }

    static bool start(Copy &copy, const QProcessEnvironment &env, const QStringList &args)
    {
        return copy.start(env, args);
    }

    static void stop(Copy &copy)
    {
        if (copy.process.state() == QProcess::NotRunning)
            return;
        ::kill(copy.pid(), SIGTERM);
        if (!copy.process.waitForFinished(20000)) {
            copy.process.kill();
            copy.process.waitForFinished(5000);
        }
    }

    // Runs the program to its end (a verb, --status); its exit code and output.
    static int run(const QProcessEnvironment &env, const QStringList &args, QString *out = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    static QJsonObject status(const QProcessEnvironment &env)
    {
        QString out;
        run(env, {QStringLiteral("--status"), QStringLiteral("--json")}, &out);
        return QJsonDocument::fromJson(out.toUtf8()).object();
    }

    static void prepare(Home &home, const DevSimFixture &sim)
    {
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("port"), sim.linkPath());
    }

private slots:
    void initTestCase()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP(qPrintable(QStringLiteral("no session bus can be started: ") + bus.error()));
    }

    // A view attaches to a running core: it sees the state (a withheld
    // keep-alive with its reason) and what it changes, the core applies and
    // stores: a check, a device setting, a named action.
    void viewSteersTheCore()
    {
        PrivateBus bus;
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        const QProcessEnvironment env = environment(home, &bus, &sim);
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 1), qPrintable(core.stderrText()));

        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("view"));
        QVERIFY(connection.isConnected());
        BusCoreLink link(connection);
        QTRY_VERIFY_WITH_TIMEOUT(link.attach(), 10000);
        SupervisorView view(&link);
        QCOMPARE(view.device()->port(), sim.linkPath());
        QCOMPARE(view.startedByWindow(), false);
        QTRY_COMPARE_WITH_TIMEOUT(view.device()->state(), QStringLiteral("answered"), 10000);
        QVERIFY(view.lastAcknowledged().isValid());

        // A check: a process that does not run withholds the keep-alive.
        QSignalSpy withholding(&view, &SupervisorView::withholdingChanged);
        view.setProcessName(QStringLiteral("varnac3-absent"));
        view.setProcessCheck(true);
        QTRY_VERIFY2_WITH_TIMEOUT(view.withheldCheck() == QLatin1String("process"),
                                  qPrintable(view.withheldCheck() + QStringLiteral("\n--- the core's stderr:\n")
                                             + core.stderrText().right(3000)),
                                  15000);
        QCOMPARE(view.withheldReason(), QStringLiteral("process varnac3-absent is not running normally"));
        QVERIFY(withholding.count() >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(home.value(QStringLiteral("monitoron")).toString(), QStringLiteral("true"), 10000);
        QCOMPARE(home.value(QStringLiteral("monitor")).toString(), QStringLiteral("varnac3-absent"));
        const int withheldAt = keepAlives(sim);
        QTest::qWait(4000);
        QCOMPARE(keepAlives(sim), withheldAt);

        // A device setting, then a named action: the core sends them.
        view.device()->setLedOn(false);
        QVERIFY(sim.waitForReceived(QStringLiteral("~L0"), 5000));
        QTRY_COMPARE_WITH_TIMEOUT(view.device()->led(), false, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(home.value(QStringLiteral("ledoff")).toString(), QStringLiteral("true"), 10000);
        view.device()->setChannel(1, true);
        QVERIFY(sim.waitForReceived(QStringLiteral("~S1"), 5000));

        // Back to health: fed again, and the view hears it.
        view.setProcessCheck(false);
        QTRY_COMPARE_WITH_TIMEOUT(view.withheldCheck(), QString(), 10000);
        QVERIFY(waitForKeepAlives(sim, withheldAt + 1, 10000));
        stop(core);
        QTRY_VERIFY_WITH_TIMEOUT(!link.isAttached(), 10000);
    }

    // The window attaches to the service's core instead of running its own;
    // killing or stopping it changes nothing on the wire; a new one attaches.
    void windowComesAndGoes()
    {
        PrivateBus bus;
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        const QProcessEnvironment env = environment(home, &bus, &sim);
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 1), qPrintable(core.stderrText()));

        Copy window;
        QVERIFY(start(window, env, {}));
        QTest::qWait(3000);
        QVERIFY2(window.process.state() == QProcess::Running, qPrintable(window.stderrText()));
        QVERIFY2(!window.stderrText().contains(QLatin1String("already fed by a copy")), qPrintable(window.stderrText()));
        QCOMPARE(processesWith(QStringLiteral("--from-window"), home.root()).size(), 0);

        // Killed during a tick, right after a keep-alive went out.
        sim.clear();
        QVERIFY(waitForKeepAlives(sim, 1, 5000));
        QTest::qWait(100);
        QVERIFY(::kill(pid_t(window.pid()), SIGKILL) == 0);
        QVERIFY(window.process.waitForFinished(5000));
        QVERIFY(waitForKeepAlives(sim, 4, 15000));
        for (qint64 gap : gaps(sim))
            QVERIFY2(qAbs(gap - 3000) <= 200, qPrintable(gapsText(gaps(sim))));

        // Stopped for a while: the core neither waits for it nor ends.
        Copy second;
        QVERIFY(start(second, env, {}));
        QTest::qWait(3000);
        QVERIFY2(second.process.state() == QProcess::Running, qPrintable(second.stderrText()));
        sim.clear();
        QVERIFY(::kill(pid_t(second.pid()), SIGSTOP) == 0);
        QVERIFY(waitForKeepAlives(sim, 5, 20000));
        QVERIFY(::kill(pid_t(second.pid()), SIGCONT) == 0);
        for (qint64 gap : gaps(sim))
            QVERIFY2(qAbs(gap - 3000) <= 200, qPrintable(gapsText(gaps(sim))));
        QTest::qWait(1000);
        QVERIFY2(second.process.state() == QProcess::Running, qPrintable(second.stderrText()));
        QCOMPARE(processesWith(QStringLiteral("--from-window"), home.root()).size(), 0);

        // A third start only raises the window that runs.
        Copy third;
        QVERIFY(start(third, env, {}));
        QVERIFY(third.process.waitForFinished(10000));
        QCOMPARE(third.process.exitCode(), 0);
        stop(second);
        QVERIFY(core.process.state() == QProcess::Running);
        stop(core);
    }

    // With no core running, the window starts one for itself; it feeds
    // whatever becomes of the window, and Quit from the window ends it.
    void windowStartsItsCore()
    {
        PrivateBus bus;
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        const QProcessEnvironment env = environment(home, &bus, &sim);
        Copy window;
        QVERIFY(start(window, env, {}));
        QVERIFY2(waitForKeepAlives(sim, 2), qPrintable(window.stderrText()));
        QTRY_COMPARE_WITH_TIMEOUT(processesWith(QStringLiteral("--from-window"), home.root()).size(), 1, 10000);

        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("quitter"));
        BusCoreLink link(connection);
        QTRY_VERIFY_WITH_TIMEOUT(link.attach(), 10000);
        QCOMPARE(link.state().value(QStringLiteral("startedByWindow")).toBool(), true);

        QVERIFY(::kill(pid_t(window.pid()), SIGKILL) == 0);
        QVERIFY(window.process.waitForFinished(5000));
        sim.clear();
        QVERIFY2(waitForKeepAlives(sim, 2, 10000), "the core ended with its window");

        // What the tray's Quit asks of a core the window started.
        link.call(QStringLiteral("Quit"), {false}, true);
        QTRY_COMPARE_WITH_TIMEOUT(processesWith(QStringLiteral("--from-window"), home.root()).size(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!link.isAttached(), 5000);
    }

    // No session bus at all: the core feeds, and says once that no window
    // can attach.
    void coreWithoutBusFeeds()
    {
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        Copy core;
        QVERIFY(start(core, environment(home, nullptr, &sim), {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 3), qPrintable(core.stderrText()));
        const QString noBus = QStringLiteral("the watchdog is fed, but no window can attach to this copy");
        QCOMPARE(core.stderrText().count(noBus), 1);
        QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(noBus), 10000);
        stop(core);
    }

    // On a bus that others may reach, the core answers only its own user.
    void otherUserIsRefused()
    {
        const Varnac3Test::TestUser other = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
        if (!other.isValid() || other.isSelf)
            QSKIP("needs root to run a second user");
        VARNAC3_REQUIRE_TOOL("dbus-send");
        PrivateBus bus(true);
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        const QProcessEnvironment env = environment(home, &bus, &sim);
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 1), qPrintable(core.stderrText()));

        const auto send = [&bus](const Varnac3Test::TestUser *as, const QStringList &call, QString *out) {
            QStringList args{QStringLiteral("--bus=") + bus.address(), QStringLiteral("--print-reply"),
                             QStringLiteral("--dest=org.halberk.varnac3"), QStringLiteral("/org/halberk/varnac3/Core")};
            args << call;
            QProcess p;
            const QString tool = QStringLiteral("dbus-send");
            if (as)
                p.start(as->program(tool), as->arguments(tool, args));
            else
                p.start(tool, args);
            p.waitForFinished(10000);
            *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
            return p.exitCode();
        };
        QString out;
        QTRY_COMPARE_WITH_TIMEOUT(send(nullptr, {QStringLiteral("org.halberk.varnac3.Core.GetState")}, &out), 0, 10000);
        QVERIFY2(out.contains(QLatin1String("device.port")), qPrintable(out));

        const QStringList calls[] = {
            {QStringLiteral("org.halberk.varnac3.Core.GetState")},
            {QStringLiteral("org.halberk.varnac3.Core.Set"), QStringLiteral("string:observeOnly"),
             QStringLiteral("variant:boolean:true")},
            {QStringLiteral("org.halberk.varnac3.Core.RemoteReset")},
        };
        sim.clear();
        for (const QStringList &call : calls) {
            QVERIFY(send(&other, call, &out) != 0);
            QVERIFY2(out.contains(QLatin1String("AccessDenied")), qPrintable(out));
        }
        QVERIFY(!sim.received().contains(QStringLiteral("~M1")));
        QTest::qWait(500);
        QVERIFY(home.value(QStringLiteral("checks/observe")).toString() != QLatin1String("true"));
        QCOMPARE(status(env).value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));
        stop(core);
    }

    // The verbs of a shell, with no session bus: the running core does them
    // through its instance socket; --reload and SIGHUP read an edited file.
    void verbs_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("mode");

        QTest::newRow("--observe on") << "--observe on" << "observe-only";
        QTest::newRow("--observe off") << "--observe off" << "normal";
        QTest::newRow("edit, then --reload") << "reload" << "observe-only";
        QTest::newRow("edit, then SIGHUP") << "hup" << "observe-only";
        QTest::newRow("--dismiss-reset") << "--dismiss-reset" << "normal";
    }

    void verbs()
    {
        QFETCH(QString, how);
        QFETCH(QString, mode);
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        const QProcessEnvironment env = environment(home, nullptr, &sim);
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 1), qPrintable(core.stderrText()));
        QCOMPARE(status(env).value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));

        QString out;
        if (how == QLatin1String("reload") || how == QLatin1String("hup")) {
            // An administrator's edit of the file behind the core's back.
            home.setValue(QStringLiteral("checks/observe"), true);
            QTest::qWait(500);
            QCOMPARE(status(env).value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));
            if (how == QLatin1String("hup"))
                QVERIFY(::kill(pid_t(core.pid()), SIGHUP) == 0);
            else
                QCOMPARE(run(env, {QStringLiteral("--reload")}, &out), 0);
        } else {
            QCOMPARE(run(env, how.split(QLatin1Char(' ')), &out), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(status(env).value(QStringLiteral("mode")).toString(), mode, 10000);
        QVERIFY(core.process.state() == QProcess::Running);
        stop(core);
        // With no core, the verb says so and ends with 2.
        if (how.startsWith(QLatin1String("--")))
            QCOMPARE(run(env, how.split(QLatin1Char(' ')), &out), 2);
    }

    // An import goes through the core, which applies it at once.
    void importAppliedWithoutRestart()
    {
        PrivateBus bus;
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        const QProcessEnvironment env = environment(home, &bus, &sim);
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 1), qPrintable(core.stderrText()));

        const QString file = home.root() + QStringLiteral("/import.ini");
        QVERIFY(Varnac3Test::writeFile(file, "[checks]\nobserve=true\nfailures=4\n"));
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("importer"));
        BusCoreLink link(connection);
        QTRY_VERIFY_WITH_TIMEOUT(link.attach(), 10000);
        SupervisorView view(&link);
        QVERIFY(view.importSettings(file));
        QTRY_COMPARE_WITH_TIMEOUT(view.observeOnly(), true, 5000);
        QCOMPARE(view.failureWindow(), 4);
        QCOMPARE(status(env).value(QStringLiteral("mode")).toString(), QStringLiteral("observe-only"));
        QVERIFY(!view.importSettings(home.root() + QStringLiteral("/missing.ini")));
        QVERIFY(core.process.state() == QProcess::Running);
        stop(core);
    }

    // A stop the user or the system chose: the watchdog's timer is suspended
    // before the program ends, unless the user (or device/armedOnExit) wants
    // it left running; the next start resumes it.
    void stopOnTheWire_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("armedSetting");
        QTest::addColumn<bool>("suspends");
        QTest::addColumn<QString>("line");

        QTest::newRow("SIGTERM suspends") << "term" << false << true
                                          << "Stopped by a signal: the watchdog's timer is suspended (~P1 sent)";
        QTest::newRow("SIGTERM, device/armedOnExit") << "term" << true << false
                                                     << "Stopped by a signal: the watchdog's timer is left running";
        QTest::newRow("Quit, suspend") << "quit" << false << true
                                       << "Stopped by the user: the watchdog's timer is suspended (~P1 sent)";
        QTest::newRow("Quit, leave it running") << "quit armed" << false << false
                                                << "Stopped by the user: the watchdog's timer is left running";
    }

    void stopOnTheWire()
    {
        QFETCH(QString, how);
        QFETCH(bool, armedSetting);
        QFETCH(bool, suspends);
        QFETCH(QString, line);
        PrivateBus bus;
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        if (armedSetting)
            home.setValue(QStringLiteral("device/armedOnExit"), true);
        const QProcessEnvironment env = environment(home, &bus, &sim);
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 2), qPrintable(core.stderrText()));
        sim.clear();
        if (how == QLatin1String("term")) {
            QVERIFY(::kill(pid_t(core.pid()), SIGTERM) == 0);
        } else {
            // One connection per bus: a name given twice would return the first, whose bus is gone.
            QDBusConnection connection = QDBusConnection::connectToBus(
                bus.address(), QStringLiteral("stopper-") + QString::fromLatin1(QTest::currentDataTag()));
            BusCoreLink link(connection);
            QTRY_VERIFY_WITH_TIMEOUT(link.attach(), 10000);
            link.call(QStringLiteral("Quit"), {how.endsWith(QLatin1String("armed"))}, true);
        }
        QVERIFY2(core.process.waitForFinished(5000), "the stop took too long");
        QCOMPARE(core.process.exitCode(), 0);
        // What the simulator saw arrives through its output.
        if (suspends)
            QVERIFY2(sim.waitForReceived(QStringLiteral("~P1"), 3000), qPrintable(home.journal().right(800)));
        else
            QTest::qWait(1000);
        const QStringList sent = sim.received();
        QVERIFY2(sent.contains(QStringLiteral("~P1")) == suspends,
                 qPrintable(sent.join(QLatin1Char(' ')) + QStringLiteral("\n") + home.journal().right(800)));
        if (suspends)
            QVERIFY2(!sent.mid(sent.indexOf(QStringLiteral("~P1"))).join(QLatin1Char(' ')).contains(QLatin1String("~U")),
                     qPrintable(sent.join(QLatin1Char(' '))));
        QTRY_VERIFY2_WITH_TIMEOUT(home.journal().contains(line), qPrintable(home.journal().right(1500)), 5000);

        // The next start resumes the timer from the user's own Suspend switch.
        sim.clear();
        Copy next;
        QVERIFY(start(next, env, {QStringLiteral("--headless")}));
        QVERIFY(sim.waitForReceived(QStringLiteral("~L1~P0~I"), 15000));
        stop(next);
    }

    // A ps that takes 2.5 s holds neither the rhythm nor the status answer.
    void slowPsHoldsNothing()
    {
        Varnac3Test::StandInBin bin;
        bin.add(QStringLiteral("ps"), QStringLiteral("sleep 2.5\nexec /bin/ps \"$@\"\n"));
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, sim);
        home.setValue(QStringLiteral("monitoron"), true);
        home.setValue(QStringLiteral("monitor"), QStringLiteral("sleep"));
        QProcessEnvironment env = environment(home, nullptr, &sim);
        env.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        // The process the check looks for.
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(sleeper.waitForStarted());
        Copy core;
        QVERIFY(start(core, env, {QStringLiteral("--headless")}));
        QVERIFY2(waitForKeepAlives(sim, 2, 30000), qPrintable(core.stderrText()));
        sim.clear();
        QVERIFY(waitForKeepAlives(sim, 4, 20000));
        for (qint64 gap : gaps(sim))
            QVERIFY2(qAbs(gap - 3000) <= 200, qPrintable(gapsText(gaps(sim))));
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            const QJsonObject answer = status(env);
            QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
            QCOMPARE(answer.value(QStringLiteral("fed")).toBool(), true);
            QTest::qWait(700);
        }
        stop(core);
        sleeper.kill();
        sleeper.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestCoreBus)
#include "tst_corebus.moc"
