// The supervision core end to end: the cycle, the device's exchanges and the
// health checks against the device simulator (or a scripted device) on real
// pseudo-terminals, real processes, a real journal and real settings in a
// home of the test's own. Stand-in ping and ps first on PATH answer as told
// or hand over to the real ones, which are pointed at loopback only.

#include "devsimfixture.h"
#include "messagecollector.h"
#include "multiping.h"
#include "protocol.h"
#include "ptyport.h"
#include "qjournal.h"
#include "qlchannelserial.h"
#include "resetrecord.h"
#include "settings.h"
#include "supervisor.h"
#include "testenv.h"
#include "watchdogdevice.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQueue>
#include <QRandomGenerator>
#include <QSettings>

#include "settingsstore.h"
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <sys/types.h>

namespace {

// A period short enough for many ticks, long enough for an answer in pieces
// (and its 150 ms of quiet) to be complete well within it.
constexpr int Period = 300;
// A period that never comes round within a case: nothing but what the case sends.
constexpr int NoTicks = 3600000;

// The line the journal gets when an identity of "~I123U" is announced, which is what the simulator
// gives by default. Journal lines are compared whole, so a change of wording in the core has to be
// made here too.
const QString Connected = QStringLiteral("Watchdog Tarn2 v123U connected");
const QString Resumed = QStringLiteral("Keep-alive resumed");

// The watchdog played by the test on a pseudo-terminal: every write the host
// makes is kept, and a write ending in a scripted text gets the scripted answer.
class ScriptedDevice
{
public:
    // Returns false, after a warning, when no pseudo-terminal can be had. The handler captures
    // this object by pointer, so the device has to stay where it is once opened. The port is also
    // the connection's context, so the connection ends with it.
    bool open()
    {
        QString error;
        if (!m_port.open(&error)) {
            qWarning().noquote() << error;
            return false;
        }
        QObject::connect(&m_port, &PtyPort::received, &m_port, [this](const QByteArray &data) {
            m_all += data;
            m_pending += data;
            // The scripted texts are tried in the order they were added. With "~S1" added before
            // "~Q", a write of "~Q" passes over the first entry, which stays in the list for a
            // later write. The loop stops at the first match, because takeAt() has shifted the
            // list by then.
            for (int i = 0; i < m_script.size(); ++i) {
                // Matched against the end of all that came since the last answer, because a write
                // may arrive in pieces or run together with others. "~" followed by "Q" matches
                // "~Q" once the second byte is there.
                if (m_pending.endsWith(m_script.at(i).first)) {
                    // The entry is taken out, so each scripted answer serves once. Cases that send
                    // "~Q" repeatedly with a different answer each time depend on that.
                    const QByteArray answer = m_script.takeAt(i).second;
                    // Emptied at a match, so that text already answered cannot also match a later
                    // entry.
                    m_pending.clear();
                    m_port.write(answer);
                    break;
                }
            }
        });
        return true;
    }
    QString path() const { return m_port.slavePath(); }
    // The first write to end with `write` from now on gets `answer`.
    void answer(const QByteArray &write, const QByteArray &answer) { m_script.append({write, answer}); }
    // Everything the host wrote, run together.
    QByteArray written() const { return m_all; }

private:
    PtyPort m_port;
    // Pairs of awaited text and its answer. An entry stays until it is matched, so one whose text
    // the host does not send does no harm to the others.
    QList<QPair<QByteArray, QByteArray>> m_script;
    QByteArray m_all;
    // The bytes since the last match, used to find the next one; m_all keeps the whole run and is
    // not emptied.
    QByteArray m_pending;
};

// Counts entries equal to the whole value, not those containing it: "~U" does not count "~U~G",
// and "~W5\n" does not count "~W5\n~I". The callers depend on that difference.
int count(const QStringList &list, const QString &value)
{
    return int(std::count(list.cbegin(), list.cend(), value));
}

// Gives an empty list for zero or a negative n, so it can be compared with the rest of a log that
// has no rest.
QStringList repeated(int n, const QString &value)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << value;
    return out;
}

// Builds the map a device record is expected to give. What the record does not tell is left out,
// not stored as empty: an empty index list, a negative threshold and an invalid `rest` add no key.
// fields({}, -1, QVariant(), false) holds just firstEnabled and writeEnabled, so a key too many in
// the core's map shows up as a difference.
QVariantMap fields(const QVariantList &indexes, int threshold, const QVariant &rest, bool write)
{
    QVariantMap f;
    f.insert(QStringLiteral("firstEnabled"), true);
    if (!indexes.isEmpty())
        f.insert(QStringLiteral("indexes"), indexes);
    if (threshold >= 0)
        f.insert(QStringLiteral("threshold"), threshold);
    if (rest.isValid())
        f.insert(QStringLiteral("restEnabled"), rest);
    f.insert(QStringLiteral("writeEnabled"), write);
    return f;
}

// The indexes of "~FC35AF24F33c": each hex digit after the "~F" is one index, so C, 3, 5, A, F, 2,
// 4, F, 3 become 12, 3, 5, 10, 15, 2, 4, 15, 3. The last two digits, 3c, are the threshold, 60.
const QVariantList c35{12, 3, 5, 10, 15, 2, 4, 15, 3};
const QVariantList s53{5, 3, 5, 5, 5, 1, 2, 0, 3};
// The indexes of a record that stops after two digits, "~F53": the positions it does not tell are
// -1.
const QVariantList short53{5, 3, -1, -1, -1, -1, -1, -1, -1};

} // namespace

// A case stores its settings with prepare(), starts the simulator with useDevice() and then builds
// the core with startCore(), in that order, since the core takes up the settings and the port as
// it starts. Cases about replies use scriptedDevice() and exchange() instead, with no core. init()
// and cleanup() run around each data row, so no row sees another's settings, calls or processes.
class tst_Supervisor : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls a static initMain() before it creates the application object, so the user
    // directories are redirected before settings or journal paths are worked out.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // the device
    void identification_data();
    void identification();
    void readingFromDevice_data();
    void readingFromDevice();
    void deviceLostAndBack_data();
    void deviceLostAndBack();
    void deviceHeldByAnotherCopy();
    void writeConfirmation_data();
    void writeConfirmation();
    void recordFromDevice_data();
    void recordFromDevice();
    void commandJournal_data();
    void commandJournal();
    void commandWithoutPort();
    void portAfterCommand_data();
    void portAfterCommand();
    void channelSwitch_data();
    void channelSwitch();
    void legacyWrites_data();
    void legacyWrites();
    void legacyStartUp_data();
    void legacyStartUp();

    // replies the simulator never gives
    void identityReplies_data();
    void identityReplies();
    void channelReplies_data();
    void channelReplies();
    void recordsKept_data();
    void recordsKept();
    void garbage();

    // the checks
    void processMonitoring();
    void processOwner_data();
    void processOwner();
    void networkMonitoring_data();
    void networkMonitoring();
    void failureWindowAndObserveOnly_data();
    void failureWindowAndObserveOnly();
    void gracePeriod();
    void bothModesEachOnALine();
    void severalAddresses_data();
    void severalAddresses();
    void checkOrder();
    void emptyProcessName();
    void realPingLoopback();
    void checkCommands_data();
    void checkCommands();
    void commandNeverHoldsTheTick();
    void commandsEditedAndRefused();
    void withholdingKeptAndHookTold();
    void hookFailureJournaled_data();
    void hookFailureJournaled();
    void resetFoundAtStart_data();
    void resetFoundAtStart();

    // stored choices
    void networkRestore_data();
    void networkRestore();
    void migrationRunsOnce();
    void processRestore_data();
    void processRestore();
    void switchRestore_data();
    void switchRestore();
    void pingTimeoutRestore_data();
    void pingTimeoutRestore();

    // the real period
    void periodBetweenKeepAlives();

private:
    // Replaces the whole store, so it has to come before useDevice(), whose "port" entry would
    // otherwise be lost.
    void prepare(const QVariantMap &values);
    bool useDevice(const QStringList &args);
    void noDevice();
    Supervisor *startCore(int periodMs = Period);
    WatchdogDevice *device() const { return m_core->device(); }
    void markJournal();
    QStringList journalLines() const;
    int keepAlives() const;
    QStringList cutAnswers() const;
    QStringList writesStartingWith(const QString &prefix) const;
    // Rests the cycle and waits until no exchange is under way.
    void quiet();
    void waitTicks(int n);
    void setPingMode(const QString &mode);
    QStringList calls() const;
    QString startUniqueProcess(qint64 *pid);
    // The journal's line of a process check that starts passing with it, a
    // process of this test's user.
    static QString myName();
    static QString runsLine(const QString &name, qint64 pid);
    bool signalProcess(qint64 pid, int sig) const { return ::kill(pid_t(pid), sig) == 0; }
    // A device of its own on a scripted pseudo-terminal, without cycle or port list.
    WatchdogDevice *scriptedDevice(ScriptedDevice &script);
    // Answers the host's "~Q" with `answer` and waits until the port hands it on.
    void exchange(ScriptedDevice &script, WatchdogDevice *dev, const QByteArray &answer);

    DevSimFixture m_sim;
    // One journal serves all cases. A case that changes its state, such as pausing it, has to put
    // that back even when it ends early.
    QJournal m_journal;
    QString m_journalFile;
    // Byte offset in the journal file at which the current case begins; journalLines() returns
    // what lies behind it.
    qint64 m_mark = 0;
    // The core under test. A case that starts a second one resets this first: make_unique builds
    // the new object before the assignment destroys the old one, and two cores would then share
    // one device.
    std::unique_ptr<Supervisor> m_core;
    // A device without a core, for the scripted cases. It lives until cleanup(), so it outlives
    // the ScriptedDevice, which is local to the case.
    std::unique_ptr<WatchdogDevice> m_alone;
    std::unique_ptr<Varnac3Test::StandInBin> m_bin;
    // Holds what the cases and their helper programs share: ping.mode, the log of calls, the
    // copies of sleep and the files commands write. It lasts for the whole run, so files left by
    // an earlier case have to be emptied or removed before use.
    QTemporaryDir m_control;
    // Empty when the system has no ping; that fails realPingLoopback() alone, while a missing ps
    // stops the whole run.
    QString m_realPing;
    QString m_realPs;
    // Processes to be killed and deleted in cleanup(). An entry is made before the start, so a
    // failed start is cleaned up as well.
    QList<QProcess *> m_spawned;
};

void tst_Supervisor::initTestCase()
{
    // A QSettings built without arguments finds its file by these two names, and some cases read
    // the stored file that way.
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QVERIFY(m_control.isValid());

    m_journal.setup(QString(), QStringLiteral("varnac3.log"));
    // Without time stamps the lines can be compared as whole strings.
    m_journal.setWriteTimeStamp(false);
    m_journal.setPaused(false);
    m_journalFile = m_journal.getLogFile();
    // Stops the run when the log's path lies outside the home directory in effect, before any case
    // writes to it.
    QVERIFY(m_journalFile.startsWith(QDir::homePath()));

    m_realPing = QStandardPaths::findExecutable(QStringLiteral("ping"));
    m_realPs = QStandardPaths::findExecutable(QStringLiteral("ps"));
    if (m_realPs.isEmpty())
        QFAIL("ps is missing: install the Debian package procps");

    const QString dir = m_control.path();
    m_bin = std::make_unique<Varnac3Test::StandInBin>();
    m_bin->add(QStringLiteral("ping"),
               QStringLiteral("echo \"ping $*\" >> '%1/calls'\n"
                              "case \"$(cat '%1/ping.mode')\" in\n"
                              "  fail) exit 1 ;;\n"
                              // Only the addresses ending in .1 answer.
                              "  split) for a; do last=$a; done; case \"$last\" in *.1) exit 0 ;; *) exit 1 ;; esac ;;\n"
                              "  ok) exit 0 ;;\n"
                              "esac\n").arg(dir)
                   + (m_realPing.isEmpty() ? QStringLiteral("exit 2\n")
                                           : QStringLiteral("exec '%1' \"$@\"\n").arg(m_realPing)));
    // This ps always hands over to the real one. exec keeps its output and exit code, so the check
    // sees true process states and the call is merely logged.
    m_bin->add(QStringLiteral("ps"), QStringLiteral("echo \"ps $*\" >> '%1/calls'\nexec '%2' \"$@\"\n").arg(dir, m_realPs));
}

// Each row starts with the real ping, an empty log of calls, no device and an emptied store.
void tst_Supervisor::init()
{
    setPingMode(QStringLiteral("real"));
    QVERIFY(Varnac3Test::writeFile(m_control.path() + QStringLiteral("/calls"), QByteArray()));
    noDevice();
    prepare({});
}

// The core and the lone device go first, while the simulator still runs: a live core would
// otherwise find its port gone and write that to the journal.
void tst_Supervisor::cleanup()
{
    m_core.reset();
    m_alone.reset();
    for (QProcess *p : qAsConst(m_spawned)) {
        // SIGKILL ends a stopped process too, so a case that fails between SIGSTOP and SIGCONT
        // leaves nothing behind.
        p->kill();
        p->waitForFinished(5000);
        delete p;
    }
    m_spawned.clear();
    m_sim.stop();
    noDevice();
}

void tst_Supervisor::prepare(const QVariantMap &values)
{
    // Everything stored by the previous row goes. Rows that expect a key to be absent, such as the
    // one for ping/timeout, depend on that.
    SettingsStore::instance()->remove(QString());
    Settings store;
    // As the window's tests always did: logging on, every value written as text.
    store.write(QStringLiteral("logging/enable"), QStringLiteral("true"), QStringLiteral("bool"));
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // A list of several entries turns into an empty string in toString(), so lists go to the
        // store as they are. The restore cases use them to see how such a value is read back.
        if (it.value().userType() == QMetaType::QStringList)
            SettingsStore::instance()->setValue(it.key(), it.value()); // as "a, b": a hand-edited list
        else
            store.write(it.key(), it.value().toString());
    }
    store.flush();
}

// Makes the simulator's link the device of this case, both through the environment and as the
// stored port. It returns false before setting either when the simulator does not start. It has to
// run after prepare() and before startCore().
bool tst_Supervisor::useDevice(const QStringList &args)
{
    // The simulator's log is emptied first, so that the writes a case finds there belong to its
    // own run.
    m_sim.clear();
    if (!m_sim.start(args))
        return false;
    qputenv("VARNAC3_EXTRA_PORTS", QFile::encodeName(m_sim.linkPath()));
    SettingsStore::instance()->setValue(QStringLiteral("port"), m_sim.linkPath());
    return true;
}

// Also called when nothing is running, by init() and a second time by cleanup(), so stopping the
// simulator has to be harmless then.
void tst_Supervisor::noDevice()
{
    m_sim.stop();
    qunsetenv("VARNAC3_EXTRA_PORTS");
}

// The journal is marked before the core exists, so lines written during the start count as the
// case's own. Cases connect their handlers after this returns and see what the exchanges bring,
// because that arrives through the event loop.
Supervisor *tst_Supervisor::startCore(int periodMs)
{
    markJournal();
    m_core = std::make_unique<Supervisor>(&m_journal, nullptr, nullptr, periodMs);
    m_core->start();
    return m_core.get();
}

// Waits for the journal's writer before taking the size. A line still on its way would otherwise
// land behind the mark and be taken for one of the new case.
void tst_Supervisor::markJournal()
{
    m_journal.waitWritten(10000);
    m_mark = QFileInfo(m_journalFile).size();
}

// The lines since markJournal(), in order. A file that cannot be opened gives an empty list, the
// same as a journal with nothing new.
QStringList tst_Supervisor::journalLines() const
{
    // Lines reach the file through the journal's writer.
    const_cast<QJournal &>(m_journal).waitWritten(10000);
    QFile f(m_journalFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.seek(m_mark);
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Counts both forms of the keep-alive: "~U" goes to a device that is not identified or gives no
// reading, "~U~G" to one that is asked for its reading as well.
int tst_Supervisor::keepAlives() const
{
    const QStringList got = m_sim.received();
    return count(got, QStringLiteral("~U")) + count(got, QStringLiteral("~U~G"));
}

// Answers the simulator had to drop because the port was closed under them.
QStringList tst_Supervisor::cutAnswers() const
{
    QStringList cut;
    for (const QString &i : m_sim.infos()) {
        // These are the simulator's own wordings. If they change there, this list stays empty and
        // the cases that expect no cut answers can no longer fail.
        if (i.contains(QLatin1String("answer dropped")) || i.contains(QLatin1String("of answer unread")))
            cut << i;
    }
    return cut;
}

QStringList tst_Supervisor::writesStartingWith(const QString &prefix) const
{
    QStringList out;
    for (const QString &r : m_sim.received()) {
        if (r.startsWith(prefix))
            out << r;
    }
    return out;
}

// Stopping the cycle does not end an exchange already begun, hence the wait for both the answer
// and the closing of the port. Commands sent afterwards find the line free. A command can start
// the cycle again, so a case that needs it at rest stops it once more.
void tst_Supervisor::quiet()
{
    m_core->stop();
    QlChannelSerial *serial = device()->serial();
    QTRY_VERIFY2_WITH_TIMEOUT(!serial->answerPending() && !serial->isOpen(), "no exchange under way", 5000);
}

// Waits for `n` more ticks whose checks have all ended: a keep-alive of a
// healthy tick has been started by then.
void tst_Supervisor::waitTicks(int n)
{
    // The spy counts from here, so ticks that came before the call are not included. As in every
    // helper with Qt Test macros, a failure returns from this function and not from the case that
    // called it.
    QSignalSpy ticks(m_core.get(), &Supervisor::ticked);
    auto *ping = m_core->findChild<MultiPing *>();
    QVERIFY(ping);
    QSignalSpy pings(ping, &MultiPing::finished);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= n, Period * n + 5000);
    // With the network check on, a tick is decided when its ping round ends, so the finished
    // rounds have to catch up with the ticks. With it off no rounds come, and waiting for them
    // would run into the time limit.
    if (m_core->networkCheck())
        QTRY_VERIFY_WITH_TIMEOUT(pings.count() >= ticks.count(), 5000);
}

void tst_Supervisor::setPingMode(const QString &mode)
{
    QVERIFY(Varnac3Test::writeFile(m_control.path() + QStringLiteral("/ping.mode"), mode.toUtf8()));
}

QStringList tst_Supervisor::calls() const
{
    return QString::fromUtf8(Varnac3Test::readFile(m_control.path() + QStringLiteral("/calls")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// getpwuid() gives null for a user id without an account entry, as happens in containers; the
// number then stands for the name.
QString tst_Supervisor::myName()
{
    const passwd *me = ::getpwuid(::geteuid());
    return me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
}

QString tst_Supervisor::runsLine(const QString &name, qint64 pid)
{
    // All three values go into one arg() call, so a percent sign in a name is not taken for a
    // place marker.
    return QStringLiteral("Process %1 runs (pid %2, user %3)").arg(name, QString::number(pid), myName());
}

// A copy of sleep under a name nothing else uses, running until the case ends.
QString tst_Supervisor::startUniqueProcess(qint64 *pid)
{
    // At most 11 characters: "vnc3w" and up to six digits in base 36, since 2^30 is less than
    // 36^6. Linux keeps 15 characters of a command name, so ps can still tell the whole name; a
    // longer one would be cut and not match.
    const QString name = QStringLiteral("vnc3w%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 36);
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    const QString path = m_control.path() + QLatin1Char('/') + name;
    // QFile::copy() does not overwrite, so a name that is already there also ends in the empty
    // string that tells the caller of failure.
    if (sleep.isEmpty() || !QFile::copy(sleep, path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto *p = new QProcess;
    m_spawned << p;
    p->start(path, {QStringLiteral("600")});
    if (!p->waitForStarted(5000))
        return QString();
    *pid = p->processId();
    // The check relies on ps listing it.
    QDeadlineTimer deadline(5000);
    // With "pid=" ps prints no heading, so any output at all means that the process is listed. The
    // real ps is started by its path, which keeps these looks out of calls().
    while (!deadline.hasExpired()) {
        QProcess ps;
        ps.start(m_realPs, {QStringLiteral("-C"), name, QStringLiteral("-o"), QStringLiteral("pid=")});
        ps.waitForFinished(5000);
        if (!ps.readAllStandardOutput().trimmed().isEmpty())
            return name;
    }
    return QString();
}

// The pseudo-terminal has to be open before the device gets its path. Returns null when it cannot
// be opened, which callers check before using the result.
WatchdogDevice *tst_Supervisor::scriptedDevice(ScriptedDevice &script)
{
    if (!script.open())
        return nullptr;
    markJournal();
    m_alone = std::make_unique<WatchdogDevice>(&m_journal, nullptr);
    m_alone->setPort(script.path());
    return m_alone.get();
}

void tst_Supervisor::exchange(ScriptedDevice &script, WatchdogDevice *dev, const QByteArray &answer)
{
    // The port reads up to a zero byte; what follows one never arrives, and
    // the answer ends by its time limit.
    QSignalSpy answered(dev->serial(), &QlChannelSerial::answerReady);
    // The answer is scripted before the command goes out, so it is ready whenever the write
    // arrives. "~Q" is a text the scripted cases use for nothing else, which keeps it apart from
    // what the device sends on its own.
    script.answer("~Q", answer);
    dev->serialCommand(QStringLiteral("~Q"));
    // wait() notices just the signals that arrive while it runs; the count covers one that came
    // before. The answer is shown percent-encoded because it may hold control characters. A
    // failure ends this function alone, so callers look at currentTestFailed() after it.
    QVERIFY2(answered.wait(3000) || answered.count() > 0, answer.toPercentEncoding().constData());
}

// ---- the device ------------------------------------------------------------

void tst_Supervisor::identification_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("handshake");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<bool>("led");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("keepAlive");
    QTest::addColumn<QString>("reading");

    // Every row is run twice, with answers whole and in pieces, because an answer must not be
    // taken as complete when its first part arrives.
    for (const bool pieces : {false, true}) {
        const QStringList extra = pieces ? QStringList{"--pieces", "10"} : QStringList();
        const char *const how = pieces ? ", answers in pieces" : "";
        // The handshake carries the stored switches: "~L1" for the LED on, "~P0" for not
        // suspended, "~I" to ask who is there. In the other row ledoff and timerstop turn these
        // into "~L0~P1~I". A one-channel device is not asked for a reading, so its keep-alive
        // stays "~U" and the reading "n/a".
        QTest::addRow("two channels, default switches%s", how)
            << extra << QVariantMap() << "~L1~P0~I" << "U" << "123" << "2" << true << false
            << Connected << "~U~G" << QStringLiteral("TEMP: 23.5\u2103");
        QTest::addRow("one channel, LED off, suspended%s", how)
            << QStringList{"--type", "L", "--version", "221"} + extra
            << QVariantMap{{"ledoff", "true"}, {"timerstop", "true"}} << "~L0~P1~I" << "L" << "221" << "1"
            << false << true << "Watchdog Fell2 v221L connected" << "~U" << "n/a";
    }
}

void tst_Supervisor::identification()
{
    QFETCH(QStringList, args);
    QFETCH(QVariantMap, stored);
    QFETCH(QString, handshake);
    QFETCH(QString, type);
    QFETCH(QString, version);
    QFETCH(QString, channels);
    QFETCH(bool, led);
    QFETCH(bool, suspended);
    QFETCH(QString, line);
    QFETCH(QString, keepAlive);
    QFETCH(QString, reading);

    // The stored switches have to be in place before the core starts, since the handshake is made
    // from them.
    prepare(stored);
    QVERIFY(useDevice(args));
    startCore();
    QObject scope;
    QStringList states;
    connect(device(), &WatchdogDevice::stateChanged, &scope, [&] { states << device()->state(); });

    QVERIFY2(m_sim.waitForReceived(QStringLiteral("~U"), 5000), "first keep-alive");
    QVERIFY2(m_sim.waitForReceived(handshake, 3000), "handshake after the first acknowledgement");
    QTRY_COMPARE(device()->type(), type);
    QCOMPARE(device()->version(), version);
    QCOMPARE(device()->channels(), channels);
    QCOMPARE(device()->led(), led);
    QCOMPARE(device()->suspended(), suspended);

    // Five writes are the first keep-alive, the handshake, the request for the record and at least
    // two more keep-alives, enough to see which form the later ones take.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.received().size() >= 5, 8000);
    // Only the handshake carries the switches (the restore sends nothing);
    // the identified device is asked once for its record, which tells T1,
    // and then gets nothing but its keep-alives.
    const QStringList received = m_sim.received();
    QCOMPARE(received.mid(0, 3), (QStringList{"~U", handshake, "~F"}));
    QCOMPARE(received.mid(3), repeated(received.size() - 3, keepAlive));
    // The simulator's record begins with index 5, which makes T1 five minutes, 300 seconds.
    QCOMPARE(m_core->t1Seconds(), 5 * 60);
    QTRY_COMPARE(device()->reading(), reading);
    QCOMPARE(journalLines(), QStringList{line});
    QCOMPARE(cutAnswers(), QStringList());
    // Every keep-alive goes out and is answered, in turn.
    QVERIFY(states.size() >= 4);
    // Changes at even places have to be "sent" and those at odd places "answered". Two sends in a
    // row would mean that a keep-alive went out over one still waiting for its answer.
    for (int i = 0; i < states.size(); ++i)
        QCOMPARE(states.at(i), i % 2 ? QStringLiteral("answered") : QStringLiteral("sent"));
}

void tst_Supervisor::readingFromDevice_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("reading");

    QTest::newRow("temperature below zero") << QStringList{"--temp", "-5.5"} << "~A\n~G-055\n"
                                            << QStringLiteral("TEMP: -5.5\u2103");
    // The last digit before the threshold decides what is reported: in "5355512013c" it is 1, the
    // input; 2 gives the output and 0 nothing. The simulator's own record has 3 there, the
    // temperature, which comes in tenths: "-055" is -5.5.
    QTest::newRow("input high") << QStringList{"--record", "5355512013c", "--level", "1"} << "~A\n~GI001\n"
                                << "IN: 1";
    QTest::newRow("output low") << QStringList{"--record", "5355512023c"} << "~A\n~GO000\n" << "OUT: 0";
    QTest::newRow("input off") << QStringList{"--record", "5355512003c"} << "~A\n~GE\n" << "n/a";
}

// The reading rides on the identified device's keep-alive answer.
void tst_Supervisor::readingFromDevice()
{
    QFETCH(QStringList, args);
    QFETCH(QString, answer);
    QFETCH(QString, reading);

    QVERIFY(useDevice(args));
    startCore();
    QObject scope;
    QStringList answers;
    connect(device()->serial(), &QlChannelSerial::answerReady, &scope, [&](const QString &a) { answers << a; });
    // The acknowledgement and the reading have to arrive as one answer, so the whole text is
    // compared and not just the part after "~G".
    QTRY_VERIFY_WITH_TIMEOUT(answers.contains(answer), 5000);
    QCOMPARE(device()->reading(), reading);
    QCOMPARE(device()->state(), QStringLiteral("answered"));
}

void tst_Supervisor::deviceLostAndBack_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("answers whole") << QStringList();
    QTest::newRow("answers in pieces") << QStringList{"--pieces", "10"};
}

void tst_Supervisor::deviceLostAndBack()
{
    QFETCH(QStringList, args);

    QVERIFY(useDevice(args));
    startCore();
    QTRY_COMPARE_WITH_TIMEOUT(device()->type(), QStringLiteral("U"), 5000);
    // Waits for a reading as well, so that the later fall back to "n/a" is a real change and not
    // the value the device started with.
    QTRY_COMPARE(device()->reading(), QStringLiteral("TEMP: 23.5\u2103"));
    QObject scope;
    QStringList types;
    // Connected once the type is known, so the list holds just what the loss and the return bring.
    connect(device(), &WatchdogDevice::typeChanged, &scope, [&] { types << device()->type(); });

    const QString gone = "The watchdog port " + m_sim.linkPath() + " has vanished.";
    const QString back = "Watchdog port " + m_sim.linkPath() + " can be used again";
    m_sim.stop();
    // Emptied while the simulator is stopped, so that the log after its return begins with the
    // first write to the returned device.
    m_sim.clear();
    QTRY_COMPARE(device()->type(), QString());
    QCOMPARE(device()->state(), QStringLiteral("none"));
    QCOMPARE(device()->version(), QStringLiteral("n/a"));
    QCOMPARE(device()->channels(), QStringLiteral("n/a"));
    QCOMPARE(device()->reading(), QStringLiteral("n/a"));
    QCOMPARE(device()->portProblem(), gone);
    // Told once, however many ticks find the port missing.
    waitTicks(2);
    QCOMPARE(journalLines(), (QStringList{Connected, gone}));

    // Started again with the same arguments and at the same link path, which is how the core
    // recognises the port it lost.
    QVERIFY(m_sim.start(args));
    QTRY_COMPARE_WITH_TIMEOUT(device()->type(), QStringLiteral("U"), 5000);
    // The loss empties the type, the first acknowledgement after it sets "upd", and the answer to
    // the handshake fills it in again. "upd" marks a device known from before, which is why the
    // journal gets no second "connected" line below.
    QCOMPARE(types, (QStringList{"", "upd", "U"}));
    QCOMPARE(device()->portProblem(), QString());
    QCOMPARE(device()->channels(), QStringLiteral("2"));
    QCOMPARE(journalLines(), (QStringList{Connected, gone, back}));
    const QStringList received = m_sim.received();
    QCOMPARE(received.mid(0, 2), (QStringList{"~U", "~L1~P0~I"}));
    QCOMPARE(count(received, QStringLiteral("~L1~P0~I")), 1);
}

// Another copy of the program (here: a process holding its claim on the
// device) feeds the watchdog: this one sends nothing and says why, once, and
// takes over when the claim is let go.
void tst_Supervisor::deviceHeldByAnotherCopy()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QFAIL("python3 is missing: install the Debian package python3");
    QVERIFY(useDevice({}));
    const QString held = m_control.path() + QStringLiteral("/held");
    QProcess holder;
    // The claim is a lock on the device file, taken here from another process so that the message
    // can name a pid that is not the test's own. O_NOCTTY and O_NONBLOCK keep the open from taking
    // the terminal over or blocking on it. The marker file is made after the lock, so its
    // existence proves that the lock is held.
    holder.start(python, {QStringLiteral("-c"),
                          QStringLiteral("import fcntl, os, sys, time\n"
                                         "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)\n"
                                         "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                         "open(sys.argv[2], 'w').close()\n"
                                         "time.sleep(600)\n"),
                          m_sim.linkPath(), held});
    QVERIFY(holder.waitForStarted(5000));
    // The core must not start before the lock is taken; it could otherwise get the device itself.
    QTRY_VERIFY2(QFileInfo::exists(held), "the claim is held");

    startCore();
    waitTicks(2);
    const QString told = device()->portProblem();
    QVERIFY2(told.contains(QLatin1String("is held by another copy of this program")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("pid %1)").arg(holder.processId())), qPrintable(told));
    QCOMPARE(journalLines(), QStringList{told});
    // Not one byte may go out while the other process holds the device, since two senders would
    // mix their exchanges.
    QCOMPARE(m_sim.received(), QStringList());
    QCOMPARE(device()->type(), QString());

    // The kernel drops the lock when the holder's descriptor is closed by its end. The core has to
    // notice that on its own at a later tick.
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(device()->type(), QStringLiteral("U"), 5000);
    QCOMPARE(device()->portProblem(), QString());
    QCOMPARE(journalLines(),
             (QStringList{told, "Watchdog port " + m_sim.linkPath() + " can be used again", Connected}));
}

void tst_Supervisor::writeConfirmation_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("states");
    QTest::newRow("answered") << QStringList() << QStringList{"waiting", "confirmed"};
    // The simulator is told to leave writes beginning with "~W" unanswered, so that the wait for
    // the record has to run out.
    QTest::newRow("no answer") << QStringList{"--mute", "W"} << QStringList{"waiting", "failed"};
}

void tst_Supervisor::writeConfirmation()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, states);
    const bool answered = states.last() == QLatin1String("confirmed");

    QVERIFY(useDevice(args));
    startCore();
    QTRY_COMPARE_WITH_TIMEOUT(device()->type(), QStringLiteral("U"), 5000);
    QObject scope;
    QStringList seen;
    QElapsedTimer clock;
    qint64 settledAfter = -1;
    // The clock is read when the state leaves "waiting", which gives the time the core allowed the
    // device for its record.
    connect(device(), &WatchdogDevice::writeStateChanged, &scope, [&] {
        seen << device()->writeState();
        if (device()->writeState() != QLatin1String("waiting"))
            settledAfter = clock.elapsed();
    });
    QSignalSpy records(device(), &WatchdogDevice::recordReceived);
    // Kept to show that a write without an answer leaves the known record as it was.
    const QVariantMap before = device()->record();

    clock.start();
    // The values go out as the record's digits: 12, 10 and 15 become C, A and F, and the threshold
    // 60 becomes 3c, which makes "~WC35AF24F33c".
    device()->writeRecord({12, 3, 5, 10, 15, 2, 4, 15, 3}, 60);
    // The state has to change within the call itself, before the event loop runs, so a caller can
    // show it at once.
    QCOMPARE(device()->writeState(), QStringLiteral("waiting"));
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~WC35AF24F33c"), 2000));
    QTRY_COMPARE_WITH_TIMEOUT(seen, states, 3000);
    if (answered) {
        // The record the device sends back is what confirms the write, and it is kept like one
        // that was asked for.
        QCOMPARE(records.count(), 1);
        QCOMPARE(records.at(0).at(0).toMap(), fields(c35, 60, true, true));
        QCOMPARE(device()->record(), fields(c35, 60, true, true));
    } else {
        // The write may wait this long for its record (a coarse timer, 5% early at most).
        QVERIFY2(settledAfter >= WatchdogDevice::WriteConfirmMs * 95 / 100 - 10, qPrintable(QString::number(settledAfter)));
        QCOMPARE(records.count(), 0);
        QCOMPARE(device()->record(), before);
    }
}

void tst_Supervisor::recordFromDevice_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVariantMap>("record");
    QTest::newRow("whole record") << QStringList() << fields(s53, 60, true, true);
    QTest::newRow("another record") << QStringList{"--record", "~FC35AF24F33c"} << fields(c35, 60, true, true);
    // A short record tells two indexes and no threshold, so the threshold key is missing, the
    // controls for the rest are off, and writing stays possible.
    QTest::newRow("short record") << QStringList{"--short-record"} << fields(short53, -1, false, true);
}

// What the device's record sets is kept for a Settings tab built later.
void tst_Supervisor::recordFromDevice()
{
    QFETCH(QStringList, args);
    QFETCH(QVariantMap, record);

    QVERIFY(useDevice(args));
    // Without ticks the request for the record is the one exchange on the line, and no
    // identification asks for it a second time.
    startCore(NoTicks);
    QSignalSpy records(device(), &WatchdogDevice::recordReceived);
    device()->readRecord();
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~F"), 3000));
    QTRY_COMPARE(records.count(), 1);
    QCOMPARE(records.at(0).at(0).toMap(), record);
    QCOMPARE(device()->record(), record);
    // A read is no write: nothing to confirm.
    QCOMPARE(device()->writeState(), QStringLiteral("idle"));
}

void tst_Supervisor::commandJournal_data()
{
    QTest::addColumn<QString>("command");
    // An empty line means that the command leaves no trace in the journal. The others are compared
    // letter for letter with what the device class writes.
    QTest::addColumn<QString>("line");
    QTest::newRow("~T1") << "~T1" << "Reset requested";
    QTest::newRow("~T2") << "~T2" << "Hard reset requested";
    QTest::newRow("~M1") << "~M1" << "Remote reset reqested";
    QTest::newRow("~M2") << "~M2" << "Remote hard reset requested";
    QTest::newRow("~S1") << "~S1" << "Requested channel 1 close";
    QTest::newRow("~S2") << "~S2" << "Requested channel 2 close";
    QTest::newRow("~R1") << "~R1" << "Requested channel 1 open";
    QTest::newRow("~R2") << "~R2" << "Requested channel 2 open";
    QTest::newRow("~D") << "~D" << "";
    QTest::newRow("~F") << "~F" << "";
    QTest::newRow("~L0") << "~L0" << "";
}

void tst_Supervisor::commandJournal()
{
    QFETCH(QString, command);
    QFETCH(QString, line);

    QVERIFY(useDevice({}));
    startCore();
    QTRY_COMPARE_WITH_TIMEOUT(device()->type(), QStringLiteral("U"), 5000);
    // The record is asked for right after the identification; a command
    // written before the simulator has read that request reaches it in the
    // same read, which its log shows as one write.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.received().contains(QStringLiteral("~F")), 5000);
    // Marked after the identification, so that its "connected" line does not count among the
    // command's lines.
    markJournal();
    QSignalSpy sent(device(), &WatchdogDevice::commandSent);
    device()->serialCommand(command);
    // Read directly after the call, so the line has to be handed to the journal within
    // serialCommand() and not when the answer comes.
    QCOMPARE(journalLines(), line.isEmpty() ? QStringList() : QStringList{line});
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toString(), command);
    QVERIFY2(m_sim.waitForReceived(command, 3000), qPrintable(command));
}

void tst_Supervisor::commandWithoutPort()
{
    startCore();
    // The port list may hold real hardware, and the command below would reset the machine that
    // runs the test.
    if (!device()->ports().isEmpty())
        QSKIP("a watchdog is plugged in here; this case is about having none");
    QCOMPARE(device()->port(), QString());
    Varnac3Test::MessageCollector warnings;
    QSignalSpy sent(device(), &WatchdogDevice::commandSent);
    device()->serialCommand(QStringLiteral("~M2"));
    QCOMPARE(device()->serial()->isOpen(), false);
    // The command is reported as sent and journaled even though no port took it; the warning is
    // what tells that nothing was written.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(warnings.count(QStringLiteral("!!Cannot write to")), 1);
    QCOMPARE(journalLines(), (QStringList{"No connected watchdogs detected", "Remote hard reset requested"}));
    // Ticks without a port tell nothing more.
    waitTicks(2);
    QCOMPARE(journalLines(), (QStringList{"No connected watchdogs detected", "Remote hard reset requested"}));
    QCOMPARE(device()->state(), QStringLiteral("none"));
}

void tst_Supervisor::portAfterCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("open");
    QTest::newRow("test power closes at once") << "~T2" << false;
    QTest::newRow("test reset waits for an answer") << "~T1" << true;
}

// What the host does with the port is read from the simulator's record of
// its opens and closes; the cycle is stopped first, so nothing else opens or
// closes it.
void tst_Supervisor::portAfterCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, open);

    QVERIFY(useDevice({}));
    startCore();
    QTRY_COMPARE_WITH_TIMEOUT(device()->type(), QStringLiteral("U"), 5000);
    // From here on the port is closed and the cycle at rest, so the opens and closes that follow
    // come from the command alone.
    quiet();
    QlChannelSerial *serial = device()->serial();
    QObject scope;
    QList<bool> openAtAnswer;
    // Notes whether the port is still held when the wait for an answer ends, which for a command
    // that closes at once must not happen at all.
    connect(serial, &QlChannelSerial::answerReady, &scope, [&] { openAtAnswer << serial->isOpen(); });
    m_sim.clear();
    // The claim on the device keeps a descriptor of its own.
    const int before = m_sim.hostOpenCount();
    device()->serialCommand(command);
    // Sending a command starts the period over, so the cycle is stopped again before its next
    // keep-alive can touch the port.
    m_core->stop();
    QCOMPARE(serial->isOpen(), open);
    QVERIFY(m_sim.waitForReceived(command, 3000));
    const QStringList expected = open ? QStringList{"open"} : QStringList{"open", "close"};
    if (open) {
        // held for the answer, which does not come, and still held after
        QTRY_COMPARE_WITH_TIMEOUT(openAtAnswer.size(), 1, 3000);
        QCOMPARE(openAtAnswer, QList<bool>{true});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.portEvents().mid(m_sim.portEvents().size() - 2) == expected, 3000);
        QCOMPARE(openAtAnswer, QList<bool>());
    }
    // The simulator reports opens and closes a moment after they happen: the
    // end of the exchange before the clear may be reported after it.
    const QStringList events = m_sim.portEvents();
    const QList<int> counts = m_sim.portEventCounts();
    // The number of events left over from before the clear. With "close open" reported for a
    // command that keeps the port open, one event is expected, so late is 1 and the stale part is
    // "close". Just the tail of one earlier exchange is accepted there.
    const int late = events.size() - expected.size();
    const QStringList stale = events.mid(0, qMax(0, late));
    QVERIFY2(late >= 0 && (stale.isEmpty() || stale == QStringList{"close"} || stale == QStringList{"open", "close"}),
             qPrintable(events.join(QLatin1Char(' '))));
    QCOMPARE(events.mid(late), expected);
    // The number of descriptors open just before the command: the one reported with the last stale
    // event, or the count taken beforehand when there is none. Comparing with it keeps the claim's
    // own descriptor out of the result. A port held open adds one, a port opened and closed adds
    // none.
    const int held = late > 0 ? counts.at(late - 1) : before;
    QCOMPARE(counts.last(), open ? held + 1 : held);
}

void tst_Supervisor::channelSwitch_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("channel 1") << 1;
    QTest::newRow("channel 2") << 2;
}

// The user's switch: one command each way, whose echo changes nothing.
void tst_Supervisor::channelSwitch()
{
    QFETCH(int, channel);
    const QString close = QStringLiteral("~S%1").arg(channel);
    const QString open = QStringLiteral("~R%1").arg(channel);
    auto closed = [&] { return channel == 1 ? device()->channel1() : device()->channel2(); };
    auto text = [&] { return channel == 1 ? device()->channel1Text() : device()->channel2Text(); };

    QVERIFY(useDevice({}));
    // Without ticks no keep-alive and no handshake mixes with the switch commands, so the whole
    // log can be compared below.
    startCore(NoTicks);
    QObject scope;
    QStringList answers;
    connect(device()->serial(), &QlChannelSerial::answerReady, &scope, [&](const QString &a) { answers << a; });

    device()->setChannel(channel, true);
    // The switch changes at once, without waiting for the device; the text is looked at once the
    // echo has come.
    QCOMPARE(closed(), true);
    QTRY_VERIFY(answers.contains(close + "\n"));
    QCOMPARE(text(), QStringLiteral("CH%1 Closed").arg(channel));
    device()->setChannel(channel, false);
    QCOMPARE(closed(), false);
    QTRY_VERIFY(answers.contains(open + "\n"));
    QCOMPARE(text(), QStringLiteral("CH%1 Open").arg(channel));
    // Anything the echoes made the device send arrives before the sentinel does.
    device()->serialCommand(QStringLiteral("~I"));
    QTRY_VERIFY(answers.contains(QStringLiteral("~I123U\n")));
    // Three writes and no more: an echo that agrees with the switch must not be taken as a
    // difference and sent back.
    QCOMPARE(m_sim.received(), (QStringList{close, open, "~I"}));
    // "Connected" comes last because the answer to the sentinel is the first identity this core
    // hears.
    QCOMPARE(journalLines(), (QStringList{QStringLiteral("Requested channel %1 close").arg(channel),
                                          QStringLiteral("Requested channel %1 open").arg(channel), Connected}));
}

void tst_Supervisor::legacyWrites_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("digit");
    QTest::addColumn<int>("t1After");

    QTest::newRow("leading zero") << QVariantMap{{"legacy", "true"}, {"t1", "05"}} << "5" << 5;
    QTest::newRow("two leading zeros") << QVariantMap{{"legacy", "true"}, {"t1", "007"}} << "7" << 7;
    // The wire has room for one digit, so 12 goes out as 9 while the stored value stays 12. Text
    // that is no number gives the default, 5.
    QTest::newRow("above nine") << QVariantMap{{"legacy", "true"}, {"t1", "12"}} << "9" << 12;
    QTest::newRow("zero") << QVariantMap{{"legacy", "true"}, {"t1", "0"}} << "0" << 0;
    QTest::newRow("not a number") << QVariantMap{{"legacy", "true"}, {"t1", "x;1"}} << "5" << 5;
    QTest::newRow("never stored") << QVariantMap{{"legacy", "true"}} << "5" << 5;
    QTest::newRow("compatibility off") << QVariantMap{{"t1", "7"}} << "" << 7;
}

// The stored T1 goes on the wire as one digit, the same at start, at the port
// change and from the Write button (which stores the tab's T1 first).
void tst_Supervisor::legacyWrites()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, digit);
    QFETCH(int, t1After);

    prepare(stored);
    QVERIFY(useDevice({}));
    startCore();
    // An empty digit stands for compatibility switched off. The handshake comes after the first
    // acknowledgement, later than both start-up writes would have, so their absence can be judged
    // by then.
    if (digit.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.received().contains(QStringLiteral("~L1~P0~I")), 5000);
        QCOMPARE(writesStartingWith(QStringLiteral("~W")), QStringList());
        return;
    }
    const QString write = "~W" + digit + "\n";
    // Two separate writes are expected at start: the port change adds "~I" to ask who is there,
    // the start-up write goes without it.
    QVERIFY2(m_sim.waitForReceived(write + "~I", 5000), "port change write");
    QVERIFY2(m_sim.waitForReceived(write, 5000), "start-up write");
    quiet();

    const int tabT1 = device()->t1Index(Settings().read(QStringLiteral("t1"), QStringLiteral("5")));
    device()->writeLegacy(tabT1);
    // The count compares whole entries, so the port change's write with "~I" behind it is not
    // included: one from the start and one from the button make two.
    QTRY_COMPARE(count(m_sim.received(), write), 2);
    QCOMPARE(writesStartingWith(QStringLiteral("~W")), (QStringList{write + "~I", write, write}));
    // The button stores the number it was given, so a stored "05" reads "5" afterwards and "x;1"
    // also becomes "5".
    QCOMPARE(Settings().read(QStringLiteral("t1")), QString::number(t1After));
}

void tst_Supervisor::legacyStartUp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("answers whole") << QStringList();
    QTest::newRow("answers in pieces") << QStringList{"--pieces", "10"};
}

// At start the port change and the start-up each write T1; neither may close
// the port under the other's answer, and the device is announced once per
// start and once per port change, not again by the handshake.
void tst_Supervisor::legacyStartUp()
{
    QFETCH(QStringList, args);

    prepare({{"legacy", "true"}, {"t1", "7"}});
    QVERIFY(useDevice(args));
    startCore();
    QObject scope;
    QStringList answers;
    connect(device()->serial(), &QlChannelSerial::answerReady, &scope, [&](const QString &a) { answers << a; });
    const QString handshakeAnswer = QStringLiteral("~L1\n~P0\n~I123U\n");

    QTRY_VERIFY_WITH_TIMEOUT(answers.contains(handshakeAnswer), 5000);
    QCOMPARE(device()->type(), QStringLiteral("U"));
    // identified by the port change's write, so the first keep-alive asks for the reading
    QCOMPARE(m_sim.received().mid(0, 4), (QStringList{"~W7\n~I", "~W7\n", "~U~G", "~L1~P0~I"}));
    // Nothing new for an older device: its record is not asked for.
    waitTicks(1);
    QVERIFY2(!m_sim.received().contains(QStringLiteral("~F")), qPrintable(m_sim.received().join(' ')));
    // The device answers a T1 write with its record, whose first digit is now the 7 just written.
    // The first answer also carries the identity, because that write asked for it.
    QCOMPARE(answers.mid(0, 2), (QStringList{"~F7355512033c\n~I123U\n", "~F7355512033c\n"}));
    QCOMPARE(cutAnswers(), QStringList());
    QCOMPARE(journalLines(), QStringList{Connected});

    // the port chosen again, between two keep-alives (a keep-alive's answer
    // under way would be cut by the user's change, which is not at issue here)
    QTRY_VERIFY_WITH_TIMEOUT(!device()->serial()->answerPending(), 5000);
    answers.clear();
    m_sim.clear();
    const QString port = device()->port();
    // Clearing the port first makes the second call a change of port, although the path is the
    // same.
    device()->setPort(QString());
    device()->setPort(port);
    QTRY_VERIFY_WITH_TIMEOUT(answers.contains(handshakeAnswer), 5000);
    QCOMPARE(writesStartingWith(QStringLiteral("~W")), QStringList{"~W7\n~I"});
    QCOMPARE(cutAnswers(), QStringList());
    // The second line is right here: choosing a port anew announces the device again, unlike a
    // return after a loss.
    QCOMPARE(journalLines(), (QStringList{Connected, Connected}));
}

// ---- replies the simulator never gives ----------------------------------------

void tst_Supervisor::identityReplies_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QStringList>("lines");
    // All that the host wrote, run together: one "~Q" for each exchange, and between them whatever
    // the answers made the device class send on its own.
    QTest::addColumn<QString>("written");

    const QString tarn = Connected;
    const QString fell = QStringLiteral("Watchdog Fell2 v221L connected");
    QTest::newRow("two channels") << QStringList{"~I123U"} << "U" << "123" << "2" << QStringList{tarn} << "~Q";
    QTest::newRow("one channel") << QStringList{"~I221L"} << "L" << "221" << "1" << QStringList{fell} << "~Q";
    QTest::newRow("carriage return kept") << QStringList{"~I123U\r"} << "U" << "123" << "2" << QStringList{tarn}
                                          << "~Q";
    // A type other than U or L is kept and shown, but its number of channels is unknown and no
    // line announces it.
    QTest::newRow("other type") << QStringList{"~I300X"} << "X" << "300" << "n/a" << QStringList() << "~Q";
    QTest::newRow("other type, then two channels")
        << QStringList{"~I300X", "~I123U"} << "U" << "123" << "2" << QStringList{tarn} << "~Q~Q";
    // The later identity replaces type, version and channels, while the journal keeps the one line
    // from the first.
    QTest::newRow("announced once") << QStringList{"~I221L", "~I124U"} << "U" << "124" << "2" << QStringList{fell}
                                    << "~Q~Q";
    // The first acknowledgement asks who is there; one while nobody is known
    // marks the device as known again, not as new.
    QTest::newRow("again after a loss") << QStringList{"~A", "~A", "~I123U"} << "U" << "123" << "2" << QStringList()
                                        << "~Q~L1~P0~I~Q~L1~P0~I~Q";
    // Without the letter at its end the identity is not used at all: the version stays "n/a" too,
    // although its digits are there.
    QTest::newRow("cut before the type") << QStringList{"~I123"} << "" << "n/a" << "n/a" << QStringList() << "~Q";
    QTest::newRow("cut short") << QStringList{"~I1"} << "" << "n/a" << "n/a" << QStringList() << "~Q";
}

void tst_Supervisor::identityReplies()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, type);
    QFETCH(QString, version);
    QFETCH(QString, channels);
    QFETCH(QStringList, lines);
    QFETCH(QString, written);

    ScriptedDevice script;
    WatchdogDevice *dev = scriptedDevice(script);
    QVERIFY(dev);
    for (const QString &a : answers) {
        exchange(script, dev, a.toUtf8() + '\n');
        // A failed exchange has returned from its own function only; without this check the loop
        // would go on and report errors that follow from the first.
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(dev->type(), type);
    QCOMPARE(dev->version(), version);
    QCOMPARE(dev->channels(), channels);
    QCOMPARE(journalLines(), lines);
    QCOMPARE(QString::fromUtf8(script.written()), written);
}

void tst_Supervisor::channelReplies_data()
{
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("open");
    QTest::addColumn<int>("channel");
    QTest::newRow("channel 1") << "~S1" << "~R1" << 1;
    QTest::newRow("channel 2") << "~S2" << "~R2" << 2;
    // 0 marks replies that name no known channel: they change no switch, send nothing and set no
    // text.
    QTest::newRow("channel 3 is none") << "~S3" << "~R3" << 0;
    QTest::newRow("no channel") << "~S" << "~R" << 0;
}

// An output the device reports other than the switch shows is asked for once
// more; the device's echo of that changes nothing.
void tst_Supervisor::channelReplies()
{
    QFETCH(QString, close);
    QFETCH(QString, open);
    QFETCH(int, channel);

    ScriptedDevice script;
    WatchdogDevice *dev = scriptedDevice(script);
    QVERIFY(dev);
    QSignalSpy taken(dev, &WatchdogDevice::answerTaken);
    auto state = [&] { return QList<bool>{dev->channel1(), dev->channel2()}; };

    // Scripted before the exchange because the device class sends this command itself: the reply
    // says closed while the switch shows open. Left unscripted, that write would get no echo and
    // the count below would not be reached.
    if (channel)
        script.answer(close.toUtf8(), close.toUtf8() + '\n');
    exchange(script, dev, close.toUtf8() + '\n');
    // Two answers for a known channel, the reply and the echo of the command it caused; one for an
    // unknown channel. The later counts add up the same way: 4 and 2 after opening, 5 and 3 after
    // the sentinel.
    QTRY_COMPARE(taken.count(), channel ? 2 : 1);
    QCOMPARE(state(), (QList<bool>{channel == 1, channel == 2}));
    if (channel)
        QCOMPARE(channel == 1 ? dev->channel1Text() : dev->channel2Text(), QStringLiteral("CH%1 Closed").arg(channel));

    if (channel)
        script.answer(open.toUtf8(), open.toUtf8() + '\n');
    exchange(script, dev, open.toUtf8() + '\n');
    QTRY_COMPARE(taken.count(), channel ? 4 : 2);
    QCOMPARE(state(), (QList<bool>{false, false}));
    if (channel)
        QCOMPARE(channel == 1 ? dev->channel1Text() : dev->channel2Text(), QStringLiteral("CH%1 Open").arg(channel));

    // a sentinel: whatever the echoes made the device send has come before it
    script.answer("~I", "~I123U\n");
    dev->serialCommand(QStringLiteral("~I"));
    QTRY_COMPARE(taken.count(), channel ? 5 : 3);
    if (channel) {
        // Exactly one command follows each reply. A second "~S" or "~R" here would mean that the
        // echo was answered too, which could go on without end.
        QCOMPARE(QString::fromUtf8(script.written()), "~Q" + close + "~Q" + open + "~I");
        QCOMPARE(journalLines(), (QStringList{QStringLiteral("Requested channel %1 close").arg(channel),
                                              QStringLiteral("Requested channel %1 open").arg(channel),
                                              Connected}));
    } else {
        QCOMPARE(QString::fromUtf8(script.written()), QStringLiteral("~Q~Q~I"));
        QCOMPARE(dev->channel1Text(), QString());
        QCOMPARE(dev->channel2Text(), QString());
        QCOMPARE(journalLines(), QStringList{Connected});
    }
}

void tst_Supervisor::recordsKept_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("unknown");
    QTest::addColumn<QVariantMap>("record");

    // The short record replaces the indexes, with -1 for those it does not tell, but it has no
    // threshold, so the 60 of the first record stays.
    QTest::newRow("whole, then short") << QStringList{"~FC35AF24F33c", "~F53"} << 0
                                       << fields(short53, 60, false, true);
    // "G1" is not a hex number, so the nine indexes are taken and the threshold stays at the
    // earlier 60.
    QTest::newRow("whole, then no threshold") << QStringList{"~FC35AF24F33c", "~F535551203G1"} << 0
                                              << fields(s53, 60, true, true);
    QTest::newRow("short, then whole") << QStringList{"~F53", "~FC35AF24F33c"} << 0 << fields(c35, 60, true, true);
    QTest::newRow("whole, short, unknown") << QStringList{"~FC35AF24F33c", "~F53", "~F"} << 1
                                           << fields(short53, 60, false, false);
    // The two unknown ones are "~F" with nothing behind it and "~F53\r", whose carriage return
    // makes it neither a short nor a whole record. The last reply restores all nine indexes.
    QTest::newRow("unknown between")
        << QStringList{"~FC35AF24F33c", "~F", "~F53", "~F53\r", "~F535551203G1"} << 2 << fields(s53, 60, true, true);
    // Five digits are neither two nor nine, so nothing of the record is used and writing is
    // switched off.
    QTest::newRow("unknown alone") << QStringList{"~FC35AF"} << 1 << fields({}, -1, QVariant(), false);
}

// The records that came so far, as a Settings tab built now shows them: the
// same as a tab that was there all along.
void tst_Supervisor::recordsKept()
{
    QFETCH(QStringList, replies);
    QFETCH(int, unknown);
    QFETCH(QVariantMap, record);

    ScriptedDevice script;
    WatchdogDevice *dev = scriptedDevice(script);
    QVERIFY(dev);
    QSignalSpy received(dev, &WatchdogDevice::recordReceived);
    Varnac3Test::MessageCollector warnings;
    QVariantMap shown; // a tab that was there all along
    QObject scope;
    // Merges as a tab would: keys that a record leaves out keep the value of an earlier one.
    connect(dev, &WatchdogDevice::recordReceived, &scope, [&](const QVariantMap &f) {
        for (auto it = f.constBegin(); it != f.constEnd(); ++it)
            shown.insert(it.key(), it.value());
    });
    for (const QString &r : replies) {
        exchange(script, dev, r.toUtf8() + '\n');
        if (QTest::currentTestFailed())
            return;
    }
    // An unknown record is announced as well, because it too changes something: writing is
    // switched off.
    QCOMPARE(received.count(), replies.size());
    QCOMPARE(warnings.count(QStringLiteral("Unknown settings")), unknown);
    QCOMPARE(dev->record(), record);
    QCOMPARE(shown, record);
}

// Whatever comes back is taken apart without harm, and the replies after it
// still count. The random part is seeded; set VARNAC3_TEST_SEED to replay one.
void tst_Supervisor::garbage()
{
    ScriptedDevice script;
    WatchdogDevice *dev = scriptedDevice(script);
    QVERIFY(dev);

    bool seeded = false;
    // toUInt() sets the flag to false for a variable that is missing or not a number, and a random
    // seed is drawn then. The seed is printed in either case, so that a failing run can be
    // repeated.
    quint32 seed = qEnvironmentVariable("VARNAC3_TEST_SEED").toUInt(&seeded);
    if (!seeded)
        seed = QRandomGenerator::global()->generate();
    qInfo("garbage seed %u", seed);
    QRandomGenerator random(seed);

    // Strings with a zero character are written as QStringLiteral, which keeps its length; a plain
    // literal would end at the zero.
    const QStringList fixed{"", "~", "\n", "\r", "\r\n\r\n", "~~~~", "~\r", "~I", "~I\r", "~G\r", "~S", "~R9",
                            "~L", "~P", "~F\r\n", "~X123", "A~", QStringLiteral("\u0000~A"), QStringLiteral("~\u0000"),
                            QStringLiteral("~G\u0000\u0000\u0000\u0000")};
    // Mostly the letters and signs of the protocol, so that random strings often look like the
    // beginning of a real reply and get past the first comparison.
    const QString alphabet = QStringLiteral("~AFLPIGSRUWE0123456789abcXYZ\r\n\u0000\u00ff\u2103 ");
    QList<QStringList> batches{fixed};
    for (int b = 0; b < 40; ++b) {
        QStringList batch;
        // Ten strings of 0 to 23 characters make one batch, and a batch goes out as one answer.
        // That makes 41 exchanges instead of more than 400, each of which may have to wait for its
        // time limit.
        for (int n = 0; n < 10; ++n) {
            QString s;
            const int len = random.bounded(24);
            for (int k = 0; k < len; ++k)
                s += alphabet.at(random.bounded(alphabet.size()));
            batch << s;
        }
        batches << batch;
    }
    for (const QStringList &batch : qAsConst(batches)) {
        exchange(script, dev, batch.join(QLatin1Char('\n')).toUtf8() + '\n');
        if (QTest::currentTestFailed()) {
            qWarning("seed %u, answer %s", seed, qPrintable(batch.join(QLatin1Char('\n')).toUtf8().toPercentEncoding()));
            return;
        }
    }
    // still parsing after all that
    exchange(script, dev, "~G0235\n~I123U\n");
    QVERIFY2(dev->reading() == QStringLiteral("TEMP: 23.5\u2103"), qPrintable(QStringLiteral("seed %1").arg(seed)));
    QVERIFY2(dev->type() == QLatin1String("U"), qPrintable(QStringLiteral("seed %1").arg(seed)));
}

// ---- the checks --------------------------------------------------------------------

void tst_Supervisor::processMonitoring()
{
    qint64 pid = 0;
    const QString name = startUniqueProcess(&pid);
    QVERIFY2(!name.isEmpty(), "a uniquely named process runs");
    const QString died = "Process " + name + " died or is hanging";
    const QString back = "Process " + name + " is running normally";
    const QString withheld = "Keep-alive withheld: process " + name + " is not running normally";
    // logging/process switches on the lines about the process itself; those about the keep-alive
    // being withheld and resumed come without it.
    prepare({{"monitoron", "true"}, {"monitor", name}, {"logging/process", "true"}});
    QVERIFY(useDevice({}));
    startCore();
    QCOMPARE(m_core->processCheck(), true);
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives() >= 2, 5000);
    // Whose process passes, once as the check starts passing, before the
    // device is heard.
    const QString runs = runsLine(name, pid);
    QCOMPARE(journalLines(), (QStringList{runs, Connected}));
    // The whole check entry is compared, so a key added to the status has to be added here. The
    // pid is given as a double, the number type of JSON.
    const QJsonObject passing{{QStringLiteral("name"), QStringLiteral("process:") + name},
                              {QStringLiteral("ok"), true},
                              {QStringLiteral("pid"), double(pid)},
                              {QStringLiteral("owner"), myName()}};
    QCOMPARE(m_core->status().value(QStringLiteral("checks")).toArray(), QJsonArray{passing});

    // A stopped process is still listed by ps, so this shows that the check looks at the process's
    // state and not just at its presence.
    QVERIFY(signalProcess(pid, SIGSTOP));
    QTRY_COMPARE(journalLines(), (QStringList{runs, Connected, withheld, died}));
    QCOMPARE(m_core->processOk(), false);
    // Created after the withholding was journaled, so it counts only keep-alives that should not
    // have gone out.
    QSignalSpy fed(device(), &WatchdogDevice::keepAliveStarting);
    waitTicks(2);
    QCOMPARE(fed.count(), 0);
    QCOMPARE(journalLines(), (QStringList{runs, Connected, withheld, died}));
    // A stopped process is nobody's pass.
    const QJsonObject stopped{{QStringLiteral("name"), QStringLiteral("process:") + name},
                              {QStringLiteral("ok"), false},
                              {QStringLiteral("pid"), QJsonValue()},
                              {QStringLiteral("owner"), QString()}};
    QCOMPARE(m_core->status().value(QStringLiteral("checks")).toArray(), QJsonArray{stopped});

    // Passing again, it is named again.
    QVERIFY(signalProcess(pid, SIGCONT));
    QTRY_COMPARE(journalLines(), (QStringList{runs, Connected, withheld, died, back, runs, Resumed}));
    QCOMPARE(m_core->processOk(), true);
    // The log is emptied so that the two keep-alives awaited next are ones sent after the process
    // went on.
    m_sim.clear();
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives() >= 2, 5000);
    QCOMPARE(journalLines(), (QStringList{runs, Connected, withheld, died, back, runs, Resumed}));
    QCOMPARE(m_core->status().value(QStringLiteral("checks")).toArray(), QJsonArray{passing});
}

void tst_Supervisor::processOwner_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("fed");

    QTest::newRow("any user") << QString() << true;
    QTest::newRow("this program's user") << QStringLiteral("$self") << true;
    QTest::newRow("a user who does not run it") << QStringLiteral("nobody") << false;
    QTest::newRow("no such user") << QStringLiteral("varnac3-nosuchuser") << false;
}

// The stored owner is the one the check asks for, and the window's choice is kept.
void tst_Supervisor::processOwner()
{
    QFETCH(QString, owner);
    QFETCH(bool, fed);
    qint64 pid = 0;
    const QString name = startUniqueProcess(&pid);
    QVERIFY2(!name.isEmpty(), "a uniquely named process runs");
    prepare({{"monitoron", "true"}, {"monitor", name}, {"monitor/owner", owner}});
    QVERIFY(useDevice({}));
    startCore();
    QCOMPARE(m_core->processOwner(), owner);
    QSignalSpy fedSpy(device(), &WatchdogDevice::keepAliveStarting);
    waitTicks(2);
    // Compares whether there were any keep-alives, not how many, because the number of ticks seen
    // may vary by one.
    QCOMPARE(fedSpy.count() > 0, fed);
    QCOMPARE(m_core->processOk(), fed);

    // Chosen anew, it is used from the next tick and kept.
    m_core->setProcessOwner(QStringLiteral(" $self "));
    QCOMPARE(Settings().read(QStringLiteral("monitor/owner")), QStringLiteral("$self"));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->processOk(), 5000);
    // Named as it started passing; for another owner, named anew.
    const QString runs = runsLine(name, pid);
    // How often the line should appear: with "$self" stored the choice changes nothing, so once at
    // the start. With any user allowed it is named at the start and again for the new owner,
    // twice. Where the stored owner did not match, it passes for the first time now, once.
    const int named = owner == QLatin1String("$self") ? 1 : (fed ? 2 : 1);
    QTRY_COMPARE(journalLines().count(runs), named);
    waitTicks(2);
    QCOMPARE(journalLines().count(runs), named);
}

void tst_Supervisor::failureWindowAndObserveOnly_data()
{
    QTest::addColumn<QString>("failures");
    QTest::addColumn<QString>("observe");
    QTest::addColumn<int>("fedWhileFailing"); // -1: on every tick
    QTest::addColumn<QString>("once");       // said at start
    QTest::addColumn<QString>("eachRun");    // said for each run of failures that fills the window
    QTest::addColumn<QString>("between");    // said when a pass ends such a run

    const QString observing = QStringLiteral("Observe-only: every check runs, but the keep-alive is never withheld");
    const QString would = QStringLiteral("The keep-alive would be withheld: 127.0.0.1 does not answer ping");
    const QString withheld = QStringLiteral("Keep-alive withheld: 127.0.0.1 does not answer ping");
    QTest::newRow("a failure withholds at once") << "1" << "false" << 0 << QString() << withheld << Resumed;
    // A window of three lets two failing rounds feed the device, and the third withholds; hence
    // the 2.
    QTest::newRow("three failures in a row withhold") << "3" << "false" << 2 << QString() << withheld << Resumed;
    // Text that is no number counts as a window of 1, so this row expects the same as the first
    // one.
    QTest::newRow("a window that is not a number is one") << "often" << "false" << 0 << QString() << withheld
                                                           << Resumed;
    QTest::newRow("observe-only never withholds, and says so once") << "1" << "true" << -1 << observing << would
                                                                   << QString();
    QTest::newRow("observe-only after the window") << "2" << "true" << -1 << observing << would << QString();
}

// The ping fails from the start, then answers, then fails again. Round by
// round: each run of failures feeds the device until the window is full, and
// observe-only feeds it throughout, saying once per run what it would do.
void tst_Supervisor::failureWindowAndObserveOnly()
{
    QFETCH(QString, failures);
    QFETCH(QString, observe);
    QFETCH(int, fedWhileFailing);
    QFETCH(QString, once);
    QFETCH(QString, eachRun);
    QFETCH(QString, between);

    setPingMode(QStringLiteral("fail"));
    prepare({{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"checks/failures", failures},
             {"checks/observe", observe}});
    QVERIFY(useDevice({}));
    // The warning comes while the core starts, so it has to be announced before that. Qt Test also
    // fails the case when an announced message does not come.
    if (failures == QLatin1String("often"))
        QTest::ignoreMessage(QtWarningMsg, "Stored checks/failures is not a whole number from 1, using 1");
    startCore();
    QCOMPARE(m_core->observeOnly(), observe == QLatin1String("true"));
    auto *ping = m_core->findChild<MultiPing *>();
    QVERIFY(ping);

    // The core decides in its own handler, connected first: by the time this
    // one runs, the round's keep-alive has gone out or not.
    struct Round { bool passed; bool fed; };
    // One entry per ping round: whether it passed and whether a keep-alive went out since the
    // round before.
    QVector<Round> rounds;
    int fed = 0, fedBefore = 0;
    connect(device(), &WatchdogDevice::keepAliveStarting, this, [&] { ++fed; });
    connect(ping, &MultiPing::finished, this, [&] {
        rounds.append({ping->passed(), fed > fedBefore});
        fedBefore = fed;
    });
    // The length of the run of failures at the end of the list. It is 0 while the last round
    // passed, so the wait below cannot be met by the failures from before the pass.
    auto failingAfterLastPass = [&] {
        int n = 0;
        for (int i = rounds.size() - 1; i >= 0 && !rounds.at(i).passed; --i)
            ++n;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rounds.size() >= 5, Period * 5 + 5000);
    setPingMode(QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(!rounds.isEmpty() && rounds.last().passed, Period * 3 + 5000);
    setPingMode(QStringLiteral("fail"));
    QTRY_VERIFY_WITH_TIMEOUT(failingAfterLastPass() >= 5, Period * 6 + 5000);
    // Both handlers write to local variables but are tied to the test object, which lives on. They
    // have to be cut off before the function returns, and before the list is evaluated.
    disconnect(ping, nullptr, this, nullptr);
    disconnect(device(), nullptr, this, nullptr);

    int failingRuns = 0;
    for (int i = 0; i < rounds.size(); ++i) {
        if (rounds.at(i).passed) {
            QVERIFY2(rounds.at(i).fed, "a passing round feeds");
            continue;
        }
        int n = 0;
        // Counts back from this round to the last pass, so n is the position within its run: the
        // third failure in a row has n = 3.
        for (int j = i; j >= 0 && !rounds.at(j).passed; --j)
            ++n;
        // Equality and not "at least", so that a run is counted once, in the round in which it
        // fills the window, however long it goes on.
        if (n == m_core->failureWindow())
            ++failingRuns; // a run that fills the window
        const bool feeds = fedWhileFailing < 0 || n <= fedWhileFailing;
        QVERIFY2(rounds.at(i).fed == feeds, qPrintable(QStringLiteral("round %1, failure %2 in a row").arg(i).arg(n)));
    }
    QStringList told = journalLines();
    told.removeAll(Connected);
    QStringList expected;
    if (!once.isEmpty())
        expected << once;
    // Two runs with a pass between them give withheld, resumed, withheld. With observe-only there
    // is nothing to resume, so its two lines follow each other directly.
    for (int run = 0; run < failingRuns; ++run) {
        if (run > 0 && !between.isEmpty())
            expected << between;
        expected << eachRun;
    }
    QCOMPARE(told, expected);
}

// Observe-only during the grace period: each is said on a line of its own.
void tst_Supervisor::bothModesEachOnALine()
{
    prepare({{"checks/grace", "600"}, {"checks/observe", "true"}});
    startCore(NoTicks);
    const QStringList modes = m_core->modeText().split(QLatin1Char('\n'));
    QCOMPARE(modes.size(), 2);
    QCOMPARE(modes.at(0), QStringLiteral("Observe-only: every check runs, but the keep-alive is never withheld"));
    QVERIFY2(modes.at(1).startsWith(QStringLiteral("Grace period after start until ")), qPrintable(modes.at(1)));
    // The journal has to tell the modes in the same order as the text in the window, one line
    // each, before anything else.
    QCOMPARE(journalLines().mid(0, 2), modes);
}

void tst_Supervisor::severalAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("require");
    QTest::addColumn<bool>("fed");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("any: one answer is enough") << "127.0.0.1 127.0.0.2" << "any" << true << QStringList();
    QTest::newRow("all: the one that fails is named") << "127.0.0.1 127.0.0.2" << "all" << false
        << QStringList{"Keep-alive withheld: 127.0.0.2 does not answer ping", "Network address 127.0.0.2 is unreachable"};
    QTest::newRow("commas and spaces, all") << "127.0.0.1, 127.0.0.2,127.0.0.3" << "all" << false
        << QStringList{"Keep-alive withheld: 127.0.0.2, 127.0.0.3 does not answer ping",
                       "Network address 127.0.0.2, 127.0.0.3 is unreachable"};
    QTest::newRow("any: none answers") << "127.0.0.2 127.0.0.3" << "any" << false
        << QStringList{"Keep-alive withheld: 127.0.0.2, 127.0.0.3 does not answer ping",
                       "Network address 127.0.0.2, 127.0.0.3 is unreachable"};
    // An entry beginning with a dash would reach ping as an option. It is left out with a line in
    // the journal, and the remaining address decides alone.
    QTest::newRow("an option is never given to ping") << "127.0.0.1 -f" << "any" << true
        << QStringList{"Not an address to ping, left out: -f"};
    QTest::newRow("an unknown requirement is any") << "127.0.0.1 127.0.0.2" << "most" << true << QStringList();
}

// Every address is pinged on every tick; one answer is enough, or all must answer.
void tst_Supervisor::severalAddresses()
{
    QFETCH(QString, url);
    QFETCH(QString, require);
    QFETCH(bool, fed);
    QFETCH(QStringList, lines);

    setPingMode(QStringLiteral("split"));
    prepare({{"ping/on", "true"}, {"ping/url", url}, {"ping/require", require}, {"logging/network", "true"}});
    QVERIFY(useDevice({}));
    if (require == QLatin1String("most"))
        QTest::ignoreMessage(QtWarningMsg, "Stored ping/require most is neither any nor all, using any");
    startCore();
    QCOMPARE(m_core->pingRequire(), require == QLatin1String("all") ? require : QStringLiteral("any"));
    QSignalSpy keepAlives(device(), &WatchdogDevice::keepAliveStarting);
    waitTicks(3);
    QCOMPARE(keepAlives.count() > 0, fed);
    QCOMPARE(m_core->networkOk(), fed);
    QStringList told = journalLines();
    told.removeAll(Connected);
    QCOMPARE(told, lines);
    // Each address once a tick; nothing that is not an address.
    const QStringList pinged = calls().filter(QStringLiteral("ping "));
    for (const QString &address : url.split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts)) {
        const int n = pinged.filter(QRegularExpression(QStringLiteral(" %1$").arg(QRegularExpression::escape(address)))).size();
        // At least three pings are expected because three ticks were waited for; an entry that is
        // an option must not appear at all.
        QVERIFY2(address.startsWith(QLatin1Char('-')) ? n == 0 : n >= 3, qPrintable(pinged.join(QLatin1Char('\n'))));
    }
}

// For the grace period after start the keep-alive goes out whatever the
// checks say; then they decide again, and the journal tells both.
void tst_Supervisor::gracePeriod()
{
    setPingMode(QStringLiteral("fail"));
    prepare({{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"checks/grace", "2"}});
    QVERIFY(useDevice({}));
    startCore();
    QVERIFY(m_core->graceActive());
    QVERIFY(m_core->modeText().startsWith(QStringLiteral("Grace period after start until ")));
    QSignalSpy fed(device(), &WatchdogDevice::keepAliveStarting);
    QSignalSpy modeChanged(m_core.get(), &Supervisor::modeChanged);
    // Pings fail from the start, so a keep-alive seen here can be due to the grace period alone.
    QVERIFY(fed.wait(Period * 2 + 2000));
    QVERIFY(modeChanged.wait(4000));
    QVERIFY(!m_core->graceActive());
    QCOMPARE(m_core->modeText(), QString());
    // Lets a round that began within the grace period end before the count starts again; its
    // keep-alive would otherwise be counted against the time after.
    waitTicks(1);
    fed.clear();
    waitTicks(3);
    QCOMPARE(fed.count(), 0);
    const QStringList got = journalLines();
    QVERIFY2(got.value(0).startsWith(QStringLiteral("Grace period after start until ")), qPrintable(got.join('\n')));
    QVERIFY2(got.contains(QStringLiteral("The grace period after start is over: the checks decide the keep-alive again")),
             qPrintable(got.join('\n')));
}

void tst_Supervisor::networkMonitoring_data()
{
    QTest::addColumn<bool>("journal");      // logging is on
    QTest::addColumn<bool>("perCheckLines"); // logging/network
    QTest::newRow("changes logged") << true << true;
    QTest::newRow("per-check lines off: withheld and resumed still") << true << false;
    QTest::newRow("logging off: nothing") << false << true;
}

// The journal says when withholding starts and ends whenever logging is on;
// the lines of the check's own changes follow its switch.
void tst_Supervisor::networkMonitoring()
{
    QFETCH(bool, journal);
    QFETCH(bool, perCheckLines);
    const QString unreachable = QStringLiteral("Network address 127.0.0.1 is unreachable");
    const QString restored = QStringLiteral("Network access to 127.0.0.1 restored");
    const QString withheld = QStringLiteral("Keep-alive withheld: 127.0.0.1 does not answer ping");
    m_journal.setPaused(!journal);
    // All cases share the journal. The guard ends the pause also when a failed comparison leaves
    // the function early; the cases after it would otherwise find no lines.
    auto unpause = qScopeGuard([this] { m_journal.setPaused(false); });

    setPingMode(QStringLiteral("fail"));
    prepare({{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"logging/network", perCheckLines ? "true" : "false"}});
    QVERIFY(useDevice({}));
    startCore();
    QCOMPARE(m_core->networkCheck(), true);
    QSignalSpy fed(device(), &WatchdogDevice::keepAliveStarting);
    waitTicks(2);
    QCOMPARE(fed.count(), 0);
    QCOMPARE(keepAlives(), 0);
    QCOMPARE(m_core->networkOk(), false);
    QStringList failing;
    if (journal)
        failing << withheld << (perCheckLines ? QStringList{unreachable} : QStringList());
    QCOMPARE(journalLines(), failing);
    QVERIFY2(calls().size() >= 2, qPrintable(calls().join("; ")));
    // A single ping by number, without name lookup and with a deadline of one second, so that a
    // silent address ends the check within a known time.
    QCOMPARE(calls().at(0), QStringLiteral("ping -n -c 1 -w 1 127.0.0.1"));

    setPingMode(QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives() >= 2, 5000);
    QCOMPARE(m_core->networkOk(), true);
    QStringList all = failing;
    // "Connected" comes last and not at the start: no keep-alive had gone out before, so the
    // device had not been asked who it is.
    if (journal)
        all << (perCheckLines ? QStringList{restored} : QStringList()) << Resumed << Connected;
    QCOMPARE(journalLines(), all);
}

// Ping first; a failed ping ends the tick before the process is looked at,
// and a stopped process after a good ping still withholds the keep-alive.
void tst_Supervisor::checkOrder()
{
    qint64 pid = 0;
    const QString name = startUniqueProcess(&pid);
    QVERIFY2(!name.isEmpty(), "a uniquely named process runs");
    const QString died = "Process " + name + " died or is hanging";
    const QString ping = QStringLiteral("ping -n -c 1 -w 1 127.0.0.1");
    const QString ps = QStringLiteral("ps -A -o pid=,stat=");
    setPingMode(QStringLiteral("fail"));
    prepare({{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"monitoron", "true"}, {"monitor", name},
             {"logging/network", "true"}, {"logging/process", "true"}});
    QVERIFY(useDevice({}));
    startCore();
    waitTicks(2);
    QCOMPARE(keepAlives(), 0);
    QVERIFY(calls().size() >= 2);
    // While the ping fails, ps must not be called at all, so the log holds the ping line and
    // nothing else.
    QCOMPARE(calls(), repeated(calls().size(), ping));
    const QString withheldPing = QStringLiteral("Keep-alive withheld: 127.0.0.1 does not answer ping");
    QCOMPARE(journalLines(), (QStringList{withheldPing, "Network address 127.0.0.1 is unreachable"}));

    // From then on every tick pings, then looks at the process; a look at
    // the calls may come between the two.
    auto pingThenPs = [&](QStringList seq) {
        if (!seq.isEmpty() && seq.first() == ps)
            seq.removeFirst();
        QVERIFY2(seq.size() >= 3, qPrintable(seq.join("; ")));
        for (int i = 0; i < seq.size(); ++i)
            QCOMPARE(seq.at(i), i % 2 ? ps : ping);
    };
    const int failing = calls().size();
    setPingMode(QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives() >= 2, 5000);
    pingThenPs(calls().mid(failing));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(signalProcess(pid, SIGSTOP));
    // The process is first looked at once the ping passes, so its line stands between the
    // network's return and the resumption.
    QTRY_COMPARE(journalLines(),
                 (QStringList{withheldPing, "Network address 127.0.0.1 is unreachable",
                              "Network access to 127.0.0.1 restored", runsLine(name, pid), Resumed, Connected,
                              "Keep-alive withheld: process " + name + " is not running normally", died}));
    const int stopped = calls().size();
    QSignalSpy fed(device(), &WatchdogDevice::keepAliveStarting);
    waitTicks(2);
    QCOMPARE(fed.count(), 0);
    pingThenPs(calls().mid(stopped));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(signalProcess(pid, SIGCONT));
}

void tst_Supervisor::emptyProcessName()
{
    QVERIFY(useDevice({}));
    startCore();
    // Name and switch are set while the core runs. A core started with the same two values stored
    // reports the check as off; here it is on but has nothing to look for.
    m_core->setProcessName(QString());
    m_core->setProcessCheck(true);
    QSignalSpy fed(device(), &WatchdogDevice::keepAliveStarting);
    QSignalSpy ticks(m_core.get(), &Supervisor::ticked);
    QTRY_VERIFY(ticks.count() >= 2);
    // Every tick has to feed the device: both spies began together, and a check without a name
    // must neither withhold nor start ps.
    QCOMPARE(fed.count(), ticks.count());
    QCOMPARE(calls(), QStringList());
    QCOMPARE(m_core->processOk(), true);
    QCOMPARE(Settings().read(QStringLiteral("monitoron")), QStringLiteral("true"));
}

void tst_Supervisor::realPingLoopback()
{
    if (m_realPing.isEmpty())
        QFAIL("ping is missing: install the Debian package iputils-ping");
    QProcess probe;
    // Tries the real ping directly, outside the core and the log of calls. A missing ping is a
    // failure of the setup, while one that may not send here skips the case, since that says
    // nothing about the core.
    probe.start(m_realPing, {"-n", "-c", "1", "-w", "1", "127.0.0.1"});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0)
        QSKIP("the system ping cannot reach 127.0.0.1 here (no permission for it)");

    prepare({{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"logging/network", "true"}});
    QVERIFY(useDevice({}));
    startCore();
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives() >= 2, 5000);
    QCOMPARE(m_core->networkOk(), true);
    QCOMPARE(calls().at(0), QStringLiteral("ping -n -c 1 -w 1 127.0.0.1"));
    QCOMPARE(journalLines(), QStringList{Connected});
}

// ---- stored choices -----------------------------------------------------------------

void tst_Supervisor::networkRestore_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("urlKept");

    // A bare "url" becomes ping/url, switches the check on and is removed. For localhost, an empty
    // value or none, the check is off and ping/url gets 127.0.0.1.
    QTest::newRow("old address elsewhere") << QVariantMap{{"url", "10.0.0.1"}}
                                           << true << "10.0.0.1" << "true" << "10.0.0.1" << false;
    QTest::newRow("old address localhost") << QVariantMap{{"url", "localhost"}}
                                           << false << "disabled" << "false" << "127.0.0.1" << false;
    QTest::newRow("old address empty") << QVariantMap{{"url", ""}}
                                       << false << "disabled" << "false" << "127.0.0.1" << false;
    QTest::newRow("no address stored") << QVariantMap() << false << "disabled" << "false" << "127.0.0.1" << false;
    QTest::newRow("old addresses as a list") << QVariantMap{{"url", QStringList{"10.0.0.1", "10.0.0.2"}}}
                                             << true << "10.0.0.1, 10.0.0.2" << "true" << "10.0.0.1, 10.0.0.2" << false;
    // ping/on is stored already, so nothing is migrated: the old "url" stays, and its address is
    // not used although ping/url is empty. The stored switch stays "true" while the check itself
    // is off for want of an address.
    QTest::newRow("monitoring on without address")
        << QVariantMap{{"ping/on", "true"}, {"ping/url", ""}, {"url", "10.0.0.9"}}
        << false << "disabled" << "true" << "" << true;
    QTest::newRow("monitoring on with address") << QVariantMap{{"ping/on", "true"}, {"ping/url", "127.0.0.2"}}
                                                << true << "127.0.0.2" << "true" << "127.0.0.2" << false;
    QTest::newRow("monitoring off with address") << QVariantMap{{"ping/on", "false"}, {"ping/url", "127.0.0.2"}}
                                                 << false << "disabled" << "false" << "127.0.0.2" << false;
    // This list is left in the store as it is, and Settings reads it joined by semicolons. The
    // migrated list above was written anew as text, with commas.
    QTest::newRow("monitoring on with a list")
        << QVariantMap{{"ping/on", "true"}, {"ping/url", QStringList{"127.0.0.2", "127.0.0.3"}}}
        << true << "127.0.0.2, 127.0.0.3" << "true" << "127.0.0.2;127.0.0.3" << false;
}

// Earlier versions kept a bare "url"; it is migrated once, and the check
// restored from what is stored.
void tst_Supervisor::networkRestore()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, check);
    QFETCH(QString, address);
    QFETCH(QString, on);
    QFETCH(QString, url);
    QFETCH(bool, urlKept);

    setPingMode(QStringLiteral("fail")); // nothing here leaves the machine
    prepare(stored);
    startCore(NoTicks);
    QCOMPARE(m_core->networkCheck(), check);
    QCOMPARE(m_core->pingAddress(), address);
    Settings store;
    QCOMPARE(store.read(QStringLiteral("ping/on")), on);
    // The default "absent" tells a missing key from one stored with an empty value.
    QCOMPARE(store.read(QStringLiteral("ping/url"), QStringLiteral("absent")), url);
    QCOMPARE(store.hasKey(QStringLiteral("url")), urlKept);
}

void tst_Supervisor::migrationRunsOnce()
{
    prepare({{"url", "10.0.0.1"}});
    startCore(NoTicks);
    // The first core has to be gone before its settings are changed, and before the second one is
    // built.
    m_core.reset();
    Settings store;
    // Puts the old key back as if it had not been migrated. The second start has to leave it alone
    // and keep the newer ping/url.
    store.write(QStringLiteral("url"), QStringLiteral("10.0.0.7"));
    store.write(QStringLiteral("ping/url"), QStringLiteral("127.0.0.3"));
    startCore(NoTicks);
    QCOMPARE(store.read(QStringLiteral("ping/url")), QStringLiteral("127.0.0.3"));
    QCOMPARE(store.read(QStringLiteral("url")), QStringLiteral("10.0.0.7"));
    QCOMPARE(m_core->pingAddress(), QStringLiteral("127.0.0.3"));
    QCOMPARE(m_core->networkCheck(), true);
}

void tst_Supervisor::processRestore_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("name");

    QTest::newRow("on with a name") << QVariantMap{{"monitoron", "true"}, {"monitor", "nautilus"}} << true << "nautilus";
    // Switched on but without a name, the check is restored as off, since there is no process to
    // look for.
    QTest::newRow("on without a name") << QVariantMap{{"monitoron", "true"}, {"monitor", ""}} << false << "";
    QTest::newRow("off with a name") << QVariantMap{{"monitoron", "false"}, {"monitor", "nautilus"}} << false
                                     << "nautilus";
    QTest::newRow("nothing stored") << QVariantMap() << false << "";
    // A name stored as a list is read back as one text joined by semicolons and not cut to its
    // first entry.
    QTest::newRow("on with a list") << QVariantMap{{"monitoron", "true"}, {"monitor", QStringList{"a", "b"}}} << true
                                    << "a;b";
}

void tst_Supervisor::processRestore()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, check);
    QFETCH(QString, name);

    prepare(stored);
    startCore(NoTicks);
    QCOMPARE(m_core->processCheck(), check);
    QCOMPARE(m_core->processName(), name);
}

void tst_Supervisor::switchRestore_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("led");
    QTest::addColumn<bool>("suspended");

    QTest::newRow("nothing stored") << QVariantMap() << true << false;
    QTest::newRow("LED off, suspended") << QVariantMap{{"ledoff", "true"}, {"timerstop", "true"}} << false << true;
    QTest::newRow("LED on, running") << QVariantMap{{"ledoff", "false"}, {"timerstop", "false"}} << true << false;
    // Only "false" keeps the LED on, only "true" suspends.
    QTest::newRow("hand-edited ones") << QVariantMap{{"ledoff", "1"}, {"timerstop", "1"}} << false << false;
    QTest::newRow("hand-edited words") << QVariantMap{{"ledoff", "no"}, {"timerstop", "yes"}} << false << false;
}

void tst_Supervisor::switchRestore()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, led);
    QFETCH(bool, suspended);

    prepare(stored);
    startCore(NoTicks);
    QCOMPARE(device()->led(), led);
    QCOMPARE(device()->suspended(), suspended);
}

void tst_Supervisor::pingTimeoutRestore_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("warns");

    QTest::newRow("stored 1500") << QVariantMap{{"ping/timeout", "1500"}} << 1500 << "1500" << false;
    // Values are held to 200 to 2500 ms and stored back that way, so 9000 becomes 2500 and -5
    // becomes 200.
    QTest::newRow("above range") << QVariantMap{{"ping/timeout", "9000"}} << 2500 << "2500" << false;
    QTest::newRow("below range") << QVariantMap{{"ping/timeout", "-5"}} << 200 << "200" << false;
    QTest::newRow("absent") << QVariantMap() << 1000 << "absent" << false;
    // Text without a leading number gives the default of 1000 with a warning, and the stored text
    // is left as it is.
    QTest::newRow("not a number") << QVariantMap{{"ping/timeout", "fast"}} << 1000 << "fast" << true;
    QTest::newRow("unit after") << QVariantMap{{"ping/timeout", "1500ms"}} << 1500 << "1500" << false;
    QTest::newRow("blank before") << QVariantMap{{"ping/timeout", " 700"}} << 700 << "700" << false;
    // Reading stops at the first character that is not a digit: "3e3" is 3, which the lower limit
    // raises to 200. "1500ms" gives 1500 in the same way.
    QTest::newRow("exponent") << QVariantMap{{"ping/timeout", "3e3"}} << 200 << "200" << false;
}

// Restored as the slider always read it, held to its range, and what is
// shown is what the ping is given and what is kept.
void tst_Supervisor::pingTimeoutRestore()
{
    QFETCH(QVariantMap, stored);
    QFETCH(int, timeout);
    QFETCH(QString, after);
    QFETCH(bool, warns);

    prepare(stored);
    Varnac3Test::MessageCollector warnings;
    startCore(NoTicks);
    QCOMPARE(m_core->pingTimeout(), timeout);
    QCOMPARE(Settings().read(QStringLiteral("ping/timeout"), QStringLiteral("absent")), after);
    QCOMPARE(warnings.count(QStringLiteral("ping/timeout is not a whole number")), warns ? 1 : 0);
}

// ---- the real period --------------------------------------------------------------------

// Keep-alives come a period apart as the device sees them, and a command
// starts the period over: the next keep-alive comes a whole period after it.
void tst_Supervisor::periodBetweenKeepAlives()
{
    const int period = Supervisor::DefaultPeriodMs;
    // What a coarse timer, the pseudo-terminal and a busy machine may add or take away, in ms.
    const int slack = 250;
    QVERIFY(useDevice({}));
    QElapsedTimer clock;
    QList<qint64> keepAlive;
    qint64 command = -1;
    QObject scope;
    // Times are taken as the simulator hears the writes. The command is recognised by "~L1"
    // standing alone, so the handshake "~L1~P0~I" is not mistaken for it. It is sent once, a third
    // of a period after the third keep-alive.
    connect(&m_sim, &DevSimFixture::commandReceived, &scope, [&](const QString &data) {
        if (data == QLatin1String("~U") || data == QLatin1String("~U~G"))
            keepAlive << clock.elapsed();
        else if (data == QLatin1String("~L1"))
            command = clock.elapsed();
        // A third of the way into a period, a command.
        if (keepAlive.size() == 3 && command < 0 && data.startsWith(QLatin1String("~U")))
            QTimer::singleShot(period / 3, &scope, [this] { device()->serialCommand(QStringLiteral("~L1")); });
    });
    clock.start();
    startCore(period);
    QCOMPARE(m_core->period(), period);

    // Four keep-alives span three periods, plus the third by which the command delays the last
    // one; five periods and 5 s leave room for a slow start.
    QTRY_VERIFY_WITH_TIMEOUT(keepAlive.size() >= 4, 5 * period + 5000);
    QVERIFY(command > keepAlive.at(2));
    const QString times = QStringLiteral("keep-alives at %1, command at %2")
                              .arg(QStringList{QString::number(keepAlive.at(0)), QString::number(keepAlive.at(1)),
                                               QString::number(keepAlive.at(2)), QString::number(keepAlive.at(3))}
                                       .join(", "))
                              .arg(command);
    // identified by then: the handshake's own restart is behind
    QVERIFY2(qAbs(keepAlive.at(2) - keepAlive.at(1) - period) <= slack, qPrintable(times));
    QVERIFY2(qAbs(keepAlive.at(3) - command - period) <= slack, qPrintable(times));
    // The command came a third of a period after the third keep-alive and started a whole period
    // anew, so the gap is about four thirds. Without the restart it would be a single period.
    QVERIFY2(keepAlive.at(3) - keepAlive.at(2) >= period + period / 3 - slack, qPrintable(times));
}

// Runs with a QCoreApplication, so no display is needed. The class with its Q_OBJECT stands in
// this source file, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(tst_Supervisor)
#include "tst_supervisor.moc"

void tst_Supervisor::checkCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("fed");
    QTest::addColumn<QString>("line"); // the journal's line about it; empty: none
    QTest::addColumn<QString>("why");  // why the keep-alive is withheld; empty: fed

    QTest::newRow("exit 0 feeds") << "true" << "" << true << "" << "";
    // Both output channels are kept, and the last lines are joined with a bar in the journal. The
    // reason for withholding names the exit code without the output.
    QTest::newRow("exit 1 withholds, with its last output")
        << "echo first; echo >&2 last words; exit 1" << "" << false
        << "Check command probe failed (exit code 1): first | last words"
        << "check command probe failed (exit code 1)";
    // The shell sends the signal to itself: $$ is its own process id, and 15 is the number of
    // SIGTERM.
    QTest::newRow("a signal withholds") << "kill -TERM $$" << "" << false
        << "Check command probe failed (ended by signal 15)" << "check command probe failed (ended by signal 15)";
    QTest::newRow("a hang is killed at its time-out and withholds") << "sleep 100" << "1" << false
        << "Check command probe failed (timed out after 1 s)" << "check command probe failed (timed out after 1 s)";
    // A refused command is no check at all: it does not appear in the status and cannot withhold
    // the keep-alive, so the device is fed.
    QTest::newRow("an empty command is refused and never run") << "  " << "" << true
        << "Check command probe is refused: The command is empty" << "";
}

// A command judged by its latest finished run: passing feeds, failing
// withholds and says why once, with the last lines it wrote.
void tst_Supervisor::checkCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, timeout);
    QFETCH(bool, fed);
    QFETCH(QString, line);
    QFETCH(QString, why);

    // The commands are stored in the form of a settings array: a size, then entries numbered from
    // 1.
    QVariantMap values{{"commands/size", "1"}, {"commands/1/name", "probe"}, {"commands/1/command", command}};
    if (!timeout.isEmpty())
        values.insert(QStringLiteral("commands/1/timeout"), timeout);
    prepare(values);
    QVERIFY(useDevice({}));
    startCore();
    // Long enough for a run, its time-out and its judgement.
    waitTicks(int(2000 / Period) + 2);
    // Counting begins after 2000 / 300 + 2 = 8 ticks, about 2.4 s, when even the run with a
    // time-out of 1 s has been judged. Before the first verdict a tick says nothing about the
    // command.
    QSignalSpy sent(device(), &WatchdogDevice::keepAliveStarting);
    waitTicks(3);
    QCOMPARE(sent.count() > 0, fed);
    QCOMPARE(m_core->withheldCheck(), fed ? QString() : QStringLiteral("command:probe"));
    QCOMPARE(m_core->commandsOk(), fed);
    const QJsonArray checks = m_core->status().value(QStringLiteral("checks")).toArray();
    QJsonArray expected;
    // A command of blanks alone is refused, so no entry is expected for it.
    if (!command.trimmed().isEmpty())
        expected.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("command:probe")}, {QStringLiteral("ok"), fed}});
    QCOMPARE(checks, expected);
    QCOMPARE(m_core->withheldReason(), why);
    QStringList told = journalLines();
    told.removeAll(Connected);
    QStringList lines;
    if (!line.isEmpty())
        lines << line;
    if (!why.isEmpty())
        lines << QStringLiteral("Keep-alive withheld: ") + why;
    QCOMPARE(told, lines);
}

// A slow command delays no tick and never runs twice at once.
void tst_Supervisor::commandNeverHoldsTheTick()
{
    const QString runs = m_control.path() + QStringLiteral("/runs");
    // The file is appended to, so lines from an earlier run would be counted as runs of this one.
    QFile::remove(runs);
    // Each run writes its line before it sleeps, so the number of lines is the number of runs
    // started, finished or not.
    prepare({{"commands/size", "1"}, {"commands/1/name", "slow"},
             {"commands/1/command", QStringLiteral("echo run >> '%1'; sleep 2").arg(runs)}});
    QVERIFY(useDevice({}));
    startCore();
    QSignalSpy sent(device(), &WatchdogDevice::keepAliveStarting);
    QElapsedTimer clock;
    clock.start();
    waitTicks(8);
    // Eight ticks of 300 ms with a keep-alive each, while one run takes 2 s.
    QVERIFY2(clock.elapsed() < 8 * Period + 3000, qPrintable(QString::number(clock.elapsed())));
    // Seven for eight ticks, because the keep-alive of the last tick may not have started yet when
    // the wait ends.
    QVERIFY(sent.count() >= 7);
    // Eight ticks take about 2.4 s and a run 2 s, so a second run may have begun after the first
    // one ended. A third would mean that runs overlap.
    const int started = Varnac3Test::readFile(runs).count("run");
    QVERIFY2(started >= 1 && started <= 2, qPrintable(QString::number(started)));
}

// What the dialog stores is what the next ticks run; an empty line is refused whole.
void tst_Supervisor::commandsEditedAndRefused()
{
    prepare({});
    startCore(NoTicks);
    QCOMPARE(m_core->commands(), QVariantList());
    QCOMPARE(m_core->commandsText(), QString());
    // The comma in the first command shows that it is stored as one text and not split into a
    // list. The time-out of 500 lies above the limit.
    const QVariantList two{QVariantMap{{"name", "web"}, {"command", "curl -fsS http://127.0.0.1:1/, then"}, {"timeout", 500}},
                           QVariantMap{{"name", "db"}, {"command", "true"}, {"timeout", 5}}};
    QCOMPARE(m_core->setCommands(two), QString());
    // The store writes in the background; a QSettings of its own, which reads the file, would
    // otherwise see the old state.
    QVERIFY(SettingsStore::instance()->waitWritten());
    QSettings file;
    QCOMPARE(file.value("commands/size").toInt(), 2);
    QCOMPARE(file.value("commands/1/command").toString(), QStringLiteral("curl -fsS http://127.0.0.1:1/, then"));
    QCOMPARE(file.value("commands/1/timeout").toInt(), 120); // held to the range
    QCOMPARE(file.value("commands/2/name").toString(), QStringLiteral("db"));
    QCOMPARE(m_core->commands().size(), 2);
    QCOMPARE(m_core->commands().at(0).toMap().value("command").toString(),
             QStringLiteral("curl -fsS http://127.0.0.1:1/, then"));
    QCOMPARE(m_core->commandsText(), QStringLiteral("Check commands: 2, none failing"));

    const QVariantList refused{QVariantMap{{"name", "ok"}, {"command", "true"}},
                               QVariantMap{{"name", "blank"}, {"command", " "}}};
    QCOMPARE(m_core->setCommands(refused), QStringLiteral("Check command blank is refused: The command is empty"));
    // One refused entry rejects the whole list, the valid one before it included, so the two
    // commands stored earlier are still there.
    QCOMPARE(m_core->commands().size(), 2);

    // The Test button: exit and output of one run.
    QSignalSpy tested(m_core.get(), &Supervisor::commandTested);
    m_core->testCommand(QStringLiteral("echo hello; exit 3"), 5);
    QVERIFY(tested.wait(5000));
    QCOMPARE(tested.first().at(0).toBool(), false);
    QCOMPARE(tested.first().at(1).toString(), QStringLiteral("exit code 3"));
    QCOMPARE(tested.first().at(2).toString().trimmed(), QStringLiteral("hello"));
    tested.clear();
    m_core->testCommand(QString(), 5);
    // The refusal comes within the call, as no process is started, so there is nothing to wait
    // for.
    QCOMPARE(tested.count(), 1);
    QCOMPARE(tested.first().at(1).toString(), QStringLiteral("The command is empty"));
}

// Withholding starts: the reason is kept for after a reset, the desktop is
// told, and the hook hears it with its environment; feeding again clears
// the reason and tells the hook.
void tst_Supervisor::withholdingKeptAndHookTold()
{
    const QString heard = m_control.path() + QStringLiteral("/hook");
    QFile::remove(heard);
    setPingMode(QStringLiteral("fail"));
    // The hook writes the variables it got to a file, sorted so that their order is fixed, and
    // ends each run with "--". The legacy settings fix T1 at 4 minutes, since an older device is
    // not asked for its record; hence the 240 seconds and the "about 4 min" below.
    prepare({{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"legacy", "true"}, {"t1", "4"},
             {"hooks/command", QStringLiteral("env | grep -E '^VARNAC3_(EVENT|CHECK|DETAIL|T1_SECONDS)=' | sort >> '%1'; echo -- >> '%1'").arg(heard)}});
    QVERIFY(useDevice({}));
    startCore();
    QSignalSpy notices(m_core.get(), &Supervisor::notice);
    QTRY_COMPARE_WITH_TIMEOUT(m_core->withheldCheck(), QStringLiteral("network"), Period * 3 + 5000);
    QCOMPARE(m_core->withheldReason(), QStringLiteral("127.0.0.1 does not answer ping"));

    const QString recordPath = ResetRecord::defaultPath();
    // The record lies in the user's state directory, so this makes sure that it is one given to
    // the test before the file is read.
    QVERIFY2(recordPath.startsWith(QDir::homePath()) || qEnvironmentVariableIsSet("XDG_STATE_HOME"), qPrintable(recordPath));
    const QByteArray record = Varnac3Test::readFile(recordPath);
    QVERIFY2(record.contains("\"check\"") && record.contains("127.0.0.1 does not answer ping"), record.constData());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Keep-alive withheld"));
    QCOMPARE(notices.first().at(1).toString(),
             QStringLiteral("127.0.0.1 does not answer ping. The watchdog will reset the machine in about 4 min."));
    // The hook runs beside the cycle, so its file is complete only some time after the state has
    // changed. The separator is written last and tells that a run has ended.
    QTRY_VERIFY_WITH_TIMEOUT(Varnac3Test::readFile(heard).contains("--"), 5000);

    setPingMode(QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_core->withheldCheck(), QString(), Period * 3 + 5000);
    QTRY_VERIFY_WITH_TIMEOUT(Varnac3Test::readFile(heard).count("--") == 2, 5000);
    const QStringList runs = QString::fromUtf8(Varnac3Test::readFile(heard)).split(QStringLiteral("--\n"), Qt::SkipEmptyParts);
    QCOMPARE(runs.size(), 2);
    // The call on resuming carries the check and the reason of the withholding that has just
    // ended, so a hook can tell what recovered.
    const QString common = QStringLiteral("VARNAC3_CHECK=network\nVARNAC3_DETAIL=127.0.0.1 does not answer ping\n");
    QCOMPARE(runs.at(0), common + QStringLiteral("VARNAC3_EVENT=withheld\nVARNAC3_T1_SECONDS=240\n"));
    QCOMPARE(runs.at(1), common + QStringLiteral("VARNAC3_EVENT=resumed\nVARNAC3_T1_SECONDS=240\n"));

    // Fed again: a start on another boot finds nothing to explain.
    ResetRecord reread(recordPath);
    // Asked as if from another boot, because a withholding that was still on record would then be
    // taken for the cause of a restart.
    QCOMPARE(reread.atStart(QStringLiteral("another boot")).finding, ResetRecord::Finding::Nothing);
}

void tst_Supervisor::resetFoundAtStart_data()
{
    QTest::addColumn<int>("earlier");   // restarts after withholding already in the history
    QTest::addColumn<QString>("resets"); // guard/resets; empty: the default
    QTest::addColumn<QString>("hours");
    QTest::addColumn<bool>("guard");

    QTest::newRow("a first reset is told, no guard") << 0 << "" << "" << false;
    // Two restarts in the history and the one found now make three, which trips the guard with its
    // default settings.
    QTest::newRow("the third within the hour trips the guard") << 2 << "" << "" << true;
    QTest::newRow("a guard of five is not tripped by three") << 2 << "5" << "1" << false;
    // With four earlier ones there would be enough restarts for the default guard, so it is the 0
    // hours that switches it off.
    QTest::newRow("hours 0: no guard") << 4 << "" << "0" << false;
}

// The record of a withholding from another boot: the start says why the
// machine was restarted, counts it, and holds back after too many.
void tst_Supervisor::resetFoundAtStart()
{
    QFETCH(int, earlier);
    QFETCH(QString, resets);
    QFETCH(QString, hours);
    QFETCH(bool, guard);

    // The history is kept in a file of its own, outside the settings, so prepare() does not empty
    // it.
    QFile::remove(ResetRecord::defaultPath());
    ResetRecord record;
    ResetRecord::Withholding w;
    w.check = QStringLiteral("process");
    w.detail = QStringLiteral("process nginx is not running normally");
    // Two minutes ago, so that each of the restarts falls within the guard's hour.
    w.since = QDateTime::currentDateTime().addSecs(-120);
    // Makes each earlier restart as it would happen: a withholding recorded in boot i, then a
    // start in boot i + 1 that finds it and adds it to the history.
    for (int i = 0; i < earlier; ++i) {
        w.bootId = QStringLiteral("boot %1").arg(i);
        QVERIFY(record.recordWithheld(w));
        QCOMPARE(record.atStart(QStringLiteral("boot %1").arg(i + 1)).finding, ResetRecord::Finding::Reset);
    }
    // Recorded without a start after it, so that the core's own start is the one to find it.
    w.bootId = QStringLiteral("a boot before this one");
    QVERIFY(record.recordWithheld(w));

    QVariantMap values;
    if (!resets.isEmpty())
        values.insert(QStringLiteral("guard/resets"), resets);
    if (!hours.isEmpty())
        values.insert(QStringLiteral("guard/hours"), hours);
    prepare(values);
    markJournal();
    // Built by hand instead of by startCore(), because the notice is given within start() and the
    // spy has to be connected before that.
    m_core = std::make_unique<Supervisor>(&m_journal, nullptr, nullptr, NoTicks);
    QSignalSpy notices(m_core.get(), &Supervisor::notice);
    if (guard)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Reset-loop guard: ")));
    m_core->start();

    const QString sentence = ResetRecord::resetSentence(w);
    QVERIFY2(sentence.startsWith(QStringLiteral("The machine was restarted after the keep-alive had been withheld since ")),
             qPrintable(sentence));
    QCOMPARE(m_core->resetNotice(), sentence);
    QCOMPARE(m_core->guardTripped(), guard);
    // The guard works by switching to observe-only: checks go on, but the keep-alive is not
    // withheld, so the machine is not restarted yet again.
    QCOMPARE(m_core->observeOnly(), guard);
    QStringList told = journalLines();
    QCOMPARE(told.value(0), sentence);
    // The desktop is told when the guard trips; a restart by itself is shown as a notice text and
    // a journal line.
    QCOMPARE(notices.count(), guard ? 1 : 0);
    if (!guard)
        return;
    QVERIFY2(m_core->modeText().startsWith(QStringLiteral("Reset-loop guard: ")), qPrintable(m_core->modeText()));
    QCOMPARE(m_core->status().value(QStringLiteral("mode")).toString(), QStringLiteral("guard"));
    QCOMPARE(m_core->status().value(QStringLiteral("resetNotice")).toString(), sentence);
    QVERIFY(told.value(1).startsWith(QStringLiteral("Reset-loop guard: ")));
    QVERIFY(SettingsStore::instance()->waitWritten());
    // Stored and not just set, so that observe-only still holds after another restart.
    QCOMPARE(QSettings().value("checks/observe").toString(), QStringLiteral("true"));

    // The way back: the Main tab's button, and the next start stays normal.
    m_core->setObserveOnly(false);
    QVERIFY(!m_core->guardTripped());
    QCOMPARE(m_core->modeText(), QString());
    // The next start has to be normal although the history still holds the restarts: no new one is
    // found, because the first start has already dealt with the record, so there is neither a
    // notice nor a reason to trip the guard.
    m_core.reset();
    startCore(NoTicks);
    QVERIFY(!m_core->guardTripped());
    QVERIFY(!m_core->observeOnly());
    QCOMPARE(m_core->resetNotice(), QString());
}

void tst_Supervisor::hookFailureJournaled_data()
{
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("line");

    // The output is added after the exit code; a hook that wrote nothing leaves the line without a
    // colon and text.
    QTest::newRow("an exit with output") << "echo hook broke; exit 5" << "" << "The hook command failed (exit code 5): hook broke";
    QTest::newRow("a hang killed at its time-out") << "sleep 100" << "1" << "The hook command failed (timed out after 1 s)";
}

// The hook's failure is journaled, and it never holds the tick meanwhile.
void tst_Supervisor::hookFailureJournaled()
{
    QFETCH(QString, hook);
    QFETCH(QString, timeout);
    QFETCH(QString, line);

    setPingMode(QStringLiteral("fail"));
    QVariantMap values{{"ping/on", "true"}, {"ping/url", "127.0.0.1"}, {"hooks/command", hook}};
    if (!timeout.isEmpty())
        values.insert(QStringLiteral("hooks/timeout"), timeout);
    prepare(values);
    QVERIFY(useDevice({}));
    startCore();
    QTRY_COMPARE_WITH_TIMEOUT(m_core->withheldCheck(), QStringLiteral("network"), Period * 3 + 5000);
    // Counts the ticks while the hook is under way. With a time-out of 1 s and ticks 300 ms apart
    // about three fit in, and two are asked for.
    QSignalSpy ticks(m_core.get(), &Supervisor::ticked);
    // Waits in the event loop, so the core goes on ticking meanwhile; that is what the count after
    // it relies on.
    QTRY_VERIFY_WITH_TIMEOUT(journalLines().contains(line), 10000);
    // Ticks went on while the hang lasted.
    if (!timeout.isEmpty())
        QVERIFY2(ticks.count() >= 2, qPrintable(QString::number(ticks.count())));
}
