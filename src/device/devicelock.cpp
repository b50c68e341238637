#include "devicelock.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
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

// The ids the kernel checks file access with (the file-system ones) of a
// running process, from its status file.
bool processIds(qint64 pid, uid_t *uid, QVector<gid_t> *groups)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool haveUid = false;
    groups->clear();
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0) == "Uid:") {
            *uid = uid_t(fields.at(4).toUInt(&haveUid));
        } else if (fields.size() >= 5 && fields.at(0) == "Gid:") {
            groups->append(gid_t(fields.at(4).toUInt()));
        } else if (fields.at(0) == "Groups:") {
            for (int i = 1; i < fields.size(); ++i) {
                if (!fields.at(i).isEmpty())
                    groups->append(gid_t(fields.at(i).toUInt()));
            }
        }
    }
    return haveUid;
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
    const unsigned int ptyMajorFirst = 136, ptyMajorLast = 143;
    if (major(st.st_rdev) >= ptyMajorFirst && major(st.st_rdev) <= ptyMajorLast)
        return name + QStringLiteral("-%1.%2.lock").arg(qint64(st.st_ctim.tv_sec))
                          .arg(qint64(st.st_ctim.tv_nsec), 9, 10, QLatin1Char('0'));
    return name + QStringLiteral(".lock");
}

void DeviceLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_device = 0;
}

DeviceLock::Result DeviceLock::acquire(const QString &devicePath)
{
    m_holderPid = 0;
    m_holderUser.clear();
    m_reason.clear();

    struct stat dev;
    if (::stat(QFile::encodeName(devicePath).constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return NotNeeded; // a claim already held stays: the device may come back

    const QString lockPath = lockFileFor(devicePath);
    const QByteArray lockName = QFile::encodeName(lockPath);
    if (m_fd >= 0 && m_device == dev.st_rdev) {
        // The file's owner may have removed it (or another file taken its
        // place), and a newcomer would then lock a fresh one: claim anew.
        struct stat held, named;
        if (::fstat(m_fd, &held) == 0 && ::stat(lockName.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return Acquired;
    }
    release();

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
        m_reason = QStringLiteral("cannot open %1: %2").arg(lockPath, systemError(errno));
        return Ignored;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_reason = QStringLiteral("%1 is not a plain file").arg(lockPath);
        return Ignored;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        m_device = dev.st_rdev;
        return Acquired;
    }
    const int err = errno;
    Result result = Ignored;
    if (err == EWOULDBLOCK)
        result = examineHolder(fd, devicePath, lockPath);
    else
        m_reason = QStringLiteral("cannot lock %1: %2").arg(lockPath, systemError(err));
    ::close(fd);
    return result;
}

DeviceLock::Result DeviceLock::examineHolder(int fd, const QString &devicePath, const QString &lockPath)
{
    m_holderPid = flockHolder(fd);
    // Two channels of one process share the claim; that is the program's own
    // business.
    if (m_holderPid == ::getpid())
        return NotNeeded;
    uid_t uid = 0;
    QVector<gid_t> groups;
    // A holder that cannot be looked at is given the benefit of the doubt.
    if (m_holderPid <= 0 || !processIds(m_holderPid, &uid, &groups))
        return HeldElsewhere;
    m_holderUser = userName(uid);
    if (mayReadWrite(devicePath, uid, groups))
        return HeldElsewhere;
    m_reason = QStringLiteral("%1 is locked by process %2 of user %3, who cannot use %4")
                   .arg(lockPath).arg(m_holderPid).arg(m_holderUser, devicePath);
    return Ignored;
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
