#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class ChildRun;

// Pings several addresses at once, one system ping each, and tells which of
// them answered. A round takes as long as its slowest ping, not the sum.
class MultiPing : public QObject
{
    Q_OBJECT

public:
    explicit MultiPing(QObject *parent = nullptr);
    // Kills and reaps the pings still running, without finished().
    ~MultiPing() override;

    // The addresses in `text`, separated by spaces and/or commas, in their
    // order, without empties and without repeats (compared regardless of
    // case; the first spelling is kept). An entry ping could take for an
    // option, or holding a character no address or host name has, is left
    // out and named in `refused`.
    static QStringList parseAddresses(const QString &text, QStringList *refused = nullptr);

    // Starts one ping per address, all at the same time, each bounded by
    // timeoutMs as PingProcess bounds its own; finished() follows once every
    // one has ended. A round still running is ended first: its pings still
    // busy are killed and reaped, it is reported as failed for them, and its
    // finished() comes before this returns. So no address is ever pinged
    // twice at once. An empty list, or a ping that cannot be started, counts
    // as not answered.
    void start(const QStringList &addresses, int timeoutMs);

    bool isRunning() const { return m_running > 0; }
    // Of the last round, in the order given.
    QStringList addresses() const;
    // Of the last round: address -> it answered. Pings still running are
    // false.
    QHash<QString, bool> results() const;
    // "any": at least one address answered; "all": every one did. Any other
    // value is taken as "any", with one warning. A round without addresses,
    // or one that has not ended, never passes.
    bool passed(const QString &require = QStringLiteral("any"));

signals:
    void finished();

private:
    struct Ping
    {
        QString address;
        ChildRun *runner = nullptr;
        bool running = false;
        bool answered = false;
    };

    void pingEnded(int index, int exitCode, bool crashed);
    void clearRound();

    QVector<Ping> m_pings;
    int m_running = 0;
    quint64 m_round = 0;
    QString m_lastWarning; // said once while its cause stays
    QStringList m_warnedRequire;
};
