// What the program says after the watchdog has reset the machine, and the
// guard against a reset loop, with real processes: the program is killed
// while it withholds the keep-alive (the reset, as far as the program can
// tell) and started again in a mount namespace of its own where another
// boot id is bound over /proc/sys/kernel/random/boot_id (the reboot). The
// device simulator plays the watchdog.

#include "devsimfixture.h"
#include "programhome.h"
#include "programrun.h"
#include "testenv.h"

#include "../../service/servicetestsupport.h"

#include <QDateTime>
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
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using Home = Varnac3Test::ProgramHome;
// One run of the program, ended by the test or by the destructor.
using Copy = Varnac3Test::ProgramRun;
using Varnac3Test::keepAlives;

namespace {

const QString restartedPrefix =
    QStringLiteral("The machine was restarted after the keep-alive had been withheld since ");
const QString guardPrefix = QStringLiteral("Reset-loop guard: ");
const QString bootIdFile = QStringLiteral("/proc/sys/kernel/random/boot_id");
// T1 is known to the program only from the device's record, which a copy
// without a window reads only in answer to a write; in compatibility mode the
// start writes T1 (7 min here, no default) and gets the record back.
const int legacyT1Minutes = 7;

QString newBootId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}


// A health check that fails until pass() is called: a process check on a
// process that does not run yet (a copy of sleep under a name nothing else
// uses), or a check command that looks for a file not made yet.
class FailingCheck
{
public:
    explicit FailingCheck(const QString &kind)
        : m_process(kind == QLatin1String("process"))
        , m_name(QStringLiteral("v3rl%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 36))
    {
    }
    ~FailingCheck() { fail(); }

    void configure(Home &home) const
    {
        if (m_process) {
            home.setValue(QStringLiteral("monitoron"), true);
            home.setValue(QStringLiteral("monitor"), m_name);
        } else {
            home.setValue(QStringLiteral("commands/size"), 1);
            home.setValue(QStringLiteral("commands/1/name"), QStringLiteral("probe"));
            home.setValue(QStringLiteral("commands/1/command"), QStringLiteral("test -e ") + passFile());
        }
    }

    bool pass()
    {
        if (!m_process)
            return Varnac3Test::writeFile(passFile(), "pass\n");
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        const QString path = m_dir.filePath(m_name);
        if (sleep.isEmpty() || (!QFile::exists(path) && !QFile::copy(sleep, path)))
            return false;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_watched.start(path, {QStringLiteral("600")});
        return m_watched.waitForStarted(5000);
    }

    void fail()
    {
        if (!m_process) {
            QFile::remove(passFile());
        } else if (m_watched.state() != QProcess::NotRunning) {
            m_watched.kill();
            m_watched.waitForFinished(5000);
        }
    }

    // As the record, the status and the hook name it.
    QString check() const { return m_process ? QStringLiteral("process") : QStringLiteral("command:probe"); }
    QString detail() const
    {
        return m_process ? QStringLiteral("process %1 is not running normally").arg(m_name)
                         : QStringLiteral("check command probe failed (exit code 1)");
    }
    // As --status lists it.
    QString statusName() const
    {
        return m_process ? QStringLiteral("process:") + m_name : QStringLiteral("command:probe");
    }
    // Its entry in the status while it fails: a process check then names no process.
    QJsonObject failingStatus() const
    {
        QJsonObject entry{{QStringLiteral("name"), statusName()}, {QStringLiteral("ok"), false}};
        if (m_process) {
            entry.insert(QStringLiteral("pid"), QJsonValue());
            entry.insert(QStringLiteral("owner"), QString());
        }
        return entry;
    }

private:
    QString passFile() const { return m_dir.filePath(QStringLiteral("pass")); }

    bool m_process;
    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_watched;
};

// One user's machine across its restarts: the home with the settings, the
// journal, the reset record and the metrics file, and the watchdog.
class Machine
{
public:
    // With `stateHome` empty the record is kept where XDG_STATE_HOME unset puts it.
    explicit Machine(const QString &stateHome = QString())
        : m_stateHome(stateHome.isEmpty() ? QString() : home.root() + QLatin1Char('/') + stateHome)
    {
        home.setValue(QStringLiteral("logging/enable"), true);
        home.setValue(QStringLiteral("metrics/file"), metricsFile());
    }

    bool startDevice(const QStringList &args = {})
    {
        if (!sim.start(args))
            return false;
        home.setValue(QStringLiteral("port"), sim.linkPath());
        return true;
    }

    // T1 in seconds as the program will know it.
    int knowT1()
    {
        home.setValue(QStringLiteral("legacy"), true);
        home.setValue(QStringLiteral("t1"), legacyT1Minutes);
        return legacyT1Minutes * 60;
    }

    QString recordFile() const
    {
        return (m_stateHome.isEmpty() ? home.root() + QStringLiteral("/.local/state") : m_stateHome)
            + QStringLiteral("/Halberk/Varnacle3/reset-record.json");
    }
    QString metricsFile() const { return home.root() + QStringLiteral("/varnac3.prom"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = home.environment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), sim.linkPath());
        if (m_stateHome.isEmpty())
            env.remove(QStringLiteral("XDG_STATE_HOME"));
        else
            env.insert(QStringLiteral("XDG_STATE_HOME"), m_stateHome);
        if (!notifySocket.isEmpty())
            env.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
        return env;
    }

    // Starts the program without a window on a machine whose boot id is
    // `bootId`: the real one when empty, else one bound over the kernel's
    // in a mount namespace of the program's own (unshare does not fork, so
    // the process started is the program).
    bool boot(Copy &copy, const QString &bootId = QString())
    {
        copy.process.setProcessEnvironment(environment());
        if (bootId.isEmpty()) {
            copy.process.start(QStringLiteral(VARNAC3_PROGRAM), {QStringLiteral("--headless")});
        } else {
            const QString file = m_boots.filePath(bootId);
            if (!QFile::exists(file) && !Varnac3Test::writeFile(file, bootId.toLatin1() + '\n'))
                return false;
            copy.process.start(QStringLiteral("unshare"),
                               {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("mount --bind \"$1\" %1 && exec \"$2\" --headless").arg(bootIdFile),
                                QStringLiteral("sh"), file, QStringLiteral(VARNAC3_PROGRAM)});
        }
        return copy.process.waitForStarted(10000);
    }

    QJsonObject record() const
    {
        return QJsonDocument::fromJson(Varnac3Test::readFile(recordFile())).object();
    }
    QJsonObject pending() const { return record().value(QStringLiteral("pending")).toObject(); }

    // The samples without labels in the metrics file.
    QHash<QString, QString> metrics() const
    {
        QHash<QString, QString> samples;
        static const QRegularExpression sample(QStringLiteral("^(varnac3_[a-z_]+) (\\S+)$"),
                                               QRegularExpression::MultilineOption);
        auto it = sample.globalMatch(QString::fromUtf8(Varnac3Test::readFile(metricsFile())));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            samples.insert(m.captured(1), m.captured(2));
        }
        return samples;
    }

    // `varnac3 --status --json`, asked by a second process.
    QJsonObject status(QString *text = nullptr) const
    {
        const Varnac3Test::StatusAnswer a = Varnac3Test::askStatus(Varnac3Test::programPath(), environment(), true);
        if (text)
            *text = a.out + a.err;
        return a.json;
    }

    QStringList journalLinesStarting(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : home.journalLines()) {
            const int at = line.indexOf(QLatin1Char(' ') + prefix);
            if (at >= 0)
                found << line.mid(at + 1);
        }
        return found;
    }

    Home home;
    DevSimFixture sim;
    QString notifySocket;

private:
    QString m_stateHome;
    QTemporaryDir m_boots;
};

// The sentence a start after a reset journals, for a withholding that began at `since`.
QString restartedSentence(const QDateTime &since, const QString &detail)
{
    const QDateTime local = since.toLocalTime();
    const QString when = local.date() == QDate::currentDate() ? local.toString(QStringLiteral("HH:mm"))
                                                              : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return restartedPrefix + when + QStringLiteral(": ") + detail;
}

uint modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 07777) : 0xffffffffu;
}

QDateTime sinceOf(const QJsonObject &pending)
{
    return QDateTime::fromString(pending.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs);
}

} // namespace

// Runs that give the program another boot id need the tools (or fail, naming
// their package) and root (or are skipped).
#define REQUIRE_BOOT_IDS()                  \
    do {                                    \
        VARNAC3_REQUIRE_TOOL("unshare");    \
        VARNAC3_REQUIRE_TOOL("mount");      \
        if (!m_noBootIds.isEmpty())         \
            QSKIP(qPrintable(m_noBootIds)); \
    } while (false)

class TestResetLoop : public QObject
{
    Q_OBJECT

private:
    QString m_noBootIds; // why another boot id cannot be given; empty when it can

    static bool waitForKeepAlives(const DevSimFixture &sim, Copy &copy, int count, int timeoutMs = 20000)
    {
        return copy.waitForKeepAlives(sim, count, timeoutMs);
    }
    static QString failure(const QString &what, Copy &copy) { return copy.failure(what); }
    // The reset: no chance to clean up.
    static void reset(Copy &copy) { copy.kill(); }
    static void stop(Copy &copy) { copy.stop(); }

    // Waits until the run of `copy` has written a pending reason with `bootId`
    // (the real one when empty) that began after `after`; returns it.
    static QJsonObject waitForWithheld(Machine &m, Copy &copy, const QString &bootId, const QDateTime &after)
    {
        const QString expectedBoot = bootId.isEmpty() ? QString::fromLatin1(Varnac3Test::readFile(bootIdFile)).trimmed()
                                                      : bootId;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 25000 && copy.process.state() == QProcess::Running) {
            const QJsonObject p = m.pending();
            if (p.value(QStringLiteral("bootId")).toString() == expectedBoot && sinceOf(p) >= after)
                return p;
            QTest::qWait(100);
        }
        return QJsonObject();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            m_noBootIds = QStringLiteral("giving the program another boot id (unshare --mount, mount --bind) needs root");
            return;
        }
        if (!Varnac3Test::missingTool(QStringLiteral("unshare")).isEmpty()
            || !Varnac3Test::missingTool(QStringLiteral("mount")).isEmpty())
            return; // the tests that need them fail, naming the package
        // The probe the runs rely on: the bound id is what a program reads.
        QTemporaryDir dir;
        const QString id = newBootId();
        QVERIFY(Varnac3Test::writeFile(dir.filePath(QStringLiteral("id")), id.toLatin1() + '\n'));
        QProcess p;
        p.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$1\" %1 && cat %1").arg(bootIdFile), QStringLiteral("sh"),
                 dir.filePath(QStringLiteral("id"))});
        QVERIFY(p.waitForFinished(20000));
        if (p.exitCode() != 0 || QString::fromLatin1(p.readAllStandardOutput()).trimmed() != id)
            m_noBootIds = QStringLiteral("another boot id cannot be bound here (unshare --mount, mount --bind): ")
                + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    }

    // Killed while withholding, started on another boot: the start says why
    // the machine restarted, in the journal, the metrics, the status answer
    // and to the service manager, and counts the reset once; a start after
    // that says nothing more.
    void restartAfterReset_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<bool>("t1Known");

        QTest::newRow("process check, record under ~/.local/state, T1 known")
            << "process" << QString() << true;
        QTest::newRow("check command, record under XDG_STATE_HOME, T1 not known")
            << "command" << QStringLiteral("elsewhere/state") << false;
    }

    void restartAfterReset()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stateHome);
        QFETCH(bool, t1Known);
        REQUIRE_BOOT_IDS();
        if (kind == QLatin1String("process"))
            VARNAC3_REQUIRE_TOOL("sleep");

        Machine m(stateHome);
        // Unknown when the device never answers the program's question for
        // its settings record.
        QVERIFY(m.startDevice(t1Known ? QStringList() : QStringList{QStringLiteral("--mute"), QStringLiteral("F")}));
        const int t1 = t1Known ? m.knowT1() : 0;
        FailingCheck check(kind);
        check.configure(m.home);
        ServiceTest::NotifySocket notify;
        QVERIFY(notify.isBound());
        m.notifySocket = notify.path();

        const QString firstBoot = newBootId();
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
        Copy first;
        QVERIFY(m.boot(first, firstBoot));
        const QJsonObject pending = waitForWithheld(m, first, firstBoot, before);
        QVERIFY2(!pending.isEmpty(), qPrintable(failure(QString::fromUtf8(Varnac3Test::readFile(m.recordFile())), first)));
        // Written the moment withholding starts, with all a later start needs.
        QCOMPARE(pending.value(QStringLiteral("check")).toString(), check.check());
        QCOMPARE(pending.value(QStringLiteral("detail")).toString(), check.detail());
        QCOMPARE(pending.value(QStringLiteral("t1Seconds")).toInt(), t1);
        const QDateTime since = sinceOf(pending);
        QVERIFY2(since <= QDateTime::currentDateTimeUtc(), qPrintable(since.toString(Qt::ISODateWithMs)));
        if (!stateHome.isEmpty())
            QVERIFY(!QFile::exists(m.home.root() + QStringLiteral("/.local/state/Halberk/Varnacle3/reset-record.json")));
        // Why the machine was reset is the user's own business.
        QCOMPARE(modeOf(m.recordFile()), 0600u);
        QCOMPARE(modeOf(QFileInfo(m.recordFile()).path()), 0700u);
        reset(first);

        // The machine comes back with the check passing.
        QVERIFY(check.pass());
        m.sim.clear();
        notify.take();
        QFile::remove(m.metricsFile());
        const QDateTime restarted = QDateTime::currentDateTimeUtc();
        Copy second;
        QVERIFY(m.boot(second, newBootId()));
        const QString sentence = restartedSentence(since, check.detail());
        QTRY_VERIFY_WITH_TIMEOUT(!m.journalLinesStarting(restartedPrefix).isEmpty(), 20000);
        QCOMPARE(m.journalLinesStarting(restartedPrefix), QStringList{sentence});
        QTRY_COMPARE_WITH_TIMEOUT(m.metrics().value(QStringLiteral("varnac3_resets_total")), QStringLiteral("1"), 20000);
        const qint64 last = m.metrics().value(QStringLiteral("varnac3_last_reset_timestamp_seconds")).toLongLong();
        QVERIFY2(last >= restarted.toSecsSinceEpoch() && last <= QDateTime::currentSecsSinceEpoch(),
                 qPrintable(QString::number(last)));
        QCOMPARE(m.metrics().value(QStringLiteral("varnac3_reset_guard_tripped")), QStringLiteral("0"));
        QString text;
        const QJsonObject status = m.status(&text);
        QVERIFY2(status.value(QStringLiteral("resetNotice")).toString() == sentence, qPrintable(text));
        QCOMPARE(status.value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));
        QTRY_VERIFY_WITH_TIMEOUT(notify.messages().filter(QRegularExpression(QStringLiteral("^STATUS=.*")
                                                                             + QRegularExpression::escape(sentence)))
                                     .size() > 0,
                                 10000);
        // Counted, and no longer pending: the check passes, so it is fed.
        QVERIFY2(waitForKeepAlives(m.sim, second, 2), qPrintable(failure(QStringLiteral("not fed"), second)));
        QVERIFY(m.record().value(QStringLiteral("pending")).isNull());
        QCOMPARE(m.record().value(QStringLiteral("resetsTotal")).toInt(), 1);
        stop(second);

        // Another boot after a normal end: the reset was told once.
        QFile::remove(m.metricsFile());
        m.sim.clear();
        Copy third;
        QVERIFY(m.boot(third, newBootId()));
        QVERIFY2(waitForKeepAlives(m.sim, third, 2), qPrintable(failure(QStringLiteral("not fed"), third)));
        QTRY_COMPARE_WITH_TIMEOUT(m.metrics().value(QStringLiteral("varnac3_resets_total")), QStringLiteral("1"), 10000);
        QCOMPARE(m.journalLinesStarting(restartedPrefix).size(), 1);
        QCOMPARE(m.status().value(QStringLiteral("resetNotice")).toString(), QString());
        stop(third);
    }

    // No reset to tell: the program was killed but the machine did not
    // restart (same boot id), or it ended normally while withholding.
    void noResetToTell_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("reboot");

        QTest::newRow("killed, same boot") << int(SIGKILL) << false;
        QTest::newRow("ended normally, another boot") << int(SIGTERM) << true;
        QTest::newRow("ended normally, same boot") << int(SIGTERM) << false;
    }

    void noResetToTell()
    {
        QFETCH(int, signal);
        QFETCH(bool, reboot);
        if (reboot)
            REQUIRE_BOOT_IDS();

        Machine m;
        QVERIFY(m.startDevice());
        FailingCheck check(QStringLiteral("process"));
        check.configure(m.home);

        // The real boot id unless the machine is to be restarted.
        const QString firstBoot = reboot ? newBootId() : QString();
        Copy first;
        QVERIFY(m.boot(first, firstBoot));
        const QJsonObject pending = waitForWithheld(m, first, firstBoot, QDateTime::currentDateTimeUtc().addSecs(-1));
        QVERIFY2(!pending.isEmpty(), qPrintable(failure(QStringLiteral("not withheld"), first)));
        if (signal == SIGKILL) {
            reset(first);
            QVERIFY(!m.pending().isEmpty());
        } else {
            stop(first);
            // A normal end leaves nothing to explain.
            QVERIFY2(m.record().value(QStringLiteral("pending")).isNull(),
                     Varnac3Test::readFile(m.recordFile()).constData());
        }

        QFile::remove(m.metricsFile());
        const QString secondBoot = reboot ? newBootId() : QString();
        Copy second;
        QVERIFY(m.boot(second, secondBoot));
        // The check still fails: once withheld again, the start is long over.
        QVERIFY2(!waitForWithheld(m, second, secondBoot, sinceOf(pending).addMSecs(1)).isEmpty(),
                 qPrintable(failure(QStringLiteral("not withheld again"), second)));
        QTRY_COMPARE_WITH_TIMEOUT(m.metrics().value(QStringLiteral("varnac3_resets_total")), QStringLiteral("0"), 10000);
        QCOMPARE(m.metrics().value(QStringLiteral("varnac3_last_reset_timestamp_seconds")), QStringLiteral("0"));
        QVERIFY2(m.journalLinesStarting(restartedPrefix).isEmpty(), qPrintable(m.home.journal()));
        const QJsonObject status = m.status();
        QCOMPARE(status.value(QStringLiteral("resetNotice")).toString(), QString());
        QCOMPARE(status.value(QStringLiteral("withheld")).toBool(), true);
        QCOMPARE(m.record().value(QStringLiteral("resetsTotal")).toInt(), 0);
        stop(second);
    }

    // A check that never passes resets the machine over and over. With the
    // guard on, the restart that makes `guard/resets` within `guard/hours`
    // starts observe-only and feeds; the user's way back is observe-only
    // off, after which a start without a new reset withholds again.
    void resetLoopGuard_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<bool>("trips");

        QTest::newRow("3 resets within 1 h") << 1 << true;
        QTest::newRow("guard off (0 h)") << 0 << false;
    }

    void resetLoopGuard()
    {
        QFETCH(int, hours);
        QFETCH(bool, trips);
        REQUIRE_BOOT_IDS();

        Machine m;
        QVERIFY(m.startDevice());
        FailingCheck check(QStringLiteral("process"));
        check.configure(m.home);
        m.home.setValue(QStringLiteral("guard/resets"), 3);
        m.home.setValue(QStringLiteral("guard/hours"), hours);

        QString boot = newBootId();
        Copy first;
        QVERIFY(m.boot(first, boot));
        QDateTime since = sinceOf(waitForWithheld(m, first, boot, QDateTime::currentDateTimeUtc().addSecs(-1)));
        QVERIFY2(since.isValid(), qPrintable(failure(QStringLiteral("not withheld"), first)));
        reset(first);

        // Two restarts short of the guard: each told and counted, and withheld again.
        for (int restart = 1; restart <= 2; ++restart) {
            boot = newBootId();
            Copy copy;
            QVERIFY(m.boot(copy, boot));
            const QDateTime next = sinceOf(waitForWithheld(m, copy, boot, since.addMSecs(1)));
            QVERIFY2(next.isValid(), qPrintable(failure(QStringLiteral("not withheld after restart %1").arg(restart), copy)));
            since = next;
            QCOMPARE(m.journalLinesStarting(restartedPrefix).size(), restart);
            QVERIFY(m.journalLinesStarting(guardPrefix).isEmpty());
            const QJsonObject status = m.status();
            QCOMPARE(status.value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));
            QCOMPARE(status.value(QStringLiteral("withheld")).toBool(), true);
            reset(copy);
        }

        // The third restart.
        boot = newBootId();
        m.sim.clear();
        QFile::remove(m.metricsFile());
        Copy third;
        QVERIFY(m.boot(third, boot));
        QTRY_COMPARE_WITH_TIMEOUT(m.journalLinesStarting(restartedPrefix).size(), 3, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m.metrics().value(QStringLiteral("varnac3_resets_total")), QStringLiteral("3"), 20000);
        if (!trips) {
            QVERIFY2(!waitForWithheld(m, third, boot, since.addMSecs(1)).isEmpty(),
                     qPrintable(failure(QStringLiteral("not withheld with the guard off"), third)));
            QVERIFY(m.journalLinesStarting(guardPrefix).isEmpty());
            QCOMPARE(m.metrics().value(QStringLiteral("varnac3_reset_guard_tripped")), QStringLiteral("0"));
            QCOMPARE(m.status().value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));
            QCOMPARE(m.home.value(QStringLiteral("checks/observe")).toString(), QString());
            stop(third);
            return;
        }
        // Fed although the check fails, and the reason known everywhere.
        QVERIFY2(waitForKeepAlives(m.sim, third, 2), qPrintable(failure(QStringLiteral("not fed in the guard"), third)));
        QString text;
        const QJsonObject status = m.status(&text);
        QVERIFY2(status.value(QStringLiteral("mode")).toString() == QLatin1String("guard"), qPrintable(text));
        QCOMPARE(status.value(QStringLiteral("withheld")).toBool(), false);
        QVERIFY2(status.value(QStringLiteral("checks")).toArray().contains(check.failingStatus()), qPrintable(text));
        QCOMPARE(m.journalLinesStarting(guardPrefix).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m.metrics().value(QStringLiteral("varnac3_reset_guard_tripped")), QStringLiteral("1"),
                                  10000);
        QCOMPARE(m.home.value(QStringLiteral("checks/observe")).toString(), QStringLiteral("true"));
        QVERIFY(m.record().value(QStringLiteral("pending")).isNull());
        stop(third);

        // The way back, on the same boot.
        m.home.setValue(QStringLiteral("checks/observe"), false);
        QFile::remove(m.metricsFile());
        const QDateTime back = QDateTime::currentDateTimeUtc().addSecs(-1);
        Copy normal;
        QVERIFY(m.boot(normal, boot));
        QVERIFY2(!waitForWithheld(m, normal, boot, back).isEmpty(),
                 qPrintable(failure(QStringLiteral("not withheld after the way back"), normal)));
        QCOMPARE(m.status().value(QStringLiteral("mode")).toString(), QStringLiteral("normal"));
        QTRY_COMPARE_WITH_TIMEOUT(m.metrics().value(QStringLiteral("varnac3_reset_guard_tripped")), QStringLiteral("0"),
                                  10000);
        QCOMPARE(m.metrics().value(QStringLiteral("varnac3_resets_total")), QStringLiteral("3"));
        QCOMPARE(m.journalLinesStarting(restartedPrefix).size(), 3);
        QCOMPARE(m.journalLinesStarting(guardPrefix).size(), 1);
        QCOMPARE(m.home.value(QStringLiteral("checks/observe")).toString(), QStringLiteral("false"));
        stop(normal);
    }

    // The user's hook hears each start of withholding and its end, once
    // each, with what was withheld and the device's T1.
    void hookHearsWithholding()
    {
        VARNAC3_REQUIRE_TOOL("sleep");
        Machine m;
        QVERIFY(m.startDevice());
        FailingCheck check(QStringLiteral("process"));
        check.configure(m.home);
        QTemporaryDir out;
        const QString heard = out.filePath(QStringLiteral("heard"));
        m.home.setValue(QStringLiteral("hooks/command"),
                        QStringLiteral("echo \"${VARNAC3_EVENT-unset}|${VARNAC3_CHECK-unset}|${VARNAC3_DETAIL-unset}|"
                                       "${VARNAC3_T1_SECONDS-unset}\" >> %1")
                            .arg(heard));
        const auto lines = [&heard] {
            return QFile::exists(heard)
                ? QString::fromUtf8(Varnac3Test::readFile(heard)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                : QStringList();
        };
        const QString what = QStringLiteral("%1|%2|%3").arg(check.check(), check.detail()).arg(m.knowT1());

        Copy copy;
        QVERIFY(m.boot(copy));
        QTRY_VERIFY_WITH_TIMEOUT(!lines().isEmpty() || copy.process.state() != QProcess::Running, 20000);
        QCOMPARE(lines(), QStringList{QStringLiteral("withheld|") + what});

        QVERIFY(check.pass());
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 20000);
        QCOMPARE(lines().constLast(), QStringLiteral("resumed|") + what);
        // Not again on every tick that feeds.
        m.sim.clear();
        QVERIFY2(waitForKeepAlives(m.sim, copy, 2), qPrintable(failure(QStringLiteral("not fed"), copy)));
        QCOMPARE(lines().size(), 2);

        check.fail();
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 3, 20000);
        QCOMPARE(lines().constLast(), QStringLiteral("withheld|") + what);
        stop(copy);
    }
};

QTEST_GUILESS_MAIN(TestResetLoop)
#include "tst_resetloop.moc"
