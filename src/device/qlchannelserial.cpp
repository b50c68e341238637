#include "qlchannelserial.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>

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
    // An empty name would make the port try the bare device folder.
    m_open = !name.isEmpty() && m_port->open(QIODevice::ReadWrite);
    m_name = m_open ? name : QString();
    return m_open;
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
        return QString::number(int(m_port->dataBits()));
    if (name == QLatin1String("parity")) {
        switch (m_port->parity()) {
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
    if (name == QLatin1String("rts"))
        return flag(m_port->isRequestToSend());
    if (name == QLatin1String("dtr"))
        return flag(m_port->isDataTerminalReady());

    const struct { const char *name; QSerialPort::PinoutSignal signal; } inputs[] = {
        {"cts", QSerialPort::ClearToSendSignal},
        {"dsr", QSerialPort::DataSetReadySignal},
        {"dcd", QSerialPort::DataCarrierDetectSignal},
        {"ri", QSerialPort::RingIndicatorSignal},
    };
    for (const auto &in : inputs) {
        if (name == QLatin1String(in.name))
            return flag(m_port->pinoutSignals() & in.signal);
    }
    return QString();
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
        return bits >= 5 && bits <= 8 && m_port->setDataBits(QSerialPort::DataBits(bits));
    }
    if (name == QLatin1String("parity")) {
        const QSerialPort::Parity parity = parityFromText(value);
        return parity != QSerialPort::UnknownParity && m_port->setParity(parity);
    }
    if (name == QLatin1String("stops")) {
        const int stops = value.toInt();
        return stops >= 1 && stops <= 3 && m_port->setStopBits(QSerialPort::StopBits(stops));
    }
    if (name == QLatin1String("rts"))
        return m_port->setRequestToSend(value.toInt() != 0);
    if (name == QLatin1String("dtr"))
        return m_port->setDataTerminalReady(value.toInt() != 0);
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
