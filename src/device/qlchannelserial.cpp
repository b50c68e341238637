#include "qlchannelserial.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>
#include <QtDebug>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QlChannelSerial::QlChannelSerial(QObject *parent)
    : QlChannel(parent)
    , m_port(new QSerialPort(this))
    , m_open(false)
    , m_answer(new AnswerAssembler(AnswerQuietMs, AnswerLimitMs, this))
{
    connect(m_port, &QSerialPort::readyRead, this, &QlChannelSerial::portReadyRead);
    connect(m_answer, &AnswerAssembler::answerReady, this, &QlChannelSerial::answerReady);
    m_params = QStringList{
        QStringLiteral("baud"), QStringLiteral("bauds"), QStringLiteral("bits"),
        QStringLiteral("parity"), QStringLiteral("stops"), QStringLiteral("rts"),
        QStringLiteral("cts"), QStringLiteral("dtr"), QStringLiteral("dsr"),
        QStringLiteral("dcd"), QStringLiteral("ri")};
}

QlChannelSerial::~QlChannelSerial()
{
    if (m_port->isOpen())
        m_port->close();
}

QStringList QlChannelSerial::watchdogPorts(const QVector<PortDescription> &ports)
{
    QStringList kept;
    for (const PortDescription &p : ports) {
        if (p.hasVendorIdentifier && p.vendorIdentifier == WatchdogVendorId)
            kept.append(p.systemLocation);
    }
    return kept;
}

QStringList QlChannelSerial::extraPorts(const QStringList &known)
{
    const QString list = QString::fromLocal8Bit(qgetenv("VARNAC3_EXTRA_PORTS"));
    // Compare resolved paths so that a link to a port already listed does not
    // show the same device twice.
    QSet<QString> seen;
    for (const QString &k : known) {
        seen.insert(k);
        const QString canonical = QFileInfo(k).canonicalFilePath();
        if (!canonical.isEmpty())
            seen.insert(canonical);
    }
    QStringList extra;
    const QStringList entries = list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &path : entries) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QString canonical = info.canonicalFilePath();
        if (seen.contains(path) || seen.contains(canonical))
            continue;
        seen.insert(path);
        seen.insert(canonical);
        extra.append(path);
    }
    return extra;
}

QStringList QlChannelSerial::channels()
{
    QVector<PortDescription> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    ports.reserve(infos.size());
    for (const QSerialPortInfo &info : infos)
        ports.append({info.systemLocation(), info.hasVendorIdentifier(), info.vendorIdentifier()});
    QStringList result = watchdogPorts(ports);
    result += extraPorts(result);
    return result;
}

bool QlChannelSerial::open(const QString &name)
{
    close();
    m_port->setPortName(name);
    m_open = false;
    m_name.clear();
    // An empty name would make the port try the bare device folder.
    if (name.isEmpty()) {
        setFailure(NoFailure, QString());
        return false;
    }
    // Short names ("ttyACM0") live in /dev, as the serial library has them.
    const QString location = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    switch (m_lock.acquire(location)) {
    case DeviceLock::HeldElsewhere: {
        const QString text = m_lock.holderPid() > 0 && !m_lock.holderUser().isEmpty()
            ? tr("The watchdog port %1 is held by another copy of this program (user %2, pid %3); "
                 "this copy sends nothing to it.").arg(name, m_lock.holderUser()).arg(m_lock.holderPid())
            : tr("The watchdog port %1 is held by another copy of this program; this copy sends nothing to it.")
                  .arg(name);
        setFailure(HeldByOtherCopy, text);
        return false;
    }
    case DeviceLock::Ignored:
        if (m_lock.reason() != m_lockWarning)
            qWarning().noquote() << "Device lock ignored:" << m_lock.reason();
        m_lockWarning = m_lock.reason();
        break;
    case DeviceLock::Acquired:
    case DeviceLock::NotNeeded:
        m_lockWarning.clear();
        break;
    }
    m_open = m_port->open(QIODevice::ReadWrite);
    if (m_open) {
        m_name = name;
        setFailure(NoFailure, QString());
    } else {
        explainFailure(name, location);
    }
    return m_open;
}

void QlChannelSerial::setFailure(OpenFailure failure, const QString &text)
{
    if (failure == m_failure && text == m_failureText)
        return;
    m_failure = failure;
    m_failureText = text;
    emit openFailureChanged();
}

void QlChannelSerial::explainFailure(const QString &name, const QString &location)
{
    const QByteArray path = QFile::encodeName(location);
    struct stat st;
    const bool found = ::stat(path.constData(), &st) == 0;
    const int statError = errno;
    if ((!found && statError != EACCES) || m_port->error() == QSerialPort::DeviceNotFoundError) {
        setFailure(Vanished, tr("The watchdog port %1 has vanished.").arg(name));
        return;
    }
    // The serial library reports a refused and a busy device alike; the
    // kernel's own check on this process's ids tells them apart (a folder on
    // the way that may not be passed counts as a refusal too).
    if (!found || (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)) {
        const passwd *pw = ::getpwuid(::geteuid());
        const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
        setFailure(PermissionDenied,
                   tr("No permission to open the watchdog port %1. Install the udev rule 70-varnac3.rules, "
                      "or add the user %2 to the group dialout and log in again.").arg(name, user));
        return;
    }
    if (m_port->error() == QSerialPort::PermissionError) {
        const QStringList holders = holdersOf(location);
        setFailure(Busy, holders.isEmpty()
                             ? tr("The watchdog port %1 is busy or held by another program.").arg(name)
                             : tr("The watchdog port %1 is busy: %2 has it open.")
                                   .arg(name, holders.join(QStringLiteral(", "))));
        return;
    }
    setFailure(OtherFailure, tr("The watchdog port %1 cannot be opened: %2").arg(name, m_port->errorString()));
}

QStringList QlChannelSerial::holdersOf(const QString &path)
{
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const QByteArray wanted = QFile::encodeName(device);
    QList<qint64> pids;

    // Open files of every process this user may look into.
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *p = ::readdir(proc)) {
            bool isPid = false;
            const qint64 pid = QByteArray(p->d_name).toLongLong(&isPid);
            if (!isPid || pid == ::getpid())
                continue;
            const QByteArray fdPath = "/proc/" + QByteArray(p->d_name) + "/fd";
            DIR *fds = ::opendir(fdPath.constData());
            if (!fds)
                continue;
            while (const dirent *f = ::readdir(fds)) {
                char target[4096];
                const QByteArray link = fdPath + '/' + f->d_name;
                const ssize_t n = ::readlink(link.constData(), target, sizeof target);
                if (n > 0 && QByteArray(target, int(n)) == wanted) {
                    pids.append(pid);
                    break;
                }
            }
            ::closedir(fds);
        }
        ::closedir(proc);
    }

    // A program using the serial library marks the port in a lock file that
    // everyone may read, even when its process cannot be looked into.
    for (const QString &name : {path, device}) {
        QString port = name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name;
        port.replace(QLatin1Char('/'), QLatin1Char('_'));
        for (const char *folder : {"/var/lock", "/run/lock", "/tmp"}) {
            QFile lock(QString::fromLatin1(folder) + QStringLiteral("/LCK..") + port);
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            const qint64 pid = lock.readLine().trimmed().toLongLong();
            if (pid > 0 && pid != ::getpid() && !pids.contains(pid)
                && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
                pids.append(pid);
        }
    }

    QStringList holders;
    for (qint64 pid : pids) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString program = comm.open(QIODevice::ReadOnly)
            ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
        holders.append(program.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                                         : QStringLiteral("%1 (pid %2)").arg(program).arg(pid));
    }
    return holders;
}

void QlChannelSerial::close()
{
    // What was gathered of an answer belongs to the exchange that ends here.
    m_answer->reset();
    if (!isOpen())
        return;
    m_port->close();
    m_open = false;
}

bool QlChannelSerial::isOpen()
{
    return m_open;
}

QString QlChannelSerial::name()
{
    return m_name;
}

static QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString QlChannelSerial::param(const QString &name)
{
    if (!isOpen())
        return QString();

    if (name == QLatin1String("baud"))
        return QString::number(m_port->baudRate(QSerialPort::AllDirections));
    if (name == QLatin1String("bits"))
        return QString::number(int(lineDataBits()));
    if (name == QLatin1String("parity")) {
        switch (lineParity()) {
        case QSerialPort::NoParity: return QStringLiteral("n");
        case QSerialPort::EvenParity: return QStringLiteral("e");
        case QSerialPort::OddParity: return QStringLiteral("o");
        case QSerialPort::SpaceParity: return QStringLiteral("s");
        case QSerialPort::MarkParity: return QStringLiteral("m");
        default: return QStringLiteral("u");
        }
    }
    if (name == QLatin1String("stops"))
        return QString::number(int(m_port->stopBits()));
    const struct { const char *name; QSerialPort::PinoutSignal signal; } lines[] = {
        {"rts", QSerialPort::RequestToSendSignal},
        {"dtr", QSerialPort::DataTerminalReadySignal},
        {"cts", QSerialPort::ClearToSendSignal},
        {"dsr", QSerialPort::DataSetReadySignal},
        {"dcd", QSerialPort::DataCarrierDetectSignal},
        {"ri", QSerialPort::RingIndicatorSignal},
    };
    for (const auto &line : lines) {
        if (name == QLatin1String(line.name))
            return flag(lineSignals() & line.signal);
    }
    return QString();
}

QSerialPort::Parity QlChannelSerial::lineParity()
{
    return m_port->parity();
}

bool QlChannelSerial::setLineParity(QSerialPort::Parity parity)
{
    return m_port->setParity(parity);
}

QSerialPort::DataBits QlChannelSerial::lineDataBits()
{
    return m_port->dataBits();
}

bool QlChannelSerial::setLineDataBits(QSerialPort::DataBits bits)
{
    return m_port->setDataBits(bits);
}

QSerialPort::PinoutSignals QlChannelSerial::lineSignals()
{
    return m_port->pinoutSignals();
}

bool QlChannelSerial::setLine(QSerialPort::PinoutSignal line, bool on)
{
    if (line == QSerialPort::RequestToSendSignal)
        return m_port->setRequestToSend(on);
    if (line == QSerialPort::DataTerminalReadySignal)
        return m_port->setDataTerminalReady(on);
    return false;
}

QSerialPort::Parity QlChannelSerial::parityFromText(const QString &value)
{
    if (value.startsWith(QLatin1Char('n')))
        return QSerialPort::NoParity;
    if (value.startsWith(QLatin1Char('e')))
        return QSerialPort::EvenParity;
    if (value.startsWith(QLatin1Char('o')))
        return QSerialPort::OddParity;
    if (value.startsWith(QLatin1Char('s')))
        return QSerialPort::SpaceParity;
    if (value.startsWith(QLatin1Char('m')))
        return QSerialPort::MarkParity;
    return QSerialPort::UnknownParity;
}

bool QlChannelSerial::paramSet(const QString &name, const QString &value)
{
    if (!isOpen())
        return false;

    // Values the line cannot take are refused here: the serial library
    // accepts some of them (an unknown parity turns parity checking on, nine
    // data bits are reported back as set) and would leave the line in a state
    // that param() then misreports.
    if (name == QLatin1String("baud")) {
        const int baud = value.toInt();
        return baud > 0 && m_port->setBaudRate(baud, QSerialPort::AllDirections);
    }
    if (name == QLatin1String("bits")) {
        const int bits = value.toInt();
        return bits >= 5 && bits <= 8 && setLineDataBits(QSerialPort::DataBits(bits));
    }
    if (name == QLatin1String("parity")) {
        const QSerialPort::Parity parity = parityFromText(value);
        return parity != QSerialPort::UnknownParity && setLineParity(parity);
    }
    if (name == QLatin1String("stops")) {
        const int stops = value.toInt();
        return stops >= 1 && stops <= 3 && m_port->setStopBits(QSerialPort::StopBits(stops));
    }
    if (name == QLatin1String("rts"))
        return setLine(QSerialPort::RequestToSendSignal, value.toInt() != 0);
    if (name == QLatin1String("dtr"))
        return setLine(QSerialPort::DataTerminalReadySignal, value.toInt() != 0);
    return false;
}

QString QlChannelSerial::decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    const int zero = bytes.indexOf('\0');
    return QString::fromLatin1(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

QString QlChannelSerial::readString()
{
    if (!isOpen())
        return QString();
    return decode(m_port->readAll());
}

bool QlChannelSerial::writeString(const QString &s)
{
    if (!isOpen())
        return false;
    m_port->write(s.toLocal8Bit());
    m_answer->expect();
    return m_port->flush();
}

bool QlChannelSerial::answerPending() const
{
    return m_answer->isPending();
}

void QlChannelSerial::portReadyRead()
{
    if (!isOpen())
        return;
    const QString data = decode(m_port->readAll());
    emit dataReady(data);
    // A receiver of dataReady may have closed the port.
    if (isOpen())
        m_answer->feed(data);
}
