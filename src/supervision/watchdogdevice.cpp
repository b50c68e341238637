/*
 * Runs the dialogue with a serial watchdog: holds the port choice, sends keep-alives and commands,
 * and turns replies into properties with change signals. An exchange opens the port and writes;
 * the reply comes later through onAnswer(), which closes the port, splits the text into lines and
 * hands each to processReply(). The first acknowledgement after a port change sends a handshake,
 * and the identity it brings back can queue one read of the record. A command that must not cut
 * into an answer waits in the single slot m_deferred.
 */
#include "watchdogdevice.h"

#include "protocol.h"
#include "qjournal.h"
#include "qlchannelserial.h"
#include "servicereport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include "settingsstore.h"

namespace {

// Every byte to and from the watchdog, and finding it: behind --verbose.
Q_LOGGING_CATEGORY(lcWire, "varnac3.wire")
Q_LOGGING_CATEGORY(lcDevice, "varnac3.device")

Message notAvailable()
{
    return Message("main", QT_TRANSLATE_NOOP("main", "n/a"));
}



// The fallback serves only a key that is absent; a key stored with an empty value does not get it.
QString stored(const char *key, const QString &fallback = QString())
{
    const SettingsStore &settings = *SettingsStore::instance();
    const QString k = QLatin1String(key);
    return settings.contains(k) ? Protocol::settingText(settings.value(k)) : fallback;
}

bool storedTrue(const char *key)
{
    return stored(key, QStringLiteral("false")) == QLatin1String("true");
}

} // namespace

WatchdogDevice::WatchdogDevice(QJournal *journal, ServiceReport *service, QObject *parent)
    : QObject(parent)
    , m_journal(journal)
    , m_service(service)
    , m_serial(new QlChannelSerial(this))
    , m_version(notAvailable())
    , m_channels(notAvailable())
    , m_reading(notAvailable())
{
    // Only configured here: restorePort() starts it when no port is found, and scan() stops it at
    // the first list that is not empty.
    m_rescan.setInterval(RescanMs);
    connect(&m_rescan, &QTimer::timeout, this, [this] {
        qCDebug(lcDevice) << "Rescan triggered";
        scan();
    });
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(WriteConfirmMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] {
        if (m_writeState == QLatin1String("waiting"))
            setWriteState(QStringLiteral("failed"));
    });
    connect(m_serial, &QlChannelSerial::answerReady, this, &WatchdogDevice::onAnswer);
    // A claim on the device that cannot be trusted does not stop the feeding,
    // but the journal tells why it is not respected.
    connect(m_serial, &QlChannelSerial::claimIgnored, this, &WatchdogDevice::log);
    // What the switches show at start, until the device tells otherwise.
    // The LED is on only while "ledoff" reads "false" (or was never stored).
    m_led = stored("ledoff", QStringLiteral("false")) == QLatin1String("false");
    // The handshake in processReply() sends both values on, so the stored choices are applied to
    // the device and not merely shown.
    m_suspended = storedTrue("timerstop");
}

WatchdogDevice::~WatchdogDevice() = default;

void WatchdogDevice::log(const QString &line)
{
    if (m_journal)
        m_journal->log(line);
}

void WatchdogDevice::restorePort()
{
    const QStringList found = m_serial->channels();
    const QString storedPort = stored("port");
    qCDebug(lcDevice).noquote() << "Available ports:" << found.join(QLatin1Char(','));
    qCDebug(lcDevice).noquote() << "Restoring port:" << storedPort;
    // A stored port that is present becomes the only entry, so fillPorts() is bound to choose it;
    // other ports join the list at the next scan().
    if (!storedPort.isEmpty() && found.contains(storedPort)) {
        fillPorts({storedPort});
    } else {
        fillPorts(found);
        if (found.isEmpty()) {
            log(trMain(QT_TRANSLATE_NOOP("main", "No connected watchdogs detected")));
            m_rescan.start();
        }
    }
}

void WatchdogDevice::scan()
{
    const QStringList list = m_serial->channels();
    // This also chooses the first entry: with ports A and B listed and B in use, a scan moves to A
    // and identification starts over.
    fillPorts(list);
    if (!list.isEmpty())
        m_rescan.stop();
}

void WatchdogDevice::fillPorts(const QStringList &list)
{
    // The list is replaced before the port is chosen, so a listener to portChanged() already finds
    // the new entries. An empty list yields an empty port name below.
    if (list != m_ports) {
        m_ports = list;
        emit portsChanged();
    }
    // A fresh list chooses its first entry, as a chooser given a new list does.
    setPort(list.value(0));
}

void WatchdogDevice::setPort(const QString &port)
{
    // Choosing the current port again neither reopens it nor repeats the handshake.
    if (port == m_port)
        return;
    m_port = port;
    emit portChanged();
    changePort();
}

void WatchdogDevice::changePort()
{
    const bool opened = m_serial->open(m_port);
    // The three flags start identification afresh: the next acknowledgement sends the handshake,
    // the connection may be journaled again, and a record read still owed to the previous device
    // is dropped.
    m_firstAck = true;
    m_connectedLogged = false;
    m_askRecord = false;
    setType(QString());
    setState(QStringLiteral("none"));
    if (opened) {
        qCDebug(lcDevice).noquote() << "Opened port" << m_port;
        // Only a port that opened is remembered, so a failed choice does not displace the last one
        // that worked.
        SettingsStore::instance()->setValue(QStringLiteral("port"), m_port);
        // Compatibility mode sends T1 at once, without waiting for an acknowledgement; 5 stands in
        // when none was stored.
        if (storedTrue("legacy"))
            serialCommand(Protocol::legacyCommand(stored("t1", QStringLiteral("5")), true));
    } else {
        qCDebug(lcDevice).noquote() << "Cannot open port" << m_port;
    }
    emit periodRestartWanted();
}

void WatchdogDevice::serialCommand(const QString &cmd)
{
    // The command starts on a freshly opened port. A caller that must not break into an answer
    // under way uses serialCommandWhenIdle() instead.
    m_serial->close();
    m_serial->open(m_port);

    const QString line = Protocol::commandJournalText(cmd);
    if (!line.isEmpty())
        log(line);

    if (cmd.startsWith(QLatin1String("~W"))) {
        // The wait begins before the port is checked, so a write that could not go out also ends
        // as "failed" after WriteConfirmMs, unless a record arrives in time. A further write
        // restarts the timer.
        setWriteState(QStringLiteral("waiting"));
        m_writeTimer.start();
    }

    if (m_serial->isOpen()) {
        m_serial->writeString(cmd);
        qCDebug(lcWire).noquote() << ">>" << cmd;
        // The device power-cycles the host; no answer is awaited.
        if (cmd == QLatin1String("~T2"))
            m_serial->close();
    } else {
        qCWarning(lcWire).noquote() << "!!Cannot write to" << m_serial->name();
    }
    emit commandSent(cmd);
    // A command postpones the next keep-alive by a full period.
    emit periodRestartWanted();
}

void WatchdogDevice::serialCommandWhenIdle(const QString &cmd)
{
    if (m_serial->answerPending())
        m_deferred = cmd;
    else
        serialCommand(cmd);
}

void WatchdogDevice::sendDeferredCommand()
{
    // While an answer is still awaited the command keeps its place, and the next onAnswer() tries
    // again.
    if (m_deferred.isEmpty() || m_serial->answerPending())
        return;
    const QString cmd = m_deferred;
    // Emptied before sending, so that a command queued by a listener during serialCommand() is not
    // wiped out afterwards.
    m_deferred.clear();
    serialCommand(cmd);
}

void WatchdogDevice::keepAlive()
{
    // Set before the port is tried; if it does not open, forgetIdentity() takes the state back to
    // "none".
    setState(QStringLiteral("sent"));
    emit keepAliveStarting();

    m_serial->open(m_port);
    if (m_serial->isOpen()) {
        reportPortProblem();
        // A "U" device is also asked for ~G, whose reply becomes the reading. Until the type is
        // known, plain ~U goes out.
        m_serial->writeString(m_type == QLatin1String("U") ? QStringLiteral("~U~G") : QStringLiteral("~U"));
        if (m_service)
            m_service->keepAliveSent(m_port, m_type, m_version.text());
    } else {
        // The device is gone: forget who it was, the next answer identifies it again.
        if (m_service)
            m_service->deviceNotFound(m_port);
        forgetIdentity();
        reportPortProblem();
    }
}

// Leaves m_firstAck and m_connectedLogged alone. Once a first acknowledgement has been seen, the
// empty type makes the next one set "upd" and repeat the handshake, and processIdentity()
// announces nothing in "upd": a device plugged back in is identified again without a second
// connection line.
void WatchdogDevice::forgetIdentity()
{
    m_askRecord = false;
    setType(QString());
    setState(QStringLiteral("none"));
    setVersion(notAvailable());
    setChannels(notAvailable());
    setReading(notAvailable());
}

// Shows why the port cannot be used, and journals it once per cause, not on
// every tick; a port that opens again says so once.
void WatchdogDevice::reportPortProblem()
{
    const Message problem = m_serial->isOpen() ? Message() : m_serial->openFailureMessage();
    const QString text = problem.text();
    // The display follows the message itself, while the journal below follows the cause and port,
    // so a reworded message for the same cause updates the property without a new line.
    if (problem != m_portProblem) {
        m_portProblem = problem;
        emit portProblemChanged();
    }
    // The key joins failure code and port, as in "2|ttyUSB0", so the same failure on another port
    // is journaled anew.
    const QString key = text.isEmpty() ? QString() : QString::number(int(m_serial->openFailure())) + QLatin1Char('|') + m_port;
    if (key == m_portProblemKey)
        return;
    // Equal keys have returned already, so an empty key here ends an earlier problem. The isOpen()
    // test keeps a closed port that merely has no message from being journaled as usable again.
    if (!key.isEmpty())
        log(text);
    else if (m_serial->isOpen())
        log(trMain(QT_TRANSLATE_NOOP("main", "Watchdog port %1 can be used again")).arg(m_port));
    m_portProblemKey = key;
}

void WatchdogDevice::onAnswer(const QString &answer)
{
    // An empty answer skips the parsing but still releases a deferred command.
    if (!answer.isEmpty()) {
        qCDebug(lcWire).noquote() << "<<" << answer;
        if (!answer.endsWith(QLatin1Char('\n')))
            qCWarning(lcWire).noquote() << "Answer" << answer << "did not end with a line feed; taken as it stands";
        // Closed before the replies are processed, because a reply may call serialCommand(), which
        // opens the port again; closing afterwards would cut off that new exchange.
        m_serial->close();
        // "~A\n" splits into "~A" and an empty piece, which processReply() drops by its length
        // check.
        const QStringList replies = answer.split(QLatin1Char('\n'));
        for (const QString &reply : replies)
            processReply(reply);
        emit answerTaken();
    }
    sendDeferredCommand();
}

void WatchdogDevice::processReply(const QString &s)
{
    // A reply is a tilde, a letter and perhaps an argument from index 2: "~L1" is L with 1. A
    // missing argument reads as off for L and P, and is ignored for S and R.
    if (s.size() < 2 || s.at(0) != QLatin1Char('~'))
        return;
    switch (s.at(1).unicode()) {
    case 'A':
        if (m_service)
            m_service->acknowledged();
        setState(QStringLiteral("answered"));
        m_lastAcknowledged = QDateTime::currentDateTime();
        emit acknowledged();
        // Identification runs after a port change or once the type was forgotten. In the second
        // case "upd" fills the empty type, so further acknowledgements do not repeat the handshake
        // while the identity is awaited.
        if (m_firstAck || m_type.isEmpty()) {
            if (!m_firstAck)
                setType(QStringLiteral("upd"));
            m_firstAck = false;
            m_askRecord = true;
            // One line sets both switches and asks for the identity: with m_led true and
            // m_suspended false it is ~L1~P0~I.
            serialCommand(QStringLiteral("~L") + (m_led ? '1' : '0') + QStringLiteral("~P")
                          + (m_suspended ? '1' : '0') + QStringLiteral("~I"));
        }
        break;
    case 'F':
        processRecord(s);
        break;
    case 'L':
        // A report moves only the property; the stored choice is written by setLedOn() and
        // setSuspendedOn() alone.
        setLed(s.mid(2, 1) == QLatin1String("1"));
        break;
    case 'P':
        setSuspended(s.mid(2, 1) == QLatin1String("1"));
        break;
    case 'I':
        processIdentity(s);
        break;
    case 'G':
        setReading(Protocol::readingMessage(s));
        break;
    case 'S':
    case 'R': {
        const bool closed = s.at(1) == QLatin1Char('S');
        const QString n = s.mid(2, 1);
        if (n == QLatin1String("1"))
            setChannelReported(1, closed);
        else if (n == QLatin1String("2"))
            setChannelReported(2, closed);
        break;
    }
    default:
        break;
    }
}

// A reported output that differs from the switch is asked for once more, as
// the switch has always done when it was turned.
void WatchdogDevice::setChannelReported(int channel, bool closed)
{
    bool &state = channel == 1 ? m_channel1 : m_channel2;
    Message &text = channel == 1 ? m_channel1Text : m_channel2Text;
    const char *const texts[2][2] = {
        {QT_TRANSLATE_NOOP("main", "CH1 Open"), QT_TRANSLATE_NOOP("main", "CH1 Closed")},
        {QT_TRANSLATE_NOOP("main", "CH2 Open"), QT_TRANSLATE_NOOP("main", "CH2 Closed")},
    };
    const bool changed = state != closed;
    state = closed;
    if (changed)
        channel == 1 ? emit channel1Changed() : emit channel2Changed();
    // The repeat ends by itself: the state is already updated, so the same report in reply to this
    // command is no change.
    if (changed)
        serialCommand((closed ? QStringLiteral("~S") : QStringLiteral("~R")) + QString::number(channel));
    const Message words("main", texts[channel - 1][closed ? 1 : 0]);
    // Compared apart from the state: a first report of an open output matches the initial false,
    // yet the text still has to go from empty to "CH1 Open".
    if (words != text) {
        text = words;
        channel == 1 ? emit channel1TextChanged() : emit channel2TextChanged();
    }
}

void WatchdogDevice::setChannel(int channel, bool closed)
{
    // Without this check the choices below would treat 3 as channel 2 and send ~S3 or ~R3.
    if (channel != 1 && channel != 2)
        return;
    bool &state = channel == 1 ? m_channel1 : m_channel2;
    // The switch moves before the device reports, so a report that agrees causes no repeat in
    // setChannelReported(). The command goes out even when the switch already stood there.
    if (state != closed) {
        state = closed;
        channel == 1 ? emit channel1Changed() : emit channel2Changed();
    }
    serialCommand((closed ? QStringLiteral("~S") : QStringLiteral("~R")) + QString::number(channel));
}

void WatchdogDevice::processIdentity(const QString &s)
{
    const Protocol::Identity id = Protocol::parseIdentity(s);
    // An identity that does not parse leaves version, channels and type as they were.
    if (!id.valid)
        return;
    qCDebug(lcDevice).noquote() << id.full;
    setVersion(Message::plain(id.version));
    // Once per start or port change: in compatibility mode the port change
    // and the handshake both ask who is there.
    const bool announce = m_type != QLatin1String("upd") && !m_connectedLogged;
    if (id.type == QLatin1String("U")) {
        if (announce)
            log(trMain(QT_TRANSLATE_NOOP("main", "Watchdog Tarn2 v%1 connected")).arg(id.full));
        setChannels(Message::plain(QStringLiteral("2")));
    } else if (id.type == QLatin1String("L")) {
        if (announce)
            log(trMain(QT_TRANSLATE_NOOP("main", "Watchdog Fell2 v%1 connected")).arg(id.full));
        setChannels(Message::plain(QStringLiteral("1")));
    } else {
        setChannels(notAvailable());
    }
    // Other types leave the flag down, so a later "U" or "L" identity can still be announced.
    if (announce && (id.type == QLatin1String("U") || id.type == QLatin1String("L")))
        m_connectedLogged = true;
    // Set only after the announcement was decided from the old type, and before askRecordOnce(),
    // which tests the new one.
    setType(id.type);
    askRecordOnce();
}

// The record holds T1, which tells when a withheld keep-alive resets the
// machine: asked once when the handshake identified the device, right after
// the answer being read. Compatibility mode asks nothing new: older devices get
// only what they always got.
void WatchdogDevice::askRecordOnce()
{
    // An unrecognised type leaves the request standing for a later identity.
    if (!m_askRecord || (m_type != QLatin1String("U") && m_type != QLatin1String("L")))
        return;
    // Cleared ahead of the compatibility check, so switching that mode off later does not revive
    // an old request.
    m_askRecord = false;
    if (storedTrue("legacy"))
        return;
    // Sent as soon as the answer being read is taken, like any deferred command.
    if (m_deferred.isEmpty())
        m_deferred = QStringLiteral("~F");
}

void WatchdogDevice::processRecord(const QString &s)
{
    if (!Protocol::isRecord(s))
        qCWarning(lcWire) << "Unknown settings";
    const QVariantMap fields = Protocol::recordFields(s);
    m_record = Protocol::mergeRecord(m_record, fields);
    // The merge comes before both signals, so a listener to either one can already read the
    // updated record().
    emit recordReceived(fields);
    emit recordChanged();
    // Other F replies reach the listeners too, but do not confirm a write.
    if (!Protocol::isRecord(s))
        return;
    // A record that comes after the timeout leaves "failed" standing, since only a waiting write
    // can be confirmed.
    if (m_writeState == QLatin1String("waiting")) {
        m_writeTimer.stop();
        setWriteState(QStringLiteral("confirmed"));
    }
}

QVariantMap WatchdogDevice::recordFields(const QString &reply) const
{
    return Protocol::recordFields(reply);
}

int WatchdogDevice::t1Index(const QString &stored) const
{
    return Protocol::t1Index(stored);
}

void WatchdogDevice::setLedOn(bool on)
{
    setLed(on);
    serialCommand(QStringLiteral("~L") + (on ? '1' : '0'));
    // Stored inverted: LED on writes "ledoff" as false, which the constructor reads back as on.
    SettingsStore::instance()->setValue(QStringLiteral("ledoff"), !on);
}

void WatchdogDevice::setSuspendedOn(bool on)
{
    setSuspended(on);
    serialCommand(QStringLiteral("~P") + (on ? '1' : '0'));
    SettingsStore::instance()->setValue(QStringLiteral("timerstop"), on);
}

// With an answer pending, the command leaves only from onAnswer(), so the caller has to let that
// answer arrive before quitting.
void WatchdogDevice::suspendForExit()
{
    serialCommandWhenIdle(QStringLiteral("~P1"));
}

// The reply comes later through processRecord(), which emits recordReceived() and recordChanged().
void WatchdogDevice::readRecord()
{
    serialCommand(QStringLiteral("~F"));
}

void WatchdogDevice::writeRecord(const QVariantList &indexes, int threshold)
{
    QVector<int> values;
    // An entry that is not a number becomes index 0, and the order of the list is kept.
    for (const QVariant &v : indexes)
        values.append(v.toInt());
    serialCommand(Protocol::recordCommand(values, threshold));
}

void WatchdogDevice::writeLegacy(int t1)
{
    SettingsStore::instance()->setValue(QStringLiteral("t1"), t1);
    // Read back as text, so the command carries T1 in the form changePort() will send at the next
    // start.
    serialCommand(Protocol::legacyCommand(stored("t1", QStringLiteral("5")), false));
}

// This setter and those below update the member first and signal only a real change, so listeners
// read the new value and repeated replies stay silent.
void WatchdogDevice::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void WatchdogDevice::setType(const QString &type)
{
    if (type == m_type)
        return;
    m_type = type;
    emit typeChanged();
}

void WatchdogDevice::setVersion(const Message &v)
{
    if (v == m_version)
        return;
    m_version = v;
    emit versionChanged();
}

void WatchdogDevice::setChannels(const Message &c)
{
    if (c == m_channels)
        return;
    m_channels = c;
    emit channelsChanged();
}

void WatchdogDevice::setReading(const Message &r)
{
    if (r == m_reading)
        return;
    m_reading = r;
    emit readingChanged();
}

void WatchdogDevice::setLed(bool on)
{
    if (on == m_led)
        return;
    m_led = on;
    emit ledChanged();
}

void WatchdogDevice::setSuspended(bool on)
{
    if (on == m_suspended)
        return;
    m_suspended = on;
    emit suspendedChanged();
}

void WatchdogDevice::setWriteState(const QString &s)
{
    // A second write while one is waiting emits nothing here, though serialCommand() still
    // restarts its timer.
    if (s == m_writeState)
        return;
    m_writeState = s;
    emit writeStateChanged();
}
