#include "singleapphandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QSystemSemaphore>

namespace {

QString socketPath(const QString &key)
{
    return QStringLiteral("/tmp/") + key;
}

} // namespace

SingleAppHandler::SingleAppHandler(QCoreApplication *app)
    : QObject(app)
    , m_app(app)
{
}

SingleAppHandler::~SingleAppHandler()
{
    if (m_server) {
        clearClients();
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_memory) {
        // The last detach removes the segment, so the marker goes with us.
        m_memory->detach();
        delete m_memory;
        m_memory = nullptr;
    }
}

QString SingleAppHandler::appHash() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QCoreApplication::applicationName().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

bool SingleAppHandler::isSingle()
{
    const QString key = appHash();
    qWarning() << "Checking shared memory" << key;

    QSystemSemaphore semaphore(key + QStringLiteral("_semaphore"), 1);
    semaphore.acquire();

    {
        // A segment left by an instance that died without detaching has no
        // process attached; attaching and detaching once removes it. A live
        // instance's segment survives this.
        QSharedMemory stale(key);
        if (stale.attach(QSharedMemory::ReadWrite))
            stale.detach();
    }

    if (!m_memory)
        m_memory = new QSharedMemory(key);
    if (m_memory->attach(QSharedMemory::ReadWrite)) {
        qWarning() << "An instance of" << QCoreApplication::applicationName()
                   << "is already running!";
        semaphore.release();
        return false;
    }
    // The semaphore is removed by whichever process made it when that one is
    // done with it, so two starts can still slip through together. The one
    // that loses the creation then finds the winner's marker.
    if (!m_memory->create(1, QSharedMemory::ReadWrite)
        && m_memory->error() == QSharedMemory::AlreadyExists
        && m_memory->attach(QSharedMemory::ReadWrite)) {
        qWarning() << "An instance of" << QCoreApplication::applicationName()
                   << "is already running!";
        semaphore.release();
        return false;
    }
    semaphore.release();

    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &SingleAppHandler::processConnection);
    // Only processes of the same user may talk to us.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath(key);
    QFile::remove(path);
    if (!m_server->listen(path))
        qWarning() << "Cannot listen on" << path << ":" << m_server->errorString();
    return true;
}

void SingleAppHandler::sendMessage(const QString &msg)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(appHash()), QIODevice::ReadWrite);
    if (!socket.waitForConnected(500)) {
        qWarning() << "Cannot connect to app server - is it running?";
        return;
    }
    socket.write(msg.toUtf8() + '\n');
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(500);
    socket.close();
    qWarning() << "Sent" << msg << "to other instance";
}

void SingleAppHandler::processConnection()
{
    while (m_server->hasPendingConnections()) {
        QLocalSocket *client = m_server->nextPendingConnection();
        if (!client)
            break;
        // Each client says one line and leaves; one that stays open keeps a
        // descriptor, and running out of them would close the server.
        if (m_arrival.size() >= MaxClients) {
            qWarning() << "Too many open connections, dropping the oldest";
            dropClient(m_arrival.first());
        }
        connect(client, &QLocalSocket::disconnected, this, &SingleAppHandler::processDisconnected);
        connect(client, &QLocalSocket::readyRead, this, &SingleAppHandler::clientReadyRead);
        m_clients.insert(client, QByteArray());
        m_arrival.append(client);
    }
}

void SingleAppHandler::clientReadyRead()
{
    auto *client = qobject_cast<QLocalSocket *>(sender());
    if (!client)
        return;
    if (!m_clients.contains(client)) {
        m_clients.insert(client, QByteArray());
        m_arrival.append(client);
    }
    QByteArray &buffer = m_clients[client];
    buffer += client->readAll();

    // Every complete line that is not empty is a message; runs of line feeds
    // therefore count as one. What follows the last line feed waits.
    const int lastNewline = buffer.lastIndexOf('\n');
    QList<QString> lines;
    if (lastNewline >= 0) {
        int start = 0;
        while (start <= lastNewline) {
            const int end = buffer.indexOf('\n', start);
            if (end > start)
                lines.append(QString::fromUtf8(buffer.constData() + start, end - start));
            start = end + 1;
        }
        buffer.remove(0, lastNewline + 1);
    }

    if (buffer.size() > MaxPendingBytes) {
        qWarning() << "Dropping a client that sent" << buffer.size()
                   << "bytes without a line feed";
        dropClient(client);
    }

    // Emitted last: a receiver may do anything, even clear the clients.
    for (const QString &line : qAsConst(lines))
        emit incomingMessage(line);
}

void SingleAppHandler::processDisconnected()
{
    auto *client = qobject_cast<QLocalSocket *>(sender());
    if (!client)
        return;
    m_clients.remove(client);
    m_arrival.removeOne(client);
    client->deleteLater();
}

void SingleAppHandler::dropClient(QLocalSocket *client)
{
    m_clients.remove(client);
    m_arrival.removeOne(client);
    disconnect(client, nullptr, this, nullptr);
    client->abort();
    client->deleteLater();
}

void SingleAppHandler::clearClients()
{
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        QLocalSocket *client = it.key();
        disconnect(client, nullptr, this, nullptr);
        if (client->isValid())
            client->close();
        client->deleteLater();
    }
    m_clients.clear();
    m_arrival.clear();
}
