// Usage: instance-squatter APPLICATION-NAME VICTIM-UID [FOLDER...]
// Plays a hostile local user: before the victim starts, it takes every
// single-instance name it can predict for that application and that victim,
// open to everyone, and answers on all of them:
//  - a one-byte shared-memory segment under the instance key, mode 0666;
//  - a system semaphore under the key + "_semaphore" holding 0, mode 0666;
//  - a listening socket at /tmp/KEY;
//  - the folder $TMPDIR/varnac3-VICTIM-UID, mode 0777 (or the victim's own
//    if it is there and open), and in it and in every
//    FOLDER given: a lock file KEY.lock that it holds locked and a listening
//    socket KEY.
// Prints "ready" once all is in place, then "got LINE" for every line any
// client sends it, and ends when its standard input closes.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QSocketNotifier>
#include <QSystemSemaphore>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void fail(const QString &what)
{
    std::fprintf(stderr, "instance-squatter: %s\n", qPrintable(what));
    std::exit(2);
}

key_t ipcKey(const QString &file)
{
    const key_t k = ::ftok(QFile::encodeName(file).constData(), 'Q');
    if (k == -1)
        fail(QStringLiteral("no IPC key for ") + file);
    return k;
}

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

QLocalServer *listenOpenly(const QString &path, QObject *parent)
{
    auto *server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::WorldAccessOption);
    QFile::remove(path);
    if (!server->listen(path))
        fail(QStringLiteral("cannot listen on ") + path + QStringLiteral(": ") + server->errorString());
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *client = server->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::readyRead, client, [client] {
                while (client->canReadLine())
                    say("got " + client->readLine().trimmed());
            });
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    return server;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        fail(QStringLiteral("usage: instance-squatter APPLICATION-NAME VICTIM-UID [FOLDER...]"));
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(args.at(1).toUtf8(), QCryptographicHash::Sha256).toHex());
    ::umask(0);

    // Qt names its System V objects after a key file in the temporary folder;
    // the file of the semaphore differs from the segment's only in its prefix.
    QSharedMemory marker(key);
    if (!marker.create(1))
        fail(QStringLiteral("cannot create the marker: ") + marker.errorString());
    const int shmId = ::shmget(ipcKey(marker.nativeKey()), 0, 0);
    shmid_ds shm{};
    if (shmId == -1 || ::shmctl(shmId, IPC_STAT, &shm) != 0)
        fail(QStringLiteral("cannot read the marker"));
    shm.shm_perm.mode = 0666;
    if (::shmctl(shmId, IPC_SET, &shm) != 0)
        fail(QStringLiteral("cannot open the marker to others"));

    const QString semKey = key + QStringLiteral("_semaphore");
    QSystemSemaphore semaphore(semKey, 0, QSystemSemaphore::Create);
    QString semFile = QSharedMemory(semKey).nativeKey();
    semFile.replace(QStringLiteral("qipc_sharedmemory_"), QStringLiteral("qipc_systemsem_"));
    const int semId = ::semget(ipcKey(semFile), 1, 0);
    semid_ds sem{};
    if (semId == -1 || ::semctl(semId, 0, IPC_STAT, &sem) != 0)
        fail(QStringLiteral("cannot read the semaphore ") + semFile);
    sem.sem_perm.mode = 0666;
    if (::semctl(semId, 0, IPC_SET, &sem) != 0)
        fail(QStringLiteral("cannot open the semaphore to others"));

    QObject owner;
    listenOpenly(QStringLiteral("/tmp/") + key, &owner);

    QStringList folders = args.mid(3);
    const QString perUser = QDir::tempPath() + QStringLiteral("/varnac3-") + args.at(2);
    // The victim's own folder, if it was left open, is used as it is.
    if (::mkdir(QFile::encodeName(perUser).constData(), 0777) != 0 && errno != EEXIST)
        fail(QStringLiteral("cannot make ") + perUser);
    folders.prepend(perUser);
    std::vector<int> locks;
    for (const QString &folder : qAsConst(folders)) {
        const QString lockPath = folder + QLatin1Char('/') + key + QStringLiteral(".lock");
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            fail(QStringLiteral("cannot hold ") + lockPath);
        locks.push_back(fd);
        listenOpenly(folder + QLatin1Char('/') + key, &owner);
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&app, &input] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });
    say("ready");
    const int rc = app.exec();
    qDeleteAll(owner.children()); // closing a server removes its socket file
    for (const QString &folder : qAsConst(folders))
        QFile::remove(folder + QLatin1Char('/') + key + QStringLiteral(".lock"));
    QDir().rmdir(perUser);
    return rc;
}
