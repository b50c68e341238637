#pragma once

#include <QString>
#include <QVector>

#include <sys/types.h>

// Keeps two copies of the program, of any users, from feeding one watchdog.
//
// The port itself is opened and closed on every exchange, so it cannot carry
// the claim. Instead a copy holds an flock() on a file named after the
// device's number (so every name of one device, links included, shares it; a
// pseudo-terminal's also by its creation, as its number is reused at once) in
// the machine's shared lock folder, from its first use of the device until it
// turns to another device or ends; the kernel drops the lock with the process,
// so a crash leaves nothing to clean up.
//
// The folder is writable by every user, so anybody can create that file and
// lock it. A lock only counts when its holder, as found by the kernel's lock
// table, could open the device itself: an account without access to the
// watchdog cannot keep the rightful user's copy from feeding it. A lock file
// made unusable (not a plain file, unreadable) is ignored for the same reason;
// feeding then goes on without a claim.
class DeviceLock
{
public:
    enum Result {
        Acquired,      // held by this process (now or already)
        NotNeeded,     // no such device to claim; opening it will tell why
        Ignored,       // lock file or holder cannot be trusted; go on unclaimed
        HeldElsewhere, // another process that may use the device holds it
    };

    explicit DeviceLock(const QString &folder = defaultFolder());
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Claims the device at `devicePath`, keeping a claim already held on the
    // same device and giving up one held on another.
    Result acquire(const QString &devicePath);
    void release();
    bool isHeld() const { return m_fd >= 0; }

    // After HeldElsewhere: the holder. After Ignored: why.
    qint64 holderPid() const { return m_holderPid; }
    QString holderUser() const { return m_holderUser; }
    QString reason() const { return m_reason; }

    // The lock file for the device at `devicePath` (empty when it is no
    // character device).
    QString lockFileFor(const QString &devicePath) const;

    // /run/lock, or the first of /var/lock and /tmp that every user can write.
    static QString defaultFolder();

    // Whether an account with these ids may read and write the file at
    // `path`, by its mode and its access control list.
    static bool mayReadWrite(const QString &path, uid_t uid, const QVector<gid_t> &groups);

private:
    Result examineHolder(int fd, const QString &devicePath, const QString &lockPath);

    QString m_folder;
    int m_fd = -1;
    dev_t m_device = 0;
    qint64 m_holderPid = 0;
    QString m_holderUser;
    QString m_reason;
};
