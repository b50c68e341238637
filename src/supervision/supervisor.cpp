/*
 * Decides at each timer tick whether the watchdog device gets its keep-alive. A tick runs in
 * stages joined by signals: the network check, then the process check, then the latest results of
 * the commands; judge() puts each outcome to the policy, and the first one that withholds ends the
 * tick without a keep-alive. If none does, judgeCommands() feeds the device. setWithholding()
 * turns the change between fed and withheld into a record on disk, journal lines, a notice and a
 * hook run. start() must restore settings, mode and the reset record before the ticks begin, and
 * m_tickBusy keeps two ticks from overlapping.
 */
#include "supervisor.h"

#include "healthcheck.h"
#include "hookrunner.h"
#include "protocol.h"
#include "qjournal.h"
#include "servicereport.h"
#include "settingsstore.h"
#include "shellcommand.h"
#include "supervisorconfig.h"
#include "watchdogdevice.h"

#include <QCoreApplication>
#include <QDebug>

using SupervisorConfig::stored;

// The helper objects get this object as parent, which deletes them. The hook runner receives a
// function for T1, not a number, because the device's value may become known or change later.
Supervisor::Supervisor(QJournal *journal, ServiceReport *service, QObject *parent, int periodMs)
    : QObject(parent)
    , m_journal(journal)
    , m_service(service)
    , m_device(new WatchdogDevice(journal, service, this))
    , m_ping(new PingCheck(this))
    , m_process(new ProcessCheck(this))
    , m_hook(new HookRunner([this] { return t1Seconds(); }, this))
{
    m_timer.setInterval(periodMs);
    // The device's clock sees every keep-alive; a coarse timer would let them drift.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Supervisor::tick);
    connect(m_ping, &HealthCheck::finished, this, &Supervisor::pingFinished);
    connect(m_ping, &HealthCheck::said, this, &Supervisor::log);
    connect(m_process, &HealthCheck::finished, this, &Supervisor::processChecked);
    connect(m_hook, &HookRunner::said, this, &Supervisor::log);
    // Starting a running QTimer begins its interval anew, so the next tick comes a full period
    // after this signal.
    connect(m_device, &WatchdogDevice::periodRestartWanted, this, [this] { m_timer.start(); });
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, &Supervisor::endGrace);
    m_pingAddress = trMain(QT_TRANSLATE_NOOP("main", "disabled"));
    m_tester = new ShellCommand(this);
    // Both forms of the result go out together: finished text, and messages that keep their parts
    // for those who want them.
    connect(m_tester, &ShellCommand::finished, this, [this] {
        const ShellCommand::Result r = m_tester->lastResult();
        emit testRunningChanged();
        emit commandTested(r.ok, r.describe(), QString::fromUtf8(r.outputTail));
        emit commandTestedMessage(r.ok, r.describeMessage(), QString::fromUtf8(r.outputTail));
    });
}

// A killed program or a reset machine never gets here, which is why the record then stays on disk
// and explains the restart.
Supervisor::~Supervisor()
{
    // A normal end: whatever was withheld, no reset is to be explained by it.
    if (m_guard.isOpen() && !m_withheldCheck.isEmpty()) {
        QString error;
        if (!m_guard.clearWithheld(&error))
            qWarning().noquote() << "The record of the withheld keep-alive could not be cleared:" << error;
    }
}

// restoreResetRecord() follows restoreMode(), so that a tripped guard puts observe-only over the
// restored mode. It also precedes the timer: a tick that started withholding would replace the
// last run's pending reason before it was read.
void Supervisor::start()
{
    // What is stored now, whoever wrote it; from here on only the store writes.
    SettingsStore::instance()->reload();
    SupervisorConfig::migrate();
    restoreChecks();
    restoreCommands();
    restoreMode();
    restoreResetRecord();
    m_device->restorePort();
    m_timer.start();
    // Older devices forget T1; give it to them again, after the answer to the
    // port change's own write.
    if (SupervisorConfig::storedTrue(QStringLiteral("legacy"))) {
        // Delay 0 means after the current work, when control is back in the event loop.
        QTimer::singleShot(0, this, [this] {
            m_device->serialCommandWhenIdle(
                Protocol::legacyCommand(stored(QStringLiteral("t1"), QStringLiteral("5")), false));
        });
    }
}

// Takes over changed settings while running. Unlike at start, the mode goes through the setters,
// so that differences are stored, reported and signalled. Commands are built anew and lose their
// earlier results.
void Supervisor::applySettings()
{
    SupervisorConfig::migrate();
    restoreChecks();
    restoreCommands();
    const SupervisorConfig::Mode mode = SupervisorConfig::readMode(false);
    setFailureWindow(mode.failureWindow);
    setGraceSeconds(mode.graceSeconds);
    setObserveOnly(mode.observe);
    const QString port = stored(QStringLiteral("port"));
    // A stored port that is not present now is passed over, and the current one stays in use.
    if (!port.isEmpty() && port != m_device->port() && m_device->ports().contains(port))
        m_device->setPort(port);
}

void Supervisor::stop()
{
    m_timer.stop();
    // Without this, the first tick after a new start could take the interrupted one for still
    // running and wait for it.
    m_tickBusy = false;
}

// Most values are assigned directly, not through the setters, so that loading does not write them
// back. The signals are sent even when nothing changed.
void Supervisor::restoreChecks()
{
    const SupervisorConfig::Checks c = SupervisorConfig::readChecks();
    setPingTimeout(c.pingTimeout);

    m_networkCheck = c.pingOn;
    // While the check is off, the address holds the translated word for "disabled", which is for
    // display only.
    m_pingAddress = c.pingOn ? c.pingUrl : trMain(QT_TRANSLATE_NOOP("main", "disabled"));
    emit networkCheckChanged();
    emit pingAddressChanged();

    m_pingRequire = c.pingRequire;
    emit pingRequireChanged();

    m_processName = c.processName;
    m_processCheck = c.processOn;
    m_processOwner = c.processOwner;
    emit processNameChanged();
    emit processCheckChanged();
    emit processOwnerChanged();
}

void Supervisor::setNetworkCheck(bool on)
{
    if (on == m_networkCheck)
        return;
    m_networkCheck = on;
    SettingsStore &settings = *SettingsStore::instance();
    settings.setValue(QStringLiteral("ping/on"), on);
    emit networkCheckChanged();
    // Switching the check on brings back the stored address. setPingAddress() itself stores
    // nothing; that is left to commitPingAddress().
    setPingAddress(on ? stored(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"))
                      : trMain(QT_TRANSLATE_NOOP("main", "disabled")));
}

void Supervisor::setPingAddress(const QString &address)
{
    if (address == m_pingAddress)
        return;
    m_pingAddress = address;
    emit pingAddressChanged();
}

void Supervisor::commitPingAddress()
{
    // While the check is off the address is the display word, and storing that would destroy the
    // user's real one.
    if (!m_networkCheck || m_pingAddress.isEmpty())
        return;
    SettingsStore &settings = *SettingsStore::instance();
    settings.setValue(QStringLiteral("ping/on"), true);
    settings.setValue(QStringLiteral("ping/url"), m_pingAddress);
}

void Supervisor::setPingTimeout(int ms)
{
    // Limited before comparing, so a value outside the range that ends at the current limit counts
    // as no change.
    const int value = qBound(PingTimeoutMin, ms, PingTimeoutMax);
    if (value == m_pingTimeout)
        return;
    m_pingTimeout = value;
    SettingsStore::instance()->setValue(QStringLiteral("ping/timeout"), value);
    emit pingTimeoutChanged();
}

void Supervisor::setPingRequire(const QString &require)
{
    // Anything other than "all" becomes "any", so an unknown word never reaches the check.
    const QString value = require == QLatin1String("all") ? require : QStringLiteral("any");
    if (value == m_pingRequire)
        return;
    m_pingRequire = value;
    SettingsStore::instance()->setValue(QStringLiteral("ping/require"), value);
    emit pingRequireChanged();
}

void Supervisor::setProcessCheck(bool on)
{
    if (on == m_processCheck)
        return;
    m_processCheck = on;
    SettingsStore::instance()->setValue(QStringLiteral("monitoron"), on);
    emit processCheckChanged();
}

void Supervisor::setProcessName(const QString &name)
{
    if (name == m_processName)
        return;
    m_processName = name;
    SettingsStore::instance()->setValue(QStringLiteral("monitor"), name);
    emit processNameChanged();
}

void Supervisor::setProcessOwner(const QString &owner)
{
    const QString trimmed = owner.trimmed();
    if (trimmed == m_processOwner)
        return;
    m_processOwner = trimmed;
    SettingsStore::instance()->setValue(QStringLiteral("monitor/owner"), trimmed);
    emit processOwnerChanged();
}

bool Supervisor::processCheckWanted() const
{
    // A check switched on without a process name has nothing to look for and is treated as off
    // throughout the tick.
    return m_processCheck && !m_processName.isEmpty();
}

void Supervisor::log(const QString &line)
{
    if (m_journal)
        m_journal->log(line);
}

bool Supervisor::networkOk() const
{
    // The outcome as of the last judgement, so it does not change while a check is still running.
    return m_ping->judgedOk;
}

bool Supervisor::processOk() const
{
    return m_process->judgedOk;
}

void Supervisor::restoreMode()
{
    const SupervisorConfig::Mode mode = SupervisorConfig::readMode(true);
    // Set on the policy directly: these values come from the store and need not be written back.
    m_policy.setFailureWindow(mode.failureWindow);
    m_policy.setGraceSeconds(mode.graceSeconds);
    m_policy.setObserve(mode.observe);
    // The policy counts seconds, the timer milliseconds: a grace of 90 s starts it with 90000. The
    // timer is left alone when no grace period begins.
    if (m_policy.startGrace())
        m_graceTimer.start(m_policy.graceSeconds() * 1000);
    if (m_service) {
        m_service->setObserveOnly(m_policy.observe());
        m_service->setGraceActive(graceActive());
    }
    // A line of its own for each mode that is on.
    const QStringList modes = modeText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &mode : modes)
        log(mode);
    emit modeChanged();
}

// From the next judgement on, failing checks can withhold again, unless observe-only is on.
void Supervisor::endGrace()
{
    m_policy.endGrace();
    if (m_service)
        m_service->setGraceActive(false);
    log(trMain(QT_TRANSLATE_NOOP("main", "The grace period after start is over: the checks decide the keep-alive again")));
    emit modeChanged();
}

bool Supervisor::graceActive() const
{
    return m_policy.graceActive();
}

QString Supervisor::modeText() const
{
    return modeMessage().text();
}

Message Supervisor::modeMessage() const
{
    // At most two lines. The guard's text takes the place of the observe-only one, since a tripped
    // guard switches that mode on itself; the grace period may be added to either.
    QVector<Message> parts;
    if (m_guard.tripped())
        parts << m_guard.guardText();
    else if (m_policy.observe())
        parts << msgMain(QT_TRANSLATE_NOOP("main", "Observe-only: every check runs, but the keep-alive is never withheld"));
    if (graceActive())
        parts << msgMain(QT_TRANSLATE_NOOP("main", "Grace period after start until %1: the keep-alive is sent whatever the checks say"))
                     .arg(m_policy.graceUntil().toString(QStringLiteral("HH:mm:ss")));
    return Message::joined(parts, QStringLiteral("\n"));
}

void Supervisor::setFailureWindow(int ticks)
{
    if (!m_policy.setFailureWindow(ticks))
        return;
    // The value is read back from the policy, so that what is stored is what is in force.
    SettingsStore::instance()->setValue(QStringLiteral("checks/failures"), m_policy.failureWindow());
    emit modeChanged();
}

void Supervisor::setObserveOnly(bool on)
{
    if (!m_policy.setObserve(on))
        return;
    // Switching observe-only off is also how the user ends a tripped guard. The notice is renewed
    // because it can contain the guard's text.
    if (!on && m_guard.release()) {
        if (m_service)
            m_service->setGuardTripped(false);
        updateNotice();
    }
    SettingsStore::instance()->setValue(QStringLiteral("checks/observe"), on);
    if (m_service)
        m_service->setObserveOnly(on);
    // Only the first line of the mode text is logged; a second one would be about the grace
    // period, which did not change.
    log(on ? modeText().section(QLatin1Char('\n'), 0, 0)
           : trMain(QT_TRANSLATE_NOOP("main", "Observe-only is off: failing checks withhold the keep-alive again")));
    emit modeChanged();
}

void Supervisor::setGraceSeconds(int seconds)
{
    if (!m_policy.setGraceSeconds(seconds))
        return;
    SettingsStore::instance()->setValue(QStringLiteral("checks/grace"), m_policy.graceSeconds());
    emit modeChanged();
}

// One check's outcome: kept first when it withholds (the reset may come
// before the rest), then the service report; the journal when it changed and
// the user asked for such lines, and when it would have withheld the
// keep-alive (once per run of failures).
bool Supervisor::judge(HealthCheck &check, const char *okText, const char *failText)
{
    // The return value steers the tick: true means that the caller must stop there without a
    // keep-alive. Failures that are only observed, or not yet numerous enough for the policy,
    // return false.
    const bool ok = check.ok();
    const Verdict verdict = m_policy.judge(check.failures, ok);
    const bool withholds = verdict == Verdict::Withhold;
    const Message reason = check.detail();
    if (withholds)
        setWithholding(check.check(), reason);
    if (m_service) {
        const QVector<QPair<QString, bool>> series = check.series();
        // Of a check with several targets, only those that failed are marked as withholding.
        for (const auto &s : series)
            m_service->checkSeries(s.first, s.second, withholds && !s.second);
        m_service->checkResult(check.kind(), check.target(), ok, withholds, verdict == Verdict::Would);
    }
    // Must run before judgedOk is updated, as the old value is what shows a change. Commands pass
    // null texts and so get no such line.
    if (okText && ok != check.judgedOk && SupervisorConfig::logging(check.kind()))
        log(trMain(ok ? okText : failText).arg(check.target()));
    if (m_policy.firstWould(verdict, check.failures))
        log(trMain(QT_TRANSLATE_NOOP("main", "The keep-alive would be withheld: %1")).arg(reason.text()));
    check.judged = true;
    if (ok != check.judgedOk) {
        check.judgedOk = ok;
        // The signal depends on which object was judged; whatever is neither ping nor process is a
        // command.
        if (&check == m_ping)
            emit networkOkChanged();
        else if (&check == m_process)
            emit processOkChanged();
        else
            emit commandsStateChanged();
    }
    return withholds;
}

void Supervisor::tick()
{
    // The checks of the last tick are still under way (a slow ping and ps):
    // they end with its keep-alive, and this tick is not started over them.
    // A check that never answered must not end the feeding for good.
    if (m_tickBusy && ++m_ticksWaited < 3) {
        qDebug() << "The checks of the last tick are still running; this tick waits for them";
        return;
    }
    if (m_tickBusy)
        qWarning() << "The checks of the last ticks did not end; they are started again";
    m_tickBusy = true;
    m_ticksWaited = 0;
    // Drops the claim on a process answer from an abandoned tick, so that processChecked() ignores
    // it until this tick asks.
    m_awaitingProcess = false;
    if (m_service)
        m_service->tick(m_networkCheck, processCheckWanted());
    emit ticked();
    // A check that is off keeps no failures, so switching it on again starts the failure window
    // from the beginning.
    if (!m_networkCheck)
        m_ping->failures = 0;
    if (!processCheckWanted()) {
        m_process->failures = 0;
        m_process->announced = false;
    }
    // Commands run beside the tick; it judges each by its latest finished run.
    for (CommandCheck *c : m_commands)
        c->start();
    // Checks run in a fixed order; the first one that withholds ends the tick.
    if (m_networkCheck) {
        // Settings are handed over at each start, so a change takes effect at the next tick, not
        // in the middle of a running check.
        m_ping->configure(m_pingAddress, m_pingTimeout, m_pingRequire);
        m_ping->start(); // continues in pingFinished()
    } else {
        afterNetworkCheck();
    }
}

void Supervisor::pingFinished()
{
    // Once the ping withholds, process and commands are not judged in this tick, and their failure
    // counts stay as they are.
    if (judge(*m_ping, QT_TRANSLATE_NOOP("main", "Network access to %1 restored"),
              QT_TRANSLATE_NOOP("main", "Network address %1 is unreachable"))) {
        m_tickBusy = false;
        return;
    }
    afterNetworkCheck();
}

void Supervisor::afterNetworkCheck()
{
    if (processCheckWanted()) {
        // Set before start(), so that an answer arriving at once is not thrown away.
        m_awaitingProcess = true;
        m_process->configure(m_processName, m_processOwner);
        m_process->start(); // continues in processChecked()
        return;
    }
    judgeCommands();
}

void Supervisor::processChecked()
{
    // Only the answer a tick waits for counts.
    if (!m_awaitingProcess)
        return;
    m_awaitingProcess = false;
    // The check was switched off while it ran. Its answer no longer counts, but the tick must
    // still go on to the commands, or there would be no keep-alive.
    if (!processCheckWanted()) {
        m_tickBusy = false;
        judgeCommands();
        return;
    }
    const bool withholds = judge(*m_process, QT_TRANSLATE_NOOP("main", "Process %1 is running normally"),
                                 QT_TRANSLATE_NOOP("main", "Process %1 died or is hanging"));
    // Whose process keeps the watchdog fed, whatever the logging switch says:
    // with any user's process counting, a namesake may be the one that passes.
    if (m_process->ok() && !m_process->announced)
        log(trMain(QT_TRANSLATE_NOOP("main", "Process %1 runs (pid %2, user %3)"))
                .arg(m_process->target(), QString::number(m_process->pid()), m_process->user()));
    // A failure clears this, so the process is named again in the journal once it recovers.
    m_process->announced = m_process->ok();
    // The status names the process that passed: views learn of another one.
    if (m_process->passerChanged())
        emit processOkChanged();
    if (withholds) {
        m_tickBusy = false;
        return;
    }
    judgeCommands();
}

// Last stage of the tick, reached only when neither network nor process withheld. Nothing is
// waited for here: the commands run on their own and may take longer than a tick.
void Supervisor::judgeCommands()
{
    for (CommandCheck *c : m_commands) {
        if (!c->hasResult())
            continue; // not finished once yet: nothing to judge by
        if (judge(*c, nullptr, nullptr)) {
            m_tickBusy = false;
            return;
        }
    }
    m_tickBusy = false;
    // The keep-alive first: clearing the record of a withholding touches the disk.
    m_device->keepAlive();
    // An empty check name stands for "not withheld". In ordinary ticks it equals the state already
    // held, and the call returns at once.
    setWithholding(QString(), Message());
}

// Called with each outcome, but acts only on a change. From nothing to a check is a start, from a
// check to nothing a resumption. A move from one failing check to another only updates the reason
// and signals it; the record on disk, the notice and the hook keep to the first cause.
void Supervisor::setWithholding(const QString &check, const Message &reason)
{
    if (check == m_withheldCheck && reason == m_withheldReason)
        return;
    // Both are worked out from the old value, so they must precede the assignment below.
    const bool started = m_withheldCheck.isEmpty() && !check.isEmpty();
    const bool resumed = !m_withheldCheck.isEmpty() && check.isEmpty();
    m_withheldCheck = check;
    m_withheldReason = reason;
    if (started) {
        // First the record that survives the reset, then everything else.
        ResetRecord::Withholding w;
        w.check = check;
        w.detail = reason.text();
        w.since = QDateTime::currentDateTime();
        w.t1Seconds = t1Seconds();
        // The next start compares this id with its own to tell a reset from a mere restart of the
        // program.
        w.bootId = ResetRecord::currentBootId();
        QString error;
        // A failed write is logged and nothing more: the withholding goes on, only its explanation
        // after a reset is lost.
        if (!m_guard.recordWithheld(w, &error))
            log(trMain(QT_TRANSLATE_NOOP("main", "Why the keep-alive is withheld could not be kept for after a reset: %1"))
                    .arg(error));
        // Whatever the per-check switches say: this is what the journal is read for.
        log(trMain(QT_TRANSLATE_NOOP("main", "Keep-alive withheld: %1")).arg(reason.text()));
        // Taken from the record so that both name the same time. 300 seconds read "about 5 min"; 0
        // means unknown and selects the text without a number.
        const int t1 = w.t1Seconds;
        announce(msgMain(QT_TRANSLATE_NOOP("main", "Keep-alive withheld")),
                 t1 > 0 ? msgMain(QT_TRANSLATE_NOOP("main", "%1. The watchdog will reset the machine in about %2 min."))
                              .arg(reason).arg(t1 / 60)
                        : msgMain(QT_TRANSLATE_NOOP("main", "%1. The watchdog will reset the machine when its time T1 runs out."))
                              .arg(reason));
        // The subject is set before the run, so that the hook is told of this cause and not an
        // earlier one.
        m_hook->setSubject(check, w.detail);
        m_hook->run(QStringLiteral("withheld"));
    } else if (resumed) {
        log(trMain(QT_TRANSLATE_NOOP("main", "Keep-alive resumed")));
        QString error;
        // The device has already been fed by the time this touches the disk, as judgeCommands()
        // sends the keep-alive first.
        if (!m_guard.clearWithheld(&error))
            qWarning().noquote() << "The record of the withheld keep-alive could not be cleared:" << error;
        m_hook->run(QStringLiteral("resumed"));
    }
    emit withholdingChanged();
}

// T1 of the device as far as it is known: its record, else what compatibility
// mode writes; 0 when unknown.
int Supervisor::t1Seconds() const
{
    // The first index counts minutes: 5 gives 300 seconds. An empty list or a negative index means
    // that the device has not told, and the next source is tried.
    const QVariantList indexes = m_device->record().value(QStringLiteral("indexes")).toList();
    if (!indexes.isEmpty() && indexes.first().toInt() >= 0)
        return indexes.first().toInt() * 60;
    // The index is capped at 9, so this branch yields 540 seconds at most.
    if (SupervisorConfig::storedTrue(QStringLiteral("legacy")))
        return qMin(Protocol::t1Index(stored(QStringLiteral("t1"), QStringLiteral("5"))), 9) * 60;
    return 0;
}

void Supervisor::restoreResetRecord()
{
    // 0 stands for "guard off", which therefore holds unless the settings supply other limits.
    int limit = 0;
    int window = 0;
    SupervisorConfig::guardLimits(&limit, &window);
    const ResetGuard::Start found = m_guard.open(limit, window);
    // A refused record is reported but does not stop the start. The other findings, no pending
    // reason or one from this same boot, need no message here.
    if (found.finding == ResetRecord::Finding::Refused) {
        qWarning().noquote() << found.problem;
        log(trMain(QT_TRANSLATE_NOOP("main", "The record of a withheld keep-alive is refused: %1")).arg(found.problem));
    } else if (found.finding == ResetRecord::Finding::Reset) {
        log(m_guard.notice().text());
        emit resetNoticeChanged();
        // Asked only when this start follows a reset, so old resets alone do not switch
        // observe-only on again after the user has ended it.
        if (found.tripped)
            tripGuard(found.resets, found.hours);
    }
    if (m_service)
        m_service->setResets(m_guard.resetsTotal(), m_guard.lastReset());
    // Comes after the guard may have tripped, so that the service text covers both the restart and
    // the guard.
    updateNotice();
}

// Too many restarts after withheld keep-alives: a check that never passes
// would reset the machine for ever. Observe-only until the user says otherwise.
void Supervisor::tripGuard(int resets, int hours)
{
    // First of all, because the guard's text is used by the lines below and by modeText().
    m_guard.trip(resets, hours);
    m_policy.setObserve(true);
    // Stored as well, so that observe-only outlasts the next restart; otherwise the loop could go
    // on from there.
    SettingsStore::instance()->setValue(QStringLiteral("checks/observe"), true);
    if (m_service) {
        m_service->setObserveOnly(true);
        m_service->setGuardTripped(true);
    }
    qWarning().noquote() << m_guard.guardText().text();
    log(m_guard.guardText().text());
    announce(msgMain(QT_TRANSLATE_NOOP("main", "Reset-loop guard")), m_guard.guardText());
    emit modeChanged();
}

void Supervisor::updateNotice()
{
    if (m_service)
        m_service->setNotice(m_guard.serviceNotice());
}

void Supervisor::restoreCommands()
{
    // The old checks are deleted with their results and failure counts. The list is emptied right
    // after, so that no deleted pointer stays in it.
    qDeleteAll(m_commands);
    m_commands.clear();
    QStringList refused;
    const QVector<SupervisorConfig::Command> commands = SupervisorConfig::readCommands(&refused);
    // A refused entry is only left out and named in the journal; the remaining commands are still
    // set up.
    for (const QString &name : qAsConst(refused))
        log(trMain(QT_TRANSLATE_NOOP("main", "Check command %1 is refused: %2"))
                .arg(name, trMain(QT_TRANSLATE_NOOP("main", "The command is empty"))));
    for (const SupervisorConfig::Command &c : commands) {
        auto *check = new CommandCheck(c.name, c.command, c.timeout, this);
        connect(check, &HealthCheck::said, this, &Supervisor::log);
        m_commands.push_back(check);
    }
    emit commandsChanged();
    emit commandsStateChanged();
}

QVariantList Supervisor::commands() const
{
    // As stored, so that the dialog shows refused entries too.
    return SupervisorConfig::storedCommands();
}

QString Supervisor::setCommands(const QVariantList &commands)
{
    return storeCommands(commands).text();
}

Message Supervisor::storeCommands(const QVariantList &commands)
{
    // All entries are tested before anything is stored, so one empty command rejects the list and
    // leaves both the settings and the running checks as they were.
    for (int i = 0; i < commands.size(); ++i) {
        const QVariantMap entry = commands.at(i).toMap();
        if (entry.value(QStringLiteral("command")).toString().trimmed().isEmpty()) {
            const QString name = entry.value(QStringLiteral("name")).toString().trimmed();
            // An entry without a name is identified by its place, counted from 1: the first one is
            // reported as "1".
            return msgMain(QT_TRANSLATE_NOOP("main", "Check command %1 is refused: %2"))
                .arg(name.isEmpty() ? QString::number(i + 1) : name)
                .arg(msgMain(QT_TRANSLATE_NOOP("main", "The command is empty")));
        }
    }
    SupervisorConfig::writeCommands(commands);
    restoreCommands();
    // An empty message means success; setCommands() passes it on as an empty text.
    return Message();
}

QList<QPair<QString, bool>> Supervisor::commandStates() const
{
    QList<QPair<QString, bool>> states;
    // A command that was not judged yet counts as fine, so a new one does not show as failing
    // before its first result. commandsOk() and commandsMessage() follow the same rule.
    for (const CommandCheck *c : m_commands)
        states.append({c->name(), !c->judged || c->judgedOk});
    return states;
}

bool Supervisor::commandsOk() const
{
    for (const CommandCheck *c : m_commands) {
        if (c->judged && !c->judgedOk)
            return false;
    }
    return true;
}

QString Supervisor::commandsText() const
{
    return commandsMessage().text();
}

Message Supervisor::commandsMessage() const
{
    if (m_commands.empty())
        return Message();
    QStringList failing;
    for (const CommandCheck *c : m_commands) {
        if (c->judged && !c->judgedOk)
            failing << c->name();
    }
    if (failing.isEmpty())
        return msgMain(QT_TRANSLATE_NOOP("main", "Check commands: %1, none failing")).arg(qint64(m_commands.size()));
    return msgMain(QT_TRANSLATE_NOOP("main", "Check commands: %1, failing: %2"))
        .arg(qint64(m_commands.size()))
        .arg(failing.join(QStringLiteral(", ")));
}

void Supervisor::testCommand(const QString &command, int timeoutSeconds)
{
    // One test at a time: a request made during a test is dropped without a signal.
    if (m_tester->isRunning())
        return;
    m_tester->setCommand(command);
    m_tester->setTimeoutSeconds(timeoutSeconds);
    // A refused start is answered here at once through the same two signals. Otherwise the handler
    // connected in the constructor sends the result when the command ends.
    if (!m_tester->start()) {
        emit commandTested(false, m_tester->refusalText(), QString());
        emit commandTestedMessage(false, m_tester->refusalMessage(), QString());
        return;
    }
    emit testRunningChanged();
}

bool Supervisor::testRunning() const
{
    return m_tester->isRunning();
}

void Supervisor::announce(const Message &title, const Message &text)
{
    // The same event in two forms, for receivers that want plain text and for those that take
    // messages.
    emit notice(title.text(), text.text());
    emit announced(title, text);
}

void Supervisor::dismissResetNotice()
{
    // Without a notice there is nothing to renew or signal, so a repeated dismissal has no effect.
    if (!m_guard.dismissNotice())
        return;
    updateNotice();
    emit resetNoticeChanged();
}
