#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QProcess;

// Runs the device simulator (varnac3-devsim) for a test and collects what it
// logs. The port's path stays the same across stop() and start(), so a test
// can make the watchdog vanish and come back. Usable from QML as a context
// property.
class DevSimFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString linkPath READ linkPath CONSTANT)

public:
    explicit DevSimFixture(QObject *parent = nullptr);
    ~DevSimFixture() override;

    QString linkPath() const;

    // Starts the simulator with `extraArgs` (restarting it when it runs) and
    // waits until its port exists. False when it did not come up.
    Q_INVOKABLE bool start(const QStringList &extraArgs = {});
    // Ends the simulator; its port disappears.
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool isRunning() const;

    // Hands the port to another account: the terminal gets `uid`, `gid` and
    // `mode`, and the link's folder becomes passable for everyone. Lasts
    // until the simulator is started again.
    bool giveTo(uint uid, uint gid, uint mode);
    // The terminal behind the link.
    Q_INVOKABLE QString devicePath() const;

    // Since the last clear(): every write the simulator received, every
    // answer it sent (one entry per write, unescaped), every EVENT and INFO
    // text it logged.
    Q_INVOKABLE QStringList received() const;
    // When each keep-alive ("~U", "~U~G") among them came, by the simulator's
    // clock ("yyyy-MM-ddThh:mm:ss.zzz").
    Q_INVOKABLE QStringList keepAliveTimes() const { return m_keepAliveTimes; }
    Q_INVOKABLE QStringList sent() const;
    Q_INVOKABLE QStringList events() const;
    Q_INVOKABLE QStringList infos() const;
    // Since the last clear(): the host's opens and closes of the port, in
    // order, as "open" and "close". A write and a close made at once may be
    // logged in either order relative to received().
    Q_INVOKABLE QStringList portEvents() const;
    // Descriptors of the port the host holds, as of the last open or close
    // the simulator logged.
    Q_INVOKABLE int hostOpenCount() const;
    // The host's open descriptors as counted at each of portEvents().
    QList<int> portEventCounts() const { return m_portEventCounts; }
    Q_INVOKABLE void clear();

    // Runs the event loop until a write equal to `data` has been received
    // since the last clear() or `timeoutMs` has passed.
    Q_INVOKABLE bool waitForReceived(const QString &data, int timeoutMs);

    // Reverses the escaping of data in the simulator's log.
    static QString unescape(const QString &text);

signals:
    void commandReceived(QString data);
    void answerSent(QString data);
    void eventLogged(QString text);
    void portEvent(QString what);

private:
    void readOutput();
    void parseLine(const QByteArray &line);

    QTemporaryDir m_dir;
    QString m_link;
    QProcess *m_process = nullptr;
    QByteArray m_pending;
    bool m_ready = false;
    QStringList m_received;
    QStringList m_keepAliveTimes;
    QStringList m_sent;
    QStringList m_events;
    QStringList m_infos;
    QStringList m_portEvents;
    QList<int> m_portEventCounts;
    int m_hostOpenCount = 0;
};
