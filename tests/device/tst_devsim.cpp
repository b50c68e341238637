// The device simulator, driven through its pseudo-terminal the way the host
// program drives the watchdog: open, write, read the answer, close.

#include "devsimfixture.h"
#include "testenv.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// One exchange as the host makes it: open the port, write, read until the
// answer is complete by `done` (or the time is up), close.
QByteArray exchange(const QString &port, const QByteArray &data,
                    const std::function<bool(const QByteArray &)> &done, int timeoutMs = 5000)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    // O_NONBLOCK makes a read with nothing to deliver return at once, so that only poll() below
    // ever waits and the time limit holds.
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QByteArray("<cannot open port>");
    QByteArray answer;
    // A failed or short write skips the reading, and the caller gets an empty answer to compare.
    if (::write(fd, data.constData(), size_t(data.size())) == ssize_t(data.size())) {
        const QDeadlineTimer deadline(timeoutMs);
        // `done` is asked before the first read, with an empty answer, and again after every turn
        // of the loop, also when poll() brought nothing. A predicate that keeps state, as in
        // reads(), has to allow for repeated calls with the same bytes.
        while (!done(answer) && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            // The lower bound of 1 keeps the timeout positive: a negative one would let poll()
            // wait without limit. A poll that times out or is interrupted goes back to the
            // deadline check.
            if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                answer.append(buf, int(n));
        }
    }
    ::close(fd);
    return answer;
}

// Reads as many bytes as `expected` has, so that a wrong answer shows whole.
QByteArray exchange(const QString &port, const QByteArray &data, const QByteArray &expected)
{
    // Reading stops at the expected length or beyond, not at a match. For "~A\n" that is 3 bytes;
    // surplus bytes delivered by the same read stay in the result and make the comparison fail.
    return exchange(port, data, [n = expected.size()](const QByteArray &a) { return a.size() >= n; });
}

// The answer to `data` as the host's reads delivered it, one entry per read,
// until `expected` is complete.
QList<QByteArray> reads(const QString &port, const QByteArray &data, const QByteArray &expected)
{
    QList<QByteArray> out;
    int total = 0;
    // The predicate doubles as an observer: it sees the whole answer after each read, and what
    // lies beyond `total` came with the last one. With "~" and then "~A\n" the entries are "~" and
    // "A\n".
    exchange(port, data, [&](const QByteArray &a) {
        // Calls without new bytes, such as the one before the first read, must not add empty
        // entries, or the number of reads would be wrong.
        if (a.size() > total) {
            out << a.mid(total);
            total = a.size();
        }
        return a.size() >= expected.size();
    });
    return out;
}

} // namespace

// Every test starts a simulator of its own, through a local fixture or a plain QProcess, so a
// record or option set in one cannot show up in another. Qt Test runs the private slots in order
// and repeats a test for each row of the slot with the same name plus "_data".
class tst_DevSim : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain() before it creates the application object, so the directories are
    // set apart before anything can look them up.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void commands_data();
    void commands();
    void recordPersists_data();
    void recordPersists();
    void deviceActionsAreEvents();
    void mutedCommandIsCarriedOut();
    void timerExpiryGivesResetThenPower();
    void suspendedTimerDoesNotExpire();
    void survivesOpenCloseCycles();
    void lateAnswerIsNotLeftForNextOpener();
    void unreadAnswerIsNotLeftForNextOpener();
    void garbageIsIgnored();
    void answerInPieces_data();
    void answerInPieces();
    void piecesAfterCloseAreDropped();
    void hostOpensAndCloses();
    void logFormat();
    void fixtureWaitsForWrites();
    void linkLifecycle();
    void badOptions_data();
    void badOptions();
};

// Each row is the simulator's options, the bytes of one write and the complete answer. An empty
// answer would prove nothing, as exchange() would return without reading; rows about ignored input
// therefore end in "~U".
void tst_DevSim::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("answer");

    const QStringList none;
    QTest::newRow("keep-alive") << none << QByteArray("~U") << QByteArray("~A\n");
    QTest::newRow("temperature") << none << QByteArray("~G") << QByteArray("~G0235\n");
    // The reading is in tenths of a degree, four characters wide: 23 becomes 0230 and -5.5 becomes
    // -055, the sign taking the first place.
    QTest::newRow("whole degrees") << QStringList{"--temp", "23"} << QByteArray("~G") << QByteArray("~G0230\n");
    QTest::newRow("below zero") << QStringList{"--temp", "-5.5"} << QByteArray("~G") << QByteArray("~G-055\n");
    // The ninth character of the record decides what "~G" reports. The default 5355512033c has 3
    // there and gives the temperature; 1 gives the input level, 2 the output state and 0 just "E".
    QTest::newRow("input mode") << QStringList{"--record", "5355512013c", "--level", "1"}
                                << QByteArray("~G") << QByteArray("~GI001\n");
    QTest::newRow("output mode") << QStringList{"--record", "5355512023c"} << QByteArray("~G") << QByteArray("~GO000\n");
    QTest::newRow("input off") << QStringList{"--record", "5355512003c"} << QByteArray("~G") << QByteArray("~GE\n");
    QTest::newRow("led on") << none << QByteArray("~L1") << QByteArray("~L1\n");
    QTest::newRow("led off") << none << QByteArray("~L0") << QByteArray("~L0\n");
    QTest::newRow("suspend") << none << QByteArray("~P1") << QByteArray("~P1\n");
    QTest::newRow("resume") << none << QByteArray("~P0") << QByteArray("~P0\n");
    QTest::newRow("identify") << none << QByteArray("~I") << QByteArray("~I123U\n");
    QTest::newRow("identify one-channel") << QStringList{"--type", "L", "--version", "207"}
                                          << QByteArray("~I") << QByteArray("~I207L\n");
    QTest::newRow("record") << none << QByteArray("~F") << QByteArray("~F5355512033c\n");
    QTest::newRow("short record") << QStringList{"--short-record"} << QByteArray("~F") << QByteArray("~F53\n");
    // A preset may carry the "~F" of an answer in front. The hex digits come back in upper case
    // and the closing letter in lower case.
    QTest::newRow("preset record, case normalised") << QStringList{"--record", "~Fc35af24f33C"}
                                                    << QByteArray("~F") << QByteArray("~FC35AF24F33c\n");
    QTest::newRow("close channel 1") << none << QByteArray("~S1") << QByteArray("~S1\n");
    QTest::newRow("close channel 2") << none << QByteArray("~S2") << QByteArray("~S2\n");
    QTest::newRow("open channel 1") << none << QByteArray("~R1") << QByteArray("~R1\n");
    QTest::newRow("open channel 2") << none << QByteArray("~R2") << QByteArray("~R2\n");
    QTest::newRow("full write") << none << QByteArray("~WC35AF24F33c") << QByteArray("~FC35AF24F33c\n");
    // Two digits replace only the first two characters of the record: 53 becomes 9F and 55512033c
    // stays.
    QTest::newRow("short write") << none << QByteArray("~W9F") << QByteArray("~F9F55512033c\n");
    // One digit ended by a line feed replaces only the first character, so 5355512033c becomes
    // 7355512033c.
    QTest::newRow("legacy write") << none << QByteArray("~W7\n") << QByteArray("~F7355512033c\n");
    // A short device takes the full record but reports only its first two characters.
    QTest::newRow("full write, short device") << QStringList{"--short-record"} << QByteArray("~WC35AF24F33c")
                                              << QByteArray("~FC3\n");
    QTest::newRow("joined keep-alive") << none << QByteArray("~U~G") << QByteArray("~A\n~G0235\n");
    QTest::newRow("handshake") << none << QByteArray("~L1~P0~I") << QByteArray("~L1\n~P0\n~I123U\n");
    QTest::newRow("legacy write and identify") << none << QByteArray("~W5\n~I")
                                               << QByteArray("~F5355512033c\n~I123U\n");
    // No line end is needed after two digits: the "~" of the next command ends the short write.
    QTest::newRow("short write and identify") << none << QByteArray("~W53~I") << QByteArray("~F5355512033c\n~I123U\n");
    QTest::newRow("unknown letter skipped") << none << QByteArray("~Q~U") << QByteArray("~A\n");
    // Each of these has a known letter but an argument that does not fit. None is answered, and
    // the parser has to find its place again at the next "~" for the keep-alive to get through.
    QTest::newRow("bad arguments skipped") << none << QByteArray("~L7~S3~T9~WZZ~U") << QByteArray("~A\n");
    QTest::newRow("stray bytes skipped") << none << QByteArray("hello\r\n~U\r\n") << QByteArray("~A\n");
}

void tst_DevSim::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, answer);

    DevSimFixture sim;
    QVERIFY(sim.start(args));
    QCOMPARE(exchange(sim.linkPath(), write, answer), answer);
    // Everything for one write goes back in one write.
    QTRY_COMPARE(sim.sent(), QStringList{QString::fromLatin1(answer)});
    // No retry is needed here: the write was received before it was answered, and the answer has
    // just been seen in the log. The single entry also shows that the write was taken in one
    // piece.
    QCOMPARE(sim.received(), QStringList{QString::fromLatin1(write)});
}

void tst_DevSim::recordPersists_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("full") << QStringList() << QByteArray("~WC35AF24F33c") << QByteArray("~FC35AF24F33c\n");
    QTest::newRow("upper-case threshold") << QStringList() << QByteArray("~W0000000007D") << QByteArray("~F0000000007d\n");
    QTest::newRow("short") << QStringList() << QByteArray("~WA2") << QByteArray("~FA255512033c\n");
    QTest::newRow("legacy") << QStringList() << QByteArray("~W9\n") << QByteArray("~F9355512033c\n");
    QTest::newRow("short device keeps the rest") << QStringList{"--short-record"} << QByteArray("~W12") << QByteArray("~F12\n");
    // The Z is no hex digit, so the whole write is refused and the default record stays, rather
    // than being changed up to the bad character.
    QTest::newRow("broken record ignored") << QStringList() << QByteArray("~WC35AZ24F33c") << QByteArray("~F5355512033c\n");
}

void tst_DevSim::recordPersists()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, record);

    DevSimFixture sim;
    QVERIFY(sim.start(args));
    // The write and the read back are separate openings of the port.
    exchange(sim.linkPath(), write + "~U", [](const QByteArray &a) { return a.endsWith("~A\n"); });
    // Everything for the first write goes back as one entry, whether or not the record was
    // accepted, as the added "~U" is answered in any case. Waiting for it ends the first exchange
    // in the log before the second begins.
    QTRY_COMPARE(sim.sent().size(), 1);
    QCOMPARE(exchange(sim.linkPath(), "~F", record), record);
}

void tst_DevSim::deviceActionsAreEvents()
{
    DevSimFixture sim;
    QVERIFY(sim.start());
    QSignalSpy spy(&sim, &DevSimFixture::eventLogged);
    // None of these is answered; the trailing "~I" shows the write was read
    // to its end.
    QCOMPARE(exchange(sim.linkPath(), "~T1~T2~M1~M2~D~I", QByteArray("~I123U\n")), QByteArray("~I123U\n"));
    // Five of the six commands log an event; "~I" logs none. The count comes through the event
    // loop, hence the retry, and the list after it checks the order.
    QTRY_COMPARE(spy.count(), 5);
    QCOMPARE(sim.events(), (QStringList{"TEST RESET", "TEST POWER", "REMOTE RESET", "REMOTE POWER",
                                        "FIRMWARE UPDATE"}));
}

void tst_DevSim::mutedCommandIsCarriedOut()
{
    DevSimFixture sim;
    QVERIFY(sim.start({"--mute", "W"}));
    // An answer to the muted write would come before the identification and break this comparison.
    // The next opening then reads the record back to show that it was stored all the same.
    QCOMPARE(exchange(sim.linkPath(), "~WC35AF24F33c~I", QByteArray("~I123U\n")), QByteArray("~I123U\n"));
    QCOMPARE(exchange(sim.linkPath(), "~F", QByteArray("~FC35AF24F33c\n")), QByteArray("~FC35AF24F33c\n"));
}

void tst_DevSim::timerExpiryGivesResetThenPower()
{
    DevSimFixture sim;
    // T1 1 min, T2 700 ms, T3 2 s, T4 3 s, T5 400 ms; at 600 times speed T1
    // lasts 100 ms.
    QVERIFY(sim.start({"--time-scale", "600", "--record", "17234120030"}));
    QSignalSpy spy(&sim, &DevSimFixture::eventLogged);
    QCOMPARE(exchange(sim.linkPath(), "~U", QByteArray("~A\n")), QByteArray("~A\n"));
    // At least two, not exactly two: the timer may run out again while the test waits, so only the
    // first two events are compared.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 2, 10000);
    // The first five digits of the record are T1 to T5, here 1, 7, 2, 3 and 4. The texts give the
    // durations as the record has them, not shortened by the time scale.
    QCOMPARE(sim.events().mid(0, 2), (QStringList{"RESET pulse 700 ms", "POWER off 2 s, pause 3 s, on 400 ms"}));
}

void tst_DevSim::suspendedTimerDoesNotExpire()
{
    DevSimFixture sim;
    // T1 of 1 min lasts 50 ms here.
    QVERIFY(sim.start({"--time-scale", "1200", "--record", "13555120030"}));
    QSignalSpy spy(&sim, &DevSimFixture::eventLogged);
    QCOMPARE(exchange(sim.linkPath(), "~U~P1", QByteArray("~A\n~P1\n")), QByteArray("~A\n~P1\n"));
    // One second is twenty times the 50 ms the timer would need, so a timer still running would
    // show itself.
    QVERIFY(!spy.wait(1000));
    // The spy's wait covers only signals that arrive during it; the list also covers what was
    // logged before.
    QVERIFY(sim.events().isEmpty());

    // Resuming lets the timer run out again.
    QCOMPARE(exchange(sim.linkPath(), "~P0", QByteArray("~P0\n")), QByteArray("~P0\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!sim.events().isEmpty(), 10000);
    // T2 is the second digit of 13555120030, and 3 stands for 300 ms.
    QCOMPARE(sim.events().first(), QStringLiteral("RESET pulse 300 ms"));
}

void tst_DevSim::survivesOpenCloseCycles()
{
    DevSimFixture sim;
    QVERIFY(sim.start());
    for (int i = 0; i < 200; ++i) {
        // Every fourth opening writes nothing, as a port scan would.
        if (i % 4 == 3) {
            const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY);
            QVERIFY(fd >= 0);
            ::close(fd);
            continue;
        }
        QCOMPARE(exchange(sim.linkPath(), "~U", QByteArray("~A\n")), QByteArray("~A\n"));
    }
    // Of the 200 rounds, the 50 with i = 3, 7, up to 199 write nothing, which leaves 150 writes.
    // Each waits for its answer before closing, so no two can merge into one entry.
    QTRY_COMPARE(sim.received().size(), 150);
    QVERIFY(sim.isRunning());
}

void tst_DevSim::lateAnswerIsNotLeftForNextOpener()
{
    DevSimFixture sim;
    // The delay leaves time to write and close before the answer falls due.
    QVERIFY(sim.start({"--delay", "300"}));
    // Write and close before the answer is due.
    const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "~U", 2), ssize_t(2));
    ::close(fd);
    QTRY_COMPARE(sim.infos().filter(QStringLiteral("answer dropped")).size(), 1);
    // Nothing may have been put into the terminal, where it would wait for whoever opens the port
    // next.
    QVERIFY(sim.sent().isEmpty());

    // The next opener gets its own answer only.
    QCOMPARE(exchange(sim.linkPath(), "~I", QByteArray("~I123U\n")), QByteArray("~I123U\n"));
}

void tst_DevSim::unreadAnswerIsNotLeftForNextOpener()
{
    DevSimFixture sim;
    QVERIFY(sim.start());
    const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "~U", 2), ssize_t(2));
    // Unlike the late answer above, this one must already be in the terminal when the host closes,
    // so the test waits for it to be logged as sent.
    QTRY_COMPARE(sim.sent(), QStringList{QStringLiteral("~A\n")});
    ::close(fd);
    // The simulator drops it once it sees the close (a real line drops it at
    // the close itself).
    const auto simLog = [&sim] {
        // Text for a failure message only. The three lists are put one after the other, so the
        // lines are not in order of time across them.
        return (sim.portEvents() + sim.infos() + sim.events()).join(QLatin1Char('\n'));
    };
    // The 3 bytes are "~", "A" and the line feed. The next opening has to wait for this entry, or
    // it could find the old answer still in the line.
    QTRY_VERIFY2(sim.infos().filter(QStringLiteral("3 bytes of answer unread")).size() == 1, qPrintable(simLog()));
    QCOMPARE(exchange(sim.linkPath(), "~I", QByteArray("~I123U\n")), QByteArray("~I123U\n"));
}

void tst_DevSim::garbageIsIgnored()
{
    DevSimFixture sim;
    QVERIFY(sim.start());
    // The fixed seed gives the same junk in every run, so a failure can be repeated.
    QRandomGenerator rng(20240501);
    for (int round = 0; round < 20; ++round) {
        // The upper bound is exclusive: 1 to 199 bytes, all filled in by the loop below.
        QByteArray junk(int(rng.bounded(1, 200)), Qt::Uninitialized);
        for (char &c : junk) {
            // Plenty of '~' and command letters, so that half-commands occur.
            const quint32 pick = rng.bounded(4);
            // A quarter of the bytes are "~", a quarter come from the 17 characters of the
            // literal, and the other half may be any byte, zero included. The bound 17 leaves out
            // the literal's closing zero.
            c = pick == 0 ? '~' : pick == 1 ? "ULPIFWSRTMDG0129\n"[rng.bounded(17)] : char(rng.bounded(256));
        }
        // A keep-alive after the junk still gets through. It is preceded by
        // a harmless line end so that it cannot complete a command left open
        // by the junk.
        const QByteArray answer = exchange(sim.linkPath(), junk + "\n~U",
                                           [](const QByteArray &a) { return a.endsWith("~A\n"); });
        // The junk may hold complete commands that are answered first, so only the end of the
        // answer is certain. A failure prints the junk as hex.
        QVERIFY2(answer.endsWith("~A\n"), junk.toHex().constData());
    }
    QVERIFY(sim.isRunning());
    QCOMPARE(exchange(sim.linkPath(), "~I", QByteArray("~I123U\n")), QByteArray("~I123U\n"));
}

void tst_DevSim::answerInPieces_data()
{
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QStringList>("pieces");

    // Each answer line is cut in two, the first half rounded down: the 3 bytes of "~A\n" become 1
    // and 2, the 7 bytes of "~G0235\n" become 3 and 4.
    QTest::newRow("keep-alive") << QByteArray("~U") << QStringList{"~", "A\n"};
    QTest::newRow("keep-alive and reading") << QByteArray("~U~G") << QStringList{"~", "A\n", "~G0", "235\n"};
    QTest::newRow("handshake") << QByteArray("~L1~P0~I")
                               << QStringList{"~L", "1\n", "~P", "0\n", "~I1", "23U\n"};
}

void tst_DevSim::answerInPieces()
{
    QFETCH(QByteArray, write);
    QFETCH(QStringList, pieces);

    DevSimFixture sim;
    QVERIFY(sim.start({"--pieces", "60"}));
    const QByteArray whole = pieces.join(QString()).toLatin1();
    const QList<QByteArray> got = reads(sim.linkPath(), write, whole);
    // Pieces 60 ms apart reach the host in as many reads.
    QCOMPARE(got.size(), pieces.size());
    QCOMPARE(got.join(), whole);
    QTRY_COMPARE(sim.sent(), pieces);

    // A second write while the first answer is still under way is answered
    // after it, never in between its pieces.
    sim.clear();
    // Opened by hand, because both writes must go through one opening; exchange() would close the
    // port after the first.
    const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, write.constData(), size_t(write.size())), ssize_t(write.size()));
    // Waiting until the first write is logged keeps the simulator from reading both as one.
    QVERIFY(sim.waitForReceived(QString::fromLatin1(write), 5000));
    QCOMPARE(::write(fd, write.constData(), size_t(write.size())), ssize_t(write.size()));
    QByteArray answer;
    const QDeadlineTimer deadline(5000);
    while (answer.size() < 2 * whole.size() && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // Short waits of 100 ms let the loop look at the deadline in between.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            answer.append(buf, int(n));
    }
    ::close(fd);
    // Mixed pieces would have the right length but the wrong order, such as "~~A\nA\n" in place of
    // "~A\n~A\n".
    QCOMPARE(answer, whole + whole);
}

void tst_DevSim::piecesAfterCloseAreDropped()
{
    DevSimFixture sim;
    QVERIFY(sim.start({"--pieces", "100"}));
    // A host that closes on the first piece, as the controller once did.
    const QByteArray first = exchange(sim.linkPath(), "~U~G", [](const QByteArray &a) { return !a.isEmpty(); });
    QCOMPARE(first, QByteArray("~"));
    // "~U~G" is answered in four pieces. One reached the host before it closed, and each of the
    // other three is reported as dropped.
    QTRY_COMPARE_WITH_TIMEOUT(sim.infos().filter(QStringLiteral("answer dropped")).size(), 3, 5000);
    QCOMPARE(sim.sent(), QStringList{QStringLiteral("~")});
}

void tst_DevSim::hostOpensAndCloses()
{
    DevSimFixture sim;
    QVERIFY(sim.start());
    QSignalSpy spy(&sim, &DevSimFixture::portEvent);
    const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QTRY_COMPARE(sim.portEvents(), QStringList{QStringLiteral("open")});
    QCOMPARE(sim.hostOpenCount(), 1);

    // A second descriptor beside the first is counted, not mistaken for a close.
    QCOMPARE(exchange(sim.linkPath(), "~U", QByteArray("~A\n")), QByteArray("~A\n"));
    // exchange() opens and closes a descriptor of its own while the first stays open, so the count
    // goes from 1 to 2 and back to 1.
    QTRY_COMPARE(sim.portEvents(), (QStringList{"open", "open", "close"}));
    QCOMPARE(sim.hostOpenCount(), 1);

    ::close(fd);
    QTRY_COMPARE(sim.portEvents(), (QStringList{"open", "open", "close", "close"}));
    QCOMPARE(sim.hostOpenCount(), 0);
    QCOMPARE(spy.count(), 4);
    // The fourth signal carries the last event's name as its first argument.
    QCOMPARE(spy.at(3).at(0).toString(), QStringLiteral("close"));
}

void tst_DevSim::logFormat()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess sim;
    // The program is started without the fixture here, so that its raw output can be checked.
    sim.start(QStringLiteral(VARNAC3_DEVSIM_PATH), {"--link", link});
    QVERIFY(sim.waitForReadyRead(10000));
    // The first line is the bare link path without a time stamp. It is read off here, as every
    // line left for the loop below must have the log's form.
    QCOMPARE(sim.readLine(), QFile::encodeName(link) + '\n');

    // The trailing backslash is a stray byte to the parser and changes nothing in the answer; it
    // is there to show how the log escapes it.
    QCOMPARE(exchange(link, "~W5\n~I\\", QByteArray("~F5355512033c\n~I123U\n")),
             QByteArray("~F5355512033c\n~I123U\n"));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    // The terminate request must end in an ordinary exit with code 0, not in death by the signal.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);

    // Splitting at line feeds works because those inside the data are logged as a backslash and an
    // "n".
    const QStringList lines = QString::fromUtf8(sim.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression form(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} (RX|TX|EVENT|INFO|PORT) (.*)$)"));
    QStringList rx, tx, port;
    for (const QString &line : lines) {
        const auto m = form.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        if (m.captured(1) == "RX")
            rx << m.captured(2);
        else if (m.captured(1) == "TX")
            tx << m.captured(2);
        else if (m.captured(1) == "PORT")
            port << m.captured(2);
    }
    // In the raw string the line feed shows as two characters and the backslash is doubled, which
    // is what lets unescape() below restore the exact bytes.
    QCOMPARE(rx, QStringList{R"(~W5\n~I\\)"});
    // The number after each word is how many host descriptors are open once the event has
    // happened.
    QCOMPARE(port, (QStringList{"open 1", "close 0"}));
    QCOMPARE(tx, QStringList{R"(~F5355512033c\n~I123U\n)"});
    QCOMPARE(DevSimFixture::unescape(rx.first()), QStringLiteral("~W5\n~I\\"));
}

void tst_DevSim::fixtureWaitsForWrites()
{
    DevSimFixture sim;
    QVERIFY(sim.start());
    QSignalSpy spy(&sim, &DevSimFixture::commandReceived);
    exchange(sim.linkPath(), "~U", QByteArray("~A\n"));
    exchange(sim.linkPath(), "~W5\n~I", QByteArray("~F5355512033c\n~I123U\n"));
    // The log reaches the fixture through the event loop.
    QVERIFY(sim.waitForReceived(QStringLiteral("~W5\n~I"), 5000));
    // Waiting for the second write has brought in the log of the first as well, in order.
    QCOMPARE(sim.received(), (QStringList{"~U", "~W5\n~I"}));
    QCOMPARE(spy.count(), 2);
    // The answer is logged after the write it belongs to, so it may not have arrived yet and needs
    // the retry.
    QTRY_COMPARE(sim.sent(), (QStringList{"~A\n", "~F5355512033c\n~I123U\n"}));

    // Waiting counts from the last clear().
    sim.clear();
    QVERIFY(sim.received().isEmpty());
    QVERIFY(!sim.waitForReceived(QStringLiteral("~U"), 200));

    sim.stop();
    QVERIFY(!sim.isRunning());
    QVERIFY(!sim.waitForReceived(QStringLiteral("~U"), 5000));
}

void tst_DevSim::linkLifecycle()
{
    DevSimFixture sim;
    // A link left behind by a crashed run is replaced.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/no-such-terminal"), sim.linkPath()));
    QVERIFY(sim.start());
    QVERIFY(QFileInfo(sim.linkPath()).isSymLink());
    QCOMPARE(exchange(sim.linkPath(), "~U", QByteArray("~A\n")), QByteArray("~A\n"));

    sim.stop();
    // exists() follows links and is false for a dangling one too, so a link left behind would show
    // only here.
    QVERIFY(!QFileInfo(sim.linkPath()).isSymLink());
    QVERIFY(!QFileInfo::exists(sim.linkPath()));

    QVERIFY(sim.start());
    QCOMPARE(exchange(sim.linkPath(), "~U", QByteArray("~A\n")), QByteArray("~A\n"));
    sim.stop();

    // Somebody's file at that path is left alone.
    QFile file(sim.linkPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    // The expected warning has to be announced before start() gives it; Qt Test also fails the
    // test if it never comes.
    QTest::ignoreMessage(QtWarningMsg, "device simulator did not announce its port");
    QVERIFY(!sim.start());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

// Every row holds one option the simulator must refuse at startup.
void tst_DevSim::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("time scale zero") << QStringList{"--time-scale", "0"};
    QTest::newRow("time scale text") << QStringList{"--time-scale", "fast"};
    QTest::newRow("long type") << QStringList{"--type", "UL"};
    QTest::newRow("short version") << QStringList{"--version", "12"};
    QTest::newRow("record not hex") << QStringList{"--record", "53555120G3c"};
    // The "~F" prefix is allowed, as a preset above shows, but two characters are not a full
    // record.
    QTest::newRow("record too short") << QStringList{"--record", "~F53"};
    // 1000 degrees would be 10000 tenths, five digits where the answer has four characters.
    QTest::newRow("temperature out of range") << QStringList{"--temp", "1000"};
    QTest::newRow("level") << QStringList{"--level", "2"};
    QTest::newRow("pieces negative") << QStringList{"--pieces", "-5"};
    QTest::newRow("pieces text") << QStringList{"--pieces", "slow"};
    QTest::newRow("unknown option") << QStringList{"--colour"};
}

void tst_DevSim::badOptions()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess sim;
    // The link option itself is valid, so only the row's own arguments can be the cause of the
    // refusal.
    sim.start(QStringLiteral(VARNAC3_DEVSIM_PATH), args << "--link" << link);
    // A simulator that accepted the option would go on running, and this wait would fail.
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 1);
    QVERIFY(!sim.readAllStandardError().isEmpty());
    // Nothing on standard output means that no port was announced; the reason goes to standard
    // error.
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(!QFileInfo(link).isSymLink());
}

// A QCoreApplication is enough: the fixture and QProcess need an event loop, but nothing needs a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(tst_DevSim)
#include "tst_devsim.moc"
