// QlChannelSerial over real pseudo-terminals: the device simulator for the
// exchanges with a watchdog, and a pair opened here where exact bytes matter.

#include "devsimfixture.h"
#include "lockholder.h"
#include "qlchannelserial.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(QVector<QlChannelSerial::PortDescription>)

namespace {

// A pseudo-terminal pair: the channel opens the slave, the test plays the
// device on the master.
class PtyPair
{
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slave = QString::fromLocal8Bit(::ptsname(m_master));
        const int s = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        if (s >= 0) {
            termios tio;
            ::tcgetattr(s, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(s, TCSANOW, &tio);
            ::close(s);
        }
    }
    ~PtyPair() { closeMaster(); }

    bool isValid() const { return m_master >= 0 && !m_slave.isEmpty(); }
    QString slave() const { return m_slave; }
    bool send(const QByteArray &bytes)
    {
        return ::write(m_master, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }
    QByteArray receive(int timeoutMs)
    {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN))
            return QByteArray();
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
    // The slave's settings: on Linux a pseudo-terminal's two ends share one
    // set, reached from the master too.
    termios line() const
    {
        termios tio{};
        ::tcgetattr(m_master, &tio);
        return tio;
    }
    bool setLine(const termios &tio) { return ::tcsetattr(m_master, TCSANOW, &tio) == 0; }
    // Whether the slave is in exclusive use: another opener is refused, or
    // root, who is let in anyway, is told so.
    bool slaveExclusive() const
    {
        const int fd = ::open(QFile::encodeName(m_slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == EBUSY;
        int exclusive = 0;
        const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
        ::close(fd);
        return known && exclusive;
    }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    QString m_slave;
};

// The channel over a real port, noting the line settings it asks for: the
// pseudo-terminal below keeps no parity and only eight data bits, so what it
// holds cannot show those. With `refusal` set the line takes nothing and the
// system says that error.
class LineStandIn : public QlChannelSerial
{
public:
    termios asked{};
    bool haveAsked = false;
    int refusal = -1;

protected:
    bool setLineAttributes(const termios &tio) override
    {
        asked = tio;
        haveAsked = true;
        if (refusal >= 0) {
            errno = refusal;
            return false;
        }
        return QlChannelSerial::setLineAttributes(tio);
    }
};

// The text of every dataReady so far, joined: the channel does no framing,
// so one answer may come in pieces.
QString joined(const QSignalSpy &spy)
{
    QString all;
    for (const QList<QVariant> &args : spy)
        all += args.at(0).toString();
    return all;
}

// This process's effective ids become the user's for a while, so the kernel
// checks its opens as that user's.
class ActingAs
{
public:
    explicit ActingAs(const Varnac3Test::TestUser &user)
        : m_active(!user.isSelf)
    {
        if (m_active)
            m_active = ::setegid(user.gid) == 0 && ::seteuid(user.uid) == 0;
    }
    ~ActingAs()
    {
        if (m_active) {
            ::seteuid(0);
            ::setegid(0);
        }
    }

private:
    bool m_active;
};

// The lock files the serial library kept for the ports at `paths`: "LCK.."
// and the path less "/dev/", "/" turned into "_", in each lock folder.
QStringList serialLockFiles(const QStringList &paths)
{
    QStringList folders;
    for (const char *folder : {"/run/lock", "/var/lock"}) {
        const QString canonical = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
        if (!canonical.isEmpty() && !folders.contains(canonical))
            folders << canonical;
    }
    QStringList files;
    for (QString port : paths) {
        if (port.startsWith(QLatin1String("/dev/")))
            port = port.mid(5);
        port.replace(QLatin1Char('/'), QLatin1Char('_'));
        for (const QString &folder : folders)
            files << folder + QStringLiteral("/LCK..") + port;
    }
    return files;
}

// Once `seconds` have passed, opens the FIFOs at `paths` for writing again
// and again, so that a reader stuck opening one of them gets free and the
// test fails instead of hanging; fired() tells whether it came to that.
class FifoWatchdog
{
public:
    FifoWatchdog(const QStringList &paths, int seconds)
        : m_thread([this, paths, seconds] { run(paths, seconds); })
    {
    }
    ~FifoWatchdog()
    {
        m_stop = true;
        m_thread.join();
    }
    bool fired() const { return m_fired; }

private:
    void run(const QStringList &paths, int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!m_stop) {
            if (std::chrono::steady_clock::now() >= deadline) {
                for (const QString &path : paths) {
                    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        m_fired = true;
                        ::close(fd);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace

class tst_QlChannelSerial : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void cleanup();

    void openFailsLeaveNoName_data();
    void openFailsLeaveNoName();
    void openCloseReopen();
    void closedChannelDoesNothing();
    void lineSettings_data();
    void lineSettings();
    void lineRefusesSettings_data();
    void lineRefusesSettings();
    void keepAliveRoundTrip();
    void incomingBytes_data();
    void incomingBytes();
    void writeReachesDevice();
    void vanishingDevice();
    void stalledLine();
    void vendorFilter_data();
    void vendorFilter();
    void extraPorts();
    void wholeAnswer_data();
    void wholeAnswer();
    void closeDropsAnswer();
    void unansweredWrite();
    void openFailureCause_data();
    void openFailureCause();
    void foreignSerialLockFiles_data();
    void foreignSerialLockFiles();
    void claimHeldBetweenExchanges();
    void notSerialPort_data();
    void notSerialPort();
    void claimChangedWhileHeld_data();
    void claimChangedWhileHeld();

private:
    DevSimFixture m_sim;
};

void tst_QlChannelSerial::initTestCase()
{
    QVERIFY(m_sim.start());
}

void tst_QlChannelSerial::cleanup()
{
    qunsetenv("VARNAC3_EXTRA_PORTS");
    if (!m_sim.isRunning())
        QVERIFY(m_sim.start());
    m_sim.clear();
}

void tst_QlChannelSerial::openFailsLeaveNoName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing path") << QStringLiteral("/dev/no-such-watchdog");
    QTest::newRow("missing short name") << QStringLiteral("ttyNOSUCH9");
    QTest::newRow("not a terminal") << QStringLiteral("/dev/null");
}

void tst_QlChannelSerial::openFailsLeaveNoName()
{
    QFETCH(QString, name);
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));

    // A failed open also closes what was open before.
    QVERIFY(!channel.open(name));
    QVERIFY(!channel.isOpen());
    QCOMPARE(channel.name(), QString());
    QVERIFY(!channel.writeString(QStringLiteral("~U")));
}

void tst_QlChannelSerial::openCloseReopen()
{
    QlChannelSerial channel;
    QVERIFY(!channel.isOpen());
    QCOMPARE(channel.name(), QString());

    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.isOpen());
    QCOMPARE(channel.name(), m_sim.linkPath());

    // Opening an open channel closes it first; the port would refuse a second
    // open otherwise.
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.isOpen());

    channel.close();
    QVERIFY(!channel.isOpen());
    QCOMPARE(channel.name(), m_sim.linkPath());
    channel.close();
    QVERIFY(!channel.isOpen());
    QCOMPARE(channel.name(), m_sim.linkPath());

    // Closed means closed at the port too: another user can have it now.
    QlChannelSerial other;
    QVERIFY(other.open(m_sim.linkPath()));
}

void tst_QlChannelSerial::closedChannelDoesNothing()
{
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    channel.close();

    QVERIFY(!channel.writeString(QStringLiteral("~U")));
    // A refused write starts no exchange: no empty answer is to follow.
    QVERIFY(!channel.answerPending());
    // Nothing went out while closed.
    QVERIFY(m_sim.received().isEmpty());
}

void tst_QlChannelSerial::lineSettings_data()
{
    // How the line was left before the channel opens it.
    QTest::addColumn<uint>("control");
    QTest::addColumn<uint>("noControl");
    QTest::addColumn<uint>("input");
    QTest::addColumn<uint>("local");
    QTest::addColumn<uint>("output");
    QTest::addColumn<uint>("speed");

    QTest::newRow("raw, reads that wait") << 0u << 0u << 0u << 0u << 0u << uint(B9600);
    QTest::newRow("cooked, as a terminal starts")
        << 0u << 0u << uint(ICRNL | IXON | BRKINT) << uint(ICANON | ECHO | ECHONL | ISIG | IEXTEN)
        << uint(OPOST | ONLCR) << uint(B38400);
    QTest::newRow("another framing, flow control, modem lines watched")
        << uint(CSTOPB | PARODD | CMSPAR | CRTSCTS) << uint(CLOCAL)
        << uint(IXON | IXOFF | IXANY | INPCK | ISTRIP | INLCR | IGNCR | PARMRK) << 0u << 0u << uint(B115200);
}

// The exact settings the line gets at open, whatever it was left with: raw,
// 9600 baud 8N1, receiver on, no modem control or flow control, reads that
// never wait. Checked both as asked for and as the terminal now holds them.
void tst_QlChannelSerial::lineSettings()
{
    QFETCH(uint, control);
    QFETCH(uint, noControl);
    QFETCH(uint, input);
    QFETCH(uint, local);
    QFETCH(uint, output);
    QFETCH(uint, speed);

    PtyPair pty;
    QVERIFY(pty.isValid());
    termios before = pty.line();
    before.c_cflag = (before.c_cflag | control) & ~tcflag_t(noControl);
    before.c_iflag |= input;
    before.c_lflag |= local;
    before.c_oflag |= output;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    QVERIFY(::cfsetspeed(&before, speed_t(speed)) == 0);
    QVERIFY(pty.setLine(before));
    const termios left = pty.line();
    QCOMPARE(uint(left.c_cflag) & (control | noControl), control);
    QCOMPARE(uint(left.c_iflag) & input, input);
    QCOMPARE(uint(left.c_lflag) & local, local);
    QCOMPARE(uint(::cfgetospeed(&left)), speed);

    LineStandIn channel;
    QVERIFY(channel.open(pty.slave()));
    QVERIFY(channel.haveAsked);
    const std::pair<const char *, termios> seen[] = {{"asked", channel.asked}, {"held", pty.line()}};
    for (const auto &[what, tio] : seen) {
        const uint parity = PARENB | PARODD | CMSPAR;
        QVERIFY2((uint(tio.c_cflag) & uint(CSIZE | parity | CSTOPB | CRTSCTS | CLOCAL | CREAD))
                     == uint(CS8 | CLOCAL | CREAD), what);
        // Without a parity bit, none is checked or marked.
        QVERIFY2((uint(tio.c_iflag) & uint(IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | BRKINT
                                          | PARMRK | IGNPAR)) == uint(IGNPAR), what);
        QVERIFY2((uint(tio.c_lflag) & uint(ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0u, what);
        QVERIFY2((uint(tio.c_oflag) & uint(OPOST)) == 0u, what);
        QVERIFY2(::cfgetospeed(&tio) == B9600 && ::cfgetispeed(&tio) == B9600, what);
        QVERIFY2(tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0, what);
    }
}

void tst_QlChannelSerial::lineRefusesSettings_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("told");
    QTest::newRow("settings the driver does not take")
        << int(EINVAL) << int(QlChannelSerial::OtherFailure) << QString::fromLocal8Bit(std::strerror(EINVAL));
    QTest::newRow("device gone while being set up") << int(EIO) << int(QlChannelSerial::Vanished) << "has vanished";
}

// A line that will not take the watchdog's settings is not used: the open
// fails saying why, and the terminal is let go rather than left exclusive.
void tst_QlChannelSerial::lineRefusesSettings()
{
    QFETCH(int, error);
    QFETCH(int, cause);
    QFETCH(QString, told);

    PtyPair pty;
    QVERIFY(pty.isValid());
    LineStandIn channel;
    channel.refusal = error;
    QVERIFY(!channel.open(pty.slave()));
    QVERIFY(channel.haveAsked);
    QVERIFY(!channel.isOpen());
    QCOMPARE(channel.name(), QString());
    QCOMPARE(int(channel.openFailure()), cause);
    const QString text = channel.openFailureText();
    QVERIFY2(text.contains(told) && text.contains(pty.slave()), qPrintable(text));
    QVERIFY(!pty.slaveExclusive());
    QVERIFY(!channel.writeString(QStringLiteral("~U")));
    QCOMPARE(pty.receive(0), QByteArray());

    // Once the line takes them, the same channel opens and holds it.
    channel.refusal = -1;
    QVERIFY(channel.open(pty.slave()));
    QCOMPARE(channel.openFailure(), QlChannelSerial::NoFailure);
    QVERIFY(pty.slaveExclusive());
}

void tst_QlChannelSerial::keepAliveRoundTrip()
{
    QlChannelSerial channel;
    QSignalSpy spy(&channel, &QlChannelSerial::dataReady);
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QTRY_COMPARE(joined(spy), QStringLiteral("~A\n"));
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~U"), 5000));
    QCOMPARE(m_sim.received(), QStringList{QStringLiteral("~U")});

    // Through the base interface, as the window's script sees it.
    QlChannel &base = channel;
    QVERIFY(base.open(m_sim.linkPath()));
    QVERIFY(base.writeString(QStringLiteral("~L1~P0~I")));
    QTRY_COMPARE(joined(spy), QStringLiteral("~A\n~L1\n~P0\n~I123U\n"));
}

void tst_QlChannelSerial::incomingBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("cut at zero byte") << QByteArray("~A\0B", 4) << QStringLiteral("~A");
    QTest::newRow("zero byte first") << QByteArray("\0~A", 3) << QString();
    QTest::newRow("carriage return kept") << QByteArray("~F53\r\n") << QStringLiteral("~F53\r\n");
    QTest::newRow("one character per byte") << QByteArray("~G\xb0\xff") << QStringLiteral("~G\u00b0\u00ff");
}

void tst_QlChannelSerial::incomingBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QlChannelSerial channel;
    QVERIFY(channel.open(pty.slave()));
    QSignalSpy spy(&channel, &QlChannelSerial::dataReady);
    QVERIFY(pty.send(bytes));
    QVERIFY(spy.wait(5000));
    // One write of a few bytes arrives in one notification.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), text);
}

void tst_QlChannelSerial::writeReachesDevice()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QlChannelSerial channel;
    QVERIFY(channel.open(pty.slave()));
    QVERIFY(channel.writeString(QStringLiteral("~W5\n~I")));
    QByteArray got;
    for (int i = 0; i < 10 && got.size() < 6; ++i)
        got += pty.receive(1000);
    QCOMPARE(got, QByteArray("~W5\n~I"));
}

void tst_QlChannelSerial::vanishingDevice()
{
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    m_sim.stop();

    // The channel does not notice by itself; writing tells.
    QVERIFY(channel.isOpen());
    QVERIFY(!channel.writeString(QStringLiteral("~U")));
    QVERIFY(channel.isOpen());
    QCOMPARE(channel.name(), m_sim.linkPath());

    QVERIFY(!channel.open(m_sim.linkPath()));
    QCOMPARE(channel.name(), QString());

    // The watchdog comes back at the same place.
    QVERIFY(m_sim.start());
    QSignalSpy spy(&channel, &QlChannelSerial::dataReady);
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QTRY_COMPARE(joined(spy), QStringLiteral("~A\n"));
}

// A device that stops reading must not stop the program: writes return at
// once, what the line cannot take yet waits, up to a limit, and goes out in
// order once the device reads again.
void tst_QlChannelSerial::stalledLine()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QlChannelSerial channel;
    QVERIFY(channel.open(pty.slave()));

    QByteArray accepted;
    QElapsedTimer clock;
    clock.start();
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) {
        const QByteArray chunk(1000, char('a' + i % 26));
        refused = !channel.writeString(QString::fromLatin1(chunk));
        if (!refused)
            accepted += chunk;
    }
    QVERIFY2(refused, "a line that takes nothing more goes on accepting writes without end");
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("writing took %1 ms").arg(clock.elapsed())));
    QVERIFY(channel.isOpen());

    QByteArray got;
    QElapsedTimer reading;
    reading.start();
    while (got.size() < accepted.size() && reading.elapsed() < 20000) {
        QCoreApplication::processEvents();
        got += pty.receive(20);
    }
    QCOMPARE(got.size(), accepted.size());
    QVERIFY(got == accepted);

    // Taken up again, the line takes writes again.
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QByteArray more;
    for (int i = 0; i < 100 && more.size() < 2; ++i) {
        QCoreApplication::processEvents();
        more += pty.receive(20);
    }
    QCOMPARE(more, QByteArray("~U"));
}

void tst_QlChannelSerial::vendorFilter_data()
{
    using P = QlChannelSerial::PortDescription;
    QTest::addColumn<QVector<P>>("ports");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("nothing") << QVector<P>{} << QStringList{};
    QTest::newRow("watchdog") << QVector<P>{{"/dev/ttyACM0", true, 0x0483}} << QStringList{"/dev/ttyACM0"};
    QTest::newRow("other vendor") << QVector<P>{{"/dev/ttyUSB0", true, 0x0403}} << QStringList{};
    QTest::newRow("built-in port without vendor")
        << QVector<P>{{"/dev/ttyS0", false, 0}} << QStringList{};
    QTest::newRow("vendor number without the flag")
        << QVector<P>{{"/dev/ttyS1", false, 0x0483}} << QStringList{};
    QTest::newRow("mixed, order kept")
        << QVector<P>{{"/dev/ttyACM1", true, 0x0483}, {"/dev/ttyS0", false, 0},
                      {"/dev/ttyUSB0", true, 0x1155}, {"/dev/ttyACM0", true, 1155}}
        << QStringList{"/dev/ttyACM1", "/dev/ttyACM0"};
}

void tst_QlChannelSerial::vendorFilter()
{
    QFETCH(QVector<QlChannelSerial::PortDescription>, ports);
    QFETCH(QStringList, kept);
    QCOMPARE(QlChannelSerial::watchdogPorts(ports), kept);
}

void tst_QlChannelSerial::extraPorts()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString linkToA = dir.filePath(QStringLiteral("link-to-a"));
    for (const QString &f : {a, b}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(a, linkToA));

    QlChannelSerial channel;
    const QStringList without = channel.channels();

    qputenv("VARNAC3_EXTRA_PORTS",
            QFile::encodeName(QStringList{m_sim.linkPath(), missing, "", a, b, a, linkToA}.join(':')));
    const QStringList extras{m_sim.linkPath(), a, b};
    QCOMPARE(channel.channels(), without + extras);

    // Ports already found are not listed again.
    QCOMPARE(QlChannelSerial::extraPorts({b}), (QStringList{m_sim.linkPath(), a}));
    // A link to a listed port counts as that port.
    QCOMPARE(QlChannelSerial::extraPorts({linkToA}), (QStringList{m_sim.linkPath(), b}));

    // A simulator that is gone is not offered.
    m_sim.stop();
    QCOMPARE(channel.channels(), without + QStringList({a, b}));

    qputenv("VARNAC3_EXTRA_PORTS", "");
    QCOMPARE(channel.channels(), without);
}

void tst_QlChannelSerial::wholeAnswer_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("answer");

    const QStringList pieces{QStringLiteral("--pieces"), QStringLiteral("20")};
    for (const QStringList &args : {QStringList(), pieces}) {
        const char *how = args.isEmpty() ? "in one write" : "in pieces";
        QTest::addRow("keep-alive and reading, %s", how) << args << "~U~G" << "~A\n~G0235\n";
        QTest::addRow("handshake, %s", how) << args << "~L1~P0~I" << "~L1\n~P0\n~I123U\n";
    }
}

void tst_QlChannelSerial::wholeAnswer()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, write);
    QFETCH(QString, answer);

    DevSimFixture sim;
    QVERIFY(sim.start(simArgs));
    QlChannelSerial channel;
    QSignalSpy pieces(&channel, &QlChannelSerial::dataReady);
    QSignalSpy answers(&channel, &QlChannelSerial::answerReady);
    QVERIFY(channel.open(sim.linkPath()));
    QVERIFY(!channel.answerPending());
    QVERIFY(channel.writeString(write));
    QVERIFY(channel.answerPending());
    QVERIFY(answers.wait(5000));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).toString(), answer);
    QVERIFY(!channel.answerPending());
    QCOMPARE(joined(pieces), answer);
    if (!simArgs.isEmpty())
        QCOMPARE(pieces.count(), 2 * answer.count(QLatin1Char('\n')));
    QVERIFY(channel.isOpen());
}

void tst_QlChannelSerial::closeDropsAnswer()
{
    DevSimFixture sim;
    QVERIFY(sim.start({"--pieces", "100"}));
    QlChannelSerial channel;
    QSignalSpy pieces(&channel, &QlChannelSerial::dataReady);
    QSignalSpy answers(&channel, &QlChannelSerial::answerReady);
    QVERIFY(channel.open(sim.linkPath()));
    QVERIFY(channel.writeString(QStringLiteral("~U~G")));
    QVERIFY(pieces.wait(5000));
    channel.close();
    QVERIFY(!channel.answerPending());
    // The rest of that answer reaches a closed line and is gone, or (as the
    // claim keeps the device open in between) waits there until the next
    // open discards it.
    QTRY_COMPARE_WITH_TIMEOUT(sim.infos().filter(QStringLiteral("answer dropped")).size() + sim.sent().size(), 4, 5000);

    // The next exchange gets its own answer and nothing of the one cut off.
    QVERIFY(channel.open(sim.linkPath()));
    QVERIFY(channel.writeString(QStringLiteral("~I")));
    QVERIFY(answers.wait(5000));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("~I123U\n"));
}

void tst_QlChannelSerial::unansweredWrite()
{
    QlChannelSerial channel;
    QSignalSpy answers(&channel, &QlChannelSerial::answerReady);
    QVERIFY(channel.open(m_sim.linkPath()));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(channel.writeString(QStringLiteral("~T1")));
    QVERIFY(answers.wait(5000));
    QVERIFY(clock.elapsed() >= QlChannelSerial::AnswerLimitMs);
    QCOMPARE(answers.at(0).at(0).toString(), QString());
    // The port stays open, so that a late answer is still read.
    QVERIFY(channel.isOpen());
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~T1"), 5000));
}

void tst_QlChannelSerial::openFailureCause_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QStringList>("told");

    using C = QlChannelSerial;
    QTest::newRow("vanished") << "vanished" << int(C::Vanished) << QStringList{"has vanished"};
    QTest::newRow("no permission") << "refused" << int(C::PermissionDenied)
                                   << QStringList{"No permission", "70-varnac3.rules", "dialout"};
    QTest::newRow("busy, holder named") << "busy" << int(C::Busy) << QStringList{"is busy: ", "python3 (pid "};
    QTest::newRow("fed by another copy") << "claimed" << int(C::HeldByOtherCopy)
                                         << QStringList{"held by another copy", "sends nothing"};
}

void tst_QlChannelSerial::openFailureCause()
{
    QFETCH(QString, situation);
    QFETCH(int, cause);
    QFETCH(QStringList, told);

    const Varnac3Test::TestUser user = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    QVERIFY2(user.isValid(), qPrintable(user.error));
    const QString device = m_sim.devicePath();
    QVERIFY(!device.isEmpty());
    struct stat before;
    QVERIFY(::stat(QFile::encodeName(device).constData(), &before) == 0);
    auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(device).constData(), before.st_mode & 07777); });

    QlChannelSerial channel;
    QSignalSpy changed(&channel, &QlChannelSerial::openFailureChanged);
    QScopedPointer<LockHolder> holder;
    QScopedPointer<ActingAs> acting;
    QStringList expected = told;
    if (situation == QLatin1String("vanished")) {
        m_sim.stop();
    } else if (situation == QLatin1String("refused")) {
        // Root opens anything: the channel acts as the user, who may not.
        QVERIFY(m_sim.giveTo(before.st_uid, before.st_gid, user.isSelf ? 0 : 0600));
        acting.reset(new ActingAs(user));
        expected << (QStringLiteral("add the user ") + user.name);
    } else if (situation == QLatin1String("busy")) {
        QVERIFY(m_sim.giveTo(before.st_uid, before.st_gid, 0666));
        holder.reset(new LockHolder(user, QStringLiteral("excl"), device));
        QVERIFY(holder->isHolding());
        // Exclusive use does not keep root out; the user is kept out.
        acting.reset(new ActingAs(user));
        expected << QStringLiteral("(pid %1)").arg(holder->pid());
    } else {
        holder.reset(new LockHolder(Varnac3Test::TestUser::get(QStringLiteral("root")), QStringLiteral("claim"),
                                    device));
        QVERIFY(holder->isHolding());
        const passwd *pw = ::getpwuid(::geteuid());
        expected << QStringLiteral("(user %1, pid %2)").arg(QString::fromLocal8Bit(pw->pw_name)).arg(holder->pid());
    }

    QVERIFY(!channel.open(m_sim.linkPath()));
    // The same failure again is no change.
    QVERIFY(!channel.open(m_sim.linkPath()));
    acting.reset();
    QCOMPARE(int(channel.openFailure()), cause);
    const QString text = channel.openFailureText();
    QVERIFY2(text.contains(m_sim.linkPath()), qPrintable(text));
    for (const QString &part : expected)
        QVERIFY2(text.contains(part), qPrintable(QStringLiteral("%1 not in: %2").arg(part, text)));
    QCOMPARE(changed.count(), 1);
    QVERIFY(channel.name().isEmpty());

    // Once the cause is gone the port opens and the text clears.
    holder.reset();
    restore.dismiss();
    ::chmod(QFile::encodeName(device).constData(), before.st_mode & 07777);
    if (!m_sim.isRunning())
        QVERIFY(m_sim.start());
    changed.clear();
    QVERIFY(channel.open(m_sim.linkPath()));
    QCOMPARE(channel.openFailure(), QlChannelSerial::NoFailure);
    QCOMPARE(channel.openFailureText(), QString());
    QCOMPARE(changed.count(), 1);
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~U"), 5000));
}

void tst_QlChannelSerial::foreignSerialLockFiles_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("plain files") << false;
    QTest::newRow("FIFOs") << true;
}

// The lock folder is writable by everyone: what another user leaves there
// under the port's name must neither stop the feeding nor freeze the program.
void tst_QlChannelSerial::foreignSerialLockFiles()
{
    QFETCH(bool, fifo);
    const Varnac3Test::TestUser other = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-b"));
    QVERIFY2(other.isValid(), qPrintable(other.error));
    const QStringList files = serialLockFiles({m_sim.devicePath(), m_sim.linkPath()});
    const auto removeAll = [&files] {
        for (const QString &f : files)
            ::unlink(QFile::encodeName(f).constData());
    };
    removeAll();
    auto cleanupFiles = qScopeGuard(removeAll);

    static const char script[] =
        "import os, sys\n"
        "for path in sys.argv[2:]:\n"
        "    if sys.argv[1] == 'fifo':\n"
        "        os.mkfifo(path, 0o644)\n"
        "    else:\n"
        "        with open(path, 'w') as f:\n"
        "            f.write('%10d\\nvarnac3\\nhost\\n' % os.getpid())\n";
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    make.start(other.program(python), other.arguments(python, QStringList{QStringLiteral("-c"), QString::fromLatin1(script),
                                                                          fifo ? QStringLiteral("fifo") : QStringLiteral("file")}
                                                                  + files));
    QVERIFY2(make.waitForFinished(10000) && make.exitCode() == 0, "python3 (Debian package python3) makes the files");
    for (const QString &f : files)
        QVERIFY2(QFileInfo(f).ownerId() == other.uid || other.isSelf, qPrintable(f));

    bool fed = true;
    QStringList holders;
    {
        FifoWatchdog watchdog(files, 10);
        QlChannelSerial channel;
        for (int i = 0; i < 2 && fed; ++i) {
            m_sim.clear();
            fed = channel.open(m_sim.linkPath()) && channel.writeString(QStringLiteral("~U"))
                && m_sim.waitForReceived(QStringLiteral("~U"), 5000);
            channel.close();
        }
        // Naming the holders of a busy port looks at such files too.
        holders = QlChannelSerial::holdersOf(m_sim.devicePath());
        QVERIFY2(!watchdog.fired(), "froze opening a FIFO in the lock folder");
    }
    QVERIFY2(fed, qPrintable(QStringLiteral("keep-alive not sent with %1 present").arg(files.join(QStringLiteral(", ")))));
    for (const QString &h : holders)
        QVERIFY2(!h.contains(QLatin1String("python")), qPrintable(h));
}

// The claim outlives each exchange, so that no other copy slips in between
// two keep-alives, and goes when no port is chosen any more.
void tst_QlChannelSerial::claimHeldBetweenExchanges()
{
    const QByteArray device = QFile::encodeName(m_sim.devicePath());
    const auto lockedElsewhere = [&device] {
        const int fd = ::open(device.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return locked;
    };
    QVERIFY(!lockedElsewhere());
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~U"), 5000));
    channel.close();
    QVERIFY(lockedElsewhere());
    QVERIFY(!channel.open(QString()));
    QVERIFY(!lockedElsewhere());
}

void tst_QlChannelSerial::notSerialPort_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("plain file") << "file";
    QTest::newRow("device that is no terminal") << "/dev/zero";
}

// What is no terminal is said to be none, not a matter of permissions (here
// a file the acting user may not even open), and leaves no claim behind:
// neither a lock on the device nor a file about it.
void tst_QlChannelSerial::notSerialPort()
{
    QFETCH(QString, what);
    const Varnac3Test::TestUser user = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    QVERIFY2(user.isValid(), qPrintable(user.error));
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QString port = dir.filePath(QStringLiteral("port"));
    if (what == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(port).constData(), 0600) == 0);
    else if (what == QLatin1String("file"))
        QVERIFY(Varnac3Test::writeFile(port, "not a port\n"));
    else
        port = what;
    const QStringList lockFolders{QStringLiteral("/run/lock"), QStringLiteral("/var/lock"), QStringLiteral("/tmp")};
    const auto claimFiles = [&lockFolders] {
        QStringList found;
        for (const QString &folder : lockFolders) {
            for (const QString &f : QDir(folder).entryList({QStringLiteral("varnac3-tty-1-5*")}, QDir::System | QDir::Files))
                found << folder + QLatin1Char('/') + f;
        }
        return found;
    };
    for (const QString &f : claimFiles())
        QFile::remove(f);

    QlChannelSerial channel;
    {
        FifoWatchdog watchdog({port}, 10);
        ActingAs acting(user);
        QVERIFY(!channel.open(port));
        QVERIFY2(!watchdog.fired(), "froze opening a FIFO as the port");
    }
    QCOMPARE(channel.openFailure(), QlChannelSerial::NotSerialPort);
    const QString text = channel.openFailureText();
    QVERIFY2(text.contains(QLatin1String("not a serial port")) && text.contains(port), qPrintable(text));
    for (const char *advice : {"70-varnac3.rules", "dialout", "permission"})
        QVERIFY2(!text.contains(QLatin1String(advice), Qt::CaseInsensitive), qPrintable(text));
    QVERIFY(!channel.isOpen());
    QCOMPARE(claimFiles(), QStringList());
    // No lock of this process's on the node: a fresh open file can take one.
    if (what.startsWith(QLatin1Char('/'))) {
        const int fd = ::open(QFile::encodeName(port).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
        ::close(fd);
    }
}

namespace {

// Where earlier versions of the program kept a pseudo-terminal's claim: a
// file in the machine's shared lock folder named after the node.
QString sharedLockName(const QString &device)
{
    QString folder = QStringLiteral("/tmp");
    for (const char *c : {"/run/lock", "/var/lock"}) {
        if (::access(c, W_OK | X_OK) == 0) {
            folder = QString::fromLatin1(c);
            break;
        }
    }
    struct stat st;
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1/varnac3-tty-%2-%3-%4.%5.lock")
        .arg(folder).arg(major(st.st_rdev)).arg(minor(st.st_rdev)).arg(qint64(st.st_ctim.tv_sec))
        .arg(qint64(st.st_ctim.tv_nsec), 9, 10, QLatin1Char('0'));
}

// Runs inside a pid namespace of its own, so that a process number can be
// handed out again on purpose. Copy A (user A) feeds the port; once it has
// an answer, the shared lock folder is changed under the old claim's name
// as CHANGE says, and copy B (user B) tries the port.
const char claimChangeScript[] = R"sh(
probe=$1 port=$2 name=$3 change=$4 a=$5 b=$6 out=$7
as() { id=$1; shift; setpriv --reuid="${id%:*}" --regid="${id#*:}" --clear-groups -- "$@"; }
waitfor() { i=0; until grep -q "$2" "$1" 2>/dev/null; do i=$((i+1)); [ $i -gt 200 ] && return 1; sleep 0.05; done; }
as "$a" "$probe" "$port" 12 500 > "$out/a" &
holder=$!
waitfor "$out/a" '^answer' || { echo "copy A never answered" > "$out/error"; exit 1; }
locker='
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
if sys.argv[2] == "orphan":
    if os.fork() == 0:
        for std in (0, 1, 2):
            os.dup2(os.open("/dev/null", os.O_RDWR), std)
        time.sleep(120)
        os._exit(0)
print(os.getpid(), flush=True)
if sys.argv[2] != "orphan":
    time.sleep(120)
'
case $change in
fifo)
    rm -f "$name"; as "$b" mkfifo -m 0666 "$name" ;;
locked)
    rm -f "$name"; as "$b" /usr/bin/python3 -c "$locker" "$name" stay > "$out/locker" &
    waitfor "$out/locker" . ;;
recycled)
    rm -f "$name"; as "$b" /usr/bin/python3 -c "$locker" "$name" orphan > "$out/locker"
    gone=$(cat "$out/locker")
    echo $((gone - 1)) > /proc/sys/kernel/ns_last_pid || { echo "cannot set ns_last_pid" > "$out/skip"; }
    sleep 300 &
    [ "$!" = "$gone" ] || echo "process number $gone not handed out again (got $!)" > "$out/skip" ;;
removed)
    rm -f "$name" ;;
esac
as "$b" "$probe" "$port" 4 300 > "$out/b"
wait $holder
)sh";

} // namespace

void tst_QlChannelSerial::claimChangedWhileHeld_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a FIFO at the old claim's name") << "fifo";
    QTest::newRow("a file there locked by a user of the device") << "locked";
    QTest::newRow("a file there whose locker's number went to a root process") << "recycled";
    QTest::newRow("the old claim's name removed between two keep-alives") << "removed";
}

// Two users who may both use the watchdog each run a copy. Whatever another
// account does in the shared lock folder while the first copy feeds, that
// copy goes on feeding and the second sends nothing, saying why.
void tst_QlChannelSerial::claimChangedWhileHeld()
{
    QFETCH(QString, change);
    if (::geteuid() != 0)
        QSKIP("needs root to run copies as other users in a pid namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("unshare and setpriv (Debian package util-linux) are needed");
    const Varnac3Test::TestUser a = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-a"));
    const Varnac3Test::TestUser b = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-b"));
    QVERIFY2(a.isValid(), qPrintable(a.error));
    QVERIFY2(b.isValid(), qPrintable(b.error));

    const QString device = m_sim.devicePath();
    const QByteArray deviceName = QFile::encodeName(device);
    struct stat before;
    QVERIFY(::stat(deviceName.constData(), &before) == 0);
    auto restore = qScopeGuard([&] { ::chmod(deviceName.constData(), before.st_mode & 07777); });
    QVERIFY(m_sim.giveTo(before.st_uid, before.st_gid, 0666));
    const QString name = sharedLockName(device);
    QVERIFY(!name.isEmpty());
    auto removeName = qScopeGuard([&] { ::unlink(QFile::encodeName(name).constData()); });
    ::unlink(QFile::encodeName(name).constData());

    QTemporaryDir out;
    QVERIFY(::chmod(QFile::encodeName(out.path()).constData(), 0755) == 0);
    m_sim.clear();
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"), QStringLiteral("sh"),
               QStringLiteral("-c"), QString::fromLatin1(claimChangeScript), QStringLiteral("sh"),
               QStringLiteral(VARNAC3_CHANNELPROBE_PATH), m_sim.linkPath(), name, change,
               QStringLiteral("%1:%2").arg(a.uid).arg(a.gid), QStringLiteral("%1:%2").arg(b.uid).arg(b.gid), out.path()});
    // The simulator's log is read by this event loop meanwhile.
    QTRY_VERIFY2_WITH_TIMEOUT(run.state() == QProcess::NotRunning, "the two copies did not end within a minute", 60000);
    const auto lines = [&out](const char *file) {
        QFile f(out.filePath(QString::fromLatin1(file)));
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromLocal8Bit(f.readAll())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    if (!lines("skip").isEmpty())
        QSKIP(qPrintable(lines("skip").join(QLatin1Char(' '))));
    QVERIFY2(lines("error").isEmpty(), qPrintable(lines("error").join(QLatin1Char(' '))));

    const QStringList first = lines("a"), second = lines("b");
    const QString all = QStringLiteral("copy A:\n%1\ncopy B:\n%2")
                            .arg(first.join(QLatin1Char('\n')), second.join(QLatin1Char('\n')));
    QVERIFY2(first.filter(QRegularExpression(QStringLiteral("^answer ~A"))).size() == 12, qPrintable(all));
    QVERIFY2(second.filter(QRegularExpression(QStringLiteral("^answer "))).isEmpty(), qPrintable(all));
    QVERIFY2(second.filter(QStringLiteral("is held by another copy of this program")).size() == 4, qPrintable(all));
    // Nothing else was said: no claim given up, none ignored.
    QVERIFY2(first.size() == 12 && second.size() == 4, qPrintable(all));
    // Everything the simulator got came from copy A.
    QTRY_COMPARE(m_sim.received().count(QStringLiteral("~U")), 12);
}

QTEST_GUILESS_MAIN(tst_QlChannelSerial)
#include "tst_qlchannelserial.moc"
