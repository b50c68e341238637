// The real program started in Russian: its journal lines, and its window
// title on an X display.

#include "devsimfixture.h"
#include "ticklistener.h"
#include "programhome.h"
#include "testenv.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

// Logging on, so the opening and closing lines can be read.
class Home : public Varnac3Test::ProgramHome
{
public:
    // Sets the key in the constructor, so logging is on in a Home whatever a test adds to it
    // later.
    Home() { setValue(QStringLiteral("logging/enable"), true); }
};

bool endsWithText(const QString &line, const QString &text)
{
    // The space in front makes the text match whole words at the end of the line, not the tail of
    // a longer word.
    return line.endsWith(QLatin1Char(' ') + text);
}

} // namespace

class TestRussianStart : public QObject
{
    Q_OBJECT

private:
    // Returns at once when the process is not running, so a scope guard may call it after any
    // failed check. The QFAIL in here leaves only stop(); the caller carries on with the failure
    // recorded.
    void stop(QProcess &p)
    {
        // A process that is not running has the id 0, and kill(0, SIGTERM) would signal the test's
        // own process group.
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(5000);
            QFAIL("the program did not quit on SIGTERM");
        }
    }

private slots:
    void journal_data()
    {
        QTest::addColumn<QStringList>("args");
        // A null string means that no language is stored; "en" or "ru" is written to the settings
        // before the start.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("closing");
        QTest::addColumn<bool>("loaded");

        const QString ruOpen = QStringLiteral("приложение запущено");
        const QString ruClose = QStringLiteral("приложение закрыто");
        QTest::newRow("--lang ru") << QStringList{"--lang", "ru"} << QString() << ruOpen << ruClose << true;
        QTest::newRow("--lang ru over stored en") << QStringList{"--lang", "ru"} << "en" << ruOpen << ruClose << true;
        // A stored region, as an earlier version could keep it, still means Russian.
        QTest::newRow("stored ru_RU") << QStringList() << "ru_RU" << ruOpen << ruClose << true;
        QTest::newRow("stored ru") << QStringList() << "ru" << ruOpen << ruClose << true;
        // The reverse case: the command line wins over the stored language, and the Russian
        // catalogue must stay out.
        QTest::newRow("--lang en over stored ru") << QStringList{"--lang", "en"} << "ru"
                                                  << "application started" << "application closed" << false;
    }

    void journal()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, stored);
        QFETCH(QString, opening);
        QFETCH(QString, closing);
        QFETCH(bool, loaded);

        Home home;
        // Tests for null, not for empty, so the rows with QString() leave the key unwritten.
        if (!stored.isNull())
            home.setValue(QStringLiteral("UI/Language"), stored);

        QProcess p;
        // Declared after p, so it runs while p still exists.
        auto guard = qScopeGuard([&] { stop(p); });
        // Which catalogue is installed is said at debug level.
        QProcessEnvironment env = home.environment(QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("varnac3.*.debug=true"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VARNAC3_PROGRAM), args);
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        // A started process has not yet written its journal, so the first line is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(!home.journalLines().isEmpty(), 20000);
        QVERIFY2(endsWithText(home.journalLines().first(), opening), qPrintable(home.journalLines().first()));

        // The closing line and the exit code exist only after the program has ended, so it is
        // stopped here and not by the guard.
        guard.dismiss();
        stop(p);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = home.journalLines();
        QVERIFY2(endsWithText(lines.last(), closing), qPrintable(lines.last()));

        const QString diagnostics = QString::fromLocal8Bit(p.readAllStandardError());
        // Compared in both directions: Russian rows need this text, with "true" as the result of
        // the loading, and the English row must not have it.
        QCOMPARE(diagnostics.contains(QStringLiteral("Installing translation :/lang/varnac_ru.qm: true")), loaded);
    }

    // A normal user whose port is not theirs is told why in Russian, once.
    void refusedPortAsNormalUser()
    {
        const Varnac3Test::TestUser user = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
        QVERIFY2(user.isValid(), qPrintable(user.error));
        DevSimFixture sim;
        QVERIFY(sim.start());
        // Two ways to refuse the port: root owns it, or, if that cannot be set, the user owns it
        // with no permission bits at all.
        QVERIFY(sim.giveTo(0, 0, user.isSelf ? 0 : 0600) || sim.giveTo(user.uid, user.gid, 0));

        Home home;
        home.setValue(QStringLiteral("port"), sim.linkPath());
        home.reportTicks();
        // Listens before the program starts, so that the first tick finds a receiver.
        TickListener ticks(home.notifySocket());
        QVERIFY(ticks.isListening());
        QProcess p;
        auto guard = qScopeGuard([&] { stop(p); });
        QVERIFY(home.startAs(p, QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--lang"), QStringLiteral("ru")},
                             user, sim.linkPath()));
        const QString told = QStringLiteral("Нет прав на открытие порта сторожевого устройства %1. Установите "
                                            "правило udev 70-varnac3.rules или добавьте пользователя %2 в группу dialout")
                                 .arg(sim.linkPath(), user.name);
        QTRY_VERIFY_WITH_TIMEOUT(home.journal().contains(told), 15000);
        // One more tick: still told once.
        QVERIFY(ticks.waitForTicks(ticks.ticks() + 1, 15000));
        // Counts in the whole journal after a later tick: if 7 ticks had come, the wait above
        // ended at 8, and a message repeated at each tick would show up twice.
        QCOMPARE(home.journal().count(told), 1);
        // The refused port must not have been written to.
        QVERIFY(sim.received().isEmpty());
    }

    // On a real display the window manager's view of the title is what the
    // user sees in the task bar.
    void windowTitle()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
                 "No X display; run under tests/desktop/with-tray.sh (Debian package xvfb)");
        const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        QVERIFY2(!xwininfo.isEmpty(), "xwininfo is not installed (Debian package x11-utils)");

        Home home;
        QProcess p;
        auto guard = qScopeGuard([&] { stop(p); });
        p.setProcessEnvironment(home.environment(QStringLiteral("xcb")));
        p.start(QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--lang"), QStringLiteral("ru")});
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));

        // Runs xwininfo afresh at each call, so that polling sees new windows. The UTF-8 locale
        // lets the Cyrillic title through in the encoding that is decoded below.
        auto windowTree = [&] {
            QProcess x;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            x.setProcessEnvironment(env);
            x.start(xwininfo, {QStringLiteral("-root"), QStringLiteral("-tree")});
            x.waitForFinished(10000);
            return QString::fromUtf8(x.readAllStandardOutput());
        };
        // The quotes that xwininfo puts round a name are part of the text, so the whole title must
        // match and not just a piece of it.
        const QString title = QStringLiteral("\"USB Varnacle, версия " VARNAC3_VERSION "\"");
        QTRY_VERIFY_WITH_TIMEOUT(windowTree().contains(title), 20000);
        QVERIFY(!windowTree().contains(QStringLiteral("\"USB Varnacle v" VARNAC3_VERSION "\"")));
    }
};

// No GUI application is needed here: the windows belong to the child process.
QTEST_GUILESS_MAIN(TestRussianStart)
#include "tst_russianstart.moc"
