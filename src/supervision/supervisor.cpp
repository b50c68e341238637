#include "supervisor.h"

#include "multiping.h"
#include "processwatcher.h"
#include "protocol.h"
#include "qjournal.h"
#include "resetrecord.h"
#include "shellcommand.h"
#include "servicereport.h"
#include "watchdogdevice.h"

#include <QCoreApplication>
#include <QHash>
#include <QDebug>
#include "settingsstore.h"

namespace {

QString trMain(const char *text)
{
    return QCoreApplication::translate("main", text);
}

Message msgMain(const char *text)
{
    return Message("main", text);
}

QString stored(const QString &key, const QString &fallback = QString())
{
    const SettingsStore &settings = *SettingsStore::instance();
    if (!settings.contains(key))
        return fallback;
    // Addresses, old or new, are a list of their own kind.
    if (key == QLatin1String("ping/url") || key == QLatin1String("url"))
        return Protocol::addressesText(settings.value(key));
    return Protocol::settingText(settings.value(key));
}

// A command line as written in the settings file: an unquoted comma there
// splits the value into a list, which must not turn into a ';' for the shell.
QString commandText(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// The output of a failed command on one journal line.
QString outputLine(const QByteArray &tail)
{
    QStringList lines = QString::fromUtf8(tail).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    lines.removeAll(QString());
    return lines.join(QStringLiteral(" | "));
}

} // namespace

struct Supervisor::CommandCheck
{
    QString name;
    ShellCommand runner;
    int failures = 0;
    bool ok = true;       // as last judged on a tick
    bool runOk = true;    // as its last run ended, for the journal
    bool judged = false;  // a result was there to judge
};

Supervisor::Supervisor(QJournal *journal, ServiceReport *service, QObject *parent, int periodMs)
    : QObject(parent)
    , m_journal(journal)
    , m_service(service)
    , m_device(new WatchdogDevice(journal, service, this))
    , m_ping(new MultiPing(this))
    , m_watcher(new ProcessWatcher(this))
{
    m_timer.setInterval(periodMs);
    // The device's clock sees every keep-alive; a coarse timer would let them drift.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Supervisor::tick);
    connect(m_ping, &MultiPing::finished, this, &Supervisor::pingFinished);
    connect(m_watcher, &ProcessWatcher::checked, this, &Supervisor::processChecked);
    connect(m_device, &WatchdogDevice::periodRestartWanted, this, [this] { m_timer.start(); });
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, &Supervisor::endGrace);
    m_pingAddress = trMain(QT_TRANSLATE_NOOP("main", "disabled"));
    m_tester = new ShellCommand(this);
    connect(m_tester, &ShellCommand::finished, this, [this] {
        const ShellCommand::Result r = m_tester->lastResult();
        emit testRunningChanged();
        emit commandTested(r.ok, r.describe(), QString::fromUtf8(r.outputTail));
        emit commandTestedMessage(r.ok, r.describeMessage(), QString::fromUtf8(r.outputTail));
    });
}

Supervisor::~Supervisor()
{
    // A normal end: whatever was withheld, no reset is to be explained by it.
    if (m_record && !m_withheldCheck.isEmpty()) {
        QString error;
        if (!m_record->clearWithheld(&error))
            qWarning().noquote() << "The record of the withheld keep-alive could not be cleared:" << error;
    }
}

void Supervisor::start()
{
    // What is stored now, whoever wrote it; from here on only the store writes.
    SettingsStore::instance()->reload();
    migrateSettings();
    restoreChecks();
    restoreCommands();
    restoreMode();
    restoreResetRecord();
    m_device->restorePort();
    m_timer.start();
    // Older devices forget T1; give it to them again, after the answer to the
    // port change's own write.
    if (stored(QStringLiteral("legacy"), QStringLiteral("false")) == QLatin1String("true")) {
        QTimer::singleShot(0, this, [this] {
            m_device->serialCommandWhenIdle(
                Protocol::legacyCommand(stored(QStringLiteral("t1"), QStringLiteral("5")), false));
        });
    }
}

void Supervisor::applySettings()
{
    migrateSettings();
    restoreChecks();
    restoreCommands();
    bool ok = false;
    const int window = stored(QStringLiteral("checks/failures"), QStringLiteral("1")).trimmed().toInt(&ok);
    setFailureWindow(ok ? window : 1);
    const int grace = stored(QStringLiteral("checks/grace"), QStringLiteral("0")).trimmed().toInt(&ok);
    setGraceSeconds(ok ? grace : 0);
    setObserveOnly(stored(QStringLiteral("checks/observe"), QStringLiteral("false")) == QLatin1String("true"));
    const QString port = stored(QStringLiteral("port"));
    if (!port.isEmpty() && port != m_device->port() && m_device->ports().contains(port))
        m_device->setPort(port);
}

void Supervisor::stop()
{
    m_timer.stop();
    m_tickBusy = false;
}

// Earlier versions kept a bare "url" and pinged whenever it was not the default.
void Supervisor::migrateSettings()
{
    const QString marker = QStringLiteral("_default_compability_value_");
    if (stored(QStringLiteral("ping/url"), marker) != marker)
        return;
    qInfo() << "Converting old URL setting to ping/url";
    SettingsStore &settings = *SettingsStore::instance();
    const QString oldUrl = stored(QStringLiteral("url"), QStringLiteral("localhost"));
    if (oldUrl == QLatin1String("localhost") || oldUrl.isEmpty()) {
        settings.setValue(QStringLiteral("ping/on"), false);
        settings.setValue(QStringLiteral("ping/url"), QStringLiteral("127.0.0.1"));
    } else {
        settings.setValue(QStringLiteral("ping/on"), true);
        settings.setValue(QStringLiteral("ping/url"), stored(QStringLiteral("url"), QStringLiteral("127.0.0.1")));
    }
    settings.remove(QStringLiteral("url"));
    settings.sync();
}

void Supervisor::restoreChecks()
{
    // Read as the slider always read it ("1500ms" is 1500), held to the
    // slider's range: what it shows is what is used, and kept.
    bool ok = false;
    const double timeout = Protocol::leadingNumber(stored(QStringLiteral("ping/timeout"), QStringLiteral("1000")), &ok);
    if (!ok)
        qWarning() << "Stored ping/timeout is not a whole number, using 1000";
    setPingTimeout(ok ? int(qBound<double>(PingTimeoutMin, timeout, PingTimeoutMax)) : 1000);

    const QString pingUrl = stored(QStringLiteral("ping/url"));
    if (stored(QStringLiteral("ping/on"), QStringLiteral("false")) == QLatin1String("true") && !pingUrl.isEmpty()) {
        m_networkCheck = true;
        m_pingAddress = pingUrl;
    } else {
        m_networkCheck = false;
        m_pingAddress = trMain(QT_TRANSLATE_NOOP("main", "disabled"));
    }
    emit networkCheckChanged();
    emit pingAddressChanged();

    const QString require = stored(QStringLiteral("ping/require"), QStringLiteral("any"));
    if (require != QLatin1String("any") && require != QLatin1String("all"))
        qWarning().noquote() << "Stored ping/require" << require << "is neither any nor all, using any";
    m_pingRequire = require == QLatin1String("all") ? require : QStringLiteral("any");
    emit pingRequireChanged();

    m_processName = stored(QStringLiteral("monitor"));
    m_processCheck = stored(QStringLiteral("monitoron"), QStringLiteral("false")) == QLatin1String("true")
        && !m_processName.isEmpty();
    m_processOwner = stored(QStringLiteral("monitor/owner"));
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
    if (!m_networkCheck || m_pingAddress.isEmpty())
        return;
    SettingsStore &settings = *SettingsStore::instance();
    settings.setValue(QStringLiteral("ping/on"), true);
    settings.setValue(QStringLiteral("ping/url"), m_pingAddress);
}

void Supervisor::setPingTimeout(int ms)
{
    const int value = qBound(PingTimeoutMin, ms, PingTimeoutMax);
    if (value == m_pingTimeout)
        return;
    m_pingTimeout = value;
    SettingsStore::instance()->setValue(QStringLiteral("ping/timeout"), value);
    emit pingTimeoutChanged();
}

void Supervisor::setPingRequire(const QString &require)
{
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
    return m_processCheck && !m_processName.isEmpty();
}

void Supervisor::log(const QString &line)
{
    if (m_journal)
        m_journal->log(line);
}

void Supervisor::restoreMode()
{
    bool ok = false;
    const int window = stored(QStringLiteral("checks/failures"), QStringLiteral("1")).trimmed().toInt(&ok);
    if (!ok || window < 1)
        qWarning() << "Stored checks/failures is not a whole number from 1, using 1";
    m_failureWindow = ok ? qBound(1, window, FailureWindowMax) : 1;
    const int grace = stored(QStringLiteral("checks/grace"), QStringLiteral("0")).trimmed().toInt(&ok);
    if (!ok || grace < 0)
        qWarning() << "Stored checks/grace is not a whole number of seconds, using 0";
    m_graceSeconds = ok ? qBound(0, grace, GraceSecondsMax) : 0;
    m_observe = stored(QStringLiteral("checks/observe"), QStringLiteral("false")) == QLatin1String("true");
    if (m_graceSeconds > 0) {
        m_graceUntil = QDateTime::currentDateTime().addSecs(m_graceSeconds);
        m_graceTimer.start(m_graceSeconds * 1000);
    }
    if (m_service) {
        m_service->setObserveOnly(m_observe);
        m_service->setGraceActive(graceActive());
    }
    // A line of its own for each mode that is on.
    const QStringList modes = modeText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &mode : modes)
        log(mode);
    emit modeChanged();
}

void Supervisor::endGrace()
{
    m_graceUntil = QDateTime();
    if (m_service)
        m_service->setGraceActive(false);
    log(trMain(QT_TRANSLATE_NOOP("main", "The grace period after start is over: the checks decide the keep-alive again")));
    emit modeChanged();
}

bool Supervisor::graceActive() const
{
    return m_graceUntil.isValid() && QDateTime::currentDateTime() < m_graceUntil;
}

QString Supervisor::modeText() const
{
    return modeMessage().text();
}

Message Supervisor::modeMessage() const
{
    QVector<Message> parts;
    if (m_guardTripped)
        parts << m_guardText;
    else if (m_observe)
        parts << msgMain(QT_TRANSLATE_NOOP("main", "Observe-only: every check runs, but the keep-alive is never withheld"));
    if (graceActive())
        parts << msgMain(QT_TRANSLATE_NOOP("main", "Grace period after start until %1: the keep-alive is sent whatever the checks say"))
                     .arg(m_graceUntil.toString(QStringLiteral("HH:mm:ss")));
    return Message::joined(parts, QStringLiteral("\n"));
}

void Supervisor::setFailureWindow(int ticks)
{
    const int bounded = qBound(1, ticks, FailureWindowMax);
    if (bounded == m_failureWindow)
        return;
    m_failureWindow = bounded;
    SettingsStore::instance()->setValue(QStringLiteral("checks/failures"), bounded);
    emit modeChanged();
}

void Supervisor::setObserveOnly(bool on)
{
    if (on == m_observe)
        return;
    m_observe = on;
    if (!on && m_guardTripped) {
        m_guardTripped = false;
        if (m_service)
            m_service->setGuardTripped(false);
        updateNotice();
    }
    SettingsStore::instance()->setValue(QStringLiteral("checks/observe"), on);
    if (m_service)
        m_service->setObserveOnly(on);
    log(on ? modeText().section(QLatin1Char('\n'), 0, 0)
           : trMain(QT_TRANSLATE_NOOP("main", "Observe-only is off: failing checks withhold the keep-alive again")));
    emit modeChanged();
}

void Supervisor::setGraceSeconds(int seconds)
{
    const int bounded = qBound(0, seconds, GraceSecondsMax);
    if (bounded == m_graceSeconds)
        return;
    m_graceSeconds = bounded;
    SettingsStore::instance()->setValue(QStringLiteral("checks/grace"), bounded);
    emit modeChanged();
}

// A failing check withholds the keep-alive once it has failed on as many
// ticks in a row as the failure window asks; one success starts the count
// again. In observe-only mode and the grace period after start it only says
// that it would have.
Supervisor::Verdict Supervisor::judge(int &failures, bool ok) const
{
    failures = ok ? 0 : qMin(failures + 1, FailureWindowMax + 1);
    if (ok)
        return Verdict::Pass;
    if (failures < m_failureWindow)
        return Verdict::Feed;
    return m_observe || graceActive() ? Verdict::Would : Verdict::Withhold;
}

// One check's outcome: the service report; the journal when it changed and
// the user asked for such lines, and when it would have withheld the
// keep-alive (once per run of failures). True when it withholds.
bool Supervisor::report(const QString &check, const QString &target, bool ok, bool &wasOk, int failures,
                        Verdict verdict, const char *okText, const char *failText, const Message &reason)
{
    if (m_service)
        m_service->checkResult(check, target, ok, verdict == Verdict::Withhold, verdict == Verdict::Would);
    if (ok != wasOk && stored(QStringLiteral("logging/") + check, QStringLiteral("false")) == QLatin1String("true"))
        log(trMain(ok ? okText : failText).arg(target));
    if (verdict == Verdict::Would && failures == m_failureWindow)
        log(trMain(QT_TRANSLATE_NOOP("main", "The keep-alive would be withheld: %1")).arg(reason.text()));
    if (ok != wasOk) {
        wasOk = ok;
        check == QLatin1String("network") ? emit networkOkChanged() : emit processOkChanged();
    }
    return verdict == Verdict::Withhold;
}

QStringList Supervisor::pingTargets()
{
    QStringList refused;
    QStringList addresses = MultiPing::parseAddresses(m_pingAddress, &refused);
    const QString refusal = refused.join(QStringLiteral(", "));
    if (refusal != m_refusedAddresses && !refusal.isEmpty())
        log(trMain(QT_TRANSLATE_NOOP("main", "Not an address to ping, left out: %1")).arg(refusal));
    m_refusedAddresses = refusal;
    // An emptied field has always meant this machine.
    if (addresses.isEmpty() && refused.isEmpty())
        addresses << QStringLiteral("127.0.0.1");
    return addresses;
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
    m_awaitingProcess = false;
    if (m_service)
        m_service->tick(m_networkCheck, processCheckWanted());
    emit ticked();
    if (!m_networkCheck)
        m_networkFailures = 0;
    if (!processCheckWanted())
        m_processFailures = 0;
    // Commands run beside the tick; it judges each by its latest finished run.
    startCommands();
    // Checks run in a fixed order; the first one that withholds ends the tick.
    if (m_networkCheck) {
        qInfo().noquote() << "Ping" << m_pingAddress;
        m_ping->start(pingTargets(), m_pingTimeout); // continues in pingFinished()
    } else {
        afterNetworkCheck();
    }
}

void Supervisor::pingFinished()
{
    const QStringList addresses = m_ping->addresses();
    const QHash<QString, bool> results = m_ping->results();
    QStringList failing;
    for (const QString &a : addresses) {
        if (!results.value(a))
            failing << a;
    }
    const bool ok = m_ping->passed(m_pingRequire);
    // One address: its name, as always; several: the ones that failed.
    const QString target = ok || addresses.size() <= 1 ? m_pingAddress : failing.join(QStringLiteral(", "));
    const Verdict verdict = judge(m_networkFailures, ok);
    for (const QString &a : addresses) {
        if (m_service)
            m_service->checkSeries(QStringLiteral("ping:") + a, results.value(a),
                                   verdict == Verdict::Withhold && !results.value(a));
    }
    const Message reason = msgMain(QT_TRANSLATE_NOOP("main", "%1 does not answer ping")).arg(target);
    // Kept before anything else is said: the reset may come before the rest.
    if (verdict == Verdict::Withhold)
        setWithholding(QStringLiteral("network"), reason);
    if (report(QStringLiteral("network"), target, ok, m_networkOk, m_networkFailures, verdict,
               QT_TRANSLATE_NOOP("main", "Network access to %1 restored"),
               QT_TRANSLATE_NOOP("main", "Network address %1 is unreachable"), reason)) {
        m_tickBusy = false;
        return;
    }
    afterNetworkCheck();
}

void Supervisor::afterNetworkCheck()
{
    if (processCheckWanted()) {
        // Asked of ps without waiting for it: a slow process table must hold
        // neither the window, the status answer nor the device's replies.
        m_awaitingProcess = true;
        m_watcher->startCheck(m_processName, m_processOwner); // continues in processChecked()
        return;
    }
    judgeCommands();
}

void Supervisor::processChecked(int result)
{
    // Only the answer a tick waits for counts.
    if (!m_awaitingProcess)
        return;
    m_awaitingProcess = false;
    if (!processCheckWanted()) {
        m_tickBusy = false;
        judgeCommands();
        return;
    }
    {
        const bool ok = result == 0;
        const Verdict verdict = judge(m_processFailures, ok);
        if (m_service)
            m_service->checkSeries(QStringLiteral("process:") + m_processName, ok, verdict == Verdict::Withhold);
        const Message reason = msgMain(QT_TRANSLATE_NOOP("main", "process %1 is not running normally")).arg(m_processName);
        if (verdict == Verdict::Withhold)
            setWithholding(QStringLiteral("process"), reason);
        if (report(QStringLiteral("process"), m_processName, ok, m_processOk, m_processFailures, verdict,
                   QT_TRANSLATE_NOOP("main", "Process %1 is running normally"),
                   QT_TRANSLATE_NOOP("main", "Process %1 died or is hanging"), reason)) {
            m_tickBusy = false;
            return;
        }
    }
    judgeCommands();
}

void Supervisor::judgeCommands()
{
    for (auto &c : m_commands) {
        bool ok = true;
        Message detail;
        const ShellCommand::Result r = c->runner.lastResult();
        if (c->runner.overdue()) {
            ok = false;
            detail = msgMain(QT_TRANSLATE_NOOP("main", "still running after %1 s")).arg(c->runner.timeoutSeconds());
        } else if (r.valid) {
            ok = r.ok;
            detail = r.describeMessage();
        } else {
            continue; // not finished once yet: nothing to judge by
        }
        c->judged = true;
        const Verdict verdict = judge(c->failures, ok);
        const QString series = QStringLiteral("command:") + c->name;
        const Message reason = msgMain(QT_TRANSLATE_NOOP("main", "check command %1 failed (%2)")).arg(c->name).arg(detail);
        if (verdict == Verdict::Withhold)
            setWithholding(series, reason);
        if (m_service) {
            m_service->checkSeries(series, ok, verdict == Verdict::Withhold);
            m_service->checkResult(QStringLiteral("command"), c->name, ok, verdict == Verdict::Withhold,
                                   verdict == Verdict::Would);
        }
        if (verdict == Verdict::Would && c->failures == m_failureWindow)
            log(trMain(QT_TRANSLATE_NOOP("main", "The keep-alive would be withheld: %1")).arg(reason.text()));
        if (ok != c->ok) {
            c->ok = ok;
            emit commandsStateChanged();
        }
        if (verdict == Verdict::Withhold) {
            m_tickBusy = false;
            return;
        }
    }
    m_tickBusy = false;
    // The keep-alive first: clearing the record of a withholding touches the disk.
    m_device->keepAlive();
    setWithholding(QString(), Message());
}

void Supervisor::setWithholding(const QString &check, const Message &reason)
{
    if (check == m_withheldCheck && reason == m_withheldReason)
        return;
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
        w.bootId = ResetRecord::currentBootId();
        QString error;
        if (m_record && !m_record->recordWithheld(w, &error))
            log(trMain(QT_TRANSLATE_NOOP("main", "Why the keep-alive is withheld could not be kept for after a reset: %1"))
                    .arg(error));
        const int t1 = w.t1Seconds;
        announce(msgMain(QT_TRANSLATE_NOOP("main", "Keep-alive withheld")),
                 t1 > 0 ? msgMain(QT_TRANSLATE_NOOP("main", "%1. The watchdog will reset the machine in about %2 min."))
                              .arg(reason).arg(t1 / 60)
                        : msgMain(QT_TRANSLATE_NOOP("main", "%1. The watchdog will reset the machine when its time T1 runs out."))
                              .arg(reason));
        m_hookCheck = check;
        m_hookDetail = w.detail;
        runHook(QStringLiteral("withheld"));
    } else if (resumed) {
        QString error;
        if (m_record && !m_record->clearWithheld(&error))
            qWarning().noquote() << "The record of the withheld keep-alive could not be cleared:" << error;
        runHook(QStringLiteral("resumed"));
    }
    emit withholdingChanged();
}

// T1 of the device as far as it is known: its record, else what compatibility
// mode writes; 0 when unknown.
int Supervisor::t1Seconds() const
{
    const QVariantList indexes = m_device->record().value(QStringLiteral("indexes")).toList();
    if (!indexes.isEmpty() && indexes.first().toInt() >= 0)
        return indexes.first().toInt() * 60;
    if (stored(QStringLiteral("legacy"), QStringLiteral("false")) == QLatin1String("true"))
        return qMin(Protocol::t1Index(stored(QStringLiteral("t1"), QStringLiteral("5"))), 9) * 60;
    return 0;
}

// The user's hook hears when withholding starts and ends; it never holds the
// tick, and a second event waits for the first run to end.
void Supervisor::runHook(const QString &event)
{
    const QString command = commandText(SettingsStore::instance()->value(QStringLiteral("hooks/command"))).trimmed();
    if (command.isEmpty())
        return;
    if (!m_hook) {
        m_hook = new ShellCommand(this);
        connect(m_hook, &ShellCommand::finished, this, [this] {
            const ShellCommand::Result r = m_hook->lastResult();
            if (!r.ok) {
                const QString output = outputLine(r.outputTail);
                log(output.isEmpty()
                        ? trMain(QT_TRANSLATE_NOOP("main", "The hook command failed (%1)")).arg(r.describe())
                        : trMain(QT_TRANSLATE_NOOP("main", "The hook command failed (%1): %2")).arg(r.describe(), output));
            }
            if (!m_pendingHookEvent.isEmpty()) {
                const QString next = m_pendingHookEvent;
                m_pendingHookEvent.clear();
                runHook(next);
            }
        });
    }
    if (m_hook->isRunning()) {
        m_pendingHookEvent = event;
        return;
    }
    bool ok = false;
    const int timeout = stored(QStringLiteral("hooks/timeout"), QStringLiteral("10")).trimmed().toInt(&ok);
    m_hook->setCommand(command);
    m_hook->setTimeoutSeconds(ok ? timeout : int(ShellCommand::DefaultTimeout));
    const int t1 = t1Seconds();
    m_hook->setExtraEnvironment({{QStringLiteral("VARNAC3_EVENT"), event},
                                 {QStringLiteral("VARNAC3_CHECK"), m_hookCheck},
                                 {QStringLiteral("VARNAC3_DETAIL"), m_hookDetail},
                                 {QStringLiteral("VARNAC3_T1_SECONDS"), t1 > 0 ? QString::number(t1) : QString()}});
    if (!m_hook->start())
        log(trMain(QT_TRANSLATE_NOOP("main", "The hook command failed (%1)")).arg(m_hook->refusalText()));
}

void Supervisor::restoreResetRecord()
{
    m_record = std::make_unique<ResetRecord>();
    const ResetRecord::StartResult found = m_record->atStart();
    if (found.finding == ResetRecord::Finding::Refused) {
        qWarning().noquote() << found.problem;
        log(trMain(QT_TRANSLATE_NOOP("main", "The record of a withheld keep-alive is refused: %1")).arg(found.problem));
    } else if (found.finding == ResetRecord::Finding::Reset) {
        m_resetNotice = ResetRecord::resetMessage(found.withholding);
        log(m_resetNotice.text());
        emit resetNoticeChanged();
        bool ok = false;
        const int resets = stored(QStringLiteral("guard/resets"), QStringLiteral("3")).trimmed().toInt(&ok);
        const int limit = ok && resets >= 0 ? resets : 3;
        const int hours = stored(QStringLiteral("guard/hours"), QStringLiteral("1")).trimmed().toInt(&ok);
        const int window = ok && hours >= 0 ? hours : 1;
        if (m_record->guardTripped(limit, window))
            tripGuard(limit, window);
    }
    if (m_service)
        m_service->setResets(quint64(m_record->resetsTotal()), m_record->lastReset());
    updateNotice();
}

// Too many restarts after withheld keep-alives: a check that never passes
// would reset the machine for ever. Observe-only until the user says otherwise.
void Supervisor::tripGuard(int resets, int hours)
{
    m_guardTripped = true;
    m_guardText = msgMain(QT_TRANSLATE_NOOP("main", "Reset-loop guard: %1 restarts after a withheld keep-alive within %2 h. "
                                                    "Observe-only until you return to normal"))
                      .arg(resets).arg(hours);
    m_observe = true;
    SettingsStore::instance()->setValue(QStringLiteral("checks/observe"), true);
    if (m_service) {
        m_service->setObserveOnly(true);
        m_service->setGuardTripped(true);
    }
    qWarning().noquote() << m_guardText.text();
    log(m_guardText.text());
    announce(msgMain(QT_TRANSLATE_NOOP("main", "Reset-loop guard")), m_guardText);
    emit modeChanged();
}

void Supervisor::updateNotice()
{
    if (!m_service)
        return;
    QStringList parts;
    if (!m_resetNotice.isEmpty())
        parts << m_resetNotice.text();
    if (m_guardTripped)
        parts << m_guardText.text();
    m_service->setNotice(parts.join(QStringLiteral("; ")));
}

namespace {

int boundedTimeout(const QVariant &value, const QString &name)
{
    bool ok = false;
    const int seconds = value.isValid() ? Protocol::settingText(value).trimmed().toInt(&ok)
                                        : ShellCommand::DefaultTimeout;
    if (value.isValid() && (!ok || seconds < ShellCommand::MinTimeout || seconds > ShellCommand::MaxTimeout)) {
        qWarning().noquote() << "The time-out of check command" << name << "is not a whole number from"
                             << ShellCommand::MinTimeout << "to" << ShellCommand::MaxTimeout << "seconds";
        return ok ? qBound(ShellCommand::MinTimeout, seconds, ShellCommand::MaxTimeout) : ShellCommand::DefaultTimeout;
    }
    return value.isValid() ? seconds : ShellCommand::DefaultTimeout;
}

} // namespace

void Supervisor::restoreCommands()
{
    m_commands.clear();
    const SettingsStore &settings = *SettingsStore::instance();
    bool ok = false;
    const int size = stored(QStringLiteral("commands/size"), QStringLiteral("0")).trimmed().toInt(&ok);
    if (!ok || size < 0)
        qWarning() << "Stored commands/size is not a whole number, no check commands";
    QStringList names;
    for (int i = 1; ok && i <= qMin(size, 100); ++i) {
        const QString key = QStringLiteral("commands/%1/").arg(i);
        QString name = stored(key + QStringLiteral("name")).trimmed();
        if (name.isEmpty())
            name = QString::number(i);
        // Series and journal lines are told apart by the name.
        while (names.contains(name))
            name += QLatin1Char('_');
        names << name;
        auto check = std::make_unique<CommandCheck>();
        check->name = name;
        check->runner.setCommand(commandText(settings.value(key + QStringLiteral("command"))));
        check->runner.setTimeoutSeconds(boundedTimeout(settings.value(key + QStringLiteral("timeout")), name));
        if (check->runner.command().trimmed().isEmpty()) {
            log(trMain(QT_TRANSLATE_NOOP("main", "Check command %1 is refused: %2"))
                    .arg(name, trMain(QT_TRANSLATE_NOOP("main", "The command is empty"))));
            continue;
        }
        const int index = int(m_commands.size());
        connect(&check->runner, &ShellCommand::finished, this, [this, index] { commandFinished(index); });
        m_commands.push_back(std::move(check));
    }
    emit commandsChanged();
    emit commandsStateChanged();
}

void Supervisor::startCommands()
{
    for (auto &c : m_commands) {
        // Never twice at once: a run still going is judged when it ends.
        if (!c->runner.isRunning() && !c->runner.start())
            qWarning().noquote() << "Check command" << c->name << "did not start:" << c->runner.refusalText();
    }
}

// Its failure, with the last lines it wrote, and its return go in the journal.
void Supervisor::commandFinished(int index)
{
    CommandCheck &c = *m_commands.at(size_t(index));
    const ShellCommand::Result r = c.runner.lastResult();
    if (r.ok == c.runOk)
        return;
    c.runOk = r.ok;
    if (r.ok) {
        log(trMain(QT_TRANSLATE_NOOP("main", "Check command %1 passes again")).arg(c.name));
        return;
    }
    const QString output = outputLine(r.outputTail);
    log(output.isEmpty()
            ? trMain(QT_TRANSLATE_NOOP("main", "Check command %1 failed (%2)")).arg(c.name, r.describe())
            : trMain(QT_TRANSLATE_NOOP("main", "Check command %1 failed (%2): %3")).arg(c.name, r.describe(), output));
}

QVariantList Supervisor::commands() const
{
    // As stored, so that the dialog shows refused entries too.
    QVariantList list;
    bool ok = false;
    const int size = stored(QStringLiteral("commands/size"), QStringLiteral("0")).trimmed().toInt(&ok);
    for (int i = 1; ok && i <= qMin(size, 100); ++i) {
        const QString key = QStringLiteral("commands/%1/").arg(i);
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), stored(key + QStringLiteral("name")));
        entry.insert(QStringLiteral("command"), commandText(SettingsStore::instance()->value(key + QStringLiteral("command"))));
        entry.insert(QStringLiteral("timeout"),
                     boundedTimeout(SettingsStore::instance()->value(key + QStringLiteral("timeout")), QString::number(i)));
        list << entry;
    }
    return list;
}

QString Supervisor::setCommands(const QVariantList &commands)
{
    return storeCommands(commands).text();
}

Message Supervisor::storeCommands(const QVariantList &commands)
{
    for (int i = 0; i < commands.size(); ++i) {
        const QVariantMap entry = commands.at(i).toMap();
        if (entry.value(QStringLiteral("command")).toString().trimmed().isEmpty()) {
            const QString name = entry.value(QStringLiteral("name")).toString().trimmed();
            return msgMain(QT_TRANSLATE_NOOP("main", "Check command %1 is refused: %2"))
                .arg(name.isEmpty() ? QString::number(i + 1) : name)
                .arg(msgMain(QT_TRANSLATE_NOOP("main", "The command is empty")));
        }
    }
    SettingsStore &settings = *SettingsStore::instance();
    settings.remove(QStringLiteral("commands"));
    settings.setValue(QStringLiteral("commands/size"), commands.size());
    for (int i = 0; i < commands.size(); ++i) {
        const QVariantMap entry = commands.at(i).toMap();
        const QString key = QStringLiteral("commands/%1/").arg(i + 1);
        settings.setValue(key + QStringLiteral("name"), entry.value(QStringLiteral("name")).toString().trimmed());
        settings.setValue(key + QStringLiteral("command"), entry.value(QStringLiteral("command")).toString());
        settings.setValue(key + QStringLiteral("timeout"),
                          qBound(int(ShellCommand::MinTimeout),
                                 entry.value(QStringLiteral("timeout"), int(ShellCommand::DefaultTimeout)).toInt(),
                                 int(ShellCommand::MaxTimeout)));
    }
    restoreCommands();
    return Message();
}

QList<QPair<QString, bool>> Supervisor::commandStates() const
{
    QList<QPair<QString, bool>> states;
    for (const auto &c : m_commands)
        states.append({c->name, !c->judged || c->ok});
    return states;
}

bool Supervisor::commandsOk() const
{
    for (const auto &c : m_commands) {
        if (c->judged && !c->ok)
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
    for (const auto &c : m_commands) {
        if (c->judged && !c->ok)
            failing << c->name;
    }
    if (failing.isEmpty())
        return msgMain(QT_TRANSLATE_NOOP("main", "Check commands: %1, none failing")).arg(qint64(m_commands.size()));
    return msgMain(QT_TRANSLATE_NOOP("main", "Check commands: %1, failing: %2"))
        .arg(qint64(m_commands.size()))
        .arg(failing.join(QStringLiteral(", ")));
}

void Supervisor::testCommand(const QString &command, int timeoutSeconds)
{
    if (m_tester->isRunning())
        return;
    m_tester->setCommand(command);
    m_tester->setTimeoutSeconds(timeoutSeconds);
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
    emit notice(title.text(), text.text());
    emit announced(title, text);
}

void Supervisor::dismissResetNotice()
{
    if (m_resetNotice.isEmpty())
        return;
    m_resetNotice = Message();
    updateNotice();
    emit resetNoticeChanged();
}
