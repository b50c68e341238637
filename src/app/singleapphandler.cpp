#include "singleapphandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The longest path a local socket can be bound to.
constexpr int MaxSocketPath = int(sizeof(sockaddr_un::sun_path)) - 1;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The session's runtime folder is used only as it is: ours and closed to
// everyone else.
bool isPrivateFolder(const QString &path)
{
    struct stat st;
    return ::stat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A folder we make ourselves. Its parent must be ours, or root's and either
// sticky or closed to others, so that no one else can swap it; one of ours
// found open is closed again, and what others left in it is never trusted
// (see openLock).
bool makePrivateFolder(const QString &path)
{
    const uid_t uid = ::geteuid();
    const QString parent = QFileInfo(path).absolutePath();
    QDir().mkpath(parent);
    struct stat st;
    if (::stat(encoded(parent).constData(), &st) != 0)
        return false;
    const bool guarded = st.st_uid == uid
        || (st.st_uid == 0 && ((st.st_mode & S_ISVTX) || (st.st_mode & 022) == 0));
    if (!guarded)
        return false;
    const QByteArray p = encoded(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), 0700) == 0;
}

// The folders this user's lock and socket may live in, in the order they are
// taken: the home's cache first, as every start of the user finds it however
// it was started (with or without a session's runtime folder or cache
// variable), then the session's runtime folder, then one of ours in the
// shared temporary folder. The cache folder is named after the machine,
// since a home shared between machines must not join their instances.
struct Candidate
{
    QString path;
    bool make;
};

QVector<Candidate> candidateFolders()
{
    const QString perUser = QStringLiteral("/varnac3-");
    const QString home = QDir::homePath();
    const QString cache = home.isEmpty() || home == QDir::rootPath() ? QString() : home + QStringLiteral("/.cache");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVector<Candidate> all{
        {cache.isEmpty() ? QString() : cache + perUser + QSysInfo::machineHostName(), true},
        {runtime, false},
        {QDir::tempPath() + perUser + QString::number(::geteuid()), true},
    };
    QVector<Candidate> usable;
    for (const Candidate &c : all) {
        if (!c.path.isEmpty() && QDir::isAbsolutePath(c.path))
            usable.append({QDir::cleanPath(c.path), c.make});
    }
    return usable;
}

// Whether the guard's lock in `folder` is held now, without taking it.
bool lockHeldIn(const QString &folder, const QString &key)
{
    if (!isPrivateFolder(folder))
        return false;
    const QByteArray path = encoded(folder + QLatin1Char('/') + key + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The candidates that are ours and private (made so, with `make`).
QStringList privateFolders(bool make)
{
    QStringList folders;
    for (const Candidate &c : candidateFolders()) {
        if (c.make && make ? makePrivateFolder(c.path) : isPrivateFolder(c.path))
            folders.append(c.path);
    }
    return folders;
}

// The folder a running copy holds the guard in: any candidate, as an earlier
// start may have found another first (a session's runtime folder that this
// start lacks, a cache that was not there yet). Empty when none is held.
QString heldFolder(const QString &key)
{
    for (const Candidate &c : candidateFolders()) {
        if (lockHeldIn(c.path, key))
            return c.path;
    }
    return QString();
}

// A name for the socket `key` in `folder` that fits a socket address: the
// path itself, or, for a folder deep in a long home, the same place reached
// through a descriptor of the folder (kept open in `*dirFd` while the name is
// used).
QString socketName(const QString &folder, const QString &key, int *dirFd)
{
    const QString path = folder + QLatin1Char('/') + key;
    if (encoded(path).size() <= MaxSocketPath)
        return path;
    if (*dirFd < 0)
        *dirFd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*dirFd < 0)
        return path;
    return QStringLiteral("/proc/self/fd/%1/").arg(*dirFd) + key;
}

// A descriptor closed when it goes out of scope.
struct ScopedFd
{
    int fd = -1;
    ~ScopedFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens our lock file. A file of another user's, or a link, can only have
// been left while the folder was open to others: it goes, and ours replaces
// it. Close-on-exec, so that no child process keeps the lock after us.
int openLock(const QString &path)
{
    const QByteArray p = encoded(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                return fd;
            ::close(fd);
        } else if (errno != ELOOP) {
            return -1;
        }
        ::unlink(p.constData());
    }
    return -1;
}

bool peerIsOurUser(qintptr fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return fd >= 0 && ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && peer.uid == ::geteuid();
}

} // namespace

const QByteArray SingleAppHandler::StatusRequest = QByteArrayLiteral("\xff" "status");

SingleAppHandler::SingleAppHandler(QCoreApplication *app, const QString &role)
    : QObject(app)
    , m_app(app)
    , m_role(role)
{
}

SingleAppHandler::~SingleAppHandler()
{
    clearClients();
    for (QLocalServer *server : qAsConst(m_servers)) {
        server->close();
        delete server;
    }
    m_servers.clear();
    // Closing the files frees the locks; the files themselves stay, since
    // removing one could let a start that has it open lock a file no one
    // else finds. The folders' descriptors go last: the servers removed
    // their sockets by names that may lead through them.
    for (int fd : qAsConst(m_lockFds))
        ::close(fd);
    m_lockFds.clear();
    for (int fd : qAsConst(m_folderFds))
        ::close(fd);
    m_folderFds.clear();
}

QString SingleAppHandler::appHash() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash((QCoreApplication::applicationName()
                                  + (m_role.isEmpty() ? QString() : QLatin1Char('/') + m_role)).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

bool SingleAppHandler::isSingle()
{
    const QString key = appHash();

    // A copy already holding the guard in any of the folders is the one.
    if (!heldFolder(key).isEmpty()) {
        qWarning() << "An instance of" << QCoreApplication::applicationName() << "is already running!";
        return false;
    }
    // The guard is taken in every folder of ours, so that a later start that
    // shares any one of them with this one (a session's runtime folder but
    // another home, a cache but no runtime folder) finds it. They are taken
    // in one order: of two starts at once, the one that loses a folder to
    // the other has taken none after it, and exactly one goes on.
    // In every case where the guard cannot work, this start goes on: two
    // copies are better than a watchdog that nobody feeds.
    const QStringList folders = privateFolders(true);
    if (folders.isEmpty()) {
        qWarning() << "No private folder for the instance lock; going on without it";
        return true;
    }
    QStringList taken;
    for (const QString &folder : folders) {
        const QString lockPath = folder + QLatin1Char('/') + key + QStringLiteral(".lock");
        const int fd = openLock(lockPath);
        if (fd < 0) {
            qWarning() << "Cannot open" << lockPath << ":" << std::strerror(errno);
            continue;
        }
        // The lock goes with the process however it ends, and a crash leaves
        // nothing that holds back the next start.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                for (int held : qAsConst(m_lockFds))
                    ::close(held);
                m_lockFds.clear();
                qWarning() << "An instance of" << QCoreApplication::applicationName()
                           << "is already running!";
                return false;
            }
            qWarning() << "Cannot lock" << lockPath << ":" << std::strerror(error);
            continue;
        }
        m_lockFds.append(fd);
        taken.append(folder);
    }

    for (const QString &folder : qAsConst(taken)) {
        auto *server = new QLocalServer(this);
        connect(server, &QLocalServer::newConnection, this, &SingleAppHandler::processConnection);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        // Holding the lock, we are the only instance: a socket file here is
        // stale. The folder's descriptor, where the name goes through it,
        // stays open for as long as the server, which removes its socket by
        // that name at the end.
        int folderFd = -1;
        const QString path = socketName(folder, key, &folderFd);
        if (folderFd >= 0)
            m_folderFds.append(folderFd);
        QFile::remove(path);
        if (!server->listen(path))
            qWarning() << "Cannot listen on" << path << ":" << server->errorString();
        m_servers.append(server);
    }
    return true;
}

void SingleAppHandler::setGreeting(const QString &line)
{
    m_greeting = line.toUtf8();
}

QString SingleAppHandler::sendMessage(const QString &msg)
{
    const QString key = appHash();
    QString folder = heldFolder(key);
    if (folder.isEmpty())
        folder = privateFolders(false).value(0);
    ScopedFd dir;
    QLocalSocket socket;
    if (!folder.isEmpty())
        socket.connectToServer(socketName(folder, key, &dir.fd), QIODevice::ReadWrite);
    if (folder.isEmpty() || !socket.waitForConnected(500)) {
        qWarning() << "Cannot connect to app server - is it running?";
        return QString();
    }
    if (!peerIsOurUser(socket.socketDescriptor())) {
        qWarning() << "The app server belongs to another user; not sending" << msg;
        socket.abort();
        return QString();
    }
    socket.write(msg.toUtf8() + '\n');
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(500);
    // A copy greets at once; one of an earlier version says nothing.
    QByteArray greeting;
    while (!greeting.contains('\n') && greeting.size() < 256
           && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(500)))
        greeting += socket.read(256 - greeting.size());
    socket.close();
    qWarning() << "Sent" << msg << "to other instance";
    return QString::fromUtf8(greeting.left(greeting.indexOf('\n'))).trimmed();
}

QByteArray SingleAppHandler::requestStatus(int timeoutMs, QString *why)
{
    return request(QByteArrayLiteral("status"), timeoutMs, why);
}

bool SingleAppHandler::isHeld() const
{
    return !heldFolder(appHash()).isEmpty();
}

QByteArray SingleAppHandler::request(const QByteArray &verb, int timeoutMs, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return QByteArray();
    };
    QDeadlineTimer deadline(timeoutMs);
    const QString key = appHash();
    // The folder whose guard is held; without one, the first of ours (a copy
    // of an earlier version may listen there).
    QString folder = heldFolder(key);
    if (folder.isEmpty())
        folder = privateFolders(false).value(0);
    if (folder.isEmpty())
        return fail(QStringLiteral("no private folder holds an instance socket"));
    const QString path = folder + QLatin1Char('/') + key;
    ScopedFd dir;
    QLocalSocket socket;
    socket.connectToServer(socketName(folder, key, &dir.fd), QIODevice::ReadWrite);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        const bool gone = socket.error() == QLocalSocket::ServerNotFoundError
            || socket.error() == QLocalSocket::ConnectionRefusedError;
        return fail(gone ? QStringLiteral("nothing listens on %1").arg(path)
                         : QStringLiteral("%1: %2").arg(path, socket.errorString()));
    }
    if (!peerIsOurUser(socket.socketDescriptor())) {
        socket.abort();
        return fail(QStringLiteral("%1 belongs to another user").arg(path));
    }
    socket.write('\xff' + verb + '\n');
    // The greeting comes first; the status is the first line that is an
    // object. A copy of an earlier version answers nothing and is waited for.
    QByteArray buffer;
    for (;;) {
        int newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(newline).trimmed();
            buffer.remove(0, newline + 1);
            if (line.startsWith('{'))
                return line;
        }
        if (buffer.size() > MaxPendingBytes)
            return fail(QStringLiteral("%1 answered a line too long to be a status").arg(path));
        if (socket.bytesAvailable() > 0) {
            buffer += socket.readAll();
            continue;
        }
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState)
            break;
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return fail(socket.state() == QLocalSocket::ConnectedState
                    ? QStringLiteral("%1 gave no status within %2 ms").arg(path).arg(timeoutMs)
                    : QStringLiteral("%1 closed without giving a status").arg(path));
}

void SingleAppHandler::setStatusProvider(std::function<QByteArray()> provider)
{
    m_statusProvider = std::move(provider);
}

void SingleAppHandler::setRequestHandler(std::function<QByteArray(const QByteArray &)> handler)
{
    m_requestHandler = std::move(handler);
}

void SingleAppHandler::answerStatus(QLocalSocket *client)
{
    if (!m_statusProvider) {
        qWarning() << "A status was asked for before this copy can give one";
        return;
    }
    QByteArray line = m_statusProvider();
    line.replace('\n', ' ');
    client->write(line + '\n');
}

void SingleAppHandler::processConnection()
{
    auto *server = qobject_cast<QLocalServer *>(sender());
    while (server && server->hasPendingConnections()) {
        QLocalSocket *client = server->nextPendingConnection();
        if (!client)
            break;
        // Only root can pass our folder; even it hears nothing from us, not
        // the greeting and not the status.
        ucred peer{};
        socklen_t size = sizeof peer;
        const int fd = int(client->socketDescriptor());
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            qWarning() << "Refused a connection of another user, uid" << peer.uid;
            client->abort();
            client->deleteLater();
            continue;
        }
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
        if (!m_greeting.isEmpty())
            client->write(m_greeting + '\n');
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
    QList<QByteArray> requests;
    int statusRequests = 0;
    if (lastNewline >= 0) {
        int start = 0;
        while (start <= lastNewline) {
            const int end = buffer.indexOf('\n', start);
            const QByteArray line = QByteArray::fromRawData(buffer.constData() + start, end - start);
            if (line == StatusRequest)
                ++statusRequests;
            else if (line.startsWith('\xff'))
                requests.append(line.mid(1));
            else if (end > start)
                lines.append(QString::fromUtf8(line));
            start = end + 1;
        }
        buffer.remove(0, lastNewline + 1);
    }
    // Requests that arrive together get one answer: a flood of them costs
    // one status, not one each.
    if (statusRequests > 0)
        answerStatus(client);
    for (const QByteArray &verb : qAsConst(requests)) {
        if (!m_requestHandler) {
            qWarning() << "A request was made that this copy does not answer:" << verb;
            continue;
        }
        QByteArray line = m_requestHandler(verb);
        line.replace('\n', ' ');
        client->write(line + '\n');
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
