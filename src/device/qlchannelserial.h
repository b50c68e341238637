#pragma once

#include "message.h"

#include "devicelock.h"
#include "qlchannel.h"

#include "answerassembler.h"

#include <QByteArray>
#include <QVector>

#include <termios.h>

class QSocketNotifier;

// QlChannel over a serial port. The watchdog shows up as a USB serial device;
// incoming bytes are handed on as they arrive through dataReady(), with no
// framing, and once more as one answer through answerReady(): everything
// that came after a write, once it ends with a line feed and the line has
// gone quiet (see AnswerAssembler). Splitting an answer into replies is the
// receiver's business.
//
// The terminal is opened here directly, in exclusive use, without the serial
// library's lock files: those live in a folder every user may write to, where
// anybody could keep the port from opening (or freeze the opener with a
// FIFO). Reads and writes never block.
class QlChannelSerial : public QlChannel
{
    Q_OBJECT
    // Why the last open() failed, and a translated sentence for the user
    // naming the port and what to do; NoFailure and empty after a success.
    Q_PROPERTY(OpenFailure openFailure READ openFailure NOTIFY openFailureChanged)
    Q_PROPERTY(QString openFailureText READ openFailureText NOTIFY openFailureChanged)

public:
    enum OpenFailure {
        NoFailure,       // opened, or no port named
        PermissionDenied,
        Busy,            // another program has it
        HeldByOtherCopy, // another copy of this program feeds it
        Vanished,
        OtherFailure,
        NotSerialPort,   // a FIFO, a plain file, a device that is no terminal
    };
    Q_ENUM(OpenFailure)

    // USB vendor identifier that marks a watchdog among the serial ports.
    static constexpr quint16 WatchdogVendorId = 0x0483;
    // How long the line must stay quiet after a line feed before an answer
    // counts as complete, and how long after a write an answer may take in
    // all. The device answers within tens of milliseconds and the supervision
    // cycle writes every 3 seconds.
    static constexpr int AnswerQuietMs = 150;
    static constexpr int AnswerLimitMs = 1000;

    // What channels() needs to know about one port; kept plain so the vendor
    // filter can be exercised without USB hardware.
    struct PortDescription
    {
        QString systemLocation;
        bool hasVendorIdentifier = false;
        quint16 vendorIdentifier = 0;
    };

    explicit QlChannelSerial(QObject *parent = nullptr);
    ~QlChannelSerial() override;

    // Locations of the ports that carry the watchdog's vendor identifier, in
    // the order given.
    static QStringList watchdogPorts(const QVector<PortDescription> &ports);
    // The existing paths named in VARNAC3_EXTRA_PORTS (":"-separated) that are
    // not already in `known`, in the order given.
    static QStringList extraPorts(const QStringList &known);

    Q_INVOKABLE QStringList channels() override;
    Q_INVOKABLE bool open(const QString &name) override;
    Q_INVOKABLE void close() override;
    Q_INVOKABLE bool isOpen() override;
    Q_INVOKABLE QString name() override;
    Q_INVOKABLE bool writeString(const QString &s) override;
    // True while the answer to the last write is still being gathered.
    Q_INVOKABLE bool answerPending() const;

    OpenFailure openFailure() const { return m_failure; }
    QString openFailureText() const { return m_failureText.text(); }
    Message openFailureMessage() const { return m_failureText; }

    // The programs (name and pid) that have the terminal device at `path`
    // open, as far as this user may see, and the one named in the serial
    // library's lock file for it (other programs still write those; only a
    // plain file is read, and only its start); this process left out.
    static QStringList holdersOf(const QString &path);

signals:
    void dataReady(QString data);
    // The whole answer to a write, or to text that came unasked; empty when
    // a write got no answer in time. Not emitted once the port is closed.
    void answerReady(QString answer);
    void openFailureChanged();
    // The port could not be claimed (its device takes no lock), and this
    // copy feeds the watchdog anyway: a translated sentence naming the port
    // and the system's error. Once for each new cause.
    void claimIgnored(const QString &text);

protected slots:
    void portReadyRead();

protected:
    // Hands the open terminal its line settings. A pseudo-terminal keeps no
    // parity and only eight data bits, so a test without a UART stands in
    // here to see what the line was asked for.
    virtual bool setLineAttributes(const termios &tio);

private:
    static QString decode(const QByteArray &bytes);
    void setFailure(OpenFailure failure, const Message &text);
    void explainFailure(const QString &name, const QString &location, int error);
    void tellIgnoredClaim(const QString &name);
    void notSerialPort(const QString &name);
    int openTerminal(const QByteArray &path);
    bool sendPending();
    QByteArray readAvailable();

    int m_fd = -1;
    bool m_open;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_unsent;
    AnswerAssembler *m_answer;
    DeviceLock m_lock;
    OpenFailure m_failure = NoFailure;
    Message m_failureText;
    QString m_lockWarning;
};
