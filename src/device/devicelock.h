#pragma once

#include <QString>

#include <sys/types.h>

// Keeps two copies of the program, of any users, from feeding one watchdog.
//
// The claim is an flock() on a descriptor of the device node itself, kept
// open from this copy's first use of the device until it turns to another
// device or ends; the kernel drops it with the process. Only an account that
// may open the device can take it, and no file name decides anything: what
// others put in a shared lock folder is never looked at. (The port proper is
// opened and closed for every exchange; this descriptor keeps the claim in
// between.)
//
// The holder's name, where the system tells it, is only ever used to say who
// holds the device.
class DeviceLock
{
public:
    enum Result {
        Acquired,      // held by this process (now or already)
        NotNeeded,     // no terminal to claim (or not openable); opening it will tell why
        Ignored,       // the device takes no lock; go on unclaimed
        HeldElsewhere, // another process holds the device
    };

    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Claims the device at `devicePath`, keeping a claim already held on the
    // same device node and giving up one held on another (or on a node that
    // is gone: its device was unplugged).
    Result acquire(const QString &devicePath);
    void release();
    bool isHeld() const { return m_fd >= 0; }

    // After HeldElsewhere: the holder where the system tells it (0 and empty
    // otherwise). After Ignored: the system's error.
    qint64 holderPid() const { return m_holderPid; }
    QString holderUser() const { return m_holderUser; }
    QString error() const { return m_error; }

private:
    void findHolder(dev_t fs, ino_t inode);

    int m_fd = -1;
    dev_t m_fs = 0;
    ino_t m_inode = 0;
    qint64 m_holderPid = 0;
    QString m_holderUser;
    QString m_error;
};
