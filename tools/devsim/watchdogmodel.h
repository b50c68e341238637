#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// The watchdog's firmware as seen from its serial port: it interprets the
// command language, keeps the configuration record and the switch states, and
// runs the device's own reset and power timers.
class WatchdogModel : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        char type = 'U';
        QByteArray version = "123";
        bool shortRecord = false;
        double timeScale = 1.0;
        int tempTenths = 235;
        char level = '0';
        // Positions 2 to 12 of the configuration record: T1 5 min, T2 300 ms,
        // T3 5 s, T4 5 s, T5 500 ms, CH1 RESET, CH2 POWER, no reset limit,
        // IN channel TEMP, threshold 60.
        QByteArray record = "5355512033c";
        // Command letters that are carried out but never answered.
        QByteArray mute;
    };

    explicit WatchdogModel(const Options &options, QObject *parent = nullptr);

    // Parses a record given as its 11 fields or as a whole "~F"/"~W" record;
    // returns the normalised 11 fields, or an empty array when it is not one.
    static QByteArray parseRecord(const QByteArray &text);

    // Carries out every command in one write from the host and returns the
    // answer, every reply ended by a line feed (empty when nothing is due).
    QByteArray handle(const QByteArray &data);
    // Forgets a command left incomplete at the end of the last write.
    void dropPartialInput();

    QByteArray recordReply() const;

    // Data as it appears in the log: "\n", "\r" and "\\" escaped, other
    // control and non-ASCII bytes as "\xHH".
    static QString escape(const QByteArray &bytes);

signals:
    void event(const QString &text);
    void info(const QString &text);

private:
    enum class Phase { Idle, UntilReset, UntilPower, Powering };

    int field(int index) const;
    QByteArray reading() const;
    qint64 scaled(qint64 ms) const;
    void keepAlive();
    void setSuspended(bool suspended);
    void startPhase(Phase phase);
    void timerExpired();

    Options m_opt;
    QByteArray m_record;
    QByteArray m_partial;
    bool m_led = false;
    bool m_suspended = false;
    bool m_closed[2] = {false, false};
    Phase m_phase = Phase::Idle;
    QTimer *m_timer;
};
