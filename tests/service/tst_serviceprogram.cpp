// The real program started the way the service manager starts it: with
// --headless and no display platform, a notification socket in NOTIFY_SOCKET, the device simulator as its watchdog,
// stand-in ping and ps first on PATH, and a metrics file in its settings.

#include "devsimfixture.h"
#include "programhome.h"
#include "programrun.h"
#include "servicetestsupport.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

using ServiceTest::Metrics;
using ServiceTest::NotifySocket;
using Home = Varnac3Test::ProgramHome;
using Varnac3Test::ProgramRun;

namespace {

// Waits until the file can be read and `done` holds for it.
template <typename Pred>
Metrics waitForMetrics(const QString &file, Pred done, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    Metrics m;
    while (t.elapsed() < timeoutMs) {
        if (QFile::exists(file)) {
            m = Metrics::read(file);
            if (m.error.isEmpty() && done(m))
                return m;
        }
        QTest::qWait(300);
    }
    if (m.error.isEmpty())
        m.error = QStringLiteral("timed out; last samples: ") + QStringList(m.samples.keys()).join(QLatin1Char(' '));
    return m;
}

// The unit's environment: the home's, without the display platform the unit
// no longer sets.
QProcessEnvironment unitEnvironment(const Home &home)
{
    QProcessEnvironment env = home.environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    return env;
}

const QStringList unitArguments{QStringLiteral("--headless")};

} // namespace

class TestServiceProgram : public QObject
{
    Q_OBJECT

private slots:
    // A health check that passes, then fails: the service manager hears the
    // loop on every tick either way, and the status and the metrics say who
    // is fed and then which check withholds the keep-alive.
    void healthCheckPassesThenFails_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("withheld");

        QTest::newRow("network") << QStringLiteral("network")
                                 << QStringLiteral("STATUS=Keep-alive withheld: 192.0.2.7 does not answer ping");
        QTest::newRow("process")
            << QStringLiteral("process")
            << QStringLiteral("STATUS=Keep-alive withheld: process varnac3-watched is not running normally");
    }

    void healthCheckPassesThenFails()
    {
        QFETCH(QString, check);
        QFETCH(QString, withheld);
        const QString other = check == QLatin1String("network") ? QStringLiteral("process") : QStringLiteral("network");

        DevSimFixture devsim;
        QVERIFY(devsim.start({QStringLiteral("--type"), QStringLiteral("U"), QStringLiteral("--version"),
                              QStringLiteral("321")}));

        // Both stand-ins answer by the code in one file, so the test decides
        // when the check starts failing.
        Varnac3Test::StandInBin bin;
        const QString code = bin.path() + QStringLiteral("/code");
        QVERIFY(Varnac3Test::writeFile(code, "0"));
        bin.add(QStringLiteral("ping"), QStringLiteral("exit $(cat '%1')").arg(code));
        // The watched process is real and found by the real ps; stopping it
        // makes the process check fail.
        QProcess watched;
        watched.start(bin.copy(QStandardPaths::findExecutable(QStringLiteral("sleep")),
                               QStringLiteral("varnac3-watched")),
                      {QStringLiteral("600")});
        QVERIFY(watched.waitForStarted());

        Home home;
        if (check == QLatin1String("network")) {
            home.setValue(QStringLiteral("ping/on"), true);
            home.setValue(QStringLiteral("ping/url"), QStringLiteral("192.0.2.7"));
        } else {
            home.setValue(QStringLiteral("ping/on"), false);
            home.setValue(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"));
            home.setValue(QStringLiteral("monitoron"), true);
            home.setValue(QStringLiteral("monitor"), QStringLiteral("varnac3-watched"));
        }
        const QString file = home.root() + QStringLiteral("/textfile/varnac3.prom");
        QVERIFY(QDir().mkpath(home.root() + QStringLiteral("/textfile")));
        home.setValue(QStringLiteral("metrics/file"), file);

        NotifySocket socket;
        QVERIFY(socket.isBound());
        QProcessEnvironment env = unitEnvironment(home);
        env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.path());
        env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), devsim.linkPath());

        const double started = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        ProgramRun program;
        program.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(program.start(env, unitArguments));

        // Ready once the core runs, before the first tick.
        QTRY_VERIFY_WITH_TIMEOUT(!socket.messages().isEmpty(), 20000);
        QCOMPARE(socket.messages().first(), QStringLiteral("READY=1"));
        const QString fed = QStringLiteral("STATUS=Feeding Tarn2 (firmware 321U) on ") + devsim.linkPath();
        QTRY_VERIFY_WITH_TIMEOUT(socket.messages().contains(fed), 20000);

        const QString okKey = QStringLiteral("varnac3_check_ok{check=%1}").arg(check);
        const QString connectedKey = QStringLiteral("varnac3_device_connected{firmware=321U,model=Tarn2,port=%1}")
                                         .arg(devsim.linkPath());
        Metrics m = waitForMetrics(file, [&](const Metrics &x) {
            return x.value(QStringLiteral("varnac3_keepalive_acknowledged_total"), 0) >= 1
                   && x.samples.contains(connectedKey);
        });
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.value(QStringLiteral("varnac3_info{version=" VARNAC3_VERSION "}")), 1.0);
        QCOMPARE(m.value(connectedKey), 1.0);
        QCOMPARE(m.value(okKey), 1.0);
        QVERIFY2(!m.samples.contains(QStringLiteral("varnac3_check_ok{check=%1}").arg(other)), "a check that is off");
        QVERIFY(m.value(QStringLiteral("varnac3_keepalive_sent_total"))
                >= m.value(QStringLiteral("varnac3_keepalive_acknowledged_total")));
        const double stamp = m.value(QStringLiteral("varnac3_keepalive_last_acknowledged_timestamp_seconds"));
        QVERIFY2(stamp >= started && stamp <= QDateTime::currentMSecsSinceEpoch() / 1000.0,
                 qPrintable(QString::number(stamp, 'f', 3)));
        QCOMPARE(m.value(QStringLiteral("varnac3_keepalive_withheld_total{check=%1}").arg(check)), 0.0);

        // Now the check fails on every tick.
        QVERIFY(Varnac3Test::writeFile(code, "1"));
        QCOMPARE(::kill(pid_t(watched.processId()), SIGSTOP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(socket.messages().contains(withheld), 20000);
        const int livenessBefore = socket.messages().count(QStringLiteral("WATCHDOG=1"));
        const QString withheldKey = QStringLiteral("varnac3_keepalive_withheld_total{check=%1}").arg(check);
        const Metrics first = waitForMetrics(file, [&](const Metrics &x) { return x.value(withheldKey, 0) >= 1; });
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        m = waitForMetrics(file, [&](const Metrics &x) { return x.value(withheldKey, 0) >= 2; });
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.value(okKey), 0.0);
        // Nothing was fed meanwhile, but the loop went on telling it ran.
        QCOMPARE(m.value(QStringLiteral("varnac3_keepalive_sent_total")),
                 first.value(QStringLiteral("varnac3_keepalive_sent_total")));
        QVERIFY(socket.messages().count(QStringLiteral("WATCHDOG=1")) >= livenessBefore + 2);
        QCOMPARE(m.value(QStringLiteral("varnac3_keepalive_withheld_total{check=%1}").arg(other)), 0.0);

        program.stop();
        ::kill(pid_t(watched.processId()), SIGKILL);
        watched.waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(socket.messages().last(), QStringLiteral("STOPPING=1"), 5000);
        QCOMPARE(socket.messages().count(QStringLiteral("READY=1")), 1);
        QCOMPARE(socket.messages().count(QStringLiteral("STOPPING=1")), 1);
    }

    // The unit started while the desktop's copy runs: the start hands over
    // and says it is done, so the service manager neither sees a failed start
    // (and restarts it every few seconds) nor waits for it.
    void secondStartReportsHandOver()
    {
        Home home;
        NotifySocket firstSocket;
        QVERIFY(firstSocket.isBound());
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), firstSocket.path());
        ProgramRun first;
        first.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(first.start(env));
        QTRY_VERIFY_WITH_TIMEOUT(firstSocket.messages().contains(QStringLiteral("READY=1")), 20000);

        NotifySocket secondSocket;
        QVERIFY(secondSocket.isBound());
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        env = unitEnvironment(home);
        env.insert(QStringLiteral("NOTIFY_SOCKET"), secondSocket.path());
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VARNAC3_PROGRAM), unitArguments);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(secondSocket.messages().size(), 1);
        const QStringList lines = secondSocket.messages().first().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("READY=1"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("STATUS=")) && lines.at(1).contains(QStringLiteral("handed over")),
                 qPrintable(lines.at(1)));

        first.stop();
    }

    // Run as an ordinary user, as the unit runs it, a metrics folder it may
    // not write to gives one warning, and the ticks go on.
    void unwritableMetricsFolderAsUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run the program as another user");
        if (!::getpwnam("nobody") || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs the user nobody and setpriv");

        Home home;
        QTemporaryDir rootOwned; // 0700, root's
        const QString file = rootOwned.path() + QStringLiteral("/varnac3.prom");
        QVERIFY(QFile::setPermissions(rootOwned.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther));
        home.setValue(QStringLiteral("metrics/file"), file);
        QVERIFY(QFile::setPermissions(home.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther));
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody"), home.root()});
        QVERIFY(chown.waitForFinished(10000) && chown.exitCode() == 0);

        NotifySocket socket;
        QVERIFY(socket.isBound());
        socket.openToEveryone();
        QProcessEnvironment env = unitEnvironment(home);
        env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.path());

        const struct passwd *pw = ::getpwnam("nobody");
        ProgramRun program;
        QVERIFY(program.start(env,
                              QStringList{QStringLiteral("--reuid=%1").arg(pw->pw_uid),
                                          QStringLiteral("--regid=%1").arg(pw->pw_gid), QStringLiteral("--clear-groups"),
                                          Varnac3Test::programPath()}
                                  + unitArguments,
                              nullptr, QStringLiteral("setpriv")));
        QTRY_VERIFY_WITH_TIMEOUT(socket.messages().count(QStringLiteral("WATCHDOG=1")) >= 3, 20000);
        QVERIFY(socket.messages().contains(QStringLiteral("STATUS=No watchdog found")));
        program.stop();

        const QStringList err = program.stderrText().split(QLatin1Char('\n'));
        const QStringList warnings = err.filter(QStringLiteral("Cannot write the metrics file"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(file), qPrintable(warnings.first()));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(socket.messages().last(), QStringLiteral("STOPPING=1"));
    }
};

QTEST_GUILESS_MAIN(TestServiceProgram)
#include "tst_serviceprogram.moc"
