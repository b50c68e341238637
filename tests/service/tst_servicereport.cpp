// What the supervision cycle reports to the service manager and to the
// metrics file, seen through a real notification socket and the Prometheus
// client's own parser.

#include "sdnotify.h"
#include "servicereport.h"
#include "servicetestsupport.h"
#include "testenv.h"
#include "messagecollector.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using ServiceTest::Metrics;
using ServiceTest::NotifySocket;

namespace {

// initTestCase() makes this the application version and freshSamples() expects it as the version
// label of varnac3_info, so both sides of the comparison follow a change made here.
const QString kVersion = QStringLiteral("9.8.7-test");

// Plays steps written as "call|arg|arg...". Steps:
// ready, stopping, tick[|net][|proc], sent|port|type|version, ack,
// lost|port, network|target|ok or fail, process|target|ok or fail,
// command|name|ok or fail, series|name|ok or fail[|withheld], observe|1 or 0,
// grace|1 or 0, resets|total|unix seconds (0: none), guard|1 or 0.
void play(ServiceReport &report, const QStringList &steps)
{
    // An unknown step ends only this function: QFAIL marks the test failed and returns from
    // play(), and the caller goes on with its next line. The steps "problem|text" and
    // "notice|text" are understood too.
    for (const QString &step : steps) {
        // The separator cannot be escaped, so no argument may hold a '|', while line feeds and
        // quotes pass through unchanged. Arguments left out read as empty strings: "lost|" calls
        // deviceNotFound(""), and "notice|" clears the notice.
        const QStringList a = step.split(QLatin1Char('|'));
        const QString call = a.value(0);
        // The words of a tick may stand in any order: "tick" gives tick(false, false),
        // "tick|net|proc" gives tick(true, true). For a check result only the exact word "ok"
        // counts as passing, and for a series only "withheld" in the fourth place counts as
        // withheld.
        if (call == QLatin1String("ready"))
            report.ready();
        else if (call == QLatin1String("stopping"))
            report.stopping();
        else if (call == QLatin1String("tick"))
            report.tick(a.contains(QStringLiteral("net")), a.contains(QStringLiteral("proc")));
        else if (call == QLatin1String("sent"))
            report.keepAliveSent(a.value(1), a.value(2), a.value(3));
        else if (call == QLatin1String("ack"))
            report.acknowledged();
        else if (call == QLatin1String("lost"))
            report.deviceNotFound(a.value(1));
        else if (call == QLatin1String("problem"))
            report.reportProblem(a.value(1));
        else if (call == QLatin1String("notice"))
            report.setNotice(a.value(1));
        else if (call == QLatin1String("network") || call == QLatin1String("process") || call == QLatin1String("command"))
            report.checkResult(call, a.value(1), a.value(2) == QLatin1String("ok"));
        else if (call == QLatin1String("series"))
            report.checkSeries(a.value(1), a.value(2) == QLatin1String("ok"), a.value(3) == QLatin1String("withheld"));
        else if (call == QLatin1String("observe"))
            report.setObserveOnly(a.value(1) == QLatin1String("1"));
        else if (call == QLatin1String("grace"))
            report.setGraceActive(a.value(1) == QLatin1String("1"));
        else if (call == QLatin1String("resets"))
            report.setResets(a.value(1).toULongLong(), a.value(2) == QLatin1String("0")
                                 ? QDateTime() : QDateTime::fromSecsSinceEpoch(a.value(2).toLongLong()));
        else if (call == QLatin1String("guard"))
            report.setGuardTripped(a.value(1) == QLatin1String("1"));
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// The samples every file has, as they stand before anything happened.
QMap<QString, double> freshSamples()
{
    // Keys have the form Metrics::key() builds: labels sorted by name, no quotes. There is no
    // varnac3_check_ok sample here, because a check gets one only once it has reported, while the
    // withheld counters of the two old checks stand at 0 from the start. metrics() compares the
    // complete key set, so a sample added to every file must be added here as well.
    return {
        {QStringLiteral("varnac3_info{version=%1}").arg(kVersion), 1},
        {QStringLiteral("varnac3_device_connected{firmware=,model=,port=}"), 0},
        {QStringLiteral("varnac3_keepalive_sent_total"), 0},
        {QStringLiteral("varnac3_keepalive_acknowledged_total"), 0},
        {QStringLiteral("varnac3_keepalive_last_acknowledged_timestamp_seconds"), 0},
        {QStringLiteral("varnac3_observe_only"), 0},
        {QStringLiteral("varnac3_grace_active"), 0},
        {QStringLiteral("varnac3_resets_total"), 0},
        {QStringLiteral("varnac3_last_reset_timestamp_seconds"), 0},
        {QStringLiteral("varnac3_reset_guard_tripped"), 0},
        {QStringLiteral("varnac3_keepalive_withheld_total{check=network}"), 0},
        {QStringLiteral("varnac3_keepalive_withheld_total{check=process}"), 0},
    };
}

// Fills in an address written as a row: DIR is a folder of the test's own,
// ID a name no other run uses, and the result is padded with 'x' up to
// `length` bytes when that is larger.
QByteArray expandAddress(QByteArray address, const QTemporaryDir &dir, int length)
{
    // Counts through the whole run, so that two rows of one process never share an abstract name,
    // and the process id keeps parallel runs apart. In process 4711 the third call turns
    // "@varnac3-test-ID" into "@varnac3-test-4711-3".
    static int serial = 0;
    // "ID" first: the folder's random name may hold those two letters.
    address.replace("ID", QByteArray::number(QCoreApplication::applicationPid()) + '-' + QByteArray::number(++serial));
    // The placeholder "DIR" does not itself contain "ID", so the replacement before this one
    // leaves it whole.
    address.replace("DIR", QFile::encodeName(dir.path()));
    // Only ever lengthens: "DIR/n" with length 107 becomes the folder's path, "/n" and as many 'x'
    // as are missing. An address already longer than `length` is returned as it is, which is why
    // notifier() checks the size afterwards.
    if (address.size() < length)
        address.append(QByteArray(length - address.size(), 'x'));
    return address;
}

} // namespace

// Most tests drive a ServiceReport, through play() or directly, and look only at what comes out of
// it: datagrams in a NotifySocket, the metrics file as the parser reads it, collected log messages
// and the status text. notifier() leaves the report out and calls notifyServiceManager() itself.
class TestServiceReport : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests, so the version is in place before the first report is made.
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(kVersion);
        // The test run may itself have been started with a notification socket in its environment.
        // Left set, it would receive the messages of the tests that set none of their own.
        qunsetenv("NOTIFY_SOCKET");
    }

    // Qt Test calls this after every test function and every data row, also after a failed one, so
    // an address set by one row cannot reach the next.
    void cleanup() { qunsetenv("NOTIFY_SOCKET"); }

    // The expected column is the complete list of datagrams in order. A message too many fails a
    // row just as a missing one does.
    void notifications_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        // The firmware text is the version followed by the type letter, "123" and "U" giving 123U,
        // and the letter also picks the model: U is Tarn2, L is Fell2.
        const QString fedTarn = QStringLiteral("STATUS=Feeding Tarn2 (firmware 123U) on /dev/ttyACM0");
        // Seven steps give five messages: the second "ready" and the second "stopping" send
        // nothing. The flags of a tick do not change its WATCHDOG=1, and a tick after "stopping"
        // still sends one.
        QTest::newRow("ready once, liveness on every tick, stopping once")
            << QStringList{"ready", "tick", "ready", "tick|net|proc", "stopping", "stopping", "tick"}
            << QStringList{"READY=1", "WATCHDOG=1", "WATCHDOG=1", "STOPPING=1", "WATCHDOG=1"};
        QTest::newRow("nothing is ready before it is said, ticks are")
            << QStringList{"tick", "tick", "ready"} << QStringList{"WATCHDOG=1", "WATCHDOG=1", "READY=1"};
        // The first two sends carry no type and the version "n/a", so the text names only the
        // port. Identification changes the text once, and the fourth send repeats it and stays
        // silent.
        QTest::newRow("status only when it changes")
            << QStringList{"sent|/dev/ttyACM0||n/a", "sent|/dev/ttyACM0||n/a", "sent|/dev/ttyACM0|U|123",
                           "sent|/dev/ttyACM0|U|123"}
            << QStringList{"STATUS=Feeding the watchdog on /dev/ttyACM0", fedTarn};
        QTest::newRow("one-channel model")
            << QStringList{"sent|/dev/ttyACM1|L|045"}
            << QStringList{"STATUS=Feeding Fell2 (firmware 045L) on /dev/ttyACM1"};
        // Without a known model the firmware is left out of the text as well: 777 appears nowhere
        // in it.
        QTest::newRow("unknown type letter names no model")
            << QStringList{"sent|/dev/ttyACM1|X|777"}
            << QStringList{"STATUS=Feeding the watchdog on /dev/ttyACM1"};
        // A loss also forgets what the device was. The send after it carries no usable type or
        // version, and the text must not fall back on the Tarn2 seen earlier.
        QTest::newRow("identified again after a loss")
            << QStringList{"sent|/dev/ttyACM0|U|123", "lost|/dev/ttyACM0", "sent|/dev/ttyACM0|upd|n/a"}
            << QStringList{fedTarn, "STATUS=No watchdog found at /dev/ttyACM0",
                           "STATUS=Feeding the watchdog on /dev/ttyACM0"};
        // The second failure repeats the status and sends nothing. The passing result does not
        // change the status either; only the next keep-alive brings the feeding text back.
        QTest::newRow("failing ping withholds, then feeding again")
            << QStringList{"sent|/dev/ttyACM0|U|123", "tick|net", "network|192.0.2.7|fail", "tick|net",
                           "network|192.0.2.7|fail", "tick|net", "network|192.0.2.7|ok", "sent|/dev/ttyACM0|U|123"}
            << QStringList{fedTarn, "WATCHDOG=1", "STATUS=Keep-alive withheld: 192.0.2.7 does not answer ping",
                           "WATCHDOG=1", "WATCHDOG=1", fedTarn};
        QTest::newRow("failing process withholds")
            << QStringList{"network|h|ok", "process|nginx|fail", "process|nginx|fail"}
            << QStringList{"STATUS=Keep-alive withheld: process nginx is not running normally"};
        // Only the failure sends something. Neither switching to observe-only nor the later pass
        // replaces the status by itself.
        QTest::newRow("failing check command withholds, or only would")
            << QStringList{"command|backup|fail", "observe|1", "command|backup|ok"}
            << QStringList{"STATUS=Keep-alive withheld: check command backup failed"};
        QTest::newRow("passing checks say nothing by themselves")
            << QStringList{"network|h|ok", "process|p|ok"} << QStringList{};
        QTest::newRow("no device, with and without a port")
            << QStringList{"lost|", "lost|", "lost|/dev/ttyACM0"}
            << QStringList{"STATUS=No watchdog found", "STATUS=No watchdog found at /dev/ttyACM0"};
        // The problem stands alone while there is no device text. Later it is appended to each new
        // one after "; ", so feeding and losing the device both keep it visible.
        QTest::newRow("a lasting problem stays after every report of the cycle")
            << QStringList{"problem|The window cannot be loaded", "sent|/dev/ttyACM0|U|123", "lost|/dev/ttyACM0"}
            << QStringList{"STATUS=The window cannot be loaded",
                           "STATUS=Feeding Tarn2 (firmware 123U) on /dev/ttyACM0; The window cannot be loaded",
                           "STATUS=No watchdog found at /dev/ttyACM0; The window cannot be loaded"};
        // The order is fixed as device, problem, notice, whatever order they were set in: the
        // notice comes first in the steps and last in the text. An empty notice removes only
        // itself.
        QTest::newRow("a notice after the rest, until cleared")
            << QStringList{"notice|Restarted after withholding", "problem|No window", "sent|/dev/ttyACM0|U|123",
                           "notice|"}
            << QStringList{"STATUS=Restarted after withholding", "STATUS=No window; Restarted after withholding",
                           "STATUS=Feeding Tarn2 (firmware 123U) on /dev/ttyACM0; No window; Restarted after withholding",
                           "STATUS=Feeding Tarn2 (firmware 123U) on /dev/ttyACM0; No window"};
        // A line feed separates assignments within a datagram, so one taken over from a port name
        // would announce READY=1. It arrives as a space and stays part of the status text.
        QTest::newRow("a line feed in a name cannot start another assignment")
            << QStringList{"lost|/dev/x\nREADY=1"}
            << QStringList{"STATUS=No watchdog found at /dev/x READY=1"};
    }

    void notifications()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        NotifySocket socket;
        QVERIFY(socket.isBound());
        // Has to come before the report is constructed: as silentWithoutNotifySocket() shows, a
        // report made while the variable is unset stays silent even when it is set later.
        qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
        ServiceReport report;
        // With no metrics file there can be no failed write, whose text would otherwise enter the
        // status and add lines to the comparison.
        report.setMetricsFile(QString());
        play(report, steps);
        // No waiting is needed: a datagram sent over a local socket is in the receiver's queue
        // when the send returns. This holds the report to sending within the call and not from the
        // event loop.
        QCOMPARE(socket.take(), expected);
    }

    void silentWithoutNotifySocket()
    {
        NotifySocket socket;
        QVERIFY(socket.isBound());
        ServiceReport report; // NOTIFY_SOCKET is not set
        // Set only after the report exists, and to a socket that really listens. If the report
        // looked at the variable again later, the steps below would be heard here.
        qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
        play(report, {"ready", "tick|net", "network|h|fail", "sent|/dev/ttyACM0|U|123", "lost|", "stopping"});
        QCOMPARE(socket.take(), QStringList());
        // The status is still kept for whoever asks.
        QCOMPARE(report.status(), QStringLiteral("No watchdog found"));
    }

    // The datagram the service manager reads, for every kind of address
    // NOTIFY_SOCKET can hold, and the errno when it cannot be sent.
    void notifier_data()
    {
        // Null and empty are different rows: null leaves the variable unset, "" sets it to
        // nothing. Both must give 0, meaning there is nobody to notify, which is not an error.
        QTest::addColumn<QByteArray>("address"); // null: unset
        QTest::addColumn<int>("length");         // padded to this many bytes
        // A fourth value, "full", binds the socket and then fills its queue before the message is
        // sent.
        QTest::addColumn<QString>("listener");   // "none", "open", or "closed": bound, then gone
        QTest::addColumn<int>("expected");       // 1: sent, else what the notifier returns

        // sun_path holds 108 bytes; a path needs one of them for its end.
        QTest::newRow("path") << QByteArray("DIR/notify") << 0 << "open" << 1;
        // The '@' stands for the zero byte that starts an abstract name. Such a name has no file,
        // so nothing is left behind when the socket closes.
        QTest::newRow("abstract name") << QByteArray("@varnac3-test-ID") << 0 << "open" << 1;
        // 107 bytes and the ending zero fill sun_path exactly. An abstract name needs no ending
        // zero, so the next row may use all 108, counting the byte that '@' stands for.
        QTest::newRow("longest path") << QByteArray("DIR/n") << 107 << "open" << 1;
        QTest::newRow("longest abstract name") << QByteArray("@varnac3-test-ID-") << 108 << "open" << 1;
        QTest::newRow("unset") << QByteArray() << 0 << "none" << 0;
        QTest::newRow("empty") << QByteArray("") << 0 << "none" << 0;
        // The two ways of having no listener differ: here no file exists, giving ENOENT. In the
        // next row close() has left the socket's file behind with nobody reading it, which the
        // kernel answers with ECONNREFUSED.
        QTest::newRow("path with nothing there") << QByteArray("DIR/gone") << 0 << "none" << -ENOENT;
        QTest::newRow("path whose listener has gone") << QByteArray("DIR/notify") << 0 << "closed" << -ECONNREFUSED;
        // The notifier must give up with EAGAIN here. A send that blocked on the full queue would
        // hang the supervision cycle, and this test with it.
        QTest::newRow("listener that never reads") << QByteArray("DIR/notify") << 0 << "full" << -EAGAIN;
        // An abstract name leaves no file to be missing, so an unused one is refused and does not
        // give ENOENT.
        QTest::newRow("abstract name nobody holds") << QByteArray("@varnac3-test-ID") << 0 << "none" << -ECONNREFUSED;
        // One byte more than the longest address of its kind, here and in the next row. Both must
        // be turned down, not shortened, since a cut address could name a different socket.
        QTest::newRow("path too long") << QByteArray("DIR/n") << 108 << "none" << -EINVAL;
        QTest::newRow("abstract name too long") << QByteArray("@varnac3-test-ID-") << 109 << "none" << -EINVAL;
        // An address has to start with '/' or '@'. In the two rows after this one that first
        // character is all there is, and that is invalid as well.
        QTest::newRow("relative path") << QByteArray("run/notify") << 0 << "none" << -EINVAL;
        QTest::newRow("bare slash") << QByteArray("/") << 0 << "none" << -EINVAL;
        QTest::newRow("bare at sign") << QByteArray("@") << 0 << "none" << -EINVAL;
        // This kind of address gets an error of its own, so that a log can tell it from the
        // malformed ones that give EINVAL.
        QTest::newRow("virtual machine socket") << QByteArray("vsock:2:1234") << 0 << "none" << -EAFNOSUPPORT;
    }

    void notifier()
    {
        QFETCH(QByteArray, address);
        QFETCH(int, length);
        QFETCH(QString, listener);
        QFETCH(int, expected);

        QTemporaryDir dir;
        // A null address has to stay null, because that is what makes the variable be unset
        // further down.
        if (!address.isNull())
            address = expandAddress(address, dir, length);
        // Fails the row when the temporary folder's path is already longer than the wanted length,
        // since expandAddress() does not cut. The limits of 107 and 108 bytes would otherwise not
        // be what is tested.
        if (length > 0)
            QCOMPARE(address.size(), length);
        QScopedPointer<NotifySocket> socket;
        if (listener != QLatin1String("none")) {
            socket.reset(new NotifySocket(address));
            QVERIFY2(socket->isBound(), address.constData());
            if (listener == QLatin1String("closed"))
                socket->close();
            // Nothing reads the socket while the queue is being filled: NotifySocket drains it
            // only from the event loop, which does not run here, or in messages() and take(). So
            // it is still full when the notifier sends.
            if (listener == QLatin1String("full"))
                QVERIFY(fillQueue(address));
        }
        if (address.isNull())
            qunsetenv("NOTIFY_SOCKET");
        else
            qputenv("NOTIFY_SOCKET", address);

        // Two assignments in one message, which must arrive as a single datagram: the expected
        // list at the end has one entry, not two.
        const QByteArray message = "READY=1\nSTATUS=Feeding the watchdog on /dev/ttyACM0";
        // Positive means sent, 0 means no address is set, and a negative value is the errno
        // negated, which is why the failure text below passes -rc to strerror.
        const int rc = notifyServiceManager(message);
        if (expected > 0)
            QVERIFY2(rc > 0, qPrintable(QStringLiteral("%1: %2").arg(rc).arg(QString::fromLocal8Bit(std::strerror(-rc)))));
        else
            QCOMPARE(rc, expected);
        // Every message goes to the same place: the variable stays.
        QCOMPARE(qgetenv("NOTIFY_SOCKET"), address);
        // The comparison before this cannot tell an unset variable from an empty one, as a null
        // and an empty QByteArray are equal. This check can, and so catches a notifier that
        // removes the variable.
        QCOMPARE(qEnvironmentVariableIsSet("NOTIFY_SOCKET"), !address.isNull());
        // take() returns the fillers here, so only the absence of the message is checked. For a
        // closed socket take() reads nothing and gives an empty list, and with the listener "none"
        // there is no socket to ask.
        if (listener == QLatin1String("full"))
            QVERIFY(!socket->take().contains(QString::fromUtf8(message)));
        else if (socket)
            QCOMPARE(socket->take(), expected > 0 ? QStringList{QString::fromUtf8(message)} : QStringList());
    }

    // Sends to `path` until its receive queue is full.
    static bool fillQueue(const QByteArray &path)
    {
        // Serves path addresses only: the bytes are copied as they are and the full structure size
        // is passed, so a leading '@' would be taken for part of a file name.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path holds, so that the zero from the
        // initialization remains as the end of the path.
        std::memcpy(addr.sun_path, path.constData(), size_t(qMin<int>(path.size(), sizeof(addr.sun_path) - 1)));
        const QByteArray filler(64, 'x');
        int sent = 0;
        // MSG_DONTWAIT turns the full queue into an error and not an endless wait. The count stops
        // the loop should the queue keep accepting datagrams.
        while (::sendto(fd, filler.constData(), size_t(filler.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) > 0 && sent < 100000)
            ++sent;
        // Evaluated before the socket is closed, because close() may change errno. At least one
        // datagram must have gone through, so that EAGAIN means a queue that was filled and not
        // one that never took anything.
        const bool full = errno == EAGAIN && sent > 0;
        ::close(fd);
        return full;
    }

    // A socket that cannot be reached is one warning naming the cause, not
    // one per tick, and the metrics go on being written.
    void unreachableNotifySocketWarnsOnce_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("length");
        // The plain errno, not negated as in notifier_data(), because it is turned into the text
        // of the expected warning.
        QTest::addColumn<int>("cause");

        QTest::newRow("path with no listener") << QByteArray("DIR/gone") << 0 << ENOENT;
        QTest::newRow("relative path") << QByteArray("notify") << 0 << EINVAL;
        QTest::newRow("path too long") << QByteArray("DIR/n") << 108 << EINVAL;
    }

    void unreachableNotifySocketWarnsOnce()
    {
        QFETCH(QByteArray, address);
        QFETCH(int, length);
        QFETCH(int, cause);

        QTemporaryDir dir;
        qputenv("NOTIFY_SOCKET", expandAddress(address, dir, length));
        const QString file = dir.filePath(QStringLiteral("varnac3.prom"));
        Varnac3Test::MessageCollector warnings;
        ServiceReport report;
        report.setMetricsFile(file);
        // All seven steps go through a report whose socket cannot be reached, yet the list
        // compared below holds one warning. Had the metrics file caused a warning too, it would
        // show up in the same list.
        play(report, {"ready", "sent|/dev/ttyACM0|U|123", "tick", "sent|/dev/ttyACM0|U|123", "tick", "tick", "stopping"});
        // The file is written in the background, so nothing may be read from it before this
        // returns true.
        QVERIFY(report.waitWritten(10000));
        QCOMPARE(warnings.messages(),
                 QStringList{QStringLiteral("Cannot notify the service manager: ")
                             + QString::fromLocal8Bit(std::strerror(cause))});
        const Metrics m = Metrics::read(file);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        // Both sends come before the last tick, so the file that tick leaves must count 2 even
        // though no notification got through.
        QCOMPARE(m.value(QStringLiteral("varnac3_keepalive_sent_total")), 2.0);
    }

    // Each row ends with a tick, since the ticks are what writes the file. The changed column
    // lists only differences from freshSamples(), with keys as Metrics::key() builds them.
    void metrics_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QVariantMap>("changed"); // samples that differ from a fresh file; -1 removes one
        QTest::addColumn<bool>("acknowledgedNow");

        QTest::newRow("fresh") << QStringList{"tick"} << QVariantMap{} << false;
        // The label values are part of a sample's key, so an identified device is a different
        // sample: the one with empty labels has to go, hence the -1, and the one with the port
        // appears.
        QTest::newRow("fed and acknowledged")
            << QStringList{"sent|/dev/ttyACM0|U|123", "ack", "network|h|ok", "sent|/dev/ttyACM0|U|123", "ack",
                           "tick|net"}
            << QVariantMap{{"varnac3_device_connected{firmware=,model=,port=}", -1},
                           {"varnac3_device_connected{firmware=123U,model=Tarn2,port=/dev/ttyACM0}", 1},
                           {"varnac3_keepalive_sent_total", 2},
                           {"varnac3_keepalive_acknowledged_total", 2},
                           {"varnac3_check_ok{check=network}", 1}}
            << true;
        QTest::newRow("port open, device not yet identified")
            << QStringList{"sent|/dev/ttyACM0||n/a", "tick"}
            << QVariantMap{{"varnac3_device_connected{firmware=,model=,port=}", -1},
                           {"varnac3_device_connected{firmware=,model=,port=/dev/ttyACM0}", 1},
                           {"varnac3_keepalive_sent_total", 1}}
            << false;
        // Three failed results count three withheld keep-alives, although there are four ticks.
        // The process check is on in every tick but never reports, so it gets no varnac3_check_ok
        // sample.
        QTest::newRow("ping failing on every tick")
            << QStringList{"tick|net|proc", "network|h|fail", "tick|net|proc", "network|h|fail",
                           "tick|net|proc", "network|h|fail", "tick|net|proc"}
            << QVariantMap{{"varnac3_check_ok{check=network}", 0},
                           {"varnac3_keepalive_withheld_total{check=network}", 3}}
            << false;
        QTest::newRow("process failing after the ping passes")
            << QStringList{"network|h|ok", "process|p|fail", "tick|net|proc"}
            << QVariantMap{{"varnac3_check_ok{check=network}", 1},
                           {"varnac3_check_ok{check=process}", 0},
                           {"varnac3_keepalive_withheld_total{check=process}", 1}}
            << false;
        // The last tick has only the process check on, so the network gauge disappears. Its
        // counter stays at 1, since a counter that vanished or fell would look like a restart to
        // Prometheus.
        QTest::newRow("a check switched off drops its state, not its count")
            << QStringList{"network|h|fail", "process|p|ok", "tick|proc"}
            << QVariantMap{{"varnac3_check_ok{check=process}", 1},
                           {"varnac3_keepalive_withheld_total{check=network}", 1}}
            << false;
        // The port stays as a label with the value 0, while firmware and model are emptied. The
        // counters and the time of the last acknowledgement outlive the loss.
        QTest::newRow("device lost")
            << QStringList{"sent|/dev/ttyACM0|U|123", "ack", "lost|/dev/ttyACM0", "tick"}
            << QVariantMap{{"varnac3_device_connected{firmware=,model=,port=}", -1},
                           {"varnac3_device_connected{firmware=,model=,port=/dev/ttyACM0}", 0},
                           {"varnac3_keepalive_sent_total", 1},
                           {"varnac3_keepalive_acknowledged_total", 1}}
            << true;
        // The keys hold the plain characters, because the parser undoes the escaping. The row
        // passes only if the file escapes quote, backslash and line feed the way the text format
        // demands.
        QTest::newRow("label values with quote, backslash and line feed")
            << QStringList{"sent|/dev/by-id/a\"b\\c\nd é|L|0x9", "tick"}
            << QVariantMap{{"varnac3_device_connected{firmware=,model=,port=}", -1},
                           {"varnac3_device_connected{firmware=0x9L,model=Fell2,port=/dev/by-id/a\"b\\c\nd é}", 1},
                           {"varnac3_keepalive_sent_total", 1}}
            << false;
        // One series step creates two samples, the gauge and a withheld counter that starts at 0.
        // "command:backup" fails without the word withheld, so its gauge is 0 and its counter
        // stays 0 too.
        QTest::newRow("per-check series beside the old ones")
            << QStringList{"network|h|fail", "series|ping:192.0.2.1|ok", "series|ping:192.0.2.2|fail|withheld",
                           "series|process:nginx|ok", "series|command:backup|fail", "tick|net"}
            << QVariantMap{{"varnac3_check_ok{check=network}", 0},
                           {"varnac3_keepalive_withheld_total{check=network}", 1},
                           {"varnac3_check_ok{check=ping:192.0.2.1}", 1},
                           {"varnac3_check_ok{check=ping:192.0.2.2}", 0},
                           {"varnac3_check_ok{check=process:nginx}", 1},
                           {"varnac3_check_ok{check=command:backup}", 0},
                           {"varnac3_keepalive_withheld_total{check=ping:192.0.2.1}", 0},
                           {"varnac3_keepalive_withheld_total{check=ping:192.0.2.2}", 1},
                           {"varnac3_keepalive_withheld_total{check=process:nginx}", 0},
                           {"varnac3_keepalive_withheld_total{check=command:backup}", 0}}
            << false;
        // Four ticks, three of them withheld, give 3: the passing tick in between neither counts
        // nor resets the counter.
        QTest::newRow("a series withheld on every tick counts every one")
            << QStringList{"series|ping:a|fail|withheld", "tick", "series|ping:a|fail|withheld", "tick",
                           "series|ping:a|ok", "tick", "series|ping:a|fail|withheld", "tick"}
            << QVariantMap{{"varnac3_check_ok{check=ping:a}", 0},
                           {"varnac3_keepalive_withheld_total{check=ping:a}", 3}}
            << false;
        // "ping:a" reports before the first tick only. The second tick therefore drops its gauge,
        // but its counter keeps the 1 it had reached.
        QTest::newRow("a series not reported on the last tick leaves the gauge, not its count")
            << QStringList{"series|ping:a|fail|withheld", "series|ping:b|ok", "tick", "series|ping:b|ok", "tick"}
            << QVariantMap{{"varnac3_check_ok{check=ping:b}", 1},
                           {"varnac3_keepalive_withheld_total{check=ping:a}", 1},
                           {"varnac3_keepalive_withheld_total{check=ping:b}", 0}}
            << false;
        QTest::newRow("a series back after a silent tick")
            << QStringList{"series|ping:a|ok", "tick", "tick", "series|ping:a|fail", "tick"}
            << QVariantMap{{"varnac3_check_ok{check=ping:a}", 0},
                           {"varnac3_keepalive_withheld_total{check=ping:a}", 0}}
            << false;
        QTest::newRow("observing: failing without withholding")
            << QStringList{"observe|1", "series|ping:a|fail", "tick"}
            << QVariantMap{{"varnac3_observe_only", 1},
                           {"varnac3_check_ok{check=ping:a}", 0},
                           {"varnac3_keepalive_withheld_total{check=ping:a}", 0}}
            << false;
        // observe ends where a fresh file has it, at 0, so only grace is listed as changed.
        QTest::newRow("observing and grace, switched on and off")
            << QStringList{"observe|1", "grace|1", "tick", "observe|0", "tick"}
            << QVariantMap{{"varnac3_grace_active", 1}}
            << false;
        QTest::newRow("resets after withholding, and the guard")
            << QStringList{"resets|4|1765800000", "guard|1", "tick"}
            << QVariantMap{{"varnac3_resets_total", 4},
                           {"varnac3_last_reset_timestamp_seconds", 1765800000},
                           {"varnac3_reset_guard_tripped", 1}}
            << false;
        QTest::newRow("series names with quote, backslash and line feed")
            << QStringList{"series|command:a\"b\\c\nd é|fail|withheld", "tick"}
            << QVariantMap{{"varnac3_check_ok{check=command:a\"b\\c\nd é}", 0},
                           {"varnac3_keepalive_withheld_total{check=command:a\"b\\c\nd é}", 1}}
            << false;
        // The two old names belong to checkResult(). The series for network says ok and the gauge
        // stays 0; the one for process says withheld and its counter stays 0. An empty name adds
        // no sample at all.
        QTest::newRow("the old checks' names and an empty one are no series")
            << QStringList{"network|h|fail", "process|p|ok", "series|network|ok", "series|process|fail|withheld",
                           "series||fail|withheld", "tick|net|proc"}
            << QVariantMap{{"varnac3_check_ok{check=network}", 0},
                           {"varnac3_check_ok{check=process}", 1},
                           {"varnac3_keepalive_withheld_total{check=network}", 1}}
            << false;
    }

    // The old checks' lines stay as they were, with the series after them.
    void oldSeriesUnchanged()
    {
        ServiceReport report;
        report.setMetricsFile(QString());
        Varnac3Test::MessageCollector warnings;
        // "ping:b" is reported before "ping:a", yet the text below has a before b: the order in
        // the file does not depend on the order of the reports.
        play(report, {"network|h|fail", "process|p|ok", "series|ping:b|ok", "series|ping:a|fail|withheld",
                      "series|network|ok", "tick|net|proc"});
        QCOMPARE(warnings.messages(),
                 QStringList{"A check series cannot be named \"network\" - left out of the metrics"});
        // Taken as raw text because Metrics keeps its samples in sorted maps, where the order of
        // the lines is lost.
        const QByteArray text = report.metricsText();
        // The HELP line of the next family closes the expected block, which proves that no further
        // sample follows "ping:b".
        const QByteArray checks =
            "# TYPE varnac3_check_ok gauge\n"
            "varnac3_check_ok{check=\"network\"} 0\n"
            "varnac3_check_ok{check=\"process\"} 1\n"
            "varnac3_check_ok{check=\"ping:a\"} 0\n"
            "varnac3_check_ok{check=\"ping:b\"} 1\n"
            "# HELP varnac3_keepalive_withheld_total ";
        QVERIFY2(text.contains(checks), text.constData());
        const QByteArray withheld =
            "# TYPE varnac3_keepalive_withheld_total counter\n"
            "varnac3_keepalive_withheld_total{check=\"network\"} 1\n"
            "varnac3_keepalive_withheld_total{check=\"process\"} 0\n"
            "varnac3_keepalive_withheld_total{check=\"ping:a\"} 1\n"
            "varnac3_keepalive_withheld_total{check=\"ping:b\"} 0\n";
        // This family has to be the last one in the file, so comparing the end of the text also
        // rules out extra series.
        QVERIFY2(text.endsWith(withheld), text.constData());
    }

    void metrics()
    {
        QFETCH(QStringList, steps);
        QFETCH(QVariantMap, changed);
        QFETCH(bool, acknowledgedNow);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("varnac3.prom"));
        ServiceReport report;
        report.setMetricsFile(file);
        // Taken on both sides of the steps, so that the time of an acknowledgement written to the
        // file can be checked against a range.
        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        play(report, steps);
        const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        QVERIFY(report.waitWritten(10000));

        const Metrics m = Metrics::read(file);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));

        QMap<QString, double> expected = freshSamples();
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            if (it.value().toDouble() < 0)
                expected.remove(it.key());
            else
                expected.insert(it.key(), it.value().toDouble());
        }
        // The time of the last acknowledgement differs in every run. Once its range has been
        // checked it is set to 0, the value in freshSamples(), so that the exact comparison below
        // still covers all other samples. In rows without an acknowledgement the file itself must
        // hold the 0.
        QMap<QString, double> actual = m.samples;
        const QString stamp = QStringLiteral("varnac3_keepalive_last_acknowledged_timestamp_seconds");
        if (acknowledgedNow) {
            // Millisecond precision in the file; the clock is read in between.
            QVERIFY2(actual.value(stamp) >= before - 0.001 && actual.value(stamp) <= after + 0.001,
                     qPrintable(QString::number(actual.value(stamp), 'f', 3)));
            actual.insert(stamp, 0);
        }
        // Comparing the keys first separates a missing or extra sample from a wrong value.
        QCOMPARE(actual.keys(), expected.keys());
        QCOMPARE(actual, expected);

        // Every family says what it is.
        const QMap<QString, QString> types{
            {"varnac3_info", "gauge"}, {"varnac3_device_connected", "gauge"},
            {"varnac3_keepalive_sent", "counter"}, {"varnac3_keepalive_acknowledged", "counter"},
            {"varnac3_keepalive_last_acknowledged_timestamp_seconds", "gauge"},
            {"varnac3_observe_only", "gauge"}, {"varnac3_grace_active", "gauge"},
            {"varnac3_resets", "counter"}, {"varnac3_last_reset_timestamp_seconds", "gauge"},
            {"varnac3_reset_guard_tripped", "gauge"},
            {"varnac3_check_ok", "gauge"}, {"varnac3_keepalive_withheld", "counter"}};
        // The parser names a counter's family without the "_total" its samples carry. The list is
        // the same for every row, so varnac3_check_ok must declare its type even in a fresh file
        // that has no sample of it.
        QCOMPARE(m.types, types);
        for (auto it = m.helps.cbegin(); it != m.helps.cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
    }

    // The file is replaced, never rewritten in place: a reader that opened
    // it before a tick still reads the whole of the old one, and nothing is
    // left beside it.
    void replacedWhole()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("varnac3.prom"));
        ServiceReport report;
        report.setMetricsFile(file);
        report.tick(false, false);
        QVERIFY(report.waitWritten(10000));
        // Opened now but read only after the second write. An open file keeps the content it was
        // opened on when another is renamed over its name, whereas rewriting in place would show
        // through here.
        QFile reader(file);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        report.keepAliveSent(QStringLiteral("/dev/ttyACM0"), QStringLiteral("U"), QStringLiteral("123"));
        report.tick(false, false);
        QVERIFY(report.waitWritten(10000));
        const QByteArray old = reader.readAll();
        QVERIFY(old.contains("varnac3_keepalive_sent_total 0\n"));
        // The last line of the file is still there, so the old content was neither cut short nor
        // mixed with the new.
        QVERIFY(old.endsWith("varnac3_keepalive_withheld_total{check=\"process\"} 0\n"));
        QVERIFY(Varnac3Test::readFile(file).contains("varnac3_keepalive_sent_total 1\n"));
        // Hidden files are listed as well, so a temporary with a leading dot would be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"varnac3.prom"});
        // Readable by a collector running as another user.
        QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOther);
    }

    // One warning each time the reason for not writing changes, none while
    // it stays the same, and the service manager still hears every tick.
    void unwritablePath()
    {
        NotifySocket socket;
        QVERIFY(socket.isBound());
        qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("textfile"));
        const QString file = folder + QStringLiteral("/varnac3.prom");

        Varnac3Test::MessageCollector warnings;
        ServiceReport report;
        report.setMetricsFile(file);

        // Read as it comes: the status lines come between the ticks.
        QStringList heard;
        // Waiting after each tick settles the outcome of its write before the next one starts, so
        // every tick really meets the state of the folder set up for it. A failed check in here
        // ends only the lambda, not the test.
        auto ticks = [&](int n) {
            for (int i = 0; i < n; ++i) {
                report.tick(false, false);
                QVERIFY(report.waitWritten(10000));
                heard << socket.take();
            }
        };

        ticks(3); // the folder does not exist
        QCOMPARE(warnings.messages().size(), 1);
        QVERIFY2(warnings.messages().at(0).contains(file), qPrintable(warnings.messages().at(0)));
        QVERIFY2(warnings.messages().at(0).contains(QLatin1String("No such file or directory")),
                 qPrintable(warnings.messages().at(0)));

        QVERIFY(QDir().mkpath(folder));
        // The folder now exists and the write succeeds, so the number of warnings stays at 1.
        ticks(2);
        QCOMPARE(warnings.messages().size(), 1);
        QVERIFY(Metrics::read(file).error.isEmpty());

        QVERIFY(QFile::remove(file));
        // A folder at the file's name is a different cause from a missing folder, which is what
        // allows a second warning.
        QVERIFY(QDir().mkpath(file)); // a folder where the file should be
        ticks(3);
        QCOMPARE(warnings.messages().size(), 2);
        QVERIFY2(warnings.messages().at(1).contains(QLatin1String("directory")), qPrintable(warnings.messages().at(1)));

        QVERIFY(QDir(file).removeRecursively());
        QVERIFY(QDir(folder).removeRecursively());
        // The cause reads the same as the first one but is reported again, because another came in
        // between. What counts is the change from the cause before, not whether a text has been
        // seen.
        ticks(2); // the first cause again, after another one
        QCOMPARE(warnings.messages().size(), 3);

        // Collects a status that was sent after the last read within ticks().
        heard << socket.take();
        // 3 + 2 + 3 + 2 ticks make 10: not one was lost over the failed writes.
        QCOMPARE(heard.filter(QRegularExpression(QStringLiteral("^WATCHDOG=1$"))).size(), 10);
        // The status says why while it lasts, and no more once it is written.
        const QStringList statuses = heard.filter(QRegularExpression(QStringLiteral("^STATUS=")));
        QVERIFY2(!statuses.isEmpty() && statuses.first().startsWith(QStringLiteral("STATUS=Cannot write the metrics file ") + file),
                 qPrintable(statuses.join(QLatin1Char('\n'))));
        QCOMPARE(statuses.last(), QStringLiteral("STATUS=Cannot write the metrics file %1: No such file or directory").arg(file));
        QCOMPARE(report.metricsProblem(), QStringLiteral("Cannot write the metrics file %1: No such file or directory").arg(file));
        // No device, problem or notice was ever reported here, so once the write succeeds nothing
        // is left to say and the status is sent empty, clearing the old text at the service
        // manager.
        QVERIFY(statuses.contains(QStringLiteral("STATUS=")));
    }

    // In a folder shared with other users (node_exporter's textfile folder)
    // that has no sticky bit, whatever someone planted at the file's name is
    // replaced: they could replace ours just as well. In a sticky folder, or
    // one only we may write to, it is left alone: a link is never followed, a
    // file of theirs never replaced; one warning names the cause, and the
    // status says it until the name is free again and the file is written.
    void plantedTarget_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("byOther"); // planted by another user
        // Octal: 0777 lets everyone replace entries, the 1 in 01777 is the sticky bit that limits
        // this to an entry's owner, the folder's owner and root, and 0755 leaves writing to the
        // owner.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("cause"); // empty: replaced

        QTest::newRow("open folder: link to a file of ours, planted by another user") << "link" << true << 0777 << "";
        QTest::newRow("open folder: dangling link, planted by another user") << "dangling" << true << 0777 << "";
        QTest::newRow("open folder: regular file of another user") << "file" << true << 0777 << "";
        QTest::newRow("open folder: named pipe of another user") << "fifo" << true << 0777 << "";
        QTest::newRow("sticky folder: regular file of another user") << "file" << true << 01777 << "another user";
        QTest::newRow("sticky folder: link planted by another user") << "link" << true << 01777 << "symbolic link";
        QTest::newRow("own folder: regular file of another user") << "file" << true << 0755 << "another user";
        QTest::newRow("own folder: link of our own to a file of ours") << "link" << false << 0755 << "symbolic link";
        QTest::newRow("own folder: named pipe") << "fifo" << false << 0755 << "not a regular file";
    }

    void plantedTarget()
    {
        QFETCH(QString, planted);
        QFETCH(bool, byOther);
        QFETCH(int, folderMode);
        QFETCH(QString, cause);

        Varnac3Test::TestUser other;
        if (byOther) {
            other = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
            QVERIFY2(other.isValid(), qPrintable(other.error));
            // Without root the "other" user is this one, and whatever it planted would count as
            // our own, so the rows that need a stranger are skipped. The two rows with byOther
            // false still run.
            if (other.isSelf)
                QSKIP("acting as another user needs root");
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QFAIL("setpriv is missing (Debian package util-linux)");
        }

        // Ours, out of the other user's reach: what a link would aim at.
        QTemporaryDir own;
        const QString precious = own.filePath(QStringLiteral("authorized_keys"));
        // Must never come into being: a writer that followed the dangling link would create
        // exactly this file.
        const QString notThere = own.filePath(QStringLiteral("created"));
        QVERIFY(Varnac3Test::writeFile(precious, "ssh-ed25519 AAAA precious\n"));
        // The shared folder, open to everyone while the other user plants.
        QTemporaryDir base;
        const QString shared = base.filePath(QStringLiteral("textfile"));
        QVERIFY(QDir().mkpath(shared));
        // QTemporaryDir makes its folder accessible to its owner only, so without this the other
        // user could not even reach the shared folder inside it.
        QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        const QString target = shared + QStringLiteral("/varnac3.prom");

        QString command;
        if (planted == QLatin1String("link"))
            command = QStringLiteral("ln -s '%1' '%2'").arg(precious, target);
        else if (planted == QLatin1String("dangling"))
            command = QStringLiteral("ln -s '%1' '%2'").arg(notThere, target);
        else if (planted == QLatin1String("file"))
            command = QStringLiteral("printf theirs > '%1'").arg(target);
        else
            command = QStringLiteral("mkfifo '%1'").arg(target);
        QProcess plant;
        const QStringList shell{QStringLiteral("-c"), command};
        if (byOther)
            plant.start(other.program(QStringLiteral("/bin/sh")), other.arguments(QStringLiteral("/bin/sh"), shell));
        else
            plant.start(QStringLiteral("/bin/sh"), shell);
        QVERIFY(plant.waitForFinished(10000));
        QVERIFY2(plant.exitCode() == 0, plant.readAllStandardError().constData());
        // Set only after planting, because the other user could not have created anything in a
        // folder of mode 0755.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(folderMode)), 0);
        struct stat before;
        // lstat looks at the link itself, while stat would follow it and fail on the dangling one.
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &before), 0);

        // Informational messages are collected too, because the return to normal is announced as
        // one further down.
        Varnac3Test::MessageCollector log({QtWarningMsg, QtInfoMsg});
        ServiceReport report;
        QSignalSpy problems(&report, &ServiceReport::metricsProblemChanged);
        report.setMetricsFile(target);
        // Three ticks, so that a warning repeated on each of them would show up as more than one
        // message.
        for (int i = 0; i < 3; ++i) {
            report.tick(false, false);
            QVERIFY(report.waitWritten(10000));
        }

        // Holds for every row, replaced or not: writing through the link would have changed this
        // file.
        QCOMPARE(Varnac3Test::readFile(precious), QByteArray("ssh-ed25519 AAAA precious\n"));
        QVERIFY(!QFileInfo::exists(notThere));
        struct stat after;
        if (cause.isEmpty()) {
            // Replaced at the first write, by a file of ours, said nowhere.
            const Metrics m = Metrics::read(target);
            QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
            QCOMPARE(::lstat(QFile::encodeName(target).constData(), &after), 0);
            QVERIFY(S_ISREG(after.st_mode));
            QCOMPARE(after.st_uid, ::geteuid());
            QCOMPARE(after.st_mode & 07777, mode_t(0644));
            QCOMPARE(log.messages(), QStringList());
            QCOMPARE(report.metricsProblem(), QString());
            QCOMPARE(problems.size(), 0);
            // QDir::System is needed to list pipes and dangling links, which QDir leaves out
            // otherwise.
            QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList{QStringLiteral("varnac3.prom")});
            return;
        }
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &after), 0);
        // The same inode shows that the entry itself was left alone; a replacement with equal mode
        // and owner would still have a new one.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        // Only the regular file is read back. Opening the pipe would wait for a writer, and the
        // link's content has already been checked through its target.
        if (planted == QLatin1String("file"))
            QCOMPARE(Varnac3Test::readFile(target), QByteArray("theirs"));
        QCOMPARE(log.messages().size(), 1);
        const QString warning = log.messages().at(0);
        QVERIFY2(warning.startsWith(QStringLiteral("Cannot write the metrics file ") + target)
                     && warning.contains(cause),
                 qPrintable(warning));
        // Said in the status for as long as it lasts, and once for the journal.
        QVERIFY2(report.metricsProblem().startsWith(QStringLiteral("Cannot write the metrics file ") + target)
                     && report.metricsProblem().contains(cause),
                 qPrintable(report.metricsProblem()));
        QVERIFY2(report.status().contains(report.metricsProblem()), qPrintable(report.status()));
        // One signal for three failed ticks: it reports a change of the problem, not each failure,
        // and carries the same text that metricsProblem() returns.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.at(0).at(0).toString(), report.metricsProblem());
        // No temporary left beside it.
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("varnac3.prom")});

        // Taken away: written again, said once, readable by a collector of
        // another user whatever our umask.
        QCOMPARE(::unlink(QFile::encodeName(target).constData()), 0);
        log.clear();
        // Under this mask a newly created file gets no rights for group and others, so 0644 below
        // can only come from the mode being set explicitly. The mask belongs to the whole process
        // and so also covers a write done on another thread.
        const mode_t mask = ::umask(077);
        for (int i = 0; i < 3; ++i) {
            report.tick(false, false);
            QVERIFY(report.waitWritten(10000));
        }
        ::umask(mask);
        QCOMPARE(log.messages(), QStringList{QStringLiteral("Metrics file %1 written again").arg(target)});
        QCOMPARE(report.metricsProblem(), QString());
        QVERIFY2(!report.status().contains(QLatin1String("metrics")), qPrintable(report.status()));
        // The second signal is the one that reports the problem as gone.
        QCOMPARE(problems.size(), 2);
        const Metrics m = Metrics::read(target);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &after), 0);
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(after.st_mode & 07777, mode_t(0644));
        QCOMPARE(after.st_uid, ::geteuid());
        QCOMPARE(Varnac3Test::readFile(precious), QByteArray("ssh-ed25519 AAAA precious\n"));
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("varnac3.prom")});
    }
};

// Creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestServiceReport)
#include "tst_servicereport.moc"
