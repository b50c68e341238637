#pragma once

#include "message.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class QJournal;
class QlChannelSerial;
class ServiceReport;

// The watchdog as the program knows it: the chosen port, who answered on it,
// its outputs and configuration, and the exchanges with it. The port is
// opened for each exchange and closed when its answer is in, so that
// unplugging and plugging back in needs nothing from the user.
class WatchdogDevice : public QObject
{
    Q_OBJECT
    // Setting it is a port change: the device is identified anew.
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QStringList ports READ ports NOTIFY portsChanged)
    // Why the chosen port cannot be used; empty while it can.
    Q_PROPERTY(QString portProblem READ portProblem NOTIFY portProblemChanged)
    // "none" (no port or no device), "sent" (a keep-alive went out) or "answered".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    // "U", "L", "" (not known) or "upd" (answered, not identified again yet).
    Q_PROPERTY(QString type READ type NOTIFY typeChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(QString reading READ reading NOTIFY readingChanged)
    Q_PROPERTY(bool led READ led NOTIFY ledChanged)
    Q_PROPERTY(bool suspended READ suspended NOTIFY suspendedChanged)
    Q_PROPERTY(bool channel1 READ channel1 NOTIFY channel1Changed)
    Q_PROPERTY(bool channel2 READ channel2 NOTIFY channel2Changed)
    // The outputs in words, as the device last reported them; empty before.
    Q_PROPERTY(QString channel1Text READ channel1Text NOTIFY channel1TextChanged)
    Q_PROPERTY(QString channel2Text READ channel2Text NOTIFY channel2TextChanged)
    // Everything the configuration replies have set so far (see Protocol::recordFields).
    Q_PROPERTY(QVariantMap record READ record NOTIFY recordChanged)
    // "idle", "waiting" (a write awaits its record), "confirmed" or "failed".
    Q_PROPERTY(QString writeState READ writeState NOTIFY writeStateChanged)

public:
    // How long a configuration write may wait for the record that confirms it.
    static constexpr int WriteConfirmMs = 800;
    // How often the port list is looked at again while no watchdog is found.
    static constexpr int RescanMs = 10000;

    WatchdogDevice(QJournal *journal, ServiceReport *service, QObject *parent = nullptr);
    ~WatchdogDevice() override;

    QString port() const { return m_port; }
    void setPort(const QString &port);
    QStringList ports() const { return m_ports; }
    QString portProblem() const { return m_portProblem.text(); }
    Message portProblemMessage() const { return m_portProblem; }
    QString state() const { return m_state; }
    QString type() const { return m_type; }
    QString version() const { return m_version.text(); }
    QString channels() const { return m_channels.text(); }
    QString reading() const { return m_reading.text(); }
    Message versionMessage() const { return m_version; }
    Message channelsMessage() const { return m_channels; }
    Message readingMessage() const { return m_reading; }
    bool led() const { return m_led; }
    bool suspended() const { return m_suspended; }
    bool channel1() const { return m_channel1; }
    bool channel2() const { return m_channel2; }
    QString channel1Text() const { return m_channel1Text.text(); }
    QString channel2Text() const { return m_channel2Text.text(); }
    Message channelMessage(int channel) const { return channel == 1 ? m_channel1Text : m_channel2Text; }
    QVariantMap record() const { return m_record; }
    QString writeState() const { return m_writeState; }
    // When the device last acknowledged a keep-alive; invalid before the first.
    QDateTime lastAcknowledged() const { return m_lastAcknowledged; }

    // The port list at start: the stored port when it is there, otherwise every
    // watchdog found (and a rescan every 10 s while there is none).
    void restorePort();
    // The keep-alive of one healthy tick.
    void keepAlive();

    // A command to the device; the next keep-alive follows a full period later.
    Q_INVOKABLE void serialCommand(const QString &command);
    // The same, once the answer under way, if any, is complete.
    Q_INVOKABLE void serialCommandWhenIdle(const QString &command);
    Q_INVOKABLE void scan();
    // The user's switches: the command, and the choice kept for the next start.
    Q_INVOKABLE void setLedOn(bool on);
    Q_INVOKABLE void setSuspendedOn(bool on);
    // The program ends: the timer is suspended without storing it as the
    // user's choice (the next start resumes it from that choice).
    void suspendForExit();
    Q_INVOKABLE void setChannel(int channel, bool closed);
    Q_INVOKABLE void readRecord();
    // `indexes`: the nine choosers (or two); `threshold` < 0 when not written.
    Q_INVOKABLE void writeRecord(const QVariantList &indexes, int threshold);
    // Older devices: T1 alone, stored as "t1" first.
    Q_INVOKABLE void writeLegacy(int t1);
    Q_INVOKABLE QVariantMap recordFields(const QString &reply) const;
    // The stored T1 ("t1") as a chooser index.
    Q_INVOKABLE int t1Index(const QString &stored) const;

    QlChannelSerial *serial() const { return m_serial; }

signals:
    void portChanged();
    void portsChanged();
    void portProblemChanged();
    void stateChanged();
    void typeChanged();
    void versionChanged();
    void channelsChanged();
    void readingChanged();
    void ledChanged();
    void suspendedChanged();
    void channel1Changed();
    void channel2Changed();
    void channel1TextChanged();
    void channel2TextChanged();
    void recordChanged();
    void writeStateChanged();

    // A keep-alive is about to go out (whether or not the port opens).
    void keepAliveStarting();
    // The device acknowledged a keep-alive.
    void acknowledged();
    // A whole answer has been taken in.
    void answerTaken();
    // One configuration reply: what it sets (see Protocol::recordFields).
    void recordReceived(const QVariantMap &fields);
    // A command went to the device (or would have, had the port opened).
    void commandSent(const QString &command);
    // The supervision period starts over (a command or a port change).
    void periodRestartWanted();

private:
    void onAnswer(const QString &answer);
    void processReply(const QString &reply);
    void processIdentity(const QString &reply);
    void processRecord(const QString &reply);
    void askRecordOnce();
    void setChannelReported(int channel, bool closed);
    void sendDeferredCommand();
    void fillPorts(const QStringList &list);
    void changePort();
    void reportPortProblem();
    void forgetIdentity();
    void setState(const QString &state);
    void setType(const QString &type);
    void setVersion(const Message &v);
    void setChannels(const Message &c);
    void setReading(const Message &r);
    void setLed(bool on);
    void setSuspended(bool on);
    void setWriteState(const QString &s);
    void log(const QString &line);

    QJournal *m_journal;
    ServiceReport *m_service;
    QlChannelSerial *m_serial;
    QTimer m_rescan;
    QTimer m_writeTimer;

    QString m_port;
    QStringList m_ports;
    Message m_portProblem;
    QString m_portProblemKey;
    QString m_state = QStringLiteral("none");
    QString m_type;
    Message m_version;
    Message m_channels;
    Message m_reading;
    bool m_led = true;
    bool m_suspended = false;
    bool m_channel1 = false;
    bool m_channel2 = false;
    Message m_channel1Text;
    Message m_channel2Text;
    QVariantMap m_record;
    QString m_writeState = QStringLiteral("idle");
    QDateTime m_lastAcknowledged;
    bool m_firstAck = true;
    bool m_connectedLogged = false;
    // The handshake's identification is to be followed by a read of the record.
    bool m_askRecord = false;
    QString m_deferred;
};
