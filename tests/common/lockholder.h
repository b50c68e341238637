#pragma once

#include "testenv.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// Another program holding a watchdog port or a claim on it, for the tests of
// who may keep a copy of this program from feeding the watchdog. How it
// holds:
//   "excl"    opens the terminal at `path` and puts it in exclusive use;
//   "claim"   creates (if need be) the file at `path`, or opens the device
//             node there, and flock()s it;
//   "orphan"  the same, then leaves the lock to a child and ends, so that the
//             kernel's lock table names a process that is gone.
// Runs as `user`, or under setpriv with `ids` (e.g. a real user without
// access to the device but an effective root), and holds until destroyed.
class LockHolder
{
public:
    LockHolder(const Varnac3Test::TestUser &user, const QString &how, const QString &path);
    LockHolder(const QStringList &ids, const QString &how, const QString &path);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool isHolding() const { return m_held; }
    // The process that took the lock (gone for "orphan").
    qint64 pid() const { return m_pid; }
    // The child that keeps the lock for "orphan".
    qint64 childPid() const { return m_child; }

private:
    void start(const QString &program, const QStringList &args);

    QProcess m_process;
    bool m_held = false;
    qint64 m_pid = 0;
    qint64 m_child = 0;
};
