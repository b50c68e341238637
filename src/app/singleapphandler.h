#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QCoreApplication;
class QLocalServer;
class QLocalSocket;
class QSharedMemory;

// Lets one instance of the program run per machine. The first instance keeps
// a one-byte shared-memory marker attached and listens on a local socket;
// a later start finds the marker and passes its message on as one line.
class SingleAppHandler : public QObject
{
    Q_OBJECT

public:
    explicit SingleAppHandler(QCoreApplication *app);
    ~SingleAppHandler() override;

    bool isSingle();
    void sendMessage(const QString &msg);
    QString appHash() const;
    void clearClients();

    // Text a client may leave without a line feed before it is dropped.
    static constexpr int MaxPendingBytes = 64 * 1024;
    // Connections kept open at once; the oldest goes when another arrives.
    static constexpr int MaxClients = 128;

signals:
    void incomingMessage(const QString &msg);

private slots:
    void processConnection();
    void clientReadyRead();
    void processDisconnected();

private:
    void dropClient(QLocalSocket *client);

    QCoreApplication *m_app;
    QSharedMemory *m_memory = nullptr;
    QLocalServer *m_server = nullptr;
    // Undelivered bytes per client. Kept undecoded so a character whose
    // bytes arrive in two reads is not broken apart.
    QHash<QLocalSocket *, QByteArray> m_clients;
    QList<QLocalSocket *> m_arrival; // oldest first
};
