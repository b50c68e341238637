#include "devicelock.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Node = QPair<quint64, quint64>; // file system, inode

// Device nodes claimed by this process. flock() belongs to the open file, so
// a second channel of this process on the same device would find it taken;
// two channels of one process share the claim, which is the program's own
// business.
QMutex claimsMutex;
QMultiHash<Node, int> &ownClaims()
{
    static QMultiHash<Node, int> claims;
    return claims;
}

QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// The real user of a running process, from its status file.
bool processUser(qint64 pid, uid_t *uid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        bool ok = false;
        *uid = uid_t(line.mid(4).simplified().split(' ').value(0).toUInt(&ok));
        return ok;
    }
    return false;
}

// How the kernel's lock tables name a node: "MAJ:MIN:INODE" of its file system.
QByteArray lockTableName(dev_t fs, ino_t inode)
{
    return QByteArray::number(major(fs), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(fs), 16).rightJustified(2, '0') + ':' + QByteArray::number(qulonglong(inode));
}

enum Holding { Holds, HoldsNot, Unseen };

// Whether process `pid` has the node open under an flock() of its own, as
// its descriptors and their details show; Unseen where this user may not
// look.
Holding holdsLock(qint64 pid, dev_t fs, ino_t inode, const QByteArray &where)
{
    const QByteArray fdPath = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *fds = ::opendir(fdPath.constData());
    if (!fds)
        return errno == EACCES || errno == EPERM ? Unseen : HoldsNot;
    bool found = false;
    while (const dirent *f = ::readdir(fds)) {
        if (f->d_name[0] == '.')
            continue;
        struct stat st;
        const QByteArray link = fdPath + '/' + f->d_name;
        if (::stat(link.constData(), &st) != 0 || st.st_dev != fs || st.st_ino != inode)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/").arg(pid) + QString::fromLatin1(f->d_name));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = info.read(64 * 1024).split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("lock:") && line.contains("FLOCK") && line.contains(' ' + where)) {
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    ::closedir(fds);
    return found ? Holds : HoldsNot;
}

// The process the kernel's lock table names for an flock() on the node: 0
// when it lives in another pid namespace, -1 when no lock is listed.
qint64 listedLocker(dev_t fs, ino_t inode)
{
    const QByteArray where = lockTableName(fs, inode);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters carry "->".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f.at(1) == "FLOCK" && f.at(5) == where)
            return f.at(4).toLongLong();
    }
    return -1;
}

// Whether a terminal's descriptor has lost its device (unplugged, or a
// pseudo-terminal whose other side closed): hung up for good.
bool hungUp(int fd)
{
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

DeviceLock::DeviceLock() = default;

DeviceLock::~DeviceLock()
{
    release();
}

void DeviceLock::release()
{
    if (m_fd < 0)
        return;
    {
        QMutexLocker locker(&claimsMutex);
        ownClaims().remove(Node(m_fs, m_inode), m_fd);
    }
    ::close(m_fd);
    m_fd = -1;
    m_fs = 0;
    m_inode = 0;
}

DeviceLock::Result DeviceLock::acquire(const QString &devicePath)
{
    m_holderPid = 0;
    m_holderUser.clear();
    m_error.clear();

    // A device that is gone (unplugged, or a pseudo-terminal whose other
    // side closed) is let go at once: holding it would keep its number from
    // the next device, and the watchdog plugged in again would get another.
    if (m_fd >= 0 && hungUp(m_fd))
        release();

    const QByteArray path = QFile::encodeName(devicePath);
    struct stat named;
    if (::stat(path.constData(), &named) != 0 || !S_ISCHR(named.st_mode))
        return NotNeeded; // a claim still held stays: the name may come back

    if (m_fd >= 0) {
        struct stat held;
        if (::fstat(m_fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino
            && held.st_rdev == named.st_rdev)
            return Acquired;
        release();
    }

    // Read-only, without becoming the controlling terminal or waiting for a
    // carrier. A device this user may not open, or one another program has
    // in exclusive use, is left to the port's own opening to explain.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The holder's port is open in exclusive use just now: the lock
        // table still tells that the device is held.
        if (errno == EBUSY && listedLocker(named.st_dev, named.st_ino) >= 0) {
            findHolder(named.st_dev, named.st_ino);
            return HeldElsewhere;
        }
        return NotNeeded;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
        ::close(fd);
        return NotNeeded;
    }
    const Node node(st.st_dev, st.st_ino);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        m_fs = st.st_dev;
        m_inode = st.st_ino;
        QMutexLocker locker(&claimsMutex);
        ownClaims().insert(node, fd);
        return Acquired;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        {
            QMutexLocker locker(&claimsMutex);
            if (ownClaims().contains(node))
                return NotNeeded;
        }
        findHolder(st.st_dev, st.st_ino);
        return HeldElsewhere;
    }
    m_error = QString::fromLocal8Bit(std::strerror(error));
    return Ignored;
}

// The kernel's lock table names the process that took the lock, but that
// process may have ended and its number gone to another. Where this user may
// look into it, it is named only when it is seen to hold the lock now;
// another user's is taken at the table's word (the name is only ever said,
// never acted on). Otherwise every process this user may look into is
// searched; nothing found leaves the holder unnamed.
void DeviceLock::findHolder(dev_t fs, ino_t inode)
{
    const QByteArray where = lockTableName(fs, inode);
    const qint64 listed = listedLocker(fs, inode);
    qint64 holder = 0;
    if (listed > 0 && listed != ::getpid() && holdsLock(listed, fs, inode, where) != HoldsNot)
        holder = listed;
    if (holder == 0) {
        if (DIR *proc = ::opendir("/proc")) {
            while (const dirent *p = ::readdir(proc)) {
                bool isPid = false;
                const qint64 pid = QByteArray(p->d_name).toLongLong(&isPid);
                if (isPid && pid != ::getpid() && pid != listed && holdsLock(pid, fs, inode, where) == Holds) {
                    holder = pid;
                    break;
                }
            }
            ::closedir(proc);
        }
    }
    uid_t uid = 0;
    if (holder > 0 && processUser(holder, &uid)) {
        m_holderPid = holder;
        m_holderUser = userName(uid);
    }
}
