#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QCoreApplication;
class QLocalServer;
class QLocalSocket;

// Lets one instance of the program run per user. The first instance holds a
// lock on a file in a folder only its user can enter and listens on a local
// socket beside it; a later start of the same user finds the lock taken and
// passes its message on as one line. Nothing another user creates can take
// the lock, answer on the socket or reach ours.
class SingleAppHandler : public QObject
{
    Q_OBJECT

public:
    explicit SingleAppHandler(QCoreApplication *app);
    ~SingleAppHandler() override;

    bool isSingle();
    // Passes `msg` to the first instance; returns the line it greets every
    // start with (see setGreeting), or empty when it says nothing.
    QString sendMessage(const QString &msg);
    // A line said to every later start that connects, before it speaks.
    void setGreeting(const QString &line);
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
    QByteArray m_greeting;
    int m_lockFd = -1; // held for the whole life of the first instance
    QLocalServer *m_server = nullptr;
    // Undelivered bytes per client. Kept undecoded so a character whose
    // bytes arrive in two reads is not broken apart.
    QHash<QLocalSocket *, QByteArray> m_clients;
    QList<QLocalSocket *> m_arrival; // oldest first
};
