// The claim on a device that keeps two copies of the program from feeding
// it: who counts as able to use the device, and lock files that were tampered
// with.

#include "devicelock.h"
#include "testenv.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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

QTEST_GUILESS_MAIN(tst_DeviceLock)
#include "tst_devicelock.moc"
