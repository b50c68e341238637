// The supervisor's status as one JSON object, for `varnac3 --status`: whether
// the keep-alive goes out, the device it goes to, each check and the mode.

#include "supervisor.h"

#include "healthcheck.h"
#include "devicemodel.h"
#include "multiping.h"
#include "servicereport.h"
#include "watchdogdevice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// ISO 8601 with the offset, so a reader elsewhere knows the moment.
QJsonValue isoTime(const QDateTime &t)
{
    if (!t.isValid())
        return QJsonValue::Null;
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject deviceStatus(const WatchdogDevice &device)
{
    const QString type = device.type();
    // Identified, or acknowledging while asked again who it is ("upd"): a
    // port that opens but never answered may hold anything.
    const bool found = !device.port().isEmpty() && !type.isEmpty();
    const bool identified = found && type != QLatin1String("upd");
    return QJsonObject{
        {QStringLiteral("found"), found},
        {QStringLiteral("port"), device.port()},
        {QStringLiteral("type"), identified ? type : QString()},
        {QStringLiteral("model"), identified ? deviceModel(type) : QString()},
        {QStringLiteral("firmware"), identified ? device.version() : QString()},
        {QStringLiteral("lastAcknowledged"), isoTime(device.lastAcknowledged())},
        {QStringLiteral("problem"), device.portProblem()},
    };
}

QJsonObject checkStatus(const QString &name, bool ok)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("ok"), ok}};
}

} // namespace

QJsonObject Supervisor::status() const
{
    QJsonArray checks;
    if (networkCheck()) {
        // One entry per address, as the last finished round found it; while
        // a round runs, or before the first, the check's own outcome stands.
        const QHash<QString, bool> last = m_ping->isRunning() ? QHash<QString, bool>() : m_ping->results();
        QStringList refused;
        QStringList addresses = MultiPing::parseAddresses(pingAddress(), &refused);
        // As the cycle pings them: an emptied field means this machine, and
        // a field of refused entries alone fails under its own text.
        if (addresses.isEmpty())
            addresses << (refused.isEmpty() ? QStringLiteral("127.0.0.1") : pingAddress());
        for (const QString &a : qAsConst(addresses))
            checks.append(checkStatus(QStringLiteral("ping:") + a, last.contains(a) ? last.value(a) : networkOk()));
    }
    if (processCheckWanted()) {
        // Whose process passed, by the last finished run; none while it fails.
        QJsonObject process = checkStatus(QStringLiteral("process:") + processName(), processOk());
        const bool named = processOk() && m_process->ok() && m_process->pid() > 0;
        process.insert(QStringLiteral("pid"), named ? QJsonValue(double(m_process->pid())) : QJsonValue());
        process.insert(QStringLiteral("owner"), named ? m_process->user() : QString());
        checks.append(process);
    }
    // A command not finished once yet counts as passing, as the cycle counts it.
    const QList<QPair<QString, bool>> commands = commandStates();
    for (const auto &c : commands)
        checks.append(checkStatus(QStringLiteral("command:") + c.first, c.second));

    QString mode = QStringLiteral("normal");
    if (guardTripped())
        mode = QStringLiteral("guard");
    else if (observeOnly())
        mode = QStringLiteral("observe-only");
    else if (graceActive())
        mode = QStringLiteral("grace");

    const QJsonObject device = deviceStatus(*this->device());
    const bool withheld = !withheldCheck().isEmpty();
    return QJsonObject{
        {QStringLiteral("fed"), !withheld && device.value(QStringLiteral("found")).toBool()},
        {QStringLiteral("withheld"), withheld},
        {QStringLiteral("reason"), withheldReason()},
        {QStringLiteral("check"), withheldCheck()},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("modeText"), modeText()},
        {QStringLiteral("device"), device},
        {QStringLiteral("checks"), checks},
        {QStringLiteral("resetNotice"), resetNotice()},
        {QStringLiteral("metricsProblem"), m_service ? m_service->metricsProblem() : QString()},
    };
}
