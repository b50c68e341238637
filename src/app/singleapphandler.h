#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QCoreApplication;
class QLocalServer;
class QLocalSocket;

// Lets one instance of the program run per user. The first instance holds a
// lock on a file in each folder of its own that only its user can enter (the
// home's cache, the session's runtime folder, one in the shared temporary
// folder) and listens on a local socket beside each; a later start of the
// same user finds the lock taken in any of them and passes its message on
// as one line. Nothing another user creates can take the
// lock, answer on the socket or reach ours, and a folder of theirs where ours
// would be is passed over.
class SingleAppHandler : public QObject
{
    Q_OBJECT

public:
    // `role` tells apart guards of one user that exclude each other only
    // within their role (the core's has none, the window's is "window").
    explicit SingleAppHandler(QCoreApplication *app, const QString &role = QString());
    ~SingleAppHandler() override;

    bool isSingle();
    // Passes `msg` to the first instance; returns the line it greets every
    // start with (see setGreeting), or empty when it says nothing.
    QString sendMessage(const QString &msg);
    // A line said to every later start that connects, before it speaks.
    void setGreeting(const QString &line);
    QString appHash() const;
    void clearClients();

    // What a later start asks for the running copy's status with. No message
    // can be taken for it: valid UTF-8 never holds the byte 0xFF.
    static const QByteArray StatusRequest;
    // Gives the answer to a status request: one line of JSON. Without one,
    // a request goes unanswered.
    void setStatusProvider(std::function<QByteArray()> provider);
    // Answers the other requests ("observe on", "reload"...): one line of
    // JSON each. Without it they go unanswered.
    void setRequestHandler(std::function<QByteArray(const QByteArray &verb)> handler);
    // Asks this user's running copy for its status, neither taking the lock
    // nor making a folder. The line it answers, or empty (with why in `why`)
    // when no copy of ours answers within `timeoutMs`.
    QByteArray requestStatus(int timeoutMs, QString *why = nullptr);
    // The same for any request: its answer line, or empty with why.
    QByteArray request(const QByteArray &verb, int timeoutMs, QString *why = nullptr);
    // Whether a copy holds this guard now, without taking it.
    bool isHeld() const;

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
    void answerStatus(QLocalSocket *client);

    QCoreApplication *m_app;
    QByteArray m_greeting;
    std::function<QByteArray()> m_statusProvider;
    std::function<QByteArray(const QByteArray &)> m_requestHandler;
    QString m_role;
    QList<int> m_lockFds; // held for the whole life of the first instance, one per folder
    QList<int> m_folderFds; // folders whose sockets' names go through them
    QList<QLocalServer *> m_servers;
    // Undelivered bytes per client. Kept undecoded so a character whose
    // bytes arrive in two reads is not broken apart.
    QHash<QLocalSocket *, QByteArray> m_clients;
    QList<QLocalSocket *> m_arrival; // oldest first
};
