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
// lock it. A lock only counts while its holder, as found by the kernel's lock
// table, runs, can be looked at, and could open the device itself with each
// of its user and group ids: an account without access to the watchdog, a
// set-uid program started by one, or a lock left to some other process cannot
// keep the rightful user's copy from feeding it. A lock file made unusable
// (not a plain file, unreadable) is ignored for the same reason; feeding then
// goes on without a claim. A claim already held is kept when its file is
// swapped for one whose holder would not count.
//
// A pseudo-terminal's claim file is named after that one node and would
// never be used again, so it is removed when the claim is let go.
class DeviceLock
{
public:
    enum Result {
        Acquired,      // held by this process (now or already)
        NotNeeded,     // no such device to claim; opening it will tell why
        Ignored,       // lock file or holder cannot be trusted; go on unclaimed
        HeldElsewhere, // another process that may use the device holds it
    };
    // Why a lock was ignored.
    enum Cause {
        NoCause,
        FileUnusable,        // cannot be opened or locked
        NotPlainFile,
        HolderGone,          // the locker no longer runs (or lives out of sight of this pid namespace)
        HolderHidden,        // runs, but this user may not look at it
        HolderWithoutAccess, // some id of the holder could not use the device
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

    // After HeldElsewhere: the holder. After Ignored: why, in words for the
    // log and as a cause with its lock file, holder and the system's error.
    qint64 holderPid() const { return m_holderPid; }
    QString holderUser() const { return m_holderUser; }
    QString reason() const { return m_reason; }
    Cause cause() const { return m_cause; }
    QString lockPath() const { return m_lockPath; }
    QString error() const { return m_error; }

    // The lock file for the device at `devicePath` (empty when it is no
    // character device).
    QString lockFileFor(const QString &devicePath) const;

    // /run/lock, or the first of /var/lock and /tmp that every user can write.
    static QString defaultFolder();

    // Whether an account with these ids may read and write the file at
    // `path`, by its mode and its access control list.
    static bool mayReadWrite(const QString &path, uid_t uid, const QVector<gid_t> &groups);

private:
    Result claim(const QString &devicePath, int *claimed);
    Result examineHolder(int fd, const QString &devicePath);
    Result ignore(Cause cause, const QString &reason, const QString &error = QString());

    QString m_folder;
    int m_fd = -1;
    dev_t m_device = 0;
    QString m_heldPath;
    bool m_removeOnRelease = false;
    qint64 m_holderPid = 0;
    QString m_holderUser;
    QString m_reason;
    Cause m_cause = NoCause;
    QString m_lockPath;
    QString m_error;
};
