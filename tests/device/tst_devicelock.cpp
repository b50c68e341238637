// The claim on a device that keeps two copies of the program from feeding
// it: who counts as able to use the device, and lock files that were tampered
// with.

#include "devicelock.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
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
};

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

QTEST_GUILESS_MAIN(tst_DeviceLock)
#include "tst_devicelock.moc"
