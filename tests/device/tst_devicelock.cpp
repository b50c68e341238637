// The claim on a device that keeps two copies of the program from feeding
// it: who counts as able to use the device, and lock files that were tampered
// with.

#include "devicelock.h"
#include "lockholder.h"
#include "testenv.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_DeviceLock : public QObject
{
    Q_OBJECT

private slots:
    void mayReadWrite_data();
    void mayReadWrite();
    void replacedLockFileClaimedAnew();
    void unusableLockFileIgnored();
    void reusedPseudoTerminalClaimedAfresh();
    void foreignHolder_data();
    void foreignHolder();
    void swapUnderHeldClaim_data();
    void swapUnderHeldClaim();
    void pseudoTerminalClaimFileRemoved_data();
    void pseudoTerminalClaimFileRemoved();
};

namespace {

// A lock folder that every user may write to (sticky, as the machine's), and
// a watchdog stand-in in it: a character device node that its owner, user A,
// and A's group may use, and nobody else but root.
struct Fixture
{
    QTemporaryDir dir;
    QString folder;
    QString device;
    Varnac3Test::TestUser a = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    Varnac3Test::TestUser b = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-b"));
    QString error;

    Fixture()
    {
        folder = dir.filePath(QStringLiteral("lock"));
        device = dir.filePath(QStringLiteral("watchdog"));
        if (!a.isValid() || !b.isValid()) {
            error = a.error + b.error;
            return;
        }
        const QByteArray node = QFile::encodeName(device);
        if (!QDir().mkdir(folder) || ::chmod(QFile::encodeName(folder).constData(), 01777) != 0
            || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0)
            error = QStringLiteral("cannot make the lock folder");
        else if (::mknod(node.constData(), S_IFCHR | 0660, makedev(1, 3)) != 0)
            error = QStringLiteral("cannot make a device node: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        else if (::chown(node.constData(), a.uid, a.gid) != 0 || ::chmod(node.constData(), 0660) != 0)
            error = QStringLiteral("cannot give the device node to %1").arg(a.name);
    }
};

// Whether some process holds an flock() on the file open at `fd`.
bool lockedElsewhere(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

void tst_DeviceLock::mayReadWrite_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("acl"); // setfacl -m entries, "" for none
    QTest::addColumn<QString>("who"); // owner, member (of the owning group), named, stranger
    QTest::addColumn<bool>("allowed");

    QTest::newRow("owner rw") << 0600 << "" << "owner" << true;
    QTest::newRow("owner read only") << 0400 << "" << "owner" << false;
    QTest::newRow("group rw, member") << 0660 << "" << "member" << true;
    QTest::newRow("group rw, stranger") << 0660 << "" << "stranger" << false;
    QTest::newRow("others rw, stranger") << 0666 << "" << "stranger" << true;
    QTest::newRow("group write only, member") << 0620 << "" << "member" << false;
    QTest::newRow("seat access for a named user") << 0660 << "u:%named:rw" << "named" << true;
    QTest::newRow("named user cut by the mask") << 0660 << "u:%named:rw,m::r" << "named" << false;
    QTest::newRow("named user without write") << 0666 << "u:%named:r" << "named" << false;
    QTest::newRow("named group") << 0600 << "g:%named:rw" << "named" << true;
}

void tst_DeviceLock::mayReadWrite()
{
    QFETCH(int, mode);
    QFETCH(QString, acl);
    QFETCH(QString, who);
    QFETCH(bool, allowed);

    if (::geteuid() != 0)
        QSKIP("needs root to give the file to other ids");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device"));
    QVERIFY(Varnac3Test::writeFile(path, QByteArray()));
    const QByteArray name = QFile::encodeName(path);
    // Owner 4000:4000; the named user and group are 4001.
    QVERIFY(::chown(name.constData(), 4000, 4000) == 0);
    QVERIFY(::chmod(name.constData(), mode_t(mode)) == 0);
    if (!acl.isEmpty()) {
        QProcess setfacl;
        setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), QString(acl).replace("%named", "4001"), path});
        QVERIFY2(setfacl.waitForFinished(10000), "setfacl runs (Debian package acl)");
        if (setfacl.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("this file system takes no access lists: ")
                             + QString::fromLocal8Bit(setfacl.readAllStandardError())));
    }
    uid_t uid = 4002;
    QVector<gid_t> groups{4002};
    if (who == QLatin1String("owner"))
        uid = 4000;
    else if (who == QLatin1String("member"))
        groups = {4002, 4000};
    else if (who == QLatin1String("named"))
        uid = 4001, groups = {4001};
    QCOMPARE(DeviceLock::mayReadWrite(path, uid, groups), allowed);
    QVERIFY(DeviceLock::mayReadWrite(path, 0, {0}));
}

// The owner of a lock file may remove it; a later copy then locks a new
// file. A copy holding the old one must notice and claim the new one.
void tst_DeviceLock::replacedLockFileClaimedAnew()
{
    QTemporaryDir dir;
    DeviceLock lock(dir.path());
    QCOMPARE(lock.acquire(QStringLiteral("/dev/null")), DeviceLock::Acquired);
    const QString file = lock.lockFileFor(QStringLiteral("/dev/null"));
    QVERIFY(QFileInfo(file).isFile());
    QCOMPARE(lock.acquire(QStringLiteral("/dev/null")), DeviceLock::Acquired);

    QVERIFY(QFile::remove(file));
    QProcess other;
    other.start(QStringLiteral("flock"), {QStringLiteral("-n"), file, QStringLiteral("-c"),
                                          QStringLiteral("echo held; exec sleep 30")});
    QVERIFY(other.waitForReadyRead(5000));
    QCOMPARE(other.readAllStandardOutput(), QByteArray("held\n"));
    QCOMPARE(lock.acquire(QStringLiteral("/dev/null")), DeviceLock::HeldElsewhere);
    QVERIFY(!lock.isHeld());
    other.kill();
    other.waitForFinished(5000);
}

void tst_DeviceLock::unusableLockFileIgnored()
{
    QTemporaryDir dir;
    DeviceLock lock(dir.path());
    const QString file = lock.lockFileFor(QStringLiteral("/dev/null"));
    QVERIFY(QDir().mkdir(file)); // not a plain file
    QCOMPARE(lock.acquire(QStringLiteral("/dev/null")), DeviceLock::Ignored);
    QVERIFY2(lock.reason().contains(QLatin1String("not a plain file")), qPrintable(lock.reason()));
    // No device, nothing to claim.
    QCOMPARE(lock.acquire(dir.filePath(QStringLiteral("gone"))), DeviceLock::NotNeeded);
}

namespace {
// A new pseudo-terminal; its slave's path, or empty.
QString openPty(int &master)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return QString();
    return QString::fromLocal8Bit(::ptsname(master));
}
} // namespace

// A claim on a pseudo-terminal that has closed must not hold the next one
// that gets its number, while the old claim's holder still runs.
void tst_DeviceLock::reusedPseudoTerminalClaimedAfresh()
{
    QTemporaryDir dir;
    int first = -1;
    const QString path = openPty(first);
    QVERIFY2(!path.isEmpty(), "cannot open a pseudo-terminal");
    DeviceLock probe(dir.path());
    const QString oldFile = probe.lockFileFor(path);
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-n"), oldFile, QStringLiteral("-c"),
                                           QStringLiteral("echo held; exec sleep 30")});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readAllStandardOutput(), QByteArray("held\n"));
    QCOMPARE(probe.acquire(path), DeviceLock::HeldElsewhere);
    ::close(first);
    // The kernel stamps a node's creation with its coarse clock (a few
    // milliseconds); a new node within the same tick would look the same.
    QTest::qSleep(30);

    // The kernel hands out the lowest free number; another process may take
    // it first, so try a few times.
    int master = -1;
    QString again;
    for (int i = 0; i < 20 && again != path; ++i) {
        if (master >= 0)
            ::close(master);
        again = openPty(master);
    }
    if (again != path) {
        ::close(master);
        holder.kill();
        holder.waitForFinished(5000);
        QSKIP("the pseudo-terminal's number was not handed out again");
    }
    DeviceLock next(dir.path());
    QCOMPARE(next.acquire(path), DeviceLock::Acquired);
    QVERIFY(next.lockFileFor(path) != oldFile);
    ::close(master);
    holder.kill();
    holder.waitForFinished(5000);
}

void tst_DeviceLock::foreignHolder_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("why"); // in reason(), for Ignored

    QTest::newRow("holder may use the device") << "a" << int(DeviceLock::HeldElsewhere) << "";
    QTest::newRow("root holder") << "root" << int(DeviceLock::HeldElsewhere) << "";
    QTest::newRow("holder may not use the device") << "b" << int(DeviceLock::Ignored) << "cannot use";
    QTest::newRow("locker gone, its child keeps the lock") << "orphan" << int(DeviceLock::Ignored)
                                                             << "no longer runs";
    QTest::newRow("set-uid: effective root, real user without access")
        << "setuid" << int(DeviceLock::Ignored) << "cannot use";
    QTest::newRow("set-gid: effective group with access, real group without")
        << "setgid" << int(DeviceLock::Ignored) << "cannot use";
}

// Another process holds the claim: it counts only while it runs, can be
// looked at, and could use the device under each of its ids.
void tst_DeviceLock::foreignHolder()
{
    QFETCH(QString, holder);
    QFETCH(int, result);
    QFETCH(QString, why);
    if (::geteuid() != 0)
        QSKIP("needs root to run processes as other users");
    Fixture f;
    QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
    DeviceLock lock(f.folder);
    const QString file = lock.lockFileFor(f.device);
    QVERIFY(!file.isEmpty());

    QScopedPointer<LockHolder> other;
    const QString b = QString::number(f.b.uid), bGroup = QString::number(f.b.gid);
    if (holder == QLatin1String("a"))
        other.reset(new LockHolder(f.a, QStringLiteral("claim"), file));
    else if (holder == QLatin1String("root"))
        other.reset(new LockHolder(Varnac3Test::TestUser::get(QStringLiteral("root")), QStringLiteral("claim"), file));
    else if (holder == QLatin1String("b"))
        other.reset(new LockHolder(f.b, QStringLiteral("claim"), file));
    else if (holder == QLatin1String("orphan"))
        other.reset(new LockHolder(f.a, QStringLiteral("orphan"), file));
    else if (holder == QLatin1String("setuid"))
        other.reset(new LockHolder(QStringList{"--ruid=" + b, "--euid=0", "--rgid=" + bGroup, "--egid=" + bGroup,
                                               "--clear-groups"},
                                   QStringLiteral("claim"), file));
    else
        other.reset(new LockHolder(QStringList{"--reuid=" + b, "--rgid=" + bGroup,
                                               QStringLiteral("--egid=%1").arg(f.a.gid), "--clear-groups"},
                                   QStringLiteral("claim"), file));
    QVERIFY2(other->isHolding(), "the other process holds the claim (Debian packages python3, util-linux)");

    const int got = lock.acquire(f.device);
    QVERIFY2(got == result, qPrintable(QStringLiteral("result %1, holder %2 (%3): %4; the other process %5")
                                           .arg(got).arg(lock.holderPid()).arg(lock.holderUser(), lock.reason())
                                           .arg(other->pid())));
    QVERIFY(!lock.isHeld());
    if (result == DeviceLock::Ignored) {
        QVERIFY2(lock.reason().contains(file) && lock.reason().contains(why), qPrintable(lock.reason()));
        QCOMPARE(lock.holderPid(), other->pid());
    } else {
        QCOMPARE(lock.holderPid(), other->pid());
    }
}

void tst_DeviceLock::swapUnderHeldClaim_data()
{
    QTest::addColumn<QString>("how");     // removed, recreated, replaced
    QTest::addColumn<QString>("newHolder"); // "", a (may use the device), b (may not)
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("keepsOld");

    QTest::newRow("removed, nobody took it") << "removed" << "" << int(DeviceLock::Acquired) << false;
    QTest::newRow("removed, a stranger locks a new one") << "recreated" << "b" << int(DeviceLock::Ignored) << true;
    QTest::newRow("replaced by a stranger's locked file") << "replaced" << "b" << int(DeviceLock::Ignored) << true;
    QTest::newRow("removed, a user of the device locks a new one")
        << "recreated" << "a" << int(DeviceLock::HeldElsewhere) << false;
}

// The claim's file is swapped while this copy holds it: the copy keeps its
// claim unless the new file's holder would count on its own.
void tst_DeviceLock::swapUnderHeldClaim()
{
    QFETCH(QString, how);
    QFETCH(QString, newHolder);
    QFETCH(int, result);
    QFETCH(bool, keepsOld);
    if (::geteuid() != 0)
        QSKIP("needs root to run processes as other users");
    Fixture f;
    QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
    DeviceLock lock(f.folder);
    const QString file = lock.lockFileFor(f.device);
    QCOMPARE(lock.acquire(f.device), DeviceLock::Acquired);
    const int old = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(old >= 0);
    auto closeOld = qScopeGuard([old] { ::close(old); });
    QVERIFY(lockedElsewhere(old));

    QVERIFY(QFile::remove(file));
    QScopedPointer<LockHolder> other;
    if (how != QLatin1String("removed")) {
        const QString where = how == QLatin1String("replaced") ? f.folder + QStringLiteral("/other") : file;
        other.reset(new LockHolder(newHolder == QLatin1String("a") ? f.a : f.b, QStringLiteral("claim"), where));
        QVERIFY(other->isHolding());
        if (where != file)
            QVERIFY(::rename(QFile::encodeName(where).constData(), QFile::encodeName(file).constData()) == 0);
    }

    QCOMPARE(int(lock.acquire(f.device)), result);
    QCOMPARE(lock.isHeld(), result != DeviceLock::HeldElsewhere);
    QCOMPARE(lockedElsewhere(old), keepsOld);
    if (result == DeviceLock::Acquired) {
        // The new file is this copy's claim now.
        const int now = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(now >= 0);
        QVERIFY(lockedElsewhere(now));
        ::close(now);
    }
    // Asked again, the answer stays.
    QCOMPARE(int(lock.acquire(f.device)), result);
    QCOMPARE(lockedElsewhere(old), keepsOld);
}

void tst_DeviceLock::pseudoTerminalClaimFileRemoved_data()
{
    QTest::addColumn<bool>("pty");
    QTest::addColumn<QString>("end"); // release, switch, destroy, replaced (then release)
    QTest::addColumn<bool>("removed");

    QTest::newRow("pseudo-terminal, released") << true << "release" << true;
    QTest::newRow("pseudo-terminal, another device claimed") << true << "switch" << true;
    QTest::newRow("pseudo-terminal, claim destroyed") << true << "destroy" << true;
    QTest::newRow("pseudo-terminal, file replaced meanwhile") << true << "replaced" << false;
    QTest::newRow("port, released") << false << "release" << false;
    QTest::newRow("port, claim destroyed") << false << "destroy" << false;
}

// A pseudo-terminal's claim file carries the node's creation time and would
// never be used again: the copy removes it when it lets go, but only its own.
void tst_DeviceLock::pseudoTerminalClaimFileRemoved()
{
    QFETCH(bool, pty);
    QFETCH(QString, end);
    QFETCH(bool, removed);
    if (::geteuid() != 0)
        QSKIP("needs root to make a device node");
    Fixture f;
    QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
    int master = -1;
    const QString device = pty ? openPty(master) : f.device;
    auto closeMaster = qScopeGuard([master] {
        if (master >= 0)
            ::close(master);
    });
    QVERIFY2(!device.isEmpty(), "cannot open a pseudo-terminal");

    QScopedPointer<DeviceLock> lock(new DeviceLock(f.folder));
    const QString file = lock->lockFileFor(device);
    QCOMPARE(lock->acquire(device), DeviceLock::Acquired);
    QVERIFY(QFileInfo(file).isFile());
    if (end == QLatin1String("replaced")) {
        QVERIFY(Varnac3Test::writeFile(f.folder + QStringLiteral("/other"), "someone else's\n"));
        QVERIFY(::rename(QFile::encodeName(f.folder + QStringLiteral("/other")).constData(),
                         QFile::encodeName(file).constData()) == 0);
    }

    if (end == QLatin1String("switch")) {
        QCOMPARE(lock->acquire(f.device), DeviceLock::Acquired);
        QVERIFY(lock->isHeld());
    } else if (end == QLatin1String("destroy")) {
        lock.reset();
    } else {
        lock->release();
    }
    QCOMPARE(!QFileInfo::exists(file), removed);
    if (end == QLatin1String("replaced"))
        QCOMPARE(Varnac3Test::readFile(file), QByteArray("someone else's\n"));
}

QTEST_GUILESS_MAIN(tst_DeviceLock)
#include "tst_devicelock.moc"
