#include "servicereport.h"
#include "sdnotify.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

#include <cstring>

namespace {

// Label values as the exposition format wants them.
QByteArray escapeLabel(const QString &value)
{
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

QString modelOf(const QString &type)
{
    if (type == QLatin1String("U"))
        return QStringLiteral("Tarn2");
    if (type == QLatin1String("L"))
        return QStringLiteral("Fell2");
    return QString();
}

// One status line: the service manager's protocol separates assignments by
// line feeds, so a name carrying one must not end the line early.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

void family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

} // namespace

ServiceReport::ServiceReport(QObject *parent)
    : QObject(parent)
    , m_notifyEnabled(!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
{
    m_metricsFile = QSettings().value(QStringLiteral("metrics/file")).toString();
    // The service manager learns of the stop before the window and the
    // device link are torn down.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ServiceReport::stopping);
}

ServiceReport::~ServiceReport()
{
    stopping();
}

void ServiceReport::setMetricsFile(const QString &path)
{
    if (path == m_metricsFile)
        return;
    m_metricsFile = path;
    m_metricsError.clear();
    emit metricsFileChanged();
}

void ServiceReport::componentComplete()
{
    // Queued, so that it goes out once the whole window document, not just
    // this object, has been built.
    QTimer::singleShot(0, this, &ServiceReport::ready);
}

void ServiceReport::ready()
{
    if (m_ready || m_stopping)
        return;
    m_ready = true;
    notify("READY=1");
}

void ServiceReport::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    notify("STOPPING=1");
}

void ServiceReport::notify(const QByteArray &message)
{
    if (!m_notifyEnabled)
        return;
    const int rc = notifyServiceManager(message);
    if (rc < 0) {
        if (!m_notifyFailed)
            qWarning().noquote() << "Cannot notify the service manager:" << QString::fromLocal8Bit(std::strerror(-rc));
        m_notifyFailed = true;
    } else if (rc > 0) {
        m_notifyFailed = false;
    }
}

void ServiceReport::handedOver()
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    // Before any translator is installed, so in English.
    const QString status = QStringLiteral("Another copy of the program already runs; handed over to it");
    const QByteArray message = "READY=1\nSTATUS=" + oneLine(status).toUtf8();
    const int rc = notifyServiceManager(message);
    if (rc < 0)
        qWarning().noquote() << "Cannot notify the service manager:" << QString::fromLocal8Bit(std::strerror(-rc));
}

void ServiceReport::setStatus(const QString &status)
{
    const QString line = oneLine(status);
    if (line == m_status)
        return;
    m_status = line;
    notify("STATUS=" + line.toUtf8());
    emit statusChanged();
}

void ServiceReport::tick(bool networkOn, bool processOn)
{
    if (!networkOn)
        m_network.known = false;
    if (!processOn)
        m_process.known = false;
    notify("WATCHDOG=1");
    writeMetrics();
}

void ServiceReport::checkResult(const QString &check, const QString &target, bool ok)
{
    Check *c = nullptr;
    QString why;
    if (check == QLatin1String("network")) {
        c = &m_network;
        why = tr("Keep-alive withheld: %1 does not answer ping").arg(target);
    } else if (check == QLatin1String("process")) {
        c = &m_process;
        why = tr("Keep-alive withheld: process %1 is not running normally").arg(target);
    } else {
        qWarning().noquote() << "Unknown check" << check;
        return;
    }
    c->known = true;
    c->ok = ok;
    if (!ok) {
        ++c->withheld;
        setStatus(why);
    }
}

void ServiceReport::keepAliveSent(const QString &port, const QString &type, const QString &version)
{
    ++m_sent;
    m_connected = true;
    m_port = port;
    // The version is only the device's once a type letter came with it.
    const bool identified = type.size() == 1 && version.size() == 3;
    m_model = identified ? modelOf(type) : QString();
    m_firmware = identified ? version + type : QString();
    if (!m_model.isEmpty())
        setStatus(tr("Feeding %1 (firmware %2) on %3").arg(m_model, m_firmware, port));
    else
        setStatus(tr("Feeding the watchdog on %1").arg(port));
}

void ServiceReport::acknowledged()
{
    ++m_acknowledged;
    m_lastAcknowledgedMs = QDateTime::currentMSecsSinceEpoch();
}

void ServiceReport::deviceNotFound(const QString &port)
{
    m_connected = false;
    m_port = port;
    m_model.clear();
    m_firmware.clear();
    if (port.isEmpty())
        setStatus(tr("No watchdog found"));
    else
        setStatus(tr("No watchdog found at %1").arg(port));
}

QByteArray ServiceReport::metricsText() const
{
    QByteArray out;
    family(out, "varnac3_info", "gauge", "The running varnac3 version.");
    out += "varnac3_info{version=\"" + escapeLabel(QCoreApplication::applicationVersion()) + "\"} 1\n";

    family(out, "varnac3_device_connected", "gauge",
           "1 while the watchdog's port opens for the keep-alive, 0 when no device is found.");
    out += "varnac3_device_connected{port=\"" + escapeLabel(m_port) + "\",model=\"" + escapeLabel(m_model)
           + "\",firmware=\"" + escapeLabel(m_firmware) + "\"} " + (m_connected ? "1" : "0") + '\n';

    family(out, "varnac3_keepalive_sent_total", "counter", "Keep-alives written to the watchdog since start.");
    out += "varnac3_keepalive_sent_total " + QByteArray::number(m_sent) + '\n';

    family(out, "varnac3_keepalive_acknowledged_total", "counter",
           "Keep-alive acknowledgements received from the watchdog since start.");
    out += "varnac3_keepalive_acknowledged_total " + QByteArray::number(m_acknowledged) + '\n';

    family(out, "varnac3_keepalive_last_acknowledged_timestamp_seconds", "gauge",
           "Unix time of the last acknowledgement, 0 before the first.");
    out += "varnac3_keepalive_last_acknowledged_timestamp_seconds "
           + QByteArray::number(m_lastAcknowledgedMs / 1000.0, 'f', 3) + '\n';

    family(out, "varnac3_check_ok", "gauge", "1 while the health check passes, 0 while it fails; absent while it is off.");
    if (m_network.known)
        out += QByteArray("varnac3_check_ok{check=\"network\"} ") + (m_network.ok ? "1" : "0") + '\n';
    if (m_process.known)
        out += QByteArray("varnac3_check_ok{check=\"process\"} ") + (m_process.ok ? "1" : "0") + '\n';

    family(out, "varnac3_keepalive_withheld_total", "counter",
           "Supervision ticks on which the health check withheld the keep-alive.");
    out += "varnac3_keepalive_withheld_total{check=\"network\"} " + QByteArray::number(m_network.withheld) + '\n';
    out += "varnac3_keepalive_withheld_total{check=\"process\"} " + QByteArray::number(m_process.withheld) + '\n';
    return out;
}

void ServiceReport::writeMetrics()
{
    if (m_metricsFile.isEmpty())
        return;
    // Written beside the target and renamed over it, so that a collector
    // never reads half a file.
    QSaveFile file(m_metricsFile);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else {
        const QByteArray text = metricsText();
        if (file.write(text) != text.size() || !file.commit())
            error = file.errorString();
    }
    if (error == m_metricsError)
        return;
    if (!error.isEmpty())
        qWarning().noquote() << "Cannot write the metrics file" << m_metricsFile + ':' << error;
    else
        qInfo().noquote() << "Metrics file" << m_metricsFile << "written again";
    m_metricsError = error;
}
