#include "supervisor.h"

#include "pingprocess.h"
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
    , m_ping(new PingProcess(this))
    , m_watcher(new ProcessWatcher(this))
{
    m_timer.setInterval(periodMs);
    // The device's clock sees every keep-alive; a coarse timer would let them drift.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Supervisor::tick);
    connect(m_ping, &PingProcess::finished, this, &Supervisor::pingFinished);
    connect(m_device, &WatchdogDevice::periodRestartWanted, this, [this] { m_timer.start(); });
    m_pingAddress = trPage1(QT_TRANSLATE_NOOP("Page1", "disabled"));
}

Supervisor::~Supervisor() = default;

void Supervisor::start()
{
    // What is stored now, whoever wrote it; from here on only the store writes.
    SettingsStore::instance()->reload();
    migrateSettings();
    restoreChecks();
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
    m_ping->setTimeout(value);
    if (value == m_pingTimeout)
        return;
    m_pingTimeout = value;
    SettingsStore::instance()->setValue(QStringLiteral("ping/timeout"), value);
    emit pingTimeoutChanged();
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

void Supervisor::tick()
{
    if (m_service)
        m_service->tick(m_networkCheck, processCheckWanted());
    emit ticked();
    // Checks run in a fixed order; the first one that fails ends the tick.
    if (m_networkCheck) {
        qInfo().noquote() << "Ping" << m_pingAddress;
        m_ping->start(m_pingAddress); // continues in pingFinished()
    } else if (processCheckWanted()) {
        if (runProcessCheck() == 0)
            m_device->keepAlive();
    } else {
        qDebug() << "restart timer";
        m_device->keepAlive();
    }
}

void Supervisor::pingFinished()
{
    const int code = m_ping->exitCode();
    networkResult(code);
    if (code != 0)
        return;
    if (processCheckWanted()) {
        if (runProcessCheck() == 0)
            m_device->keepAlive();
    } else {
        m_device->keepAlive();
    }
}

int Supervisor::runProcessCheck()
{
    const int code = m_watcher->check(m_processName, m_processOwner);
    processResult(code);
    return code;
}

// One check's outcome for the service report, and for the journal when it
// changed and the user asked for such lines. True when it changed.
bool Supervisor::noteCheck(const QString &check, const QString &target, bool ok, bool wasOk, const char *okText,
                           const char *failText)
{
    if (m_service)
        m_service->checkResult(check, target, ok);
    if (ok == wasOk)
        return false;
    if (m_journal && stored(QStringLiteral("logging/") + check, QStringLiteral("false")) == QLatin1String("true"))
        m_journal->log(trMain(ok ? okText : failText).arg(target));
    return true;
}

void Supervisor::networkResult(int code)
{
    const bool ok = code == 0;
    if (noteCheck(QStringLiteral("network"), m_pingAddress, ok, m_networkOk,
                  QT_TRANSLATE_NOOP("main", "Network access to %1 restored"),
                  QT_TRANSLATE_NOOP("main", "Network address %1 is unreachable"))) {
        m_networkOk = ok;
        emit networkOkChanged();
    }
}

void Supervisor::processResult(int code)
{
    const bool ok = code == 0;
    if (noteCheck(QStringLiteral("process"), m_processName, ok, m_processOk,
                  QT_TRANSLATE_NOOP("main", "Process %1 is running normally"),
                  QT_TRANSLATE_NOOP("main", "Process %1 died or is hanging"))) {
        m_processOk = ok;
        emit processOkChanged();
    }
}
