/*
 * Runs a QJournal on real files in a temporary folder and compares what reaches the disk, byte for
 * byte where it can. The disk is written on another thread, so a test asks for something, calls
 * waitWritten() and then looks at the files. Warnings are part of the contract and are matched by
 * their exact text or collected and counted. The getters answer at once, while problem() and its
 * signal come later and are waited for with the event loop running.
 */
#include "qjournal.h"
#include "messagecollector.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Varnac3Test::readFile;
using Varnac3Test::writeFile;




// A file of exactly `size` bytes that starts with a recognisable marker.
QByteArray filled(const QByteArray &marker, qint64 size)
{
    // The size must not be smaller than the marker. filled("old", 204800) is "old" and 204797
    // dots. The marker later tells which generation of the file ended up under which backup name.
    QByteArray data = marker;
    data.append(QByteArray(int(size - marker.size()), '.'));
    return data;
}

} // namespace

class tst_QJournal : public QObject
{
    Q_OBJECT

public:
    // QtTest's main macro calls this before it creates the application object, so Qt sees the
    // changed environment from the start. In the POSIX zone string the sign is reversed: "MSK-3"
    // is three hours ahead of UTC.
    static void initMain()
    {
        Varnac3Test::isolateUserDirs();
        // A fixed zone and the C locale make the time stamp checkable; the
        // POSIX zone string needs no time-zone database.
        qputenv("TZ", "MSK-3");
        // LC_ALL overrides the other locale variables. The English day and month names in
        // timeStamp() and the system's error text in unwritableFileSaysSoOnce() depend on it.
        qputenv("LC_ALL", "C");
        qputenv("LANG", "C");
        ::tzset();
    }

private slots:
    void initTestCase();
    // QtTest runs this before each test function and before each data row, so no row sees the
    // files of another.
    void init();

    void bounds_data();
    void bounds();
    void settersRotateAtOnce_data();
    void settersRotateAtOnce();

    void rotation_data();
    void rotation();
    void sizeIsCheckedBeforeTheLine();
    void failedRotationKeepsCurrentFile_data();
    void failedRotationKeepsCurrentFile();

    void linesWithoutTimeStamp();
    void timeStamp();
    void pausedWritesAndWarnsNothing_data();
    void pausedWritesAndWarnsNothing();
    void emptyFileNameWarnsTwice();
    void uncreatableDirectory();

    void setLogFileAlwaysEmits();
    void setup_data();
    void setup();

    void settingsApplyInOrder();
    void destructionWritesEverything();
    void unwritableFileSaysSoOnce_data();
    void unwritableFileSaysSoOnce();

private:
    // Valid only after init() has made the folder. Backups have the same path with ".0", ".1" and
    // so on added, 0 being the newest.
    QString journalPath(const QString &name = QStringLiteral("varnac3.log")) const
    {
        return m_dir->path() + QLatin1Char('/') + name;
    }

    // Replacing the pointer deletes the previous folder with all its files. The journals are local
    // to their tests, so none is still using the folder at that moment.
    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_QJournal::initTestCase()
{
    // Both names become part of the data folder that QStandardPaths returns, which setup() expects
    // as the fallback.
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
}

void tst_QJournal::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_QJournal::bounds_data()
{
    // The first column selects the way in: a setter or the property of the same thing. Both must
    // apply the same limits.
    QTest::addColumn<QString>("setter");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<qulonglong>("expected");

    // 2 GiB is 2048 * 1048576. It is one more than a signed 32-bit number can hold, hence the
    // unsigned 64-bit type throughout.
    const qulonglong gib2 = 2147483648ULL;
    // Zero does not mean "no limit": it is raised to the smallest size, 128 KiB.
    QTest::newRow("MB 0 -> minimum") << "sizeMB" << 0ULL << 131072ULL;
    QTest::newRow("MB 1") << "sizeMB" << 1ULL << 1048576ULL;
    QTest::newRow("MB 2048 -> maximum") << "sizeMB" << 2048ULL << gib2;
    QTest::newRow("MB 4096 -> maximum") << "sizeMB" << 4096ULL << gib2;
    // 2^44 MB times 2^20 wraps to 0 in 64 bits; it must still mean "large".
    QTest::newRow("MB 2^44 -> maximum, no wrap") << "sizeMB" << (1ULL << 44) << gib2;
    QTest::newRow("MB max -> maximum") << "sizeMB" << ~0ULL << gib2;
    QTest::newRow("bytes 100 -> minimum") << "size" << 100ULL << 131072ULL;
    // One byte above the minimum comes back unchanged, so values within the range are not rounded.
    QTest::newRow("bytes 131073 kept") << "size" << 131073ULL << 131073ULL;
    QTest::newRow("bytes 2 GiB + 1 -> maximum") << "size" << gib2 + 1 << gib2;
    QTest::newRow("size property 100 -> minimum") << "sizeProperty" << 100ULL << 131072ULL;
    // The suffix makes the product a 64-bit one: 3221225472 would overflow an int.
    QTest::newRow("size property 3 GiB -> maximum") << "sizeProperty" << 3 * 1073741824ULL << gib2;
    QTest::newRow("backups 200 -> 128") << "backups" << 200ULL << 128ULL;
    QTest::newRow("backups 128 kept") << "backups" << 128ULL << 128ULL;
    // Zero backups is a valid choice and not raised to one; rotation() shows what it does.
    QTest::newRow("backups 0 kept") << "backups" << 0ULL << 0ULL;
    QTest::newRow("backups property 500 -> 128") << "backupsProperty" << 500ULL << 128ULL;
}

void tst_QJournal::bounds()
{
    QFETCH(QString, setter);
    QFETCH(qulonglong, value);
    QFETCH(qulonglong, expected);

    // There is no waitWritten() in this test: the value is limited in the setter itself, so the
    // getter must show it immediately.
    QJournal journal(nullptr, journalPath());
    if (setter == QLatin1String("sizeMB")) {
        journal.setMaxSizeMB(value);
        QCOMPARE(journal.getMaxSize(), expected);
    } else if (setter == QLatin1String("size")) {
        journal.setMaxSize(value);
        QCOMPARE(journal.getMaxSize(), expected);
    } else if (setter == QLatin1String("sizeProperty")) {
        // setProperty() returns false for a name that is not a declared property, so this also
        // checks that the property exists and can be written.
        QVERIFY(journal.setProperty("size", QVariant::fromValue(value)));
        QCOMPARE(journal.property("size").toULongLong(), expected);
    } else if (setter == QLatin1String("backups")) {
        journal.setBackupCount(uint(value));
        QCOMPARE(qulonglong(journal.getBackupCount()), expected);
    } else {
        QVERIFY(journal.setProperty("backups", QVariant::fromValue(uint(value))));
        QCOMPARE(journal.property("backups").toULongLong(), expected);
    }
}

void tst_QJournal::settersRotateAtOnce_data()
{
    QTest::addColumn<QString>("setter");
    QTest::newRow("setMaxSize") << "setMaxSize";
    QTest::newRow("setMaxSizeMB") << "setMaxSizeMB";
    QTest::newRow("size property") << "sizeProperty";
    QTest::newRow("setBackupCount") << "setBackupCount";
    QTest::newRow("backups property") << "backupsProperty";
}

// Lowering the limit (or touching the count) checks the file at once, also
// while the journal is paused.
void tst_QJournal::settersRotateAtOnce()
{
    QFETCH(QString, setter);
    const QString path = journalPath();
    QJournal journal(nullptr, path);
    // While paused, the journal adds no lines of its own. Any change to the file then comes from
    // the setter.
    journal.setPaused(true);
    // 200 KiB lies above the 128 KiB minimum and far below the default limit, so it is too large
    // only after the limit has been lowered.
    const QByteArray content = filled("old", 200 * 1024);
    QVERIFY(writeFile(path, content));

    if (setter == QLatin1String("setMaxSize"))
        journal.setMaxSize(131072);
    else if (setter == QLatin1String("setMaxSizeMB"))
        journal.setMaxSizeMB(0);
    else if (setter == QLatin1String("sizeProperty"))
        journal.setProperty("size", QVariant::fromValue(131072ULL));
    else {
        // The 64 MiB default leaves a 200 KiB file alone.
        journal.setBackupCount(2);
        QVERIFY(journal.waitWritten(10000));
        QVERIFY(QFile::exists(path));
        QVERIFY(!QFile::exists(path + ".0"));
        // The lower limit moves the file to backup 0, so that the second file written below is the
        // one that a change of the count has to move.
        journal.setMaxSizeMB(0);
        QVERIFY(journal.waitWritten(10000));
        QVERIFY(QFile::exists(path + ".0"));
        QVERIFY(writeFile(path, content));
        // The limit is already low, so changing the count is enough to rotate: the first file goes
        // from backup 0 to 1, the second becomes backup 0.
        if (setter == QLatin1String("setBackupCount"))
            journal.setBackupCount(3);
        else
            journal.setProperty("backups", 3u);
        QVERIFY(journal.waitWritten(10000));
        QCOMPARE(readFile(path + ".1"), content);
    }
    QVERIFY(journal.waitWritten(10000));
    // The full file was moved away, and a paused journal does not start a new one.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFile(path + ".0"), content);
}

void tst_QJournal::rotation_data()
{
    QTest::addColumn<uint>("backups");
    // The indexes of the backups that exist beforehand. Backup i contains "b" and its index, so
    // its content shows where it came from.
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<int>("rotations");
    // expected[i] is the content marker of backup i, "" when it must not exist;
    // every index past the list must not exist either.
    QTest::addColumn<QStringList>("expected");

    // Backup 0 moves to 1 and 1 to 2, the old 2 is dropped, and the full file becomes 0.
    QTest::newRow("3 kept, 0..2 present")
        << 3u << QList<int>{0, 1, 2} << 1 << QStringList{"full1", "b0", "b1", ""};
    // A lowered count also clears what lies beyond it: with two kept, 2, 3 and 4 must be gone
    // after one rotation.
    QTest::newRow("2 kept, 0..4 present")
        << 2u << QList<int>{0, 1, 2, 3, 4} << 1 << QStringList{"full1", "b0"};
    QTest::newRow("1 kept, none present") << 1u << QList<int>{} << 1 << QStringList{"full1"};
    QTest::newRow("1 kept, 0..1 present") << 1u << QList<int>{0, 1} << 1 << QStringList{"full1"};
    QTest::newRow("1 kept, two rotations") << 1u << QList<int>{} << 2 << QStringList{"full2"};
    // Shifting stops at the first gap. Backup 0 moves into the free place 1, so 2 does not have to
    // move and nothing is lost.
    QTest::newRow("3 kept, gap at 1: backup 2 untouched")
        << 3u << QList<int>{0, 2} << 1 << QStringList{"full1", "b0", "b2"};
    // The first rotation closed the gap, so the second one shifts the whole row: "b0" reaches 2
    // and "b2" is dropped.
    QTest::newRow("3 kept, gap at 1, second rotation drops old 2")
        << 3u << QList<int>{0, 2} << 2 << QStringList{"full2", "full1", "b0"};
    // With five places there is room for all: "b2" moves to 3 and nothing is dropped.
    QTest::newRow("raised count keeps backups")
        << 5u << QList<int>{0, 1, 2} << 1 << QStringList{"full1", "b0", "b1", "b2"};
    // With nothing to keep, the full file is deleted and the new line starts an empty one.
    QTest::newRow("0 kept: full file deleted") << 0u << QList<int>{} << 1 << QStringList{};
    // A count of zero makes no new backups, but it does not remove those that are there either.
    QTest::newRow("0 kept: old backups left alone")
        << 0u << QList<int>{0, 1} << 1 << QStringList{"b0", "b1"};
}

void tst_QJournal::rotation()
{
    QFETCH(uint, backups);
    QFETCH(QList<int>, present);
    QFETCH(int, rotations);
    QFETCH(QStringList, expected);

    const QString path = journalPath();
    QJournal journal(nullptr, path);
    // Without time stamps the content of the file is known exactly.
    journal.setWriteTimeStamp(false);
    journal.setMaxSize(QJournal::MinSize);
    journal.setBackupCount(backups);
    // The fixture's files come after the settings have been applied.
    QVERIFY(journal.waitWritten(10000));

    for (int i : present)
        QVERIFY(writeFile(path + '.' + QString::number(i), "b" + QByteArray::number(i)));

    for (int r = 1; r <= rotations; ++r) {
        QVERIFY(writeFile(path, filled("full" + QByteArray::number(r), QJournal::MinSize)));
        journal.log(QStringLiteral("line %1").arg(r));
        QVERIFY(journal.waitWritten(10000));
        QCOMPARE(readFile(path), QStringLiteral("line %1\n").arg(r).toUtf8());
    }

    // Goes three places past the list to find leftovers. In the row with two kept, this reaches
    // index 4, the last one that was there before.
    for (int i = 0; i < expected.size() + 3; ++i) {
        const QString backup = path + '.' + QString::number(i);
        // value() returns an empty string past the end of the list, the same mark that the table
        // uses for "must not exist".
        const QString want = expected.value(i);
        if (want.isEmpty()) {
            QVERIFY2(!QFile::exists(backup), qPrintable(backup));
        } else {
            const QByteArray got = readFile(backup);
            QVERIFY2(got.startsWith(want.toUtf8()),
                     qPrintable(QStringLiteral("backup %1 holds %2, want %3").arg(i).arg(QString::fromUtf8(got.left(8)), want)));
        }
    }
}

void tst_QJournal::sizeIsCheckedBeforeTheLine()
{
    const QString path = journalPath();
    QJournal journal(nullptr, path);
    journal.setWriteTimeStamp(false);
    journal.setMaxSize(QJournal::MinSize);
    QVERIFY(journal.waitWritten(10000));

    // One byte below the limit is not full yet, so the line of five bytes is still added and the
    // file ends four bytes above it. The limit is a point after which rotation happens, not a size
    // the file never passes, and a line is not split between files.
    const QByteArray almost = filled("old", QJournal::MinSize - 1);
    QVERIFY(writeFile(path, almost));
    journal.log(QStringLiteral("fits"));
    QVERIFY(journal.waitWritten(10000));
    QCOMPARE(readFile(path), almost + "fits\n");
    QVERIFY(!QFile::exists(path + ".0"));

    // Now over the limit by one line: the next line starts a new file.
    journal.log(QStringLiteral("next"));
    QVERIFY(journal.waitWritten(10000));
    QCOMPARE(readFile(path), QByteArray("next\n"));
    QCOMPARE(readFile(path + ".0"), almost + "fits\n");
}

void tst_QJournal::failedRotationKeepsCurrentFile_data()
{
    // 254 characters are still allowed on the usual Linux file systems, whose limit is 255. With
    // ".0" added there are 256, so the journal can exist but not its backup.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<uint>("backups");
    QTest::addColumn<QString>("obstacle");

    // Backup names one character over the file-name limit cannot be created.
    QTest::newRow("backup name too long") << QString(254, QLatin1Char('j')) << 3u << "none";
    // One backup means that 0 is also the last place and has to be freed before the journal can
    // move there.
    QTest::newRow("backup 0 is a directory that cannot be deleted")
        << "varnac3.log" << 1u << "directory";
    // QFile::rename would copy the journal through the link and delete it.
    QTest::newRow("backup 0 is a dangling link, backup 1 blocks the shift")
        << "varnac3.log" << 3u << "danglingLink";
}

void tst_QJournal::failedRotationKeepsCurrentFile()
{
    QFETCH(QString, fileName);
    QFETCH(uint, backups);
    QFETCH(QString, obstacle);

    const QString path = journalPath(fileName);
    const QString backup0 = path + ".0";
    // The target of the dangling link. If this file appears, the journal's content was written
    // through the link.
    const QString elsewhere = journalPath("elsewhere.txt");
    QJournal journal(nullptr, path);
    journal.setWriteTimeStamp(false);
    journal.setMaxSize(QJournal::MinSize);
    journal.setBackupCount(backups);
    // The fixture's files come after the settings have been applied.
    QVERIFY(journal.waitWritten(10000));

    const QByteArray content = filled("precious", QJournal::MinSize);
    // The message tells apart a file system with a shorter limit for names, where the fixture
    // itself cannot be made, from a failure of the journal.
    QVERIFY2(writeFile(path, content), "the file system refuses the fixture's file name");
    if (obstacle == QLatin1String("directory")) {
        // The file inside is what keeps the folder from being removed; an empty one could be
        // deleted to free the name.
        QVERIFY(QDir().mkpath(backup0));
        QVERIFY(writeFile(backup0 + "/inside", "x"));
    } else if (obstacle == QLatin1String("danglingLink")) {
        // QFile::exists() follows links and reports a dangling one as absent. The name is taken
        // all the same, and a rotation that trusted that answer would go wrong.
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(backup0).constData()), 0);
        QVERIFY(writeFile(path + ".1", "b1"));
    }

    // ignoreMessage() does more than silence the warning: the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, "File check failed!");
    journal.log(QStringLiteral("lost line"));
    QVERIFY(journal.waitWritten(10000));

    // The new line is given up so that the old content survives: the file is neither moved,
    // shortened nor extended past the limit.
    QCOMPARE(readFile(path), content);
    QVERIFY(!QFile::exists(elsewhere));
    if (obstacle == QLatin1String("directory"))
        QCOMPARE(readFile(backup0 + "/inside"), QByteArray("x"));
    if (obstacle == QLatin1String("danglingLink"))
        QCOMPARE(readFile(path + ".1"), QByteArray("b1"));

    // Every line repeats the check; the file still survives.
    QTest::ignoreMessage(QtWarningMsg, "File check failed!");
    journal.log(QStringLiteral("lost again"));
    QVERIFY(journal.waitWritten(10000));
    QCOMPARE(readFile(path), content);
}

void tst_QJournal::linesWithoutTimeStamp()
{
    const QString path = journalPath();
    QJournal journal(nullptr, path);
    // Time stamps are on for a new journal, which is why the tests that compare whole files switch
    // them off.
    QVERIFY(journal.getWriteTimeStamp());
    journal.setWriteTimeStamp(false);
    QVERIFY(!journal.property("time").toBool());

    journal.log(QStringLiteral("application started"));
    // A line break inside the text is written as it is. The journal adds one break per call, so
    // this call gives two lines and the null string below gives an empty one.
    journal.log(QStringLiteral("two\nlines"));
    journal.log(QString());
    // Text outside ASCII must arrive as UTF-8 although the process runs in the C locale.
    journal.log(QStringLiteral("Сторожевой таймер подключён"));
    QVERIFY(journal.waitWritten(10000));
    QCOMPARE(readFile(path), QByteArray("application started\ntwo\nlines\n\n")
                                 + QStringLiteral("Сторожевой таймер подключён\n").toUtf8());
}

void tst_QJournal::timeStamp()
{
    const QString path = journalPath();
    QJournal journal(nullptr, path);

    // The stamp has no fractions. A line logged at 10:00:05.900 is marked 10:00:05, which would
    // lie before an exact start time, so one second is allowed for.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
    journal.log(QStringLiteral("application started"));
    // Taken before the wait: the stamp must show when log() was called, not when the other thread
    // got round to writing.
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(journal.waitWritten(10000));

    const QString line = QString::fromUtf8(readFile(path));
    // Anchored at both ends, so the file must hold this one line and nothing else. The day has no
    // leading zero, the hours, minutes and seconds always have two digits.
    static const QRegularExpression re(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "([1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) "
        "MSK ([0-9]{4}) application started\n$"));
    const QRegularExpressionMatch m = re.match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));

    // The stamp is local time in the zone MSK (UTC+3) and names the right day.
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const QStringList days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // The position in the list starts at 0 and QDate counts months from 1: "Mar" is found at 2 and
    // becomes 3.
    const QDate date(m.captured(7).toInt(), months.indexOf(m.captured(2)) + 1, m.captured(3).toInt());
    QVERIFY(date.isValid());
    // dayOfWeek() gives 1 for Monday, which is index 0 in the list.
    QCOMPARE(m.captured(1), days.at(date.dayOfWeek() - 1));
    // The fixed offset of 10800 seconds makes it a definite moment, so it can be compared with the
    // two UTC times directly.
    const QDateTime stamped(date, QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()),
                            Qt::OffsetFromUTC, 3 * 3600);
    QVERIFY2(stamped >= before && stamped <= after,
             qPrintable(stamped.toString(Qt::ISODate) + " not within " + before.toString(Qt::ISODate)));
}

void tst_QJournal::pausedWritesAndWarnsNothing_data()
{
    QTest::addColumn<bool>("emptyName");
    QTest::newRow("valid file") << false;
    QTest::newRow("empty file name") << true;
}

void tst_QJournal::pausedWritesAndWarnsNothing()
{
    QFETCH(bool, emptyName);
    const QString path = journalPath();
    // A running journal with an empty name warns for a line. The second row shows that a paused
    // one does not even check.
    QJournal journal(nullptr, emptyName ? QString() : path);
    QSignalSpy spy(&journal, &QJournal::paused);

    journal.pause();
    QCOMPARE(spy.count(), 1);
    // Taking the entry out empties the spy, so resume() can again be checked for exactly one
    // signal.
    QCOMPARE(spy.takeFirst().at(0).toBool(), true);
    QVERIFY(journal.isPaused());
    QVERIFY(journal.property("pause").toBool());

    {
        // The inner block limits the collector to the time of the pause.
        Varnac3Test::MessageCollector log({QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg});
        journal.log(QStringLiteral("nobody hears this"));
        QVERIFY(journal.waitWritten(10000));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(log.messages(), QStringList());
    }

    journal.resume();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);
    QVERIFY(!journal.isPaused());
    if (!emptyName) {
        // Switched on, the journal's file is there at once, before any event.
        QVERIFY(journal.waitWritten(10000));
        QVERIFY(QFile::exists(path));
        QCOMPARE(readFile(path), QByteArray());
        journal.log(QStringLiteral("heard"));
        QVERIFY(journal.waitWritten(10000));
        // Time stamps are still on here, so only the end of the line is known.
        QVERIFY(readFile(path).endsWith("heard\n"));
    }
}

void tst_QJournal::emptyFileNameWarnsTwice()
{
    QJournal journal(nullptr, QString());
    // Two warnings for one line: the check names the cause, and the writing that depended on it
    // reports that it gave up. They are expected in this order.
    QTest::ignoreMessage(QtWarningMsg, "Cannot check file - empty filename");
    QTest::ignoreMessage(QtWarningMsg, "File check failed!");
    journal.log(QStringLiteral("lost"));
    QVERIFY(journal.waitWritten(10000));

    // The setters run the same check but report only the first line.
    QTest::ignoreMessage(QtWarningMsg, "Cannot check file - empty filename");
    journal.setMaxSize(QJournal::MinSize);
    QVERIFY(journal.waitWritten(10000));
}

// A regular file where a directory should be: no permissions involved, so
// this holds for any user, root included.
void tst_QJournal::uncreatableDirectory()
{
    QVERIFY(writeFile(journalPath("plain"), "not a directory"));
    const QString dir = journalPath("plain/logs");
    const QString path = dir + "/varnac3.log";
    QJournal journal(nullptr, path);

    // The quotes and double spaces come from Qt's debug stream, which quotes strings and puts a
    // space between the parts, next to the spaces the texts already have. The whole text has to
    // match.
    const QByteArray warning = "Cannot log to  \"" + path.toUtf8() + "\"  - directory  \""
                               + dir.toUtf8() + "\"  cannot be created";
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    QTest::ignoreMessage(QtWarningMsg, "File check failed!");
    journal.log(QStringLiteral("lost"));
    QVERIFY(journal.waitWritten(10000));
    QCOMPARE(readFile(journalPath("plain")), QByteArray("not a directory"));
    // The problem is reported after the write has failed on the other thread, so waitWritten() is
    // not enough. The macro keeps events running until the text is there.
    QTRY_VERIFY2(journal.problem().contains(dir), qPrintable(journal.problem()));

    // A missing directory that can be made is made.
    journal.setLogFile(journalPath("made/deeper/varnac3.log"));
    journal.setWriteTimeStamp(false);
    journal.log(QStringLiteral("kept"));
    QVERIFY(journal.waitWritten(10000));
    QCOMPARE(readFile(journalPath("made/deeper/varnac3.log")), QByteArray("kept\n"));
    // The next successful write clears the problem; the caller does not have to reset it.
    QTRY_COMPARE(journal.problem(), QString());
}

void tst_QJournal::setLogFileAlwaysEmits()
{
    const QString path = journalPath();
    QJournal journal(nullptr, path);
    QSignalSpy spy(&journal, &QJournal::fileChanged);

    // Setting the same path again still emits. Receivers must therefore not take the signal as
    // proof that the path is a different one.
    journal.setLogFile(path);
    journal.setLogFile(path);
    QVERIFY(journal.setProperty("file", path));
    QCOMPARE(spy.count(), 3);
    for (const QList<QVariant> &args : qAsConst(spy))
        QCOMPARE(args.at(0).toString(), path);

    // No check of the path: anything is taken.
    journal.setLogFile(QString());
    QCOMPARE(journal.getLogFile(), QString());
    QCOMPARE(spy.count(), 4);
}

void tst_QJournal::setup_data()
{
    // The last row goes through "plain", which setup() creates as a regular file, so that folder
    // cannot be made and the data folder has to take over.
    QTest::addColumn<QString>("logdir");      // relative to the temporary folder, "" for none
    QTest::addColumn<bool>("usesAppData");

    QTest::newRow("empty directory") << "" << true;
    // The dot is kept in the path: the message and the file name are expected with "/." in them,
    // just as they were given.
    QTest::newRow("existing directory") << "." << false;
    QTest::newRow("new nested directory") << "a/b/c" << false;
    QTest::newRow("directory under a regular file") << "plain/logs" << true;
}

void tst_QJournal::setup()
{
    QFETCH(QString, logdir);
    QFETCH(bool, usesAppData);

    QVERIFY(writeFile(journalPath("plain"), "x"));
    const QString appData = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
    // The folder is deleted with everything in it on the next line, so the test first makes sure
    // that it lies below XDG_DATA_HOME.
    QVERIFY2(appData.startsWith(qEnvironmentVariable("XDG_DATA_HOME")), qPrintable(appData));
    // Removed so that setup() has to create it again; otherwise the folder of an earlier row would
    // pass the check for existence below.
    QDir(appData).removeRecursively();

    const QString given = logdir.isEmpty() ? QString() : m_dir->path() + '/' + logdir;
    const QString dir = usesAppData ? appData : given;

    QJournal journal(nullptr, QString());
    QSignalSpy spy(&journal, &QJournal::fileChanged);
    const QByteArray said = "Logging to " + dir.toUtf8();
    QTest::ignoreMessage(QtInfoMsg, said.constData());
    journal.setup(given, QStringLiteral("varnac3.log"));

    const QString expected = dir + QStringLiteral("/varnac3.log");
    QCOMPARE(journal.getLogFile(), expected);
    // Choosing the fallback must not show: there is one signal, with the final path, and none for
    // the folder that failed.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), expected);
    QVERIFY(QFileInfo(dir).isDir());
    QVERIFY(!QFile::exists(expected));   // the file comes with the first line
}

// Lines, file changes and pauses take effect in the order they were asked
// for, although the disk is written later on another thread.
void tst_QJournal::settingsApplyInOrder()
{
    const QString first = journalPath(QStringLiteral("first.log"));
    const QString second = journalPath(QStringLiteral("second.log"));
    QJournal journal(nullptr, first);
    journal.setWriteTimeStamp(false);
    // Nothing waits between these calls, so they pile up and only their order can decide. "a" must
    // go to the first file although the name may have changed by the time it is written, and
    // "dropped" must vanish although the pause is over by then.
    journal.log(QStringLiteral("a"));
    journal.setLogFile(second);
    journal.log(QStringLiteral("b"));
    journal.setPaused(true);
    journal.log(QStringLiteral("dropped"));
    journal.setPaused(false);
    journal.log(QStringLiteral("c"));
    journal.setLogFile(first);
    journal.log(QStringLiteral("d"));
    // Rotates only what was written before the limit changed.
    journal.setMaxSize(QJournal::MinSize);
    journal.log(QStringLiteral("e"));
    QVERIFY(journal.waitWritten(10000));
    // When the limit changes, this file holds only "a" and "d", far less than the minimum, so "e"
    // is added to it and no backup appears.
    QCOMPARE(readFile(first), QByteArray("a\nd\ne\n"));
    QCOMPARE(readFile(second), QByteArray("b\nc\n"));
}

// The last lines before the end are not lost: destruction waits for them.
void tst_QJournal::destructionWritesEverything()
{
    const QString path = journalPath();
    QByteArray expected;
    {
        QJournal journal(nullptr, path);
        journal.setWriteTimeStamp(false);
        // Enough lines to leave work waiting when the block ends. There is deliberately no
        // waitWritten() here, because the destructor has to do the waiting.
        for (int i = 0; i < 2000; ++i) {
            journal.log(QStringLiteral("line %1").arg(i));
            expected += "line " + QByteArray::number(i) + '\n';
        }
        journal.log(QStringLiteral("application closed"));
        expected += "application closed\n";
    }
    QCOMPARE(readFile(path), expected);
}

void tst_QJournal::unwritableFileSaysSoOnce_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("cause"); // part of the warning and of the problem

    QTest::newRow("a folder at its name") << "folder" << "directory";
    QTest::newRow("a device at its name") << "device" << "not a regular file";
    QTest::newRow("a FIFO at its name") << "fifo" << "not a regular file";
    // Opened for writing all the same; only what it is shows it.
    QTest::newRow("a FIFO with a reader at its name") << "fifo with reader" << "not a regular file";
    // The text is the system's own for a write beyond the size limit, in English because of the
    // locale set in initMain().
    QTest::newRow("the write refused") << "limit" << "File too large";
}

// A journal whose file cannot be opened or written says so: once on stderr
// and in its problem for the window, and once more when it works again.
void tst_QJournal::unwritableFileSaysSoOnce()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, cause);

    // This device accepts being opened and refuses each write for lack of space. It cannot be
    // removed, so this row recovers later by choosing another file.
    const QString path = obstacle == QLatin1String("device") ? QStringLiteral("/dev/full") : journalPath();
    if (obstacle == QLatin1String("device") && !QFileInfo(path).exists())
        QSKIP("no /dev/full in this system");
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    int reader = -1;
    if (obstacle.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Without a reader, opening a FIFO for writing without blocking fails right away; with one
        // it succeeds, so the journal has to look at the type of the file. The reader's own open
        // must not block either, since no writer exists yet.
        if (obstacle == QLatin1String("fifo with reader"))
            QVERIFY((reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
    }
    // A failed check returns from the function at once, so cleaning up is left to guards that run
    // on each way out.
    const auto closeReader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    // No file may grow: every write fails (and says so instead of a signal).
    struct rlimit sizeLimit;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    // The default action of this signal ends the process. Ignored, it leaves the write to fail
    // with an ordinary error.
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process and would break later tests. The guard is made before
    // the journal, so it runs after the journal is gone.
    const auto restoreLimit = qScopeGuard([&sizeLimit, oldSignal] {
        ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
        ::signal(SIGXFSZ, oldSignal);
    });
    if (obstacle == QLatin1String("limit")) {
        // Only the soft limit drops to zero. The hard one is kept, because a process without
        // privileges may raise the soft limit again only as far as that.
        const struct rlimit none = {0, sizeLimit.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    }

    QJournal journal(nullptr, path);
    journal.setWriteTimeStamp(false);
    QSignalSpy spy(&journal, &QJournal::problemChanged);
    Varnac3Test::MessageCollector log({QtWarningMsg, QtInfoMsg});
    // Three lines fail for the same reason, yet one warning and one signal are expected.
    for (int i = 0; i < 3; ++i)
        journal.log(QStringLiteral("lost %1").arg(i));
    QVERIFY(journal.waitWritten(10000));
    // Qt's own complaint about appending to a device is not ours to count.
    const auto ours = [&log] {
        return log.messages().filter(QRegularExpression(QStringLiteral("journal"),
                                                        QRegularExpression::CaseInsensitiveOption));
    };
    QCOMPARE(ours().size(), 1);
    const QString warning = ours().at(0);
    QVERIFY2(warning.startsWith(QStringLiteral("Cannot write the journal file %1:").arg(path))
                 && warning.contains(cause, Qt::CaseInsensitive),
             qPrintable(warning));
    // The signal is delivered through the event loop, so the count is polled instead of read once.
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY2(journal.problem().contains(path) && journal.problem().contains(cause, Qt::CaseInsensitive),
             qPrintable(journal.problem()));
    QCOMPARE(journal.property("problem").toString(), journal.problem());
    QCOMPARE(spy.at(0).at(0).toString(), journal.problem());

    log.clear();
    QString working = path;
    if (obstacle == QLatin1String("folder")) {
        // With the obstacle gone, the journal has to recover by itself at the next line; only the
        // device row helps it with a new file name.
        QVERIFY(QDir(path).removeRecursively());
    } else if (obstacle.startsWith(QLatin1String("fifo"))) {
        QVERIFY(QFile::remove(path));
    } else if (obstacle == QLatin1String("limit")) {
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    } else {
        working = journalPath();
        journal.setLogFile(working);
    }
    journal.log(QStringLiteral("back"));
    // The second line shows that the notice of recovery is given once as well.
    journal.log(QStringLiteral("still"));
    QVERIFY(journal.waitWritten(10000));
    // The lines that failed are lost, not kept back and written later.
    QCOMPARE(readFile(working), QByteArray("back\nstill\n"));
    QCOMPARE(ours(), QStringList{QStringLiteral("Journal file %1 written again").arg(working)});
    QTRY_COMPARE(spy.count(), 2);
    // The second signal announces an empty text, the sign for a window to take its message away.
    QCOMPARE(journal.problem(), QString());
}

// No window is needed, but the tests still need a core application, since the problem reports
// arrive as events.
QTEST_GUILESS_MAIN(tst_QJournal)
#include "tst_qjournal.moc"
