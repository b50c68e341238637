// The program without a window: started with --headless or where no display
// can be opened, it runs the supervision core alone; and a window that cannot
// be shown or loaded never keeps the watchdog from being fed. Real processes
// throughout, with the device simulator as the watchdog.

#include "devsimfixture.h"
#include "programhome.h"
#include "programrun.h"
#include "testenv.h"

#include "../../service/servicetestsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Home = Varnac3Test::ProgramHome;
using Copy = Varnac3Test::ProgramRun;
using Varnac3Test::instanceKey;
using Varnac3Test::leaveDeadSocket;
using Varnac3Test::withoutDisplay;

namespace {

const QString headlessCopyRunsLine = QStringLiteral("The watchdog is already fed by a copy of varnac3 without a window");
const QString windowNotLoadedLine = QStringLiteral("The window cannot be loaded; the watchdog is fed without it");
const QString opening = QStringLiteral(" application started");
// An update check that is long due, to a feed on loopback where nothing listens.
const QString longAgo = QStringLiteral("2000.01.01 00:00:00");

QByteArray maps(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/maps").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names of the process's threads.
QStringList threads(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromLocal8Bit(Varnac3Test::readFile(tasks.filePath(task) + QStringLiteral("/comm"))).trimmed();
    return names;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private:
    // A home whose journal is written and whose update check is due.
    static void prepare(Home &home, const DevSimFixture *sim = nullptr)
    {
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("Updates/LastCheck"), longAgo);
        if (sim)
            home.setValue(QStringLiteral("port"), sim->linkPath());
    }

private slots:
    // --headless runs the core alone even where a window could be shown; the
    // window start beside it shows what the same probes see when a window
    // comes. Without the platform plugin there is no window and no tray
    // icon; without the QML engine's loader thread and modules, no engine.
    void coreAlone_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("window");

        QTest::newRow("--headless, display at hand") << QStringList{QStringLiteral("--headless")} << false;
        QTest::newRow("--headless among other options")
            << QStringList{QStringLiteral("--lang"), QStringLiteral("en"), QStringLiteral("--headless")} << false;
        QTest::newRow("window start") << QStringList() << true;
    }

    void coreAlone()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, window);

        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, &sim);
        Copy copy;
        QVERIFY(copy.start(home.environment(QStringLiteral("offscreen")), args, &sim));
        // Two keep-alives: the loop runs, and the window (if any) is long loaded.
        QVERIFY2(copy.waitForKeepAlives(sim, 2), qPrintable(copy.failure(QStringLiteral("not fed"))));
        QVERIFY2(home.journalLines().value(0).endsWith(opening), qPrintable(home.journal()));

        const QByteArray mapped = maps(copy.pid());
        QVERIFY(mapped.contains("libQt5Core"));
        const QByteArray platformPlugins =
            QFile::encodeName(QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/"));
        const QByteArray qmlModules = QFile::encodeName(QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath) + '/');
        QCOMPARE(mapped.contains(platformPlugins), window);
        QCOMPARE(mapped.contains(qmlModules), window);
        QCOMPARE(threads(copy.pid()).contains(QStringLiteral("QQmlThread")), window);

        // The update check is the window's: due, it is made (and noted) at once.
        if (window)
            QTRY_VERIFY_WITH_TIMEOUT(home.value(QStringLiteral("Updates/LastCheck")).toString() != longAgo, 10000);
        else
            QCOMPARE(home.value(QStringLiteral("Updates/LastCheck")).toString(), longAgo);

        if (!window) {
            // The libraries of the window the program links are mapped by the
            // loader at start, used or not; any other would be loaded on purpose.
            QProcess ldd;
            ldd.start(QStringLiteral("ldd"), {QStringLiteral(VARNAC3_PROGRAM)});
            QVERIFY2(ldd.waitForFinished(10000) && ldd.exitCode() == 0,
                     "ldd (Debian package libc-bin) did not list the program's libraries");
            const QByteArray linked = ldd.readAllStandardOutput();
            const struct
            {
                const char *library;
                const char *why;
            } windowLibraries[] = {
                {"/libQt5Gui.so", "the program's one executable links libQt5Gui, so the loader maps it"},
                {"/libQt5Qml.so", "the program's one executable links libQt5Qml, so the loader maps it"},
                {"/libQt5Quick.so", "the program's one executable links libQt5Quick, so the loader maps it"},
            };
            for (const auto &w : windowLibraries) {
                if (linked.contains(w.library))
                    QEXPECT_FAIL("", w.why, Continue);
                QVERIFY2(!mapped.contains(w.library), w.library);
            }
        }
        copy.stop();
        QVERIFY2(home.journalLines().constLast().endsWith(QLatin1String(" application closed")), qPrintable(home.journal()));
        QCOMPARE(home.journal().count(opening), 1);
    }

    // Where no display can be opened the program does not try a window: it
    // says why, on stderr and in the journal, and feeds.
    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("deadSocket");
        QTest::addColumn<QString>("why");

        QTest::newRow("nothing set") << QStringList() << QString()
                                     << QStringLiteral("no display is set (DISPLAY and WAYLAND_DISPLAY are empty)");
        QTest::newRow("X display that does not answer") << QStringList{QStringLiteral("DISPLAY=:97")} << QString()
                                                        << QStringLiteral("the display :97 cannot be reached");
        QTest::newRow("X asked for, display that does not answer")
            << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=:97.0")} << QString()
            << QStringLiteral("the display :97.0 cannot be reached");
        QTest::newRow("Wayland socket left by a compositor that has gone")
            << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-gone")} << QStringLiteral("$RUNTIME/wayland-gone")
            << QStringLiteral("the display wayland-gone cannot be reached");
        QTest::newRow("empty values") << QStringList{QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY=")}
                                      << QString()
                                      << QStringLiteral("no display is set (DISPLAY and WAYLAND_DISPLAY are empty)");
    }

    void noDisplay()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, deadSocket);
        QFETCH(QString, why);

        if (changes.join(QLatin1Char(' ')).contains(QLatin1String(":97"))
            && (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X97"))
                || Varnac3Test::readFile(QStringLiteral("/proc/net/unix")).contains("/tmp/.X11-unix/X97")))
            QSKIP("an X server listens as display :97 on this machine");

        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, &sim);
        if (!deadSocket.isEmpty())
            QVERIFY(leaveDeadSocket(deadSocket.replace(QStringLiteral("$RUNTIME"), home.root())));

        Copy copy;
        QVERIFY(copy.start(withoutDisplay(home, changes), {}, &sim));
        QVERIFY2(copy.waitForKeepAlives(sim, 2), qPrintable(copy.failure(QStringLiteral("not fed"))));

        const QString line = QStringLiteral("No display can be opened (%1): running without a window").arg(why);
        QVERIFY2(copy.stderrText().contains(line + QLatin1Char('\n')), qPrintable(copy.failure(line)));
        QVERIFY2(home.journal().contains(QStringLiteral(" ") + line + QLatin1Char('\n')), qPrintable(home.journal()));
        QCOMPARE(home.journal().count(line), 1);
        // No window was tried: no platform plugin and no engine.
        QVERIFY(!maps(copy.pid()).contains(
            QFile::encodeName(QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/"))));
        QVERIFY(!threads(copy.pid()).contains(QStringLiteral("QQmlThread")));
        copy.stop();
    }

    // --version and --help need no display, not even beside a running copy;
    // they start no core of their own.
    void optionsWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<bool>("besideRunning");
        QTest::addColumn<QStringList>("expected");

        const QStringList version{QStringLiteral("USB Varnacle " VARNAC3_VERSION "\n")};
        const QStringList help{QStringLiteral("--headless"), QStringLiteral("Feed the watchdog without a window"),
                               QStringLiteral("--lang <lang>"), QStringLiteral("--version"),
                               QStringLiteral("--status"), QStringLiteral("--json")};
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QStringList() << false << version;
        QTest::newRow("short version") << QStringList{QStringLiteral("-v")} << QStringList() << false << version;
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << QStringList() << false << help;
        QTest::newRow("short help") << QStringList{QStringLiteral("-h")} << QStringList() << false << help;
        QTest::newRow("help, X display that does not answer")
            << QStringList{QStringLiteral("--help")} << QStringList{QStringLiteral("DISPLAY=:97")} << false << help;
        QTest::newRow("version beside a running copy")
            << QStringList{QStringLiteral("--version")} << QStringList() << true << version;
        QTest::newRow("help beside a running copy")
            << QStringList{QStringLiteral("--help")} << QStringList() << true << help;
    }

    void optionsWithoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, changes);
        QFETCH(bool, besideRunning);
        QFETCH(QStringList, expected);

        Home home;
        prepare(home);
        Copy running;
        if (besideRunning) {
            QVERIFY(running.start(withoutDisplay(home), {QStringLiteral("--headless")}, nullptr));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.root() + QLatin1Char('/') + instanceKey()), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(opening), 10000);
        }

        QProcess p;
        p.setProcessEnvironment(withoutDisplay(home, changes));
        p.start(QStringLiteral(VARNAC3_PROGRAM), args);
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(out + err));
        for (const QString &text : expected)
            QVERIFY2(out.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + out + err));
        QVERIFY2(!err.contains(QLatin1String("No display can be opened")), qPrintable(err));

        if (besideRunning) {
            QCOMPARE(running.process.state(), QProcess::Running);
            QCOMPARE(home.journal().count(opening), 1);
            running.stop();
        } else {
            QVERIFY(!QFile::exists(home.journalFile()));
        }
    }

    // A window start (the offscreen platform counts as one) meets the running
    // copy of the same user: it hands over and ends at once, and tells only
    // when a copy without a window feeds, where no window would come.
    void windowStartBesideRunningCopy_data()
    {
        QTest::addColumn<QStringList>("firstArgs");
        QTest::addColumn<bool>("told");

        QTest::newRow("copy without a window runs") << QStringList{QStringLiteral("--headless")} << true;
        QTest::newRow("copy with a window runs") << QStringList() << false;
    }

    void windowStartBesideRunningCopy()
    {
        QFETCH(QStringList, firstArgs);
        QFETCH(bool, told);

        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, &sim);
        Copy first;
        QVERIFY(first.start(home.environment(QStringLiteral("offscreen")), firstArgs, &sim));
        QVERIFY2(first.waitForKeepAlives(sim, 1), qPrintable(first.failure(QStringLiteral("not fed"))));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.root() + QLatin1Char('/') + instanceKey()), 20000);

        Copy second;
        QVERIFY(second.start(home.environment(QStringLiteral("offscreen")), {}, &sim));
        if (!second.process.waitForFinished(20000)) {
            second.process.kill();
            second.process.waitForFinished(5000);
            QFAIL(qPrintable(second.failure(
                QStringLiteral("the second start did not end (waiting for a box nobody can close?)"))));
        }
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        const QString err = second.stderrText();
        QVERIFY2(err.contains(QLatin1String("is already running!")), qPrintable(err));
        QCOMPARE(err.contains(headlessCopyRunsLine), told);
        if (told) {
            QVERIFY2(err.contains(QLatin1String("systemctl --user stop varnac3")), qPrintable(err));
        }

        // The first copy heard the start and goes on feeding; there was never a second core.
        QTRY_VERIFY_WITH_TIMEOUT(first.stderrText().contains(QLatin1String("Got message from local socket")), 10000);
        QCOMPARE(first.stderrText().contains(QLatin1String("(no window in this copy)")), told);
        sim.clear();
        QVERIFY2(first.waitForKeepAlives(sim, 1), qPrintable(first.failure(QStringLiteral("no longer fed"))));
        QCOMPARE(home.journal().count(opening), 1);
        first.stop();
    }

    // A window that fails to load is no outage: a QML module the window
    // imports is made unloadable through the engine's first import folder.
    // A disk that stops answering (a network home, a dying disk) holds every
    // write to the journal, the settings and the metrics file for a minute;
    // the keep-alive comes on time all the same, and nothing written is lost
    // or reordered once the disk is back. The watchdog appears while the disk
    // hangs, so that its port is stored, its connection journaled and the
    // metrics written then.
    void stalledDiskHoldsNoKeepAlive()
    {
        DevSimFixture sim;
        Home home;
        prepare(home);
        home.setValue(QStringLiteral("metrics/file"), home.root() + QStringLiteral("/varnac3.prom"));
        QTemporaryDir outside;
        const QString release = outside.filePath(QStringLiteral("disk-hangs"));
        const QString heldLog = outside.filePath(QStringLiteral("held.log"));
        QProcessEnvironment env = withoutDisplay(home);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNAC3_SLOWWRITE_SHIM));
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_PATH"), home.root());
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_SECONDS"), QStringLiteral("60"));
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_RELEASE"), release);
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_LOG"), heldLog);
        env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), sim.linkPath());

        Copy copy;
        QVERIFY(copy.start(env, {QStringLiteral("--headless")}, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QStringLiteral("No connected watchdogs detected")), 20000);

        QVERIFY(Varnac3Test::writeFile(release, "hang\n"));
        QVERIFY(sim.start());
        // Found by the next look for watchdogs (every 10 s), then fed every 3 s.
        QVERIFY2(copy.waitForKeepAlives(sim, 4, 30000), qPrintable(copy.failure(QStringLiteral("not fed"))));
        const QStringList stamps = sim.keepAliveTimes();
        QVERIFY2(stamps.size() >= 4, qPrintable(stamps.join(QLatin1Char(' '))));
        for (int i = 1; i < stamps.size(); ++i) {
            const qint64 gap = QDateTime::fromString(stamps.at(i - 1), Qt::ISODateWithMs)
                                   .msecsTo(QDateTime::fromString(stamps.at(i), Qt::ISODateWithMs));
            QVERIFY2(gap > 2500 && gap < 3500, qPrintable(stamps.join(QLatin1Char(' '))));
        }
        // The disk really held what the program wrote meanwhile.
        const QString held = QString::fromUtf8(Varnac3Test::readFile(heldLog));
        QVERIFY2(held.contains(home.journalFile()), qPrintable(held));
        QVERIFY2(held.contains(home.settingsFile()), qPrintable(held));
        QVERIFY2(!home.journal().contains(QStringLiteral("v123U connected")), "written while the disk hung");

        QVERIFY(QFile::remove(release));
        const QStringList expected{QStringLiteral("No connected watchdogs detected"),
                                   QStringLiteral("Watchdog Tarn2 v123U connected")};
        QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(QStringLiteral("v123U connected")), 70000);
        QStringList lines;
        for (const QString &line : home.journalLines()) {
            for (const QString &e : expected) {
                if (line.endsWith(QLatin1Char(' ') + e))
                    lines << e;
            }
        }
        QCOMPARE(lines, expected);
        QTRY_COMPARE_WITH_TIMEOUT(home.value(QStringLiteral("port")).toString(), sim.linkPath(), 70000);
        copy.stop();
    }

    void windowNotLoaded_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("folder");

        QTest::newRow("controls") << QStringLiteral("QtQuick.Controls") << QStringLiteral("QtQuick/Controls.2");
        QTest::newRow("layouts") << QStringLiteral("QtQuick.Layouts") << QStringLiteral("QtQuick/Layouts");
        // The program without the window module beside it or in its library folder.
        QTest::newRow("window module missing") << QStringLiteral("libvarnac3window.so") << QString();
        QTest::newRow("nothing broken") << QString() << QString();
    }

    void windowNotLoaded()
    {
        QFETCH(QString, module);
        QFETCH(QString, folder);
        const bool broken = !module.isEmpty();
        const bool moduleMissing = broken && folder.isEmpty();

        QTemporaryDir imports;
        QString program = QStringLiteral(VARNAC3_PROGRAM);
        if (moduleMissing) {
            program = imports.filePath(QStringLiteral("bin/varnac3"));
            QVERIFY(QDir().mkpath(imports.filePath(QStringLiteral("bin"))));
            QVERIFY(QFile::copy(QStringLiteral(VARNAC3_PROGRAM), program));
        } else if (broken) {
            QVERIFY(Varnac3Test::writeFile(imports.filePath(folder + QStringLiteral("/qmldir")),
                                           QStringLiteral("module %1\nplugin varnac3brokenplugin\n").arg(module).toUtf8()));
        }
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, &sim);
        ServiceTest::NotifySocket socket;
        QVERIFY(socket.isBound());
        QProcessEnvironment env = home.environment(QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QML2_IMPORT_PATH"), imports.path());
        env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.path());

        Copy copy;
        QVERIFY(copy.start(env, {}, &sim, program));
        QTRY_VERIFY_WITH_TIMEOUT(socket.messages().contains(QStringLiteral("READY=1")), 20000);
        QVERIFY2(copy.waitForKeepAlives(sim, 2), qPrintable(copy.failure(QStringLiteral("not fed"))));

        const QString err = copy.stderrText();
        QCOMPARE(err.contains(windowNotLoadedLine), broken);
        QCOMPARE(home.journal().contains(QStringLiteral(" ") + windowNotLoadedLine + QLatin1Char('\n')), broken);
        QCOMPARE(socket.messages().contains(QStringLiteral("STATUS=") + windowNotLoadedLine), broken);
        if (moduleMissing) {
            // Why, in the loader's words, and no window library mapped.
            QVERIFY2(err.contains(module + QStringLiteral(" is not installed")), qPrintable(err));
            QVERIFY(!maps(copy.pid()).contains("libQt5Quick"));
        } else if (broken) {
            // The engine's own words say which module failed.
            QVERIFY2(err.contains(QStringLiteral("module \"%1\" plugin \"varnac3brokenplugin\" not found").arg(module)),
                     qPrintable(err));
        }
        if (broken) {
            // Said once, before the service manager hears the program is ready.
            const QStringList messages = socket.messages();
            QCOMPARE(messages.count(QStringLiteral("STATUS=") + windowNotLoadedLine), 1);
            QVERIFY(messages.indexOf(QStringLiteral("STATUS=") + windowNotLoadedLine)
                    < messages.indexOf(QStringLiteral("READY=1")));
        }
        copy.stop();
        QCOMPARE(home.journal().count(windowNotLoadedLine), broken ? 1 : 0);
    }
    // stderr, which the unit's journal keeps, gets warnings and changes of
    // state only; the exchanges with the device and each tick's checks are
    // behind --verbose. The changes of state come either way: fed, withheld
    // when the address stops answering, fed again.
    void outputQuietUnlessVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("by default") << false;
        QTest::newRow("--verbose") << true;
    }

    void outputQuietUnlessVerbose()
    {
        QFETCH(bool, verbose);
        Varnac3Test::StandInBin bin;
        const QString silent = bin.path() + QStringLiteral("/silent");
        bin.add(QStringLiteral("ping"), QStringLiteral("[ -e '%1' ] && exit 1\nexit 0\n").arg(silent));
        DevSimFixture sim;
        QVERIFY(sim.start());
        Home home;
        prepare(home, &sim);
        home.setValue(QStringLiteral("ping/on"), true);
        home.setValue(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"));
        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        QStringList args{QStringLiteral("--headless")};
        if (verbose)
            args << QStringLiteral("--verbose");
        Copy copy;
        QVERIFY(copy.start(env, args, &sim));

        // Plain lines by default; --verbose names each line's category.
        const QString fed = (verbose ? QStringLiteral("varnac3.state: ") : QStringLiteral("\n"))
            + QStringLiteral("Fed: the watchdog acknowledges the keep-alive\n");
        const QString withheld = QStringLiteral("Keep-alive withheld: ");
        QTRY_VERIFY2_WITH_TIMEOUT(copy.stderrText().count(fed) == 1, qPrintable(copy.failure(fed)), 20000);
        QVERIFY(Varnac3Test::writeFile(silent, "x"));
        QTRY_VERIFY2_WITH_TIMEOUT(copy.stderrText().contains(withheld), qPrintable(copy.failure(withheld)), 20000);
        QVERIFY(QFile::remove(silent));
        QTRY_VERIFY2_WITH_TIMEOUT(copy.stderrText().count(fed) == 2, qPrintable(copy.failure(fed)), 20000);
        copy.stop();

        const QString err = copy.stderrText();
        // In this order, each once: a state is said when it changes.
        const int first = err.indexOf(fed), held = err.indexOf(withheld), again = err.lastIndexOf(fed);
        QVERIFY2(first < held && held < again, qPrintable(err));
        QCOMPARE(err.count(withheld), 1);
        QVERIFY2(err.contains(QLatin1String("the watchdog's timer is suspended")), qPrintable(err));
        QCOMPARE(err.contains(QLatin1String("<< ~A")), verbose);
        QCOMPARE(err.contains(QLatin1String(">> ~")), verbose);
        QCOMPARE(err.contains(QLatin1String("Ping 127.0.0.1")), verbose);
        if (!verbose)
            QVERIFY2(err.count(QLatin1Char('\n')) < 12, qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
