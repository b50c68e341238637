// Several addresses pinged at once, through stand-in pings that answer per
// address and leave a trace of every run, and once through the real ping on
// loopback.

#include "messagecollector.h"
#include "multiping.h"
#include "testenv.h"

#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

using Varnac3Test::StandInBin;

namespace {

// What the stand-in does depends on the address's first part:
//   ok      answers (exit 0)      fail   does not (exit 1)
//   two     unknown host (exit 2) crash  dies of SIGKILL
//   hang    never ends            meetN  answers once N pings of this
//                                        round have started, gives up
//                                        (exit 1) after about 5 s
// Every run appends its arguments to calls.log, marks its start with a
// file started-ADDR holding its pid, and notes in overlap.log when a ping
// of the same address still runs.
const char *const kStandIn = R"SH(dir='%1'
for a; do addr=$a; done
printf '%s\n' "$*" >> "$dir/calls.log"
if [ -e "$dir/started-$addr" ] && kill -0 "$(cat "$dir/started-$addr")" 2>/dev/null; then
  echo "$addr" >> "$dir/overlap.log"
fi
echo $$ > "$dir/started-$addr.new" && mv "$dir/started-$addr.new" "$dir/started-$addr"
case "$addr" in
  ok*) exit 0 ;;
  fail*) echo '1 packets transmitted, 0 received'; exit 1 ;;
  two*) echo 'unknown host' >&2; exit 2 ;;
  crash*) kill -9 $$ ;;
  hang*) exec sleep 60 ;;
  meet*)
    want=${addr#meet}; want=${want%%.*}
    i=0
    while [ $(ls "$dir" | grep -c '^started-.*[^w]$') -lt "$want" ]; do
      i=$((i + 1)); [ $i -gt 250 ] && exit 1
      sleep 0.02
    done
    exit 0 ;;
esac
exit 3
)SH";

// Puts the script in place as the ping found by the code under test. The %1 in its first line
// becomes the directory's path, so the script writes its logs and pid files where lines() and
// pidOf() look for them.
struct PingBin
{
    StandInBin bin;
    PingBin() { bin.add(QStringLiteral("ping"), QString::fromLatin1(kStandIn).arg(bin.path())); }

    QString file(const QString &name) const { return bin.path() + QLatin1Char('/') + name; }
    QStringList lines(const QString &name) const
    {
        const QByteArray text = Varnac3Test::readFile(file(name));
        // A log that no run has written to counts as having no lines. This lets a test compare
        // overlap.log with an empty list.
        if (text == "<missing>")
            return {};
        return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The pid written by the latest run for this address, or 0 while there is no such file,
    // because text that is no number converts to 0. The script writes a .new file and renames it,
    // so a half-written pid is not seen. A later run replaces the file, so save the pid before
    // pinging the address again.
    pid_t pidOf(const QString &address) const
    {
        return pid_t(Varnac3Test::readFile(file(QStringLiteral("started-") + address)).trimmed().toInt());
    }
};

// Signal 0 delivers nothing and only asks whether the process exists. The check for pid > 0
// matters because kill() takes 0 as the caller's own process group, which would make a missing pid
// file look alive. A zombie still exists, so false means the process was reaped as well as killed.
bool alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Tells whether ::1 can be used here by binding a datagram socket to it, which needs no traffic
// and no privileges. The port stays 0 from the initialisation, so the kernel picks a free one and
// a busy port cannot spoil the answer.
bool hasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class tst_MultiPing : public QObject
{
    Q_OBJECT

public:
    // QtTest calls this before it creates the application object, so the user directories are
    // already redirected when Qt code first asks for them.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void parseAddresses_data();
    void parseAddresses();
    void round_data();
    void round();
    void unknownRequirementWarnsOnce();
    void missingPing();
    void startWhileRunning();
    void startFromFinished();
    void destroyWhileRunning();
    void realPingOnLoopback();
};

void tst_MultiPing::parseAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("refused");

    QTest::newRow("one old-style address") << "192.0.2.7" << QStringList{"192.0.2.7"} << QStringList{};
    QTest::newRow("one host name") << "watchdog.example" << QStringList{"watchdog.example"} << QStringList{};
    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
    QTest::newRow("separators only") << " ,, \t,\n" << QStringList{} << QStringList{};
    // Runs of separators yield no empty entries, and the dot, colon, dash, underscore and percent
    // sign are all accepted inside an address.
    QTest::newRow("spaces, commas and both, order kept")
        << " 192.0.2.7, ::1 ,,gw-1.lan\tnas_2.example\n2001:db8::5,fe80::1%eth0 "
        << QStringList{"192.0.2.7", "::1", "gw-1.lan", "nas_2.example", "2001:db8::5", "fe80::1%eth0"}
        << QStringList{};
    // Comparison ignores case: B.Example and the second b.example both fall to the first
    // b.example, and six entries become three.
    QTest::newRow("repeats dropped, first spelling kept")
        << "b.example 192.0.2.7 B.Example 192.0.2.7,b.example ::1"
        << QStringList{"b.example", "192.0.2.7", "::1"} << QStringList{};
    // A leading dash is enough to be refused, even when it stands alone, since ping would read
    // such an entry as an option. The address among them is still kept.
    QTest::newRow("options refused")
        << "-f 192.0.2.7 --flood -i0.001 -" << QStringList{"192.0.2.7"}
        << QStringList{"-f", "--flood", "-i0.001", "-"};
    QTest::newRow("a dash inside a name is no option")
        << "a-b.example" << QStringList{"a-b.example"} << QStringList{};
    QTest::newRow("characters no address has")
        << "a;b $(reboot) c|d 192.0.2.7 e/f \"g\" h\\i j*k l'm n@o ::1"
        << QStringList{"192.0.2.7", "::1"}
        << QStringList{"a;b", "$(reboot)", "c|d", "e/f", "\"g\"", "h\\i", "j*k", "l'm", "n@o"};
    QTest::newRow("a refused entry named once")
        << "-x 192.0.2.7 -x" << QStringList{"192.0.2.7"} << QStringList{"-x"};
    QTest::newRow("internationalised host name")
        << QString::fromUtf8("m\xc3\xbcnchen.example") << QStringList{QString::fromUtf8("m\xc3\xbcnchen.example")}
        << QStringList{};
    QTest::newRow("nothing but refused entries") << "-c -w" << QStringList{} << QStringList{"-c", "-w"};
}

void tst_MultiPing::parseAddresses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, refused);

    // Filled by the call in the next line, so it has to be compared after the addresses.
    QStringList named;
    QCOMPARE(MultiPing::parseAddresses(text, &named), addresses);
    QCOMPARE(named, refused);
    // Without a list for them, the refused are still left out.
    QCOMPARE(MultiPing::parseAddresses(text), addresses);
}

// The wait column is the whole number of seconds expected after -w. Results are given as the list
// of addresses that answered; every other address of the row is expected to be false.
void tst_MultiPing::round_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QStringList>("answered");
    QTest::addColumn<bool>("any");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("wait"); // -w given to every ping

    QTest::newRow("one answers") << QStringList{"ok.a"} << 1000 << QStringList{"ok.a"} << true << true << "1";
    QTest::newRow("one does not") << QStringList{"fail.a"} << 1000 << QStringList{} << false << false << "1";
    QTest::newRow("some answer")
        << QStringList{"fail.a", "ok.b", "fail.c"} << 1000 << QStringList{"ok.b"} << true << false << "1";
    QTest::newRow("every one answers")
        << QStringList{"ok.a", "ok.b", "ok.c"} << 1000 << QStringList{"ok.a", "ok.b", "ok.c"} << true << true << "1";
    // Three ways of not answering, exit code 1, exit code 2 and death by a signal, all count the
    // same.
    QTest::newRow("none answers")
        << QStringList{"fail.a", "two.b", "crash.c"} << 1000 << QStringList{} << false << false << "1";
    QTest::newRow("a crash is no answer")
        << QStringList{"crash.a", "ok.b"} << 1000 << QStringList{"ok.b"} << true << false << "1";
    // For meet3.a the script cuts out the 3 and waits until three started- files exist. Pings run
    // one after another would leave the first alone until it gives up after 250 naps of 20 ms, and
    // the row would fail.
    QTest::newRow("all at the same time: each waits for the others to start")
        << QStringList{"meet3.a", "meet3.b", "meet3.c"} << 1000 << QStringList{"meet3.a", "meet3.b", "meet3.c"}
        << true << true << "1";
    // Only ok.a and fail.b are left to ping, so "any" passes and "all" does not.
    QTest::newRow("repeats pinged once")
        << QStringList{"ok.a", "OK.A", "", "ok.a", "fail.b"} << 1000 << QStringList{"ok.a"} << true << false << "1";
    QTest::newRow("time-out rounded as for one ping")
        << QStringList{"ok.a", "ok.b"} << 1501 << QStringList{"ok.a", "ok.b"} << true << true << "2";
    QTest::newRow("no time-out still waits a second")
        << QStringList{"ok.a"} << 0 << QStringList{"ok.a"} << true << true << "1";
    // 2147483647 ms is 2147483.647 s, which becomes 2147484. Rounding done by adding to the int
    // first would overflow here.
    QTest::newRow("largest time-out") << QStringList{"ok.a"} << INT_MAX << QStringList{"ok.a"} << true << true
                                      << "2147484";
    // With nothing to ping, "all" must fail too, although every member of an empty list could be
    // said to have answered.
    QTest::newRow("no address never passes") << QStringList{} << 1000 << QStringList{} << false << false << "1";
}

void tst_MultiPing::round()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, timeout);
    QFETCH(QStringList, answered);
    QFETCH(bool, any);
    QFETCH(bool, all);
    QFETCH(QString, wait);

    // A fresh directory for each row, so logs and pid files of earlier rows are not counted. It is
    // declared before the MultiPing and therefore outlives it and its pings.
    PingBin bin;
    MultiPing ping;
    QSignalSpy spy(&ping, &MultiPing::finished);
    ping.start(addresses, timeout);
    // Not before start() returned, even when nothing runs.
    QCOMPARE(spy.count(), 0);
    // No event loop has run since start(), so even an ok address has no result yet, and a round
    // without results does not pass.
    QVERIFY(!ping.passed(QStringLiteral("any")));
    QVERIFY(spy.wait(10000));
    // Gives a surplus finished signal the chance to arrive before the count is taken.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QVERIFY(!ping.isRunning());

    // The first spelling of each address, in order.
    QStringList expectedOrder;
    for (const QString &a : addresses) {
        // Empty entries are treated like repeats and left out of the expected order.
        bool repeat = a.isEmpty();
        for (const QString &e : expectedOrder)
            repeat = repeat || e.compare(a, Qt::CaseInsensitive) == 0;
        if (!repeat)
            expectedOrder << a;
    }
    QCOMPARE(ping.addresses(), expectedOrder);
    QHash<QString, bool> expected;
    // Every pinged address must have an entry, with false for silence, so a missing result is not
    // mistaken for a failed one.
    for (const QString &a : expectedOrder)
        expected.insert(a, answered.contains(a));
    QCOMPARE(ping.results(), expected);
    QCOMPARE(ping.passed(QStringLiteral("any")), any);
    QCOMPARE(ping.passed(), any);
    QCOMPARE(ping.passed(QStringLiteral("all")), all);

    // One run per address, each with today's arguments.
    QStringList calls = bin.lines(QStringLiteral("calls.log"));
    // The pings run side by side and reach the log in no fixed order, so both lists are sorted
    // before they are compared.
    calls.sort();
    QStringList expectedCalls;
    for (const QString &a : expectedOrder)
        expectedCalls << QStringLiteral("-n -c 1 -w %1 %2").arg(wait, a);
    expectedCalls.sort();
    QCOMPARE(calls, expectedCalls);
    QCOMPARE(bin.lines(QStringLiteral("overlap.log")), QStringList{});
}

void tst_MultiPing::unknownRequirementWarnsOnce()
{
    PingBin bin;
    MultiPing ping;
    QSignalSpy spy(&ping, &MultiPing::finished);
    // One failure and one answer make "any" and "all" give different verdicts, which shows which
    // of the two an unknown word is treated as.
    ping.start({QStringLiteral("fail.a"), QStringLiteral("ok.b")}, 1000);
    QVERIFY(spy.wait(10000));

    // Created after the round has ended, so it holds only what passed() says.
    Varnac3Test::MessageCollector warnings;
    QVERIFY(ping.passed(QStringLiteral("most")));
    // The same unknown word again gives the same verdict but adds no second message.
    QVERIFY(ping.passed(QStringLiteral("most")));
    QVERIFY(ping.passed(QStringLiteral("")));
    QVERIFY(!ping.passed(QStringLiteral("all")));
    QVERIFY(ping.passed(QStringLiteral("any")));
    QCOMPARE(warnings.messages(), (QStringList{"Unknown ping requirement most - taken as \"any\"",
                                               "Unknown ping requirement  - taken as \"any\""}));
}

// A ping that cannot be started is a failure said once, not silence, and
// leaves nothing behind that blocks the next round.
void tst_MultiPing::missingPing()
{
    PingBin bin;
    MultiPing ping;
    QSignalSpy spy(&ping, &MultiPing::finished);
    Varnac3Test::MessageCollector warnings;
    {
        StandInBin empty;
        empty.hideOthers();
        for (int round = 1; round <= 2; ++round) {
            ping.start({QStringLiteral("ok.a"), QStringLiteral("ok.b")}, 1000);
            QVERIFY(spy.wait(10000));
            // The spy keeps counting across rounds, so each failed round must report exactly once.
            QCOMPARE(spy.count(), round);
            QCOMPARE(ping.results(), (QHash<QString, bool>{{"ok.a", false}, {"ok.b", false}}));
            QVERIFY(!ping.passed(QStringLiteral("any")));
        }
    }
    // Two rounds of two addresses are four failed starts, yet there is one message.
    QCOMPARE(warnings.messages(), QStringList{"Cannot start ping: No such file or directory"});

    ping.start({QStringLiteral("ok.a"), QStringLiteral("fail.b")}, 1000);
    QVERIFY(spy.wait(10000));
    QCOMPARE(ping.results(), (QHash<QString, bool>{{"ok.a", true}, {"fail.b", false}}));
    QCOMPARE(warnings.messages().size(), 1);
}

// A round still running when the next is due is reported at once, failed
// for the pings still busy, which are gone before the next ones start.
void tst_MultiPing::startWhileRunning()
{
    PingBin bin;
    MultiPing ping;
    QList<QHash<QString, bool>> reports;
    QList<bool> passes;
    // The results are copied while the signal is being handled, because the start() that ended the
    // round goes on to replace them with those of the new one.
    connect(&ping, &MultiPing::finished, this, [&] {
        reports << ping.results();
        passes << ping.passed(QStringLiteral("any"));
    });

    ping.start({QStringLiteral("hang.a"), QStringLiteral("ok.b"), QStringLiteral("hang.c")}, 1000);
    // Waits until the answer of ok.b has been taken in, so the round is cut short with one result
    // known and two pings busy.
    QTRY_VERIFY(ping.results().value(QStringLiteral("ok.b")));
    QTRY_VERIFY(bin.pidOf(QStringLiteral("hang.a")) > 0 && bin.pidOf(QStringLiteral("hang.c")) > 0);
    // Kept now because the next round pings hang.a again and overwrites its pid file.
    const pid_t firstA = bin.pidOf(QStringLiteral("hang.a"));
    const pid_t firstC = bin.pidOf(QStringLiteral("hang.c"));
    QVERIFY(alive(firstA) && alive(firstC));
    QVERIFY(ping.isRunning());
    QVERIFY(reports.isEmpty());

    ping.start({QStringLiteral("hang.a"), QStringLiteral("fail.d")}, 1000);
    // Checked without waiting: the report on the old round has to come from within start() itself.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.at(0), (QHash<QString, bool>{{"hang.a", false}, {"ok.b", true}, {"hang.c", false}}));
    // The answer of ok.b still counts, although the other two pings were ended early.
    QCOMPARE(passes.at(0), true);
    QVERIFY(!alive(firstA));
    QVERIFY(!alive(firstC));

    QTRY_VERIFY(bin.pidOf(QStringLiteral("hang.a")) != firstA && bin.pidOf(QStringLiteral("hang.a")) > 0);
    // Three calls from the first round and two from the second make five, so both new pings have
    // run before the round is cut short.
    QTRY_VERIFY(!ping.results().isEmpty() && bin.lines(QStringLiteral("calls.log")).size() == 5);
    QCOMPARE(ping.addresses(), (QStringList{"hang.a", "fail.d"}));
    const pid_t secondA = bin.pidOf(QStringLiteral("hang.a"));

    // The same for a round whose every ping is busy.
    ping.start({QStringLiteral("ok.e")}, 1000);
    QCOMPARE(reports.size(), 2);
    // fail.d is false whether its exit was already noticed or it still counted as busy, so the
    // comparison does not depend on timing.
    QCOMPARE(reports.at(1), (QHash<QString, bool>{{"hang.a", false}, {"fail.d", false}}));
    QCOMPARE(passes.at(1), false);
    QVERIFY(!alive(secondA));
    // The last round ends by itself, so its report comes through the event loop and has to be
    // waited for.
    QTRY_COMPARE(reports.size(), 3);
    QCOMPARE(reports.at(2), (QHash<QString, bool>{{"ok.e", true}}));
    QCOMPARE(bin.lines(QStringLiteral("overlap.log")), QStringList{});
}

// Whoever hears of a round ended by start() may start one of its own; that
// one is the round that runs, and no ping of the same address runs twice.
void tst_MultiPing::startFromFinished()
{
    PingBin bin;
    MultiPing ping;
    int heard = 0;
    connect(&ping, &MultiPing::finished, this, [&] {
        // Only the first report starts a new round; without the counter, the end of each round
        // would start another without end.
        if (++heard == 1)
            ping.start({QStringLiteral("ok.b"), QStringLiteral("fail.c")}, 1000);
    });
    ping.start({QStringLiteral("hang.a")}, 1000);
    QTRY_VERIFY(bin.pidOf(QStringLiteral("hang.a")) > 0);
    // Ending the hang.a round emits finished, and the handler starts ok.b and fail.c before this
    // call has gone on to ok.z. The outer call must then give way to the inner one.
    ping.start({QStringLiteral("ok.z")}, 1000);
    // One report is for the round that was cut short, the other for the round started by the
    // handler.
    QTRY_COMPARE(heard, 2);
    QCOMPARE(ping.results(), (QHash<QString, bool>{{"ok.b", true}, {"fail.c", false}}));
    QVERIFY(!ping.isRunning());
    QStringList calls = bin.lines(QStringLiteral("calls.log"));
    calls.sort();
    // ok.z is absent: its round was given up before any ping of it ran.
    QCOMPARE(calls, (QStringList{"-n -c 1 -w 1 fail.c", "-n -c 1 -w 1 hang.a", "-n -c 1 -w 1 ok.b"}));
    QVERIFY(!alive(bin.pidOf(QStringLiteral("hang.a"))));
}

void tst_MultiPing::destroyWhileRunning()
{
    PingBin bin;
    auto *ping = new MultiPing;
    QSignalSpy spy(ping, &MultiPing::finished);
    ping->start({QStringLiteral("hang.a"), QStringLiteral("hang.b")}, 1000);
    QTRY_VERIFY(bin.pidOf(QStringLiteral("hang.a")) > 0 && bin.pidOf(QStringLiteral("hang.b")) > 0);
    const pid_t a = bin.pidOf(QStringLiteral("hang.a"));
    const pid_t b = bin.pidOf(QStringLiteral("hang.b"));
    // Both must be seen running first, or their absence after the delete would prove nothing.
    QVERIFY(alive(a) && alive(b));
    delete ping;
    // Killed and reaped before the object was gone.
    QVERIFY(!alive(a));
    QVERIFY(!alive(b));
    // Unlike a new start(), destruction does not report the round it cuts short.
    QCOMPARE(spy.count(), 0);
}

void tst_MultiPing::realPingOnLoopback()
{
    VARNAC3_REQUIRE_TOOL("ping");
    const bool ipv6 = hasIpv6Loopback();

    MultiPing ping;
    QSignalSpy spy(&ping, &MultiPing::finished);
    // The text goes through parseAddresses() first, so the whole path from typed list to results
    // is covered with the real tool.
    ping.start(MultiPing::parseAddresses(ipv6 ? QStringLiteral("127.0.0.1, ::1") : QStringLiteral("127.0.0.1")), 2000);
    QVERIFY(spy.wait(10000));
    QHash<QString, bool> expected{{"127.0.0.1", true}};
    if (ipv6)
        expected.insert(QStringLiteral("::1"), true);
    QCOMPARE(ping.results(), expected);
    QVERIFY(ping.passed(QStringLiteral("all")));
    // Comes after the checks on purpose: the IPv4 part has been verified by then, and the skip
    // only records that ::1 was not tried.
    if (!ipv6)
        QSKIP("127.0.0.1 answered; ::1 left out: this machine has no IPv6 loopback");
}

QTEST_GUILESS_MAIN(tst_MultiPing)
#include "tst_multiping.moc"
