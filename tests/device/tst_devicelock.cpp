// The claim on a device that keeps two copies of the program from feeding
// it: an flock() on the device node itself, who is named as its holder, and
// what is not claimed at all.

#include "devicelock.h"
#include "lockholder.h"
#include "testenv.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_DeviceLock : public QObject
{
    Q_OBJECT

private slots:
    void claimOnTheNode_data();
    void claimOnTheNode();
    void nothingToClaim_data();
    void nothingToClaim();
    void vanishedNodeClaimedAfresh();
};

namespace {

// A new pseudo-terminal; its slave's path, or empty.
QString openPty(int &master)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return QString();
    return QString::fromLocal8Bit(::ptsname(master));
}

// Whether some open file other than a new one of ours holds an flock() on
// the node at `path`.
bool lockedElsewhere(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool locked = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        locked = false;
    } else {
        locked = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return locked;
}

} // namespace

void tst_DeviceLock::claimOnTheNode_data()
{
    QTest::addColumn<QString>("holder"); // none, sibling (of this process), a, root, orphan
    QTest::addColumn<int>("result");

    QTest::newRow("free") << "none" << int(DeviceLock::Acquired);
    QTest::newRow("held by another channel of this process") << "sibling" << int(DeviceLock::NotNeeded);
    QTest::newRow("held by a user of the device") << "a" << int(DeviceLock::HeldElsewhere);
    QTest::newRow("held by root") << "root" << int(DeviceLock::HeldElsewhere);
    QTest::newRow("locker gone, its child keeps the lock") << "orphan" << int(DeviceLock::HeldElsewhere);
}

// The claim is the node's own lock: whoever holds it is named only when it
// is seen to hold it (an orphaned lock names the process that has it now,
// not the one the lock table remembers), and once it is let go this copy
// takes it.
void tst_DeviceLock::claimOnTheNode()
{
    QFETCH(QString, holder);
    QFETCH(int, result);
    const bool foreign = holder == QLatin1String("a") || holder == QLatin1String("root")
        || holder == QLatin1String("orphan");
    if (foreign && ::geteuid() != 0)
        QSKIP("needs root to run processes as other users");
    int master = -1;
    const QString device = openPty(master);
    auto closeMaster = qScopeGuard([master] { ::close(master); });
    QVERIFY2(!device.isEmpty(), "cannot open a pseudo-terminal");
    const Varnac3Test::TestUser a = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    if (foreign) {
        QVERIFY2(a.isValid(), qPrintable(a.error));
        QVERIFY(::chown(QFile::encodeName(device).constData(), a.uid, a.gid) == 0);
    }

    QScopedPointer<LockHolder> other;
    DeviceLock sibling;
    qint64 expectedPid = 0;
    QString expectedUser;
    if (holder == QLatin1String("sibling")) {
        QCOMPARE(sibling.acquire(device), DeviceLock::Acquired);
    } else if (foreign) {
        const Varnac3Test::TestUser user = holder == QLatin1String("root")
            ? Varnac3Test::TestUser::get(QStringLiteral("root")) : a;
        other.reset(new LockHolder(user, holder == QLatin1String("orphan") ? QStringLiteral("orphan")
                                                                           : QStringLiteral("claim"),
                                   device));
        QVERIFY2(other->isHolding(), "the other process holds the device (Debian packages python3, util-linux)");
        expectedPid = holder == QLatin1String("orphan") ? other->childPid() : other->pid();
        expectedUser = user.name;
    }

    DeviceLock lock;
    QCOMPARE(int(lock.acquire(device)), result);
    QCOMPARE(lock.isHeld(), result == DeviceLock::Acquired);
    QCOMPARE(lock.holderPid(), expectedPid);
    QCOMPARE(lock.holderUser(), expectedUser);
    // Someone holds the node now, whichever it is.
    QVERIFY(lockedElsewhere(device));
    // Asked again, the answer stays.
    QCOMPARE(int(lock.acquire(device)), result);

    if (result == DeviceLock::Acquired) {
        lock.release();
        QVERIFY(!lockedElsewhere(device));
        return;
    }
    // A killed orphan lets go once the kernel has ended it.
    other.reset();
    sibling.release();
    QTRY_COMPARE(lock.acquire(device), DeviceLock::Acquired);
    QVERIFY(lock.isHeld());
}

void tst_DeviceLock::nothingToClaim_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("plain file") << "file";
    QTest::newRow("device that is no terminal") << "/dev/null";
    QTest::newRow("missing") << "missing";
}

// Only a terminal is claimed; nothing else is locked, and nothing is left.
void tst_DeviceLock::nothingToClaim()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("port"));
    if (what == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (what == QLatin1String("file"))
        QVERIFY(Varnac3Test::writeFile(path, "not a port\n"));
    else if (what.startsWith(QLatin1Char('/')))
        path = what;
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    DeviceLock lock;
    QCOMPARE(lock.acquire(path), DeviceLock::NotNeeded);
    QVERIFY(!lock.isHeld());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    if (what != QLatin1String("missing") && what != QLatin1String("fifo"))
        QVERIFY(!lockedElsewhere(path));
}

// A claim on a pseudo-terminal whose other side closed is let go, so that
// its number is free for the next; that terminal (with, on this file system,
// the same inode number) is claimed anew, not taken for the old one.
void tst_DeviceLock::vanishedNodeClaimedAfresh()
{
    int first = -1;
    const QString path = openPty(first);
    QVERIFY2(!path.isEmpty(), "cannot open a pseudo-terminal");
    DeviceLock lock;
    QCOMPARE(lock.acquire(path), DeviceLock::Acquired);
    ::close(first);
    QCOMPARE(lock.acquire(path), DeviceLock::NotNeeded);
    QVERIFY(!lock.isHeld());

    // The kernel hands out the lowest free number; another process may take
    // it first, so try a few times.
    int master = -1;
    QString again;
    for (int i = 0; i < 20 && again != path; ++i) {
        if (master >= 0)
            ::close(master);
        again = openPty(master);
    }
    auto closeMaster = qScopeGuard([master] { ::close(master); });
    if (again != path)
        QSKIP("the pseudo-terminal's number was not handed out again");
    QVERIFY(!lockedElsewhere(path));
    QCOMPARE(lock.acquire(path), DeviceLock::Acquired);
    QVERIFY(lockedElsewhere(path));
}

QTEST_GUILESS_MAIN(tst_DeviceLock)
#include "tst_devicelock.moc"
