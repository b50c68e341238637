// The program as a whole process: options, settings written at start, the
// journal's limits taken from the settings, the opening and closing lines.

#include "devsimfixture.h"
#include "ticklistener.h"
#include "programhome.h"
#include "programrun.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using Home = Varnac3Test::ProgramHome;
using Varnac3Test::ProgramRun;
using Varnac3Test::instanceKey;
using Varnac3Test::keepAlives;

class TestEntryPoint : public QObject
{
    Q_OBJECT

private:
    // Starts the program and waits until it has written its opening line.
    bool startRunning(ProgramRun &p, const Home &home, const QStringList &args = {},
                      const QString &locale = QStringLiteral("C.UTF-8"))
    {
        // A journal kept from an earlier run already holds lines; the opening
        // line is the first this run adds (in whatever language it runs).
        const int linesBefore = home.journal().count(QLatin1Char('\n'));
        if (!p.start(home.environment(QStringLiteral("offscreen"), locale), args))
            return false;
        return waitForJournal(p, home, linesBefore);
    }

    // Starts the program as `user` on the simulator's port and waits for
    // its opening line.
    bool startAs(ProgramRun &p, const Home &home, const Varnac3Test::TestUser &user, const DevSimFixture &sim)
    {
        return p.startAs(home, {}, user, &sim) && waitForJournal(p, home, 0);
    }

    // Waits until the journal holds more than `linesBefore` lines; false when
    // the program ended first.
    static bool waitForJournal(ProgramRun &p, const Home &home, int linesBefore)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (home.journal().count(QLatin1Char('\n')) > linesBefore
                || (linesBefore == 0 && !home.journal().isEmpty()))
                return true;
            if (p.process.waitForFinished(100))
                return false;
        }
        return false;
    }

    static void stop(ProgramRun &p) { p.stop(); }

private slots:
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");

        const QString refused = QStringLiteral("--lang takes en or ru");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("Set UI language to <lang>: en or ru");
        QTest::newRow("help lists softgl") << QStringList{QStringLiteral("-h")} << 0
                                           << QStringLiteral("Use software rendering instead of OpenGL");
        QTest::newRow("help lists legacy") << QStringList{QStringLiteral("--help")} << 0
                                           << QStringLiteral("Run in varnac2 compatibility mode");
        QTest::newRow("help names the extra ports") << QStringList{QStringLiteral("--help")} << 0
                                                    << QStringLiteral("Environment:\n  VARNAC3_EXTRA_PORTS  ");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("USB Varnacle " VARNAC3_VERSION "\n");
        QTest::newRow("short version") << QStringList{QStringLiteral("-v")} << 0
                                       << QStringLiteral("USB Varnacle " VARNAC3_VERSION "\n");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 1
                                        << QStringLiteral("Unknown option 'bogus'");
        QTest::newRow("unknown option beside help") << QStringList{QStringLiteral("--help"), QStringLiteral("--bogus")} << 1
                                                    << QStringLiteral("Unknown option 'bogus'");
        QTest::newRow("missing value") << QStringList{QStringLiteral("--lang")} << 1
                                       << QStringLiteral("Missing value after '--lang'");
        QTest::newRow("language without a translation") << QStringList{QStringLiteral("--lang"), QStringLiteral("de")} << 1
                                                        << refused;
        QTest::newRow("language with a region") << QStringList{QStringLiteral("--lang=ru_RU")} << 1 << refused;
        QTest::newRow("language in capitals") << QStringList{QStringLiteral("--lang"), QStringLiteral("EN")} << 1
                                              << refused;
        QTest::newRow("empty language") << QStringList{QStringLiteral("--lang=")} << 1 << refused;
    }

    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);

        Home home;
        QProcess p;
        p.setProcessEnvironment(home.environment());
        p.start(QStringLiteral(VARNAC3_PROGRAM), args);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(out.contains(expected), qPrintable(out));
        // Ending inside the parser leaves no journal behind, and stores nothing.
        QVERIFY(!QFile::exists(home.journalFile()));
        QVERIFY(!home.value(QStringLiteral("UI/Language")).isValid());
    }

    void languageAtStart_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");

        QTest::newRow("option overrides stored") << QStringLiteral("ru") << QStringList{QStringLiteral("--lang"), QStringLiteral("en")}
                                                 << QStringLiteral("C.UTF-8") << QStringLiteral("en");
        QTest::newRow("stored kept without option") << QStringLiteral("ru") << QStringList{}
                                                    << QStringLiteral("en_US.UTF-8") << QStringLiteral("ru");
        QTest::newRow("first start, Russian system") << QString() << QStringList{}
                                                     << QStringLiteral("ru_RU.UTF-8") << QStringLiteral("ru");
        QTest::newRow("first start, German system") << QString() << QStringList{}
                                                    << QStringLiteral("de_DE.UTF-8") << QStringLiteral("en");
        QTest::newRow("first start, English system") << QString() << QStringList{}
                                                     << QStringLiteral("en_GB.UTF-8") << QStringLiteral("en");
    }

    void languageAtStart()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(QString, expected);

        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        if (!stored.isNull())
            home.setValue(QStringLiteral("UI/Language"), stored);

        ProgramRun p;
        QVERIFY(startRunning(p, home, args, locale));
        stop(p);
        QCOMPARE(home.value(QStringLiteral("UI/Language")).toString(), expected);
    }

    void flagsOnlySwitchOn()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("softgl"), false);
        {
            ProgramRun p;
            QVERIFY(startRunning(p, home, {QStringLiteral("--softgl"), QStringLiteral("--legacy")}));
            stop(p);
        }
        QCOMPARE(home.value(QStringLiteral("softgl")).toString(), QStringLiteral("true"));
        QCOMPARE(home.value(QStringLiteral("legacy")).toString(), QStringLiteral("true"));
        {
            // A later start without the flags keeps them.
            ProgramRun p;
            QVERIFY(startRunning(p, home));
            stop(p);
        }
        QCOMPARE(home.value(QStringLiteral("softgl")).toString(), QStringLiteral("true"));
        QCOMPARE(home.value(QStringLiteral("legacy")).toString(), QStringLiteral("true"));
    }

    // The documents' handlers run interpreted: compiled to machine code, each
    // handler called a few times keeps pages of its own. The choice is the
    // program's alone; what it starts sees the environment it was given.
    void scriptsInterpreted_data()
    {
        QTest::addColumn<QString>("given");
        QTest::newRow("not set") << QString();
        QTest::newRow("set by the user") << QStringLiteral("1");
    }

    void scriptsInterpreted()
    {
        QFETCH(QString, given);
        Home home;
        home.setValue(QStringLiteral("ping/on"), true);
        home.setValue(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"));
        Varnac3Test::StandInBin bin;
        // Each check the tick makes leaves the environment the check saw.
        bin.addEnvironmentRecorder(QStringLiteral("ping"));
        QProcessEnvironment env = home.environment();
        Varnac3Test::setUsersValue(env, QStringLiteral("QV4_FORCE_INTERPRETER"), given);
        ProgramRun p;
        QVERIFY(p.start(env));
        // Past the number of calls after which a handler would be compiled.
        QTRY_VERIFY_WITH_TIMEOUT(bin.recordedEnvironments().size() >= 5, 30000);

        QFile maps(QStringLiteral("/proc/%1/maps").arg(p.pid()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const int compiled = QString::fromLatin1(maps.readAll()).count(QLatin1String("JITCode"));
        // The engine may set one page aside when it starts; handlers add one each.
        QVERIFY2(compiled <= 1, qPrintable(QStringLiteral("%1 pages of compiled code").arg(compiled)));

        const QString childEnv = bin.recordedEnvironments().constFirst();
        QCOMPARE(Varnac3Test::StandInBin::valueIn(childEnv, QStringLiteral("QV4_FORCE_INTERPRETER")), given);
        stop(p);
    }

    void journalOpeningAndClosingLines()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        ProgramRun p;
        QVERIFY(startRunning(p, home));
        stop(p);
        const QStringList lines = home.journal().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        QVERIFY2(lines.first().endsWith(QLatin1String(" application started")), qPrintable(lines.first()));
        QVERIFY2(lines.last().endsWith(QLatin1String(" application closed")), qPrintable(lines.last()));
    }

    // Qt.labs.platform and the widget dialogs and menus behind it cost memory
    // for the whole run; they wait for the first dialog or field menu, which
    // a start does not open.
    void platformModuleNotLoadedAtStart()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.reportTicks();
        TickListener ticks(home.notifySocket());
        ProgramRun p;
        QVERIFY(startRunning(p, home));
        // The first tick of the checks comes after the window is complete.
        QVERIFY(ticks.waitForTicks(1, 20000));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(p.pid()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(mapped.contains("libqtquickcontrols2plugin"), "the maps list the modules loaded");
        QVERIFY2(!mapped.contains("libqtlabsplatformplugin"), "Qt.labs.platform loaded at start");
        stop(p);
    }

    void journalPausedWhenLoggingOff()
    {
        Home home;
        ProgramRun p;
        QVERIFY(p.start(home.environment()));
        // A second start's "show" is read only once the event loop runs, so
        // its receipt shows that the opening line's moment has passed. The
        // second start is made once the first listens, beside its lock.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.root() + QLatin1Char('/') + instanceKey()), 20000);
        QProcess second;
        second.setProcessEnvironment(home.environment());
        second.start(QStringLiteral(VARNAC3_PROGRAM), QStringList());
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(p.stderrText().contains(QLatin1String("Got message from local socket")), 10000);
        stop(p);
        QVERIFY(!QFile::exists(home.journalFile()));
    }

    // The journal's limits come from the settings, bounded: the size limit
    // is seen through whether an existing journal of a given size is rotated
    // at start.
    void journalSizeLimit_data()
    {
        QTest::addColumn<QString>("sizeSetting");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<bool>("rotated");

        QTest::newRow("0 MB is 128 KiB, full") << QStringLiteral("0") << qint64(131072) << true;
        QTest::newRow("0 MB is 128 KiB, one byte less") << QStringLiteral("0") << qint64(131071) << false;
        QTest::newRow("not a number reads as 0") << QStringLiteral("lots") << qint64(131072) << true;
        QTest::newRow("1 MB, one byte less") << QStringLiteral("1") << qint64(1048575) << false;
        QTest::newRow("1 MB, full") << QStringLiteral("1") << qint64(1048576) << true;
        QTest::newRow("4096 MB is 2 GiB, one byte less") << QStringLiteral("4096") << qint64(2147483647) << false;
        QTest::newRow("4096 MB is 2 GiB, full") << QStringLiteral("4096") << qint64(2147483648LL) << true;
    }

    void journalSizeLimit()
    {
        QFETCH(QString, sizeSetting);
        QFETCH(qint64, fileSize);
        QFETCH(bool, rotated);

        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("logging/size"), sizeSetting);
        {
            QFile f(home.journalFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(fileSize)); // sparse, so 2 GiB costs nothing
        }
        ProgramRun p;
        QVERIFY(startRunning(p, home));
        // A full journal is rotated by the opening line: the backup is the
        // file as it was. One the opening line took past the limit is rotated
        // by the next line, which may come at any moment after it, and then
        // the backup holds the opening line too.
        const QString backup = home.journalFile() + QStringLiteral(".0");
        const bool rotatedAtOpening = QFile::exists(backup) && QFileInfo(backup).size() == fileSize;
        stop(p);
        QCOMPARE(rotatedAtOpening, rotated);
    }

    // A normal user's start: fed when the port is the user's, told once why
    // when it is not.
    void normalUser_data()
    {
        QTest::addColumn<bool>("given");
        QTest::newRow("port given to the user") << true;
        QTest::newRow("port the user may not open") << false;
    }

    void normalUser()
    {
        QFETCH(bool, given);
        const Varnac3Test::TestUser user = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
        QVERIFY2(user.isValid(), qPrintable(user.error));
        DevSimFixture sim;
        QVERIFY(sim.start());
        // Not given: root's, or for a user running the tests, no access at all.
        QVERIFY(given ? sim.giveTo(user.uid, user.gid, 0600)
                      : sim.giveTo(0, 0, user.isSelf ? 0 : 0600) || sim.giveTo(user.uid, user.gid, 0));

        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("port"), sim.linkPath());
        home.reportTicks();
        TickListener ticks(home.notifySocket());
        QVERIFY(ticks.isListening());
        ProgramRun p;
        QVERIFY(startAs(p, home, user, sim));
        const QString refused = QStringLiteral("No permission to open the watchdog port %1. Install the udev rule "
                                               "70-varnac3.rules, or add the user %2 to the group dialout")
                                    .arg(sim.linkPath(), user.name);
        if (given) {
            QVERIFY(sim.waitForReceived(QStringLiteral("~U"), 10000));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(refused), 10000);
            // Two more ticks: still told once, and nothing reached the device.
            QVERIFY(ticks.waitForTicks(ticks.ticks() + 2, 15000));
            QCOMPARE(home.journal().count(refused), 1);
            QCOMPARE(keepAlives(sim), 0);
        }
        stop(p);
        QCOMPARE(home.journal().contains(QLatin1String("No permission")), !given);
    }

    // Two users' copies and one watchdog: one feeds it, the other says it is
    // held and sends nothing, and takes over when the first ends.
    void twoUsersOneDevice()
    {
        const Varnac3Test::TestUser a = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
        const Varnac3Test::TestUser b = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-b"));
        QVERIFY2(a.isValid() && b.isValid(), qPrintable(a.error + b.error));
        if (a.isSelf)
            QSKIP("needs root to run copies as two different users");
        DevSimFixture sim;
        QVERIFY(sim.start());
        QVERIFY(sim.giveTo(0, 0, 0666));

        Home homeA, homeB;
        for (Home *h : {&homeA, &homeB}) {
            h->setValue(QStringLiteral("logging/enable"), true);
            h->setValue(QStringLiteral("port"), sim.linkPath());
        }
        homeA.reportTicks();
        homeB.reportTicks();
        TickListener ticksA(homeA.notifySocket()), ticksB(homeB.notifySocket());
        QVERIFY(ticksA.isListening() && ticksB.isListening());
        ProgramRun first, second;
        QVERIFY(startAs(first, homeA, a, sim));
        QVERIFY(sim.waitForReceived(QStringLiteral("~U"), 10000));
        QVERIFY(startAs(second, homeB, b, sim));
        const QString held = QStringLiteral("The watchdog port %1 is held by another copy of this program (user %2, pid %3)")
                                 .arg(sim.linkPath(), a.name).arg(first.pid());
        QTRY_VERIFY_WITH_TIMEOUT(homeB.journal().contains(held), 10000);

        // Over three of the second copy's ticks only the first copy's
        // keep-alives arrive: one for each of its own ticks (give or take the
        // one in flight at either end), none for the second's.
        sim.clear();
        const int ticksAtStart = ticksA.ticks();
        QVERIFY(ticksB.waitForTicks(ticksB.ticks() + 3, 15000));
        const int firstTicks = ticksA.ticks() - ticksAtStart;
        QVERIFY2(firstTicks >= 2, qPrintable(QString::number(firstTicks)));
        QTRY_VERIFY_WITH_TIMEOUT(keepAlives(sim) >= firstTicks - 1, 5000);
        QVERIFY2(keepAlives(sim) <= firstTicks + 1,
                 qPrintable(QStringLiteral("%1 ticks: %2").arg(firstTicks).arg(sim.received().join(' '))));
        QCOMPARE(homeB.journal().count(held), 1);
        QVERIFY(!homeA.journal().contains(QLatin1String("held by another copy")));

        stop(first);
        QTRY_VERIFY_WITH_TIMEOUT(homeB.journal().contains(QStringLiteral("Watchdog port %1 can be used again")
                                                               .arg(sim.linkPath())),
                                 10000);
        // Identified by now, it asks for readings too ("~U~G").
        sim.clear();
        QTRY_VERIFY_WITH_TIMEOUT(keepAlives(sim) >= 1, 5000);
        stop(second);
    }

    void secondStartHandsOver()
    {
        Home home;
        home.setValue(QStringLiteral("logging/enable"), true);
        ProgramRun first;
        QVERIFY(startRunning(first, home));

        Home otherHome;
        QProcess second;
        // The same user's session: the running copy is found in its runtime folder.
        QProcessEnvironment env = otherHome.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.root());
        second.setProcessEnvironment(env);
        // Even options that would end the program are not looked at.
        second.start(QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--bogus")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("is already running!")), qPrintable(err));
        // It stored nothing: not even the first-start language.
        QVERIFY(otherHome.value(QStringLiteral("UI/Language")).isNull());
        QVERIFY(!QFile::exists(otherHome.journalFile()));

        QTRY_VERIFY_WITH_TIMEOUT(first.stderrText().contains(QLatin1String("Got message from local socket")), 10000);
        QVERIFY2(first.stderrText().contains(QLatin1String("show")), qPrintable(first.stderrText()));
        stop(first);
    }
};

QTEST_GUILESS_MAIN(TestEntryPoint)
#include "tst_entrypoint.moc"
