/*
 * Plays several runs of the program on one record file, each ResetRecord object standing for one
 * run. A run stores a reason with recordWithheld; the next run's atStart compares the stored boot
 * id with the one it is given and reports a reset if they differ, no reset if they are the same,
 * and nothing if no reason is pending. Boot ids and times are passed in, so no test reboots or
 * waits for a clock. init() gives each test and row a folder of its own. Later tests put other
 * things in the record's place, or change its owner and mode, and check what is said, moved and
 * left alone.
 */
#include "resetrecord.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Varnac3Test::readFile;
using Varnac3Test::writeFile;

namespace {

// The texts and the 300 are compared word for word in several tests, so a change here has to be
// made there as well. The default for `since` is worked out anew at each call.
ResetRecord::Withholding withholding(const QString &bootId, const QDateTime &since = QDateTime::currentDateTime())
{
    ResetRecord::Withholding w;
    w.check = QStringLiteral("process");
    w.detail = QStringLiteral("process sshd is not running normally");
    w.since = since;
    w.t1Seconds = 300;
    w.bootId = bootId;
    return w;
}

// Everything in a folder, hidden files included.
QStringList entries(const QString &dir)
{
    // QDir::System is needed to list a FIFO or a link that leads nowhere, which Qt otherwise
    // leaves out. Together with the hidden files it makes a forgotten temporary file show up.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// A missing or unreadable file gives an empty object. Looking up `pending` in it yields an
// undefined value, for which isNull() is false, so the checks for a null `pending` also prove that
// the record was there and readable.
QJsonObject onDisk(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// lstat looks at the name itself and does not follow a link. QFileInfo::exists follows it and
// would call a link to nothing absent.
bool isThere(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// One withheld keep-alive followed by a reset: recorded in one boot, found by
// the next start in another, each by a program of its own.
bool resetAt(const QString &path, const QDateTime &when)
{
    // The keep-alive is withheld ten minutes before `when`, and `when` is handed to atStart as the
    // present, so it becomes the time of the reset in the history. The two boot ids differ from
    // each other, and the reason is used up afterwards, so later starts as "boot-after" find
    // nothing.
    ResetRecord before(path);
    if (!before.recordWithheld(withholding(QStringLiteral("boot-before"), when.addSecs(-600))))
        return false;
    ResetRecord after(path);
    return after.atStart(QStringLiteral("boot-after"), when).finding == ResetRecord::Finding::Reset;
}

// atStart on its own thread, so that a start that blocks on what is planted
// in place of the record fails the test instead of hanging it.
bool atStartWithin(ResetRecord &record, const QString &bootId, ResetRecord::StartResult *result)
{
    // The thread works on the caller's `record` and `result` by reference. Both ways out of this
    // function therefore wait for it to end before returning.
    QThread *thread = QThread::create([&] { *result = record.atStart(bootId); });
    thread->start();
    if (thread->wait(5000)) {
        delete thread;
        return true;
    }
    // A blocked open of a FIFO returns once a writer comes.
    const int fd = ::open(QFile::encodeName(record.path()).constData(), O_WRONLY | O_NONBLOCK);
    // Opened for writing without blocking, a FIFO gives a descriptor only if a reader is there,
    // and that same open lets the blocked reader go on. If the start hangs on something else, the
    // open may fail and there is nothing to close.
    if (fd >= 0)
        ::close(fd);
    // This wait has no limit: returning while the thread still ran would leave it writing to
    // variables that are gone.
    thread->wait();
    delete thread;
    return false;
}

// Permission bits without the "user" ones, which only repeat the owner's.
const QFile::Permissions ownerGroupOther(0x7077);

// The starting point for the altered records in refused_data, which replace pieces of this exact
// text. If the spelling changes, a replacement finds nothing, the record stays valid and the row
// fails. The total of 5 beside one listed reset is allowed, since the list is cut to a length and
// the total is not.
const QByteArray validPending =
    R"({"version":1,"pending":{"check":"network","detail":"no answer from 10.0.0.1","since":"2026-03-01T10:00:00.000Z","t1Seconds":120,"bootId":"boot-before"},"resets":["2026-02-01T08:00:00.000Z"],"resetsTotal":5})";

} // namespace

class tst_ResetRecord : public QObject
{
    Q_OBJECT

public:
    // Runs before the application object exists. The zone string follows POSIX, where the sign is
    // turned round: `<+07>-7` is a zone shown as +07 and seven hours ahead of UTC.
    // resetSentence_data relies on that difference.
    static void initMain()
    {
        Varnac3Test::isolateUserDirs();
        // Not UTC, so that a time shown in UTC instead of local time shows.
        qputenv("TZ", "<+07>-7");
    }

private slots:
    void init();

    void recordIsWrittenInItsFormat();
    void restartWithoutRebootIsNoReset();
    void restartInAnotherBootIsAReset();
    void writesKeepTheHistory();
    void historyIsBounded();
    void handWrittenRecordIsRead();
    void guard_data();
    void guard();

    void refused_data();
    void refused();
    void refusedRecordsAreAllKept();
    void plantedLinkIsReplacedNotFollowed_data();
    void plantedLinkIsReplacedNotFollowed();
    void unwritableFolder();
    void folderInItsPlaceAtWrite();
    void untrustedPlace_data();
    void untrustedPlace();

    void defaultPath_data();
    void defaultPath();
    void resetSentence_data();
    void resetSentence();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_ResetRecord::init()
{
    // Replacing the pointer deletes the previous QTemporaryDir, which removes its folder with all
    // that the last test planted there.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_path = m_dir->path() + QStringLiteral("/reset-record.json");
}

void tst_ResetRecord::recordIsWrittenInItsFormat()
{
    // The time carries milliseconds and is compared exactly further down, so a record that kept
    // whole seconds only would fail.
    const QDateTime since = QDateTime::currentDateTime();
    ResetRecord record(m_path);
    QString error;
    QVERIFY2(record.recordWithheld(withholding(QStringLiteral("boot-1"), since), &error), qPrintable(error));

    // Only the record: the temporary file it was made as took its name.
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("reset-record.json")});
    // Reading and writing for the owner and nothing for anyone else: mode 0600.
    QCOMPARE(QFileInfo(m_path).permissions() & ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner);
    const QJsonObject o = onDisk(m_path);
    QCOMPARE(o.value(QLatin1String("version")).toInt(), 1);
    const QJsonObject p = o.value(QLatin1String("pending")).toObject();
    QCOMPARE(p.value(QLatin1String("check")).toString(), QStringLiteral("process"));
    QCOMPARE(p.value(QLatin1String("detail")).toString(), QStringLiteral("process sshd is not running normally"));
    QCOMPARE(p.value(QLatin1String("t1Seconds")).toInt(), 300);
    QCOMPARE(p.value(QLatin1String("bootId")).toString(), QStringLiteral("boot-1"));
    // UTC on disk, whatever the local zone.
    const QString stored = p.value(QLatin1String("since")).toString();
    QVERIFY2(stored.endsWith(QLatin1Char('Z')), qPrintable(stored));
    QCOMPARE(QDateTime::fromString(stored, Qt::ISODateWithMs), since);
    QCOMPARE(o.value(QLatin1String("resets")).toArray(), QJsonArray());
    // The -1 is what a missing or non-numeric total would give, so the 0 must really be in the
    // file.
    QCOMPARE(o.value(QLatin1String("resetsTotal")).toInt(-1), 0);

    QVERIFY2(record.clearWithheld(&error), qPrintable(error));
    // Clearing leaves `pending` in the file as null and does not drop the key. That matters for
    // reading it back: a record without the key is refused, as a row of refused_data shows.
    QVERIFY(onDisk(m_path).value(QLatin1String("pending")).isNull());
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("reset-record.json")});
}

void tst_ResetRecord::restartWithoutRebootIsNoReset()
{
    const QDateTime since = QDateTime::currentDateTime().addSecs(-30);
    QVERIFY(ResetRecord(m_path).recordWithheld(withholding(QStringLiteral("boot-1"), since)));

    // The boot id is the same as when the keep-alive was withheld, so the program was restarted
    // and the machine was not. The reason is still handed back, but the history and the total do
    // not move.
    ResetRecord restarted(m_path);
    const ResetRecord::StartResult r = restarted.atStart(QStringLiteral("boot-1"));
    QCOMPARE(r.finding, ResetRecord::Finding::NotReset);
    QCOMPARE(r.problem, QString());
    QCOMPARE(r.withholding.detail, QStringLiteral("process sshd is not running normally"));
    QCOMPARE(r.withholding.since, since);
    QCOMPARE(restarted.resetsTotal(), 0);
    QVERIFY(restarted.resetHistory().isEmpty());
    QVERIFY(!restarted.lastReset().isValid());
    // The reason is used up even though it was no reset. Otherwise the same reason would still be
    // pending at the next start, and a later one in another boot would count it as a reset.
    QVERIFY(onDisk(m_path).value(QLatin1String("pending")).isNull());

    QCOMPARE(ResetRecord(m_path).atStart(QStringLiteral("boot-1")).finding, ResetRecord::Finding::Nothing);
}

void tst_ResetRecord::restartInAnotherBootIsAReset()
{
    // No file yet is the ordinary first start: nothing found, and no refusal.
    QCOMPARE(ResetRecord(m_path).atStart(QStringLiteral("boot-1")).finding, ResetRecord::Finding::Nothing);

    const QDateTime since = QDateTime::currentDateTime().addSecs(-400);
    const QDateTime first = QDateTime::currentDateTime();
    QVERIFY(ResetRecord(m_path).recordWithheld(withholding(QStringLiteral("boot-1"), since)));
    {
        ResetRecord after(m_path);
        // The time given here is the one entered in the history, which is why the list can be
        // compared with `first` exactly.
        const ResetRecord::StartResult r = after.atStart(QStringLiteral("boot-2"), first);
        QCOMPARE(r.finding, ResetRecord::Finding::Reset);
        QCOMPARE(r.problem, QString());
        QCOMPARE(r.withholding.check, QStringLiteral("process"));
        QCOMPARE(r.withholding.detail, QStringLiteral("process sshd is not running normally"));
        QCOMPARE(r.withholding.since, since);
        QCOMPARE(r.withholding.t1Seconds, 300);
        QCOMPARE(r.withholding.bootId, QStringLiteral("boot-1"));
        QCOMPARE(after.resetsTotal(), 1);
        QCOMPARE(after.resetHistory(), QList<QDateTime>{first});
        QCOMPARE(after.lastReset(), first);
    }
    const QJsonObject o = onDisk(m_path);
    QVERIFY(o.value(QLatin1String("pending")).isNull());
    QCOMPARE(o.value(QLatin1String("resetsTotal")).toInt(), 1);

    // Found once only: the next start finds nothing, the history stays.
    ResetRecord again(m_path);
    QCOMPARE(again.atStart(QStringLiteral("boot-2")).finding, ResetRecord::Finding::Nothing);
    QCOMPARE(again.resetHistory(), QList<QDateTime>{first});

    const QDateTime second = first.addSecs(3600);
    // A second full cycle on the same file. The total must go from 1 to 2 and the new time must
    // come after the old one.
    QVERIFY(resetAt(m_path, second));
    ResetRecord later(m_path);
    // The history is compared only after this object has read the file through atStart.
    QCOMPARE(later.atStart(QStringLiteral("boot-after")).finding, ResetRecord::Finding::Nothing);
    QCOMPARE(later.resetsTotal(), 2);
    QCOMPARE(later.resetHistory(), (QList<QDateTime>{first, second}));
}

// Recording and clearing, before or after the start has read the record,
// never lose the history.
void tst_ResetRecord::writesKeepTheHistory()
{
    const QDateTime when = QDateTime::currentDateTime().addDays(-1);
    QVERIFY(resetAt(m_path, when));
    QVERIFY(resetAt(m_path, when.addSecs(60)));
    const QJsonArray history = onDisk(m_path).value(QLatin1String("resets")).toArray();
    QCOMPARE(history.size(), 2);

    // This object never calls atStart, so recordWithheld has to read the file itself before
    // writing. If it wrote from its empty state, the two resets would be wiped out.
    ResetRecord unread(m_path);
    QVERIFY(unread.recordWithheld(withholding(QStringLiteral("boot-3"))));
    QCOMPARE(onDisk(m_path).value(QLatin1String("resets")).toArray(), history);
    QCOMPARE(onDisk(m_path).value(QLatin1String("resetsTotal")).toInt(), 2);
    QVERIFY(unread.clearWithheld());
    QCOMPARE(onDisk(m_path).value(QLatin1String("resets")).toArray(), history);
    // The object that was never started now knows the total as well, which shows that the writes
    // took it over from the file.
    QCOMPARE(unread.resetsTotal(), 2);

    // The other order: the history is read at the start, and both later writes must carry it
    // along.
    ResetRecord started(m_path);
    QCOMPARE(started.atStart(QStringLiteral("boot-3")).finding, ResetRecord::Finding::Nothing);
    QVERIFY(started.recordWithheld(withholding(QStringLiteral("boot-3"))));
    QVERIFY(started.clearWithheld());
    const QJsonObject o = onDisk(m_path);
    QVERIFY(o.value(QLatin1String("pending")).isNull());
    QCOMPARE(o.value(QLatin1String("resets")).toArray(), history);
    QCOMPARE(o.value(QLatin1String("resetsTotal")).toInt(), 2);
}

void tst_ResetRecord::historyIsBounded()
{
    // Seventy resets one hour apart span 69 hours, so starting ten days back keeps them all in the
    // past.
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    for (int i = 0; i < 70; ++i)
        QVERIFY2(resetAt(m_path, base.addSecs(i * 3600)), qPrintable(QString::number(i)));

    ResetRecord record(m_path);
    QCOMPARE(record.atStart(QStringLiteral("boot-after")).finding, ResetRecord::Finding::Nothing);
    // The total counts all 70, while the list keeps the newest 64. The first six go, so the oldest
    // one left is number 6, six hours after `base`.
    QCOMPARE(record.resetsTotal(), 70);
    const QList<QDateTime> history = record.resetHistory();
    QCOMPARE(history.size(), 64);
    QCOMPARE(history.first(), base.addSecs(6 * 3600));
    QCOMPARE(history.last(), base.addSecs(69 * 3600));
    QCOMPARE(record.lastReset(), base.addSecs(69 * 3600));
    QVERIFY(std::is_sorted(history.cbegin(), history.cend()));
}

// The format is what another version of the program reads and writes:
// times with any offset, keys it does not know, and a longer history than
// it keeps.
void tst_ResetRecord::handWrittenRecordIsRead()
{
    // Midnight at an offset of two hours, which Qt::ISODate writes with "+02:00". The check on the
    // first entry below makes sure that the record really holds offsets and not UTC.
    const QDateTime first(QDate(2026, 2, 1), QTime(0, 0), Qt::OffsetFromUTC, 2 * 3600);
    QJsonArray resets;
    for (int i = 0; i < 70; ++i)
        resets.append(first.addSecs(i * 3600).toString(Qt::ISODate));
    QVERIFY(resets.first().toString().endsWith(QLatin1String("+02:00")));
    QJsonObject pending{{"check", "command:backup"},
                        {"detail", "command backup failed"},
                        {"since", "2026-03-01T12:30:00+03:00"},
                        {"t1Seconds", 60},
                        {"bootId", "boot-before"},
                        {"note", "from a later version"}};
    // Keys the reader does not know, `extra` here and `note` inside `pending`, must not lead to a
    // refusal. The total of 100 is larger than the 70 listed resets, as in a record that has
    // already dropped some.
    const QJsonObject o{{"version", 1}, {"pending", pending}, {"resets", resets}, {"resetsTotal", 100}, {"extra", QJsonArray{1, 2}}};
    QVERIFY(writeFile(m_path, QJsonDocument(o).toJson()));

    ResetRecord record(m_path);
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    const ResetRecord::StartResult r = record.atStart(QStringLiteral("boot-now"), now);
    QCOMPARE(r.finding, ResetRecord::Finding::Reset);
    QCOMPARE(r.problem, QString());
    QCOMPARE(r.withholding.check, QStringLiteral("command:backup"));
    // 12:30 at three hours ahead of UTC is 09:30 UTC; the offset has to be applied, not cut off.
    QCOMPARE(r.withholding.since, QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
    QCOMPARE(r.withholding.t1Seconds, 60);
    // The new reset is added to the stored 100, not to the number of entries in the list.
    QCOMPARE(record.resetsTotal(), 101);
    QCOMPARE(record.resetHistory().size(), 64);
    QCOMPARE(record.lastReset(), now);
    // 70 read, the new one added: the oldest seven go.
    QCOMPARE(record.resetHistory().constFirst(), first.addSecs(7 * 3600));
}

void tst_ResetRecord::guard_data()
{
    // Resets at these minutes before now; the guard's resets and hours.
    QTest::addColumn<QList<int>>("minutesAgo");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("hours");
    QTest::addColumn<bool>("tripped");

    QTest::newRow("3 resets in 1 h trip") << QList<int>{50, 30, 10} << 3 << 1 << true;
    QTest::newRow("2 resets in 1 h do not") << QList<int>{30, 10} << 3 << 1 << false;
    // An hour reaches back 60 minutes, so 200 and 130 fall outside and one reset is left, fewer
    // than three. In the next row four hours reach back 240 minutes and all three count.
    QTest::newRow("older ones are outside the window") << QList<int>{200, 130, 10} << 3 << 1 << false;
    QTest::newRow("a wider window takes them in") << QList<int>{200, 130, 10} << 3 << 4 << true;
    // 60 minutes ago is exactly where a window of one hour begins, and it counts. This holds only
    // because the test uses a single `now` throughout.
    QTest::newRow("the window's start is inside") << QList<int>{60, 30, 10} << 3 << 1 << true;
    QTest::newRow("one reset when one is the limit") << QList<int>{10} << 1 << 1 << true;
    QTest::newRow("no resets at all") << QList<int>{} << 1 << 1 << false;
    // A zero in either number switches the guard off, even with three resets in the last three
    // minutes. A limit of 0 must not be read as "reached with no resets".
    QTest::newRow("hours 0 is off") << QList<int>{3, 2, 1} << 3 << 0 << false;
    QTest::newRow("resets 0 is off") << QList<int>{3, 2, 1} << 0 << 1 << false;
}

void tst_ResetRecord::guard()
{
    QFETCH(QList<int>, minutesAgo);
    QFETCH(int, resets);
    QFETCH(int, hours);
    QFETCH(bool, tripped);

    // Taken once and used for the planted resets, the start and the guard. Asking the clock again
    // for the guard would push the reset of 60 minutes ago out of its window.
    const QDateTime now = QDateTime::currentDateTime();
    // The rows list the oldest reset first, so the cycles are entered in the order of their times.
    for (int m : minutesAgo)
        QVERIFY(resetAt(m_path, now.addSecs(-60 * m)));
    ResetRecord record(m_path);
    QCOMPARE(record.atStart(QStringLiteral("boot-after"), now).finding, ResetRecord::Finding::Nothing);
    QCOMPARE(record.resetHistory().size(), minutesAgo.size());
    QCOMPARE(record.guardTripped(resets, hours, now), tripped);
}

// Most of the file rows change one thing in validPending and name the key or phrase the problem
// must contain, so a record refused for another reason does not pass. The size row is still valid
// JSON: its padding of 70000 bytes is what takes it over 65536.
void tst_ResetRecord::refused_data()
{
    // What takes the record's place; a part of the problem's text; whether it
    // can be moved aside.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("setAside");

    // For the rows that plant an ordinary file. They all expect it to be moved aside, so
    // `setAside` is fixed to true.
    const auto file = [](const char *row, const QByteArray &content, const char *said) {
        QTest::newRow(row) << QStringLiteral("file") << content << QString::fromLatin1(said) << true;
    };
    // The size is given because the content starts with a zero byte, at which a QByteArray made
    // from the bare literal would end. It would then be empty and test the wrong refusal.
    file("garbage", QByteArray("\x00\xff\x13 not a record", 17), "not valid JSON");
    file("truncated JSON", validPending.left(validPending.size() / 2), "not valid JSON");
    file("empty file", QByteArray(), "it is empty");
    file("blank file", "  \n\n", "it is empty");
    file("a list, not an object", "[1, 2, 3]", "not a JSON object");
    file("version as text", QByteArray(validPending).replace(R"("version":1)", R"("version":"1")"), "\"version\"");
    file("unknown version", QByteArray(validPending).replace(R"("version":1)", R"("version":7)"), "version 7");
    file("pending as text", R"({"version":1,"pending":"yes","resets":[],"resetsTotal":0})", "\"pending\"");
    file("pending missing", R"({"version":1,"resets":[],"resetsTotal":0})", "\"pending\"");
    file("pending without boot id", QByteArray(validPending).replace(R"(,"bootId":"boot-before")", ""), "\"bootId\"");
    file("since not a time", QByteArray(validPending).replace("2026-03-01T10:00:00.000Z", "yesterday"), "\"since\"");
    // 1.5 is a JSON number but not a whole one; it is refused rather than rounded.
    file("t1Seconds a fraction", QByteArray(validPending).replace(R"("t1Seconds":120)", R"("t1Seconds":1.5)"), "\"t1Seconds\"");
    file("resets holds a number", QByteArray(validPending).replace(R"("2026-02-01T08:00:00.000Z")", "17"), "\"resets\"");
    file("resets an object", QByteArray(validPending).replace(R"(["2026-02-01T08:00:00.000Z"])", "{}"), "\"resets\"");
    file("total negative", QByteArray(validPending).replace(R"("resetsTotal":5)", R"("resetsTotal":-1)"), "\"resetsTotal\"");
    file("total missing", QByteArray(validPending).replace(R"(,"resetsTotal":5)", ""), "\"resetsTotal\"");
    // One reset is listed, so a total of 0 contradicts the record itself. A larger total is fine.
    file("total below the history", QByteArray(validPending).replace(R"("resetsTotal":5)", R"("resetsTotal":0)"), "smaller than");
    // Well-formed, but too large to be read whole.
    file("over 64 KiB", QByteArray(validPending).replace(R"("version":1,)",
                                                          R"("version":1,"padding":")" + QByteArray(70000, 'x') + R"(",)"),
         "larger than 64 KiB");

    // What the link leads to would be accepted as a record. It is refused for being a link, before
    // its content matters.
    QTest::newRow("a symlink to a good record") << QStringLiteral("symlink") << validPending
                                                << QStringLiteral("symbolic link") << true;
    QTest::newRow("a FIFO") << QStringLiteral("fifo") << QByteArray() << QStringLiteral("not a regular file") << true;
    QTest::newRow("a folder") << QStringLiteral("folder") << QByteArray() << QStringLiteral("a folder, not a regular file") << true;
    // Here the parent of the record is a file, so no path below it exists and nothing can be
    // moved. The text is the system's own message for that error.
    QTest::newRow("a file in place of its folder") << QStringLiteral("file as folder") << QByteArray()
                                                   << QStringLiteral("Not a directory") << false;
}

// A record that cannot be trusted is said plainly, set aside when it can be,
// and the program goes on with a fresh one.
void tst_ResetRecord::refused()
{
    QFETCH(QString, planted);
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    QFETCH(bool, setAside);

    QString path = m_path;
    const QString elsewhere = m_dir->path() + QStringLiteral("/elsewhere.json");
    if (planted == QLatin1String("file")) {
        QVERIFY(writeFile(path, content));
    } else if (planted == QLatin1String("symlink")) {
        QVERIFY(writeFile(elsewhere, content));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (planted == QLatin1String("fifo")) {
        // An ordinary open of a FIFO for reading waits until someone opens it for writing. This
        // row is why the start runs under a time limit below.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (planted == QLatin1String("folder")) {
        // The folder is not empty, so that it can be checked further down that it was moved with
        // what it holds.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    } else {
        QVERIFY(writeFile(m_dir->path() + QStringLiteral("/state"), "a file, not a folder"));
        path = m_dir->path() + QStringLiteral("/state/reset-record.json");
    }

    ResetRecord record(path);
    ResetRecord::StartResult r;
    // `r` may be looked at only after this has passed; a start that did not finish in time is a
    // failure of its own.
    QVERIFY2(atStartWithin(record, QStringLiteral("boot-now"), &r), "the start blocked on what is in the record's place");
    QCOMPARE(r.finding, ResetRecord::Finding::Refused);
    QVERIFY2(r.problem.contains(said), qPrintable(r.problem));
    QVERIFY2(r.problem.startsWith(QStringLiteral("The reset record %1 was refused: ").arg(path)), qPrintable(r.problem));
    QCOMPARE(record.resetsTotal(), 0);
    QVERIFY(record.resetHistory().isEmpty());

    // The place itself is unusable, so the start leaves it alone and says so. A later write must
    // fail with its own message, and the file standing in for the folder is compared before and
    // after that attempt.
    if (!setAside) {
        QVERIFY2(r.problem.contains(QLatin1String("left as it is")), qPrintable(r.problem));
        QCOMPARE(readFile(m_dir->path() + QStringLiteral("/state")), QByteArray("a file, not a folder"));
        QString error;
        QVERIFY(!record.recordWithheld(withholding(QStringLiteral("boot-now")), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write the reset record %1: ").arg(path)), qPrintable(error));
        QCOMPARE(readFile(m_dir->path() + QStringLiteral("/state")), QByteArray("a file, not a folder"));
        return;
    }

    const QString aside = path + QStringLiteral(".corrupt");
    QVERIFY2(r.problem.contains(QStringLiteral("moved aside to %1").arg(aside)), qPrintable(r.problem));
    // Nothing may be left under the record's name, not even a link that leads nowhere, which is
    // why lstat is used.
    QVERIFY(!isThere(path));
    if (planted == QLatin1String("file"))
        QCOMPARE(readFile(aside), content);
    else if (planted == QLatin1String("symlink"))
        QCOMPARE(QFileInfo(aside).symLinkTarget(), elsewhere);
    else if (planted == QLatin1String("folder"))
        QVERIFY(QFileInfo::exists(aside + QStringLiteral("/inside")));
    // Moving the link aside must move the link only: the file it leads to stays in its place with
    // its content.
    if (planted == QLatin1String("symlink"))
        QCOMPARE(readFile(elsewhere), content);

    // A fresh record works as any other.
    QString error;
    // The same object that refused the record goes on to write a new one. The total found in the
    // next boot is 1, so nothing of the refused record was counted.
    QVERIFY2(record.recordWithheld(withholding(QStringLiteral("boot-now")), &error), qPrintable(error));
    ResetRecord next(path);
    QCOMPARE(next.atStart(QStringLiteral("boot-next")).finding, ResetRecord::Finding::Reset);
    QCOMPARE(next.resetsTotal(), 1);
}

void tst_ResetRecord::refusedRecordsAreAllKept()
{
    // The first refused record takes the name ending in `.corrupt`. The second finds it in use and
    // gets `.corrupt.2`, so the earlier evidence is not overwritten.
    QVERIFY(writeFile(m_path, "first bad record"));
    QCOMPARE(ResetRecord(m_path).atStart(QStringLiteral("boot")).finding, ResetRecord::Finding::Refused);
    QVERIFY(writeFile(m_path, "second bad record"));
    const ResetRecord::StartResult r = ResetRecord(m_path).atStart(QStringLiteral("boot"));
    QCOMPARE(r.finding, ResetRecord::Finding::Refused);
    QVERIFY2(r.problem.contains(m_path + QStringLiteral(".corrupt.2")), qPrintable(r.problem));
    QCOMPARE(readFile(m_path + QStringLiteral(".corrupt")), QByteArray("first bad record"));
    QCOMPARE(readFile(m_path + QStringLiteral(".corrupt.2")), QByteArray("second bad record"));
}

void tst_ResetRecord::plantedLinkIsReplacedNotFollowed_data()
{
    // With `afterStart` the record has been looked at before the link appears, so the write alone
    // must avoid following it. Without it, recordWithheld reads the record first and meets the
    // link there. A target that does not exist yet matters because writing through such a link
    // would create it.
    QTest::addColumn<bool>("afterStart");
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("planted after the start, to a file") << true << true;
    QTest::newRow("planted after the start, to nothing yet") << true << false;
    QTest::newRow("planted before any start, to a file") << false << true;
    QTest::newRow("planted before any start, to nothing yet") << false << false;
}

// Whoever plants a link in the record's place gets no file written or made
// through it.
void tst_ResetRecord::plantedLinkIsReplacedNotFollowed()
{
    QFETCH(bool, afterStart);
    QFETCH(bool, targetExists);

    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString target = other.path() + QStringLiteral("/precious");
    if (targetExists)
        QVERIFY(writeFile(target, "precious content"));

    ResetRecord record(m_path);
    if (afterStart)
        QCOMPARE(record.atStart(QStringLiteral("boot-1")).finding, ResetRecord::Finding::Nothing);
    QVERIFY(QFile::link(target, m_path));
    // No atStart has run, so there is no result to carry the refusal; recordWithheld reports it as
    // a warning instead. The message is required, not only tolerated, as Qt Test fails when it
    // does not come.
    if (!afterStart)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The reset record .* was refused: it is a symbolic link")));

    QString error;
    QVERIFY2(record.recordWithheld(withholding(QStringLiteral("boot-1")), &error), qPrintable(error));
    // readFile answers "<missing>" for a file that is not there, so this one line covers both a
    // target left unchanged and one that was never made.
    QCOMPARE(readFile(target), targetExists ? QByteArray("precious content") : QByteArray("<missing>"));
    QCOMPARE(entries(other.path()), targetExists ? QStringList{QStringLiteral("precious")} : QStringList());
    // The link was replaced by a file of its own under the record's name, and the next check reads
    // the new reason from it.
    QVERIFY(!QFileInfo(m_path).isSymLink());
    QCOMPARE(onDisk(m_path).value(QLatin1String("pending")).toObject().value(QLatin1String("bootId")).toString(),
             QStringLiteral("boot-1"));
}

// A record that cannot be written says why; the record there stays as it was.
void tst_ResetRecord::unwritableFolder()
{
    // Root is not held back by permission bits, so a locked folder proves nothing for a test run
    // as root. setpriv starts the separate writer program as another user instead.
    VARNAC3_REQUIRE_TOOL("setpriv");
    const Varnac3Test::TestUser user = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    QVERIFY2(user.isValid(), qPrintable(user.error));

    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // A temporary folder is open to its owner only. The other user has to pass through it to reach
    // the two folders inside, so it gets mode 0755.
    QVERIFY(QFile::setPermissions(m_dir->path(), open));
    const QString own = m_dir->path() + QStringLiteral("/own");
    const QString locked = m_dir->path() + QStringLiteral("/locked");
    QVERIFY(QDir().mkpath(own) && QDir().mkpath(locked));
    QVERIFY(user.own(own));
    const QByteArray previous = validPending;
    QVERIFY(writeFile(locked + QStringLiteral("/reset-record.json"), previous));
    QVERIFY(QFile::setPermissions(locked + QStringLiteral("/reset-record.json"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // The user's own folder, which not even its owner may write to: one of
    // another user would be refused before any write is tried.
    QVERIFY(user.own(locked));
    // Leaves 0555: the folder can be entered and listed, but no file can be made or renamed in it.
    QVERIFY(QFile::setPermissions(locked, open & ~QFile::Permissions(QFile::WriteOwner)));
    // Gives the write permission back however the test ends, including a failed check that returns
    // early. Without it, an ordinary user could not delete the record in there and the temporary
    // folder would stay behind.
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, open); });

    // Gives the writer's exit code, or -1 if it did not end within 20 seconds or crashed. That
    // equals neither the 0 nor the 1 expected below, and `errors` is then left as it was.
    const auto run = [&](const QString &record, QByteArray *errors) {
        QProcess writer;
        const QString program = QStringLiteral(RESETRECORDWRITER);
        writer.start(user.program(program), user.arguments(program, {record}));
        if (!writer.waitForFinished(20000) || writer.exitStatus() != QProcess::NormalExit)
            return -1;
        *errors = writer.readAllStandardError();
        return writer.exitCode();
    };

    QByteArray errors;
    // The same writer, as the same user, in a folder of the user's own.
    QCOMPARE(run(own + QStringLiteral("/reset-record.json"), &errors), 0);
    // This run is the control: it shows that the writer can start and write as that user, so the
    // failure that follows comes from the locked folder and not from the change of user.
    QVERIFY(onDisk(own + QStringLiteral("/reset-record.json")).value(QLatin1String("pending")).isObject());

    const QString path = locked + QStringLiteral("/reset-record.json");
    // Exit code 1 is a write that failed; a wrong call of the writer would give 2.
    QCOMPARE(run(path, &errors), 1);
    QVERIFY2(errors.startsWith("Cannot write the reset record " + QFile::encodeName(path) + ": "), errors.constData());
    QVERIFY2(errors.contains("Permission denied"), errors.constData());
    QCOMPARE(readFile(path), previous);
    // The failed attempt leaves no temporary file beside the old record.
    QCOMPARE(entries(locked), QStringList{QStringLiteral("reset-record.json")});
}

// A write that cannot take the record's name leaves nothing behind, and
// what holds the name as it was.
void tst_ResetRecord::folderInItsPlaceAtWrite()
{
    ResetRecord record(m_path);
    // The start comes first and finds no record, so the folder appears only afterwards and it is
    // the write that has to deal with it, not the reading.
    QCOMPARE(record.atStart(QStringLiteral("boot-1")).finding, ResetRecord::Finding::Nothing);
    QVERIFY(writeFile(m_path + QStringLiteral("/inside"), "kept"));

    QString error;
    // Renaming a file onto a folder fails with the system's "Is a directory". The listing below
    // then shows that the temporary file was removed again.
    QVERIFY(!record.recordWithheld(withholding(QStringLiteral("boot-1")), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot write the reset record %1: ").arg(m_path)), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("Is a directory")), qPrintable(error));
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("reset-record.json")});
    QCOMPARE(readFile(m_path + QStringLiteral("/inside")), QByteArray("kept"));
}

// A record others could have written is not believed: a planted history
// would trip the reset-loop guard, a planted reason would be shown as the
// cause of a restart. A folder that is not ours alone is not touched at all;
// a record of someone else's in a folder of ours is moved aside.
void tst_ResetRecord::untrustedPlace_data()
{
    // `%1` in the expected text stands for the record's folder. `folderRefused` separates the two
    // outcomes: nothing in the folder is touched, or the record alone is moved aside.
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("folderRefused");
    QTest::addColumn<QString>("said");

    QTest::newRow("folder of another user") << "folder owner" << true << "its folder %1 belongs to another user";
    QTest::newRow("folder others may write to") << "folder 0777" << true << "its folder %1 can be written by other users";
    QTest::newRow("folder its group may write to") << "folder 0770" << true << "its folder %1 can be written by other users";
    // The sticky bit keeps others from removing or renaming files that are not theirs, but they
    // can still create some, so the folder is refused like the one with 0777.
    QTest::newRow("sticky folder others may write to") << "folder 1777" << true << "its folder %1 can be written by other users";
    QTest::newRow("record of another user") << "record owner" << false << "it belongs to another user";
    QTest::newRow("record others may write to") << "record 0666" << false << "it can be written by other users";
}

void tst_ResetRecord::untrustedPlace()
{
    QFETCH(QString, place);
    QFETCH(bool, folderRefused);
    QFETCH(QString, said);

    const Varnac3Test::TestUser other = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    QVERIFY2(other.isValid(), qPrintable(other.error));
    const bool ownerRow = place.endsWith(QLatin1String("owner"));
    // Only root can give a file away, so the two rows about ownership are skipped when the second
    // user is the one running the test.
    if (ownerRow && other.isSelf)
        QSKIP("giving a file to another user needs root");

    const QString folder = m_dir->path() + QStringLiteral("/state");
    const QString path = folder + QStringLiteral("/reset-record.json");
    QVERIFY(QDir().mkpath(folder));
    // Folder and record start with permissions for the owner alone, 0700 and 0600. What the row
    // changes afterwards is then the one thing left to object to.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Two recent resets and a reason: enough to trip a guard of 2 in 24 h.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One time is replaced by two: the inserted quote, comma and quote end the first string and
    // begin the second, so `resets` holds the times of one hour and one minute ago. The total of 5
    // still covers them, so the record is well formed and only its place or owner speaks against
    // it.
    const QByteArray planted = QByteArray(validPending)
                                   .replace("2026-02-01T08:00:00.000Z", now.addSecs(-3600).toString(Qt::ISODateWithMs).toLatin1()
                                                + "\",\"" + now.addSecs(-60).toString(Qt::ISODateWithMs).toLatin1());
    QVERIFY(writeFile(path, planted));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // In the rows about ownership, either the folder or the record is given away, never both, so
    // each refusal has a single cause.
    const QByteArray name = QFile::encodeName(ownerRow && folderRefused ? folder : path);
    if (ownerRow)
        QCOMPARE(::chown(name.constData(), other.uid, other.gid), 0);
    // The system call is used because QFile::Permissions has no flag for the sticky bit.
    const auto mode = [](const QString &p, mode_t m) { return ::chmod(QFile::encodeName(p).constData(), m) == 0; };
    if (place == QLatin1String("folder 0777"))
        QVERIFY(mode(folder, 0777));
    else if (place == QLatin1String("folder 0770"))
        QVERIFY(mode(folder, 0770));
    else if (place == QLatin1String("folder 1777"))
        QVERIFY(mode(folder, 01777));
    else if (place == QLatin1String("record 0666"))
        QVERIFY(mode(path, 0666));
    const QStringList before = entries(folder);

    ResetRecord record(path);
    ResetRecord::StartResult r;
    QVERIFY2(atStartWithin(record, QStringLiteral("boot-now"), &r), "the start blocked");
    QCOMPARE(r.finding, ResetRecord::Finding::Refused);
    QVERIFY2(r.problem.startsWith(QStringLiteral("The reset record %1 was refused: ").arg(path))
                 && r.problem.contains(said.arg(folder)),
             qPrintable(r.problem));
    QVERIFY2(r.problem.endsWith(QLatin1String("The program starts with a fresh record.")), qPrintable(r.problem));
    // Nothing of it believed: no reset, no history, no guard.
    QVERIFY(r.withholding.detail.isEmpty());
    QCOMPARE(record.resetsTotal(), 0);
    // Believed, the two planted resets would reach the limit of 2 within 24 hours and trip the
    // guard.
    QVERIFY(!record.guardTripped(2, 24, now));

    if (folderRefused) {
        QVERIFY2(r.problem.contains(QLatin1String("; left as it is.")), qPrintable(r.problem));
        // Not even a file set aside may appear in such a folder, so the listing must be the same
        // as before the start.
        QCOMPARE(entries(folder), before);
        QCOMPARE(readFile(path), planted);
        // Nor is anything written there later.
        QString error;
        // The write checks the folder again and gives the same reason, instead of relying on the
        // refusal at the start.
        QVERIFY(!record.recordWithheld(withholding(QStringLiteral("boot-now")), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write the reset record %1: ").arg(path))
                     && error.contains(said.arg(folder)),
                 qPrintable(error));
        QCOMPARE(entries(folder), before);
        QCOMPARE(readFile(path), planted);
    } else {
        QVERIFY2(r.problem.contains(QStringLiteral("moved aside to %1.corrupt").arg(path)), qPrintable(r.problem));
        QCOMPARE(readFile(path + QStringLiteral(".corrupt")), planted);
        // A fresh record of ours takes its place.
        QString error;
        QVERIFY2(record.recordWithheld(withholding(QStringLiteral("boot-now")), &error), qPrintable(error));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The new record belongs to the user running the program and has mode 0600, although the
        // one it replaces had another owner or was open to others.
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        ResetRecord again(path);
        // The boot id is the one just written, so a record that is accepted gives NotReset. A
        // refusal here would mean that the program does not accept its own file.
        QCOMPARE(again.atStart(QStringLiteral("boot-now")).finding, ResetRecord::Finding::NotReset);
    }
}

void tst_ResetRecord::defaultPath_data()
{
    // XDG_STATE_HOME: "-" unset, "state" a folder in the temporary home,
    // anything else as it is. The folder expected, below the temporary home.
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("expected");

    QTest::newRow("XDG_STATE_HOME is honoured") << "state" << "state/Halberk/Varnacle3";
    QTest::newRow("unset: ~/.local/state") << "-" << ".local/state/Halberk/Varnacle3";
    // An empty variable counts as unset, and a relative path is ignored as the XDG base directory
    // rules demand. Both fall back to the folder below the home.
    QTest::newRow("empty: ~/.local/state") << "" << ".local/state/Halberk/Varnacle3";
    QTest::newRow("relative: ignored") << "relative/state" << ".local/state/Halberk/Varnacle3";
}

void tst_ResetRecord::defaultPath()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, expected);

    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so the
    // difference is remembered separately and put back as it was.
    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    // The environment belongs to the whole process. The guard restores it even when a check fails
    // and returns early, so later tests do not inherit this temporary home.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (hadState)
            qputenv("XDG_STATE_HOME", oldState);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    const QString home = m_dir->path();
    qputenv("HOME", QFile::encodeName(home));
    if (stateHome == QLatin1String("-"))
        qunsetenv("XDG_STATE_HOME");
    else if (stateHome == QLatin1String("state"))
        qputenv("XDG_STATE_HOME", QFile::encodeName(home + QStringLiteral("/state")));
    else
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));

    const QString folder = home + QLatin1Char('/') + expected;
    QCOMPARE(ResetRecord::defaultPath(), folder + QStringLiteral("/reset-record.json"));
    QCOMPARE(ResetRecord().path(), folder + QStringLiteral("/reset-record.json"));
    // The folder is already there before anything has been written: asking for the path creates
    // it, and with permissions for the owner only.
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(QFileInfo(folder).permissions() & ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A relative value taken at its word would have made this folder below the current one.
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/relative")));
    QVERIFY(ResetRecord().recordWithheld(withholding(QStringLiteral("boot"))));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/reset-record.json")));
}

void tst_ResetRecord::resetSentence_data()
{
    QTest::addColumn<QDateTime>("since");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("expected");

    const QString start = QStringLiteral("The machine was restarted after the keep-alive had been withheld since ");
    // Given in UTC as the record keeps it; shown in local time (UTC+7 here).
    const QDateTime today(QDate::currentDate(), QTime(0, 5));
    // 00:05 local time is 17:05 UTC of the day before. Comparing the days in UTC would take it for
    // yesterday and add a date, so this row fails if the conversion to local time comes too late.
    QTest::newRow("today: the time") << today.toUTC() << "process sshd is not running normally"
                                     << start + "00:05: process sshd is not running normally";
    const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(23, 30));
    QTest::newRow("another day: date and time") << yesterday.toUTC() << "no answer from 10.0.0.1"
                                                << start + yesterday.toString(QStringLiteral("yyyy-MM-dd")) + " 23:30: no answer from 10.0.0.1";
    // Without a detail the sentence ends with the name of the check, which the test sets to
    // "network" for all rows.
    QTest::newRow("no detail: the check") << today.toUTC() << "" << start + "00:05: network";
}

void tst_ResetRecord::resetSentence()
{
    QFETCH(QDateTime, since);
    QFETCH(QString, detail);
    QFETCH(QString, expected);

    // The boot id and the seconds are left unset, since none of the expected sentences mentions
    // them.
    ResetRecord::Withholding w;
    w.check = QStringLiteral("network");
    w.detail = detail;
    w.since = since;
    QCOMPARE(ResetRecord::resetSentence(w), expected);
}

QTEST_GUILESS_MAIN(tst_ResetRecord)
#include "tst_resetrecord.moc"
