#include "devicelock.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// What a running process's status file tells about its ids.
struct Credentials
{
    QVector<uid_t> uids; // real, effective, saved-set, file-system
    QVector<gid_t> gids; // the same for groups
    QVector<gid_t> groups; // supplementary
    bool zombie = false;
};

bool processCredentials(qint64 pid, Credentials *c)
{
    // Status files are small; a bound keeps a strange /proc from costing much.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QByteArray key = fields.at(0);
        if (key == "State:") {
            c->zombie = fields.value(1) == "Z" || fields.value(1) == "X";
        } else if (key == "Uid:" || key == "Gid:") {
            for (int i = 1; i < fields.size() && i <= 4; ++i) {
                bool ok = false;
                const uint id = fields.at(i).toUInt(&ok);
                if (!ok)
                    return false;
                if (key == "Uid:")
                    c->uids.append(uid_t(id));
                else
                    c->gids.append(gid_t(id));
            }
        } else if (key == "Groups:") {
            for (int i = 1; i < fields.size(); ++i) {
                if (!fields.at(i).isEmpty())
                    c->groups.append(gid_t(fields.at(i).toUInt()));
            }
        }
    }
    return c->uids.size() == 4 && c->gids.size() == 4;
}

// The process holding an flock() on the file open at `fd`, from the kernel's
// lock table; 0 when none is listed (or it lives in another pid namespace).
qint64 flockHolder(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    const QByteArray where = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(qulonglong(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters carry "->".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f.at(1) == "FLOCK" && f.at(5) == where)
            return f.at(4).toLongLong();
    }
    return 0;
}

// Pseudo-terminal slaves (the Unix98 majors).
bool isPseudoTerminal(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

} // namespace

DeviceLock::DeviceLock(const QString &folder)
    : m_folder(folder)
{
}

DeviceLock::~DeviceLock()
{
    release();
}

QString DeviceLock::defaultFolder()
{
    const char *const candidates[] = {"/run/lock", "/var/lock"};
    for (const char *c : candidates) {
        if (::access(c, W_OK | X_OK) == 0)
            return QString::fromLatin1(c);
    }
    return QStringLiteral("/tmp");
}

QString DeviceLock::lockFileFor(const QString &devicePath) const
{
    struct stat st;
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return QString();
    const QString name = QStringLiteral("%1/varnac3-tty-%2-%3").arg(m_folder).arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    // A pseudo-terminal's number goes to the next one opened as soon as it is
    // free, while a copy that used the old one may still hold its claim; the
    // node's creation tells the two apart. A USB port keeps its plain name, so
    // that a claim outlives unplugging and the permission changes of a seat.
    if (isPseudoTerminal(st.st_rdev))
        return name + QStringLiteral("-%1.%2.lock").arg(qint64(st.st_ctim.tv_sec))
                          .arg(qint64(st.st_ctim.tv_nsec), 9, 10, QLatin1Char('0'));
    return name + QStringLiteral(".lock");
}

void DeviceLock::release()
{
    if (m_fd >= 0 && m_removeOnRelease) {
        // Only while the name still leads to the file this copy holds:
        // someone may have put another in its place.
        struct stat held, named;
        const QByteArray name = QFile::encodeName(m_heldPath);
        if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            ::unlink(name.constData());
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_device = 0;
    m_heldPath.clear();
    m_removeOnRelease = false;
}

DeviceLock::Result DeviceLock::ignore(Cause cause, const QString &reason, const QString &error)
{
    m_cause = cause;
    m_reason = reason;
    m_error = error;
    return Ignored;
}

DeviceLock::Result DeviceLock::acquire(const QString &devicePath)
{
    m_holderPid = 0;
    m_holderUser.clear();
    m_reason.clear();
    m_cause = NoCause;
    m_error.clear();
    m_lockPath.clear();

    struct stat dev;
    if (::stat(QFile::encodeName(devicePath).constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return NotNeeded; // a claim already held stays: the device may come back

    m_lockPath = lockFileFor(devicePath);
    const QByteArray lockName = QFile::encodeName(m_lockPath);
    const bool holding = m_fd >= 0 && m_device == dev.st_rdev && m_heldPath == m_lockPath;
    if (holding) {
        struct stat held, named;
        if (::fstat(m_fd, &held) == 0 && ::lstat(lockName.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return Acquired;
        // The file was removed or replaced. Whoever locks the new one only
        // takes over when it would count on its own; a swap alone does not
        // take the claim away.
    } else {
        release();
    }

    int fd = -1;
    const Result result = claim(devicePath, &fd);
    if (result == Acquired) {
        release();
        m_fd = fd;
        m_device = dev.st_rdev;
        m_heldPath = m_lockPath;
        m_removeOnRelease = isPseudoTerminal(dev.st_rdev);
        return Acquired;
    }
    if (holding && result == HeldElsewhere)
        release();
    else if (holding)
        return result == NotNeeded ? Acquired : result;
    return result;
}

DeviceLock::Result DeviceLock::claim(const QString &devicePath, int *claimed)
{
    const QByteArray lockName = QFile::encodeName(m_lockPath);
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Opened without O_CREAT first: the kernel refuses O_CREAT on another
    // user's file in a sticky folder.
    int fd = ::open(lockName.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(lockName.constData(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            ::fchmod(fd, 0644); // whatever the umask: other users' copies must open it
        else if (errno == EEXIST)
            fd = ::open(lockName.constData(), flags);
    }
    if (fd < 0) {
        const QString error = systemError(errno);
        return ignore(FileUnusable, QStringLiteral("cannot open %1: %2").arg(m_lockPath, error), error);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ignore(NotPlainFile, QStringLiteral("%1 is not a plain file").arg(m_lockPath));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        *claimed = fd;
        return Acquired;
    }
    const int err = errno;
    Result result;
    if (err == EWOULDBLOCK) {
        result = examineHolder(fd, devicePath);
    } else {
        const QString error = systemError(err);
        result = ignore(FileUnusable, QStringLiteral("cannot lock %1: %2").arg(m_lockPath, error), error);
    }
    ::close(fd);
    return result;
}

DeviceLock::Result DeviceLock::examineHolder(int fd, const QString &devicePath)
{
    m_holderPid = flockHolder(fd);
    // Two channels of one process share the claim; that is the program's own
    // business.
    if (m_holderPid == ::getpid())
        return NotNeeded;
    // The table names the process that took the lock. The lock itself belongs
    // to the open file, which that process may have handed to another before
    // it ended; what holds it then is not known, so it does not count.
    if (m_holderPid <= 0)
        return ignore(HolderGone, QStringLiteral("%1 is locked by no process this one can see").arg(m_lockPath));
    if (::kill(pid_t(m_holderPid), 0) != 0 && errno == ESRCH)
        return ignore(HolderGone, QStringLiteral("%1 is locked by process %2, which no longer runs")
                                      .arg(m_lockPath).arg(m_holderPid));
    Credentials ids;
    if (!processCredentials(m_holderPid, &ids)) {
        if (!QFileInfo::exists(QStringLiteral("/proc/%1").arg(m_holderPid)) && ::kill(pid_t(m_holderPid), 0) != 0
            && errno == ESRCH)
            return ignore(HolderGone, QStringLiteral("%1 is locked by process %2, which no longer runs")
                                          .arg(m_lockPath).arg(m_holderPid));
        return ignore(HolderHidden, QStringLiteral("%1 is locked by process %2, which this user cannot examine")
                                        .arg(m_lockPath).arg(m_holderPid));
    }
    if (ids.zombie)
        return ignore(HolderGone, QStringLiteral("%1 is locked by process %2, which no longer runs")
                                      .arg(m_lockPath).arg(m_holderPid));
    m_holderUser = userName(ids.uids.at(0));
    // A set-uid or set-gid program counts only if whoever started it could
    // use the device as well: every user id with every group id.
    for (uid_t uid : qAsConst(ids.uids)) {
        for (gid_t gid : qAsConst(ids.gids)) {
            if (!mayReadWrite(devicePath, uid, QVector<gid_t>{gid} + ids.groups))
                return ignore(HolderWithoutAccess,
                              QStringLiteral("%1 is locked by process %2 of user %3, which cannot use %4 with each of its ids")
                                  .arg(m_lockPath).arg(m_holderPid).arg(m_holderUser, devicePath));
        }
    }
    return HeldElsewhere;
}
bool DeviceLock::mayReadWrite(const QString &path, uid_t uid, const QVector<gid_t> &groups)
{
    if (uid == 0)
        return true;
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return false;
    const unsigned need = 6; // read and write
    const auto grants = [need](unsigned perm) { return (perm & need) == need; };

    // The access list, when there is one (udev's seat access adds named
    // users): version 2, then entries of tag, permissions and id.
    struct Entry { quint16 tag; quint16 perm; quint32 id; };
    QVector<Entry> acl;
    char buf[1024];
    const ssize_t n = ::getxattr(name.constData(), "system.posix_acl_access", buf, sizeof buf);
    if (n >= 4 && qFromLittleEndian<quint32>(buf) == 2) {
        for (ssize_t at = 4; at + 8 <= n; at += 8) {
            acl.append({qFromLittleEndian<quint16>(buf + at), qFromLittleEndian<quint16>(buf + at + 2),
                        qFromLittleEndian<quint32>(buf + at + 4)});
        }
    }

    const unsigned ownerPerm = (st.st_mode >> 6) & 7;
    const unsigned otherPerm = st.st_mode & 7;
    if (acl.isEmpty()) {
        if (uid == st.st_uid)
            return grants(ownerPerm);
        if (groups.contains(st.st_gid))
            return grants((st.st_mode >> 3) & 7);
        return grants(otherPerm);
    }

    enum { User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10 };
    unsigned mask = 7;
    for (const Entry &e : acl) {
        if (e.tag == Mask)
            mask = e.perm;
    }
    if (uid == st.st_uid)
        return grants(ownerPerm);
    for (const Entry &e : acl) {
        if (e.tag == User && e.id == uid)
            return grants(e.perm & mask);
    }
    bool inGroupClass = false;
    for (const Entry &e : acl) {
        const bool matches = (e.tag == GroupObj && groups.contains(st.st_gid))
            || (e.tag == Group && groups.contains(gid_t(e.id)));
        if (!matches)
            continue;
        if (grants(e.perm & mask))
            return true;
        inGroupClass = true;
    }
    if (inGroupClass)
        return false;
    return grants(otherPerm);
}
