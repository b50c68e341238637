#include "supervisor.h"

#include "multiping.h"
#include "processwatcher.h"
#include "protocol.h"
#include "qjournal.h"
#include "servicereport.h"
#include "watchdogdevice.h"

#include <QCoreApplication>
#include <QDebug>
#include "settingsstore.h"

namespace {

QString trMain(const char *text)
{
    return QCoreApplication::translate("main", text);
}

QString trPage1(const char *text)
{
    return QCoreApplication::translate("Page1", text);
}

QString stored(const QString &key, const QString &fallback = QString())
{
    const SettingsStore &settings = *SettingsStore::instance();
    return settings.contains(key) ? Protocol::settingText(settings.value(key)) : fallback;
}

} // namespace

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
    connect(m_device, &WatchdogDevice::periodRestartWanted, this, [this] { m_timer.start(); });
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, &Supervisor::endGrace);
    m_pingAddress = trPage1(QT_TRANSLATE_NOOP("Page1", "disabled"));
}

Supervisor::~Supervisor() = default;

void Supervisor::start()
{
    // What is stored now, whoever wrote it; from here on only the store writes.
    SettingsStore::instance()->reload();
    migrateSettings();
    restoreChecks();
    restoreMode();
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

void Supervisor::stop()
{
    m_timer.stop();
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
        m_pingAddress = trPage1(QT_TRANSLATE_NOOP("Page1", "disabled"));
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
                      : trPage1(QT_TRANSLATE_NOOP("Page1", "disabled")));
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
    QStringList parts;
    if (m_observe)
        parts << trMain(QT_TRANSLATE_NOOP("main", "Observe-only: every check runs, but the keep-alive is never withheld"));
    if (graceActive())
        parts << trMain(QT_TRANSLATE_NOOP("main", "Grace period after start until %1: the keep-alive is sent whatever the checks say"))
                     .arg(m_graceUntil.toString(QStringLiteral("HH:mm:ss")));
    return parts.join(QLatin1Char('\n'));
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
                        Verdict verdict, const char *okText, const char *failText, const QString &reason)
{
    if (m_service)
        m_service->checkResult(check, target, ok, verdict == Verdict::Withhold, verdict == Verdict::Would);
    if (ok != wasOk && stored(QStringLiteral("logging/") + check, QStringLiteral("false")) == QLatin1String("true"))
        log(trMain(ok ? okText : failText).arg(target));
    if (verdict == Verdict::Would && failures == m_failureWindow)
        log(trMain(QT_TRANSLATE_NOOP("main", "The keep-alive would be withheld: %1")).arg(reason));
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
    if (m_service)
        m_service->tick(m_networkCheck, processCheckWanted());
    emit ticked();
    if (!m_networkCheck)
        m_networkFailures = 0;
    if (!processCheckWanted())
        m_processFailures = 0;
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
    const QString reason = trMain(QT_TRANSLATE_NOOP("main", "%1 does not answer ping")).arg(target);
    if (report(QStringLiteral("network"), target, ok, m_networkOk, m_networkFailures, verdict,
               QT_TRANSLATE_NOOP("main", "Network access to %1 restored"),
               QT_TRANSLATE_NOOP("main", "Network address %1 is unreachable"), reason)) {
        setWithholding(QStringLiteral("network"), reason);
        return;
    }
    afterNetworkCheck();
}

void Supervisor::afterNetworkCheck()
{
    if (processCheckWanted()) {
        const bool ok = m_watcher->check(m_processName, m_processOwner) == 0;
        const Verdict verdict = judge(m_processFailures, ok);
        if (m_service)
            m_service->checkSeries(QStringLiteral("process:") + m_processName, ok, verdict == Verdict::Withhold);
        const QString reason = trMain(QT_TRANSLATE_NOOP("main", "process %1 is not running normally")).arg(m_processName);
        if (report(QStringLiteral("process"), m_processName, ok, m_processOk, m_processFailures, verdict,
                   QT_TRANSLATE_NOOP("main", "Process %1 is running normally"),
                   QT_TRANSLATE_NOOP("main", "Process %1 died or is hanging"), reason)) {
            setWithholding(QStringLiteral("process"), reason);
            return;
        }
    } else if (!m_networkCheck) {
        qDebug() << "restart timer";
    }
    setWithholding(QString(), QString());
    m_device->keepAlive();
}

void Supervisor::setWithholding(const QString &check, const QString &reason)
{
    if (check == m_withheldCheck && reason == m_withheldReason)
        return;
    m_withheldCheck = check;
    m_withheldReason = reason;
    emit withholdingChanged();
}
