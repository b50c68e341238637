// QlChannelSerial over real pseudo-terminals: the device simulator for the
// exchanges with a watchdog, and a pair opened here where exact bytes matter.

#include "devsimfixture.h"
#include "qlchannelserial.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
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
        char buf[256];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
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

// Whether the terminal at `path` keeps parity and data-bit settings; a
// pseudo-terminal always runs at eight bits without parity.
bool terminalHasLineSettings(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios orig, tio, back;
    bool kept = false;
    if (::tcgetattr(fd, &orig) == 0) {
        tio = orig;
        tio.c_cflag |= PARENB;
        tio.c_cflag &= ~PARODD;
        kept = ::tcsetattr(fd, TCSANOW, &tio) == 0 && ::tcgetattr(fd, &back) == 0 && (back.c_cflag & PARENB);
        ::tcsetattr(fd, TCSANOW, &orig);
    }
    ::close(fd);
    return kept;
}

// Whether the terminal at `path` has modem control lines.
bool terminalHasModemLines(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int lines = 0;
    const bool has = ::ioctl(fd, TIOCMGET, &lines) == 0;
    ::close(fd);
    return has;
}

// The channel over a real port, with parity, data bits and the modem line
// state kept here, as a UART would keep them.
class LineStandIn : public QlChannelSerial
{
public:
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits bits = QSerialPort::Data8;
    QSerialPort::PinoutSignals lines = QSerialPort::NoSignal;
    int setCalls = 0;

protected:
    QSerialPort::Parity lineParity() override { return parity; }
    bool setLineParity(QSerialPort::Parity p) override
    {
        parity = p;
        return true;
    }
    QSerialPort::DataBits lineDataBits() override { return bits; }
    bool setLineDataBits(QSerialPort::DataBits b) override
    {
        bits = b;
        return true;
    }
    QSerialPort::PinoutSignals lineSignals() override { return lines; }
    bool setLine(QSerialPort::PinoutSignal line, bool on) override
    {
        ++setCalls;
        if (line != QSerialPort::RequestToSendSignal && line != QSerialPort::DataTerminalReadySignal)
            return false;
        lines.setFlag(line, on);
        return true;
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

// Another program holding the port: with the terminal in exclusive use
// ("excl"), or with this program's claim on the device ("claim"). Runs as
// `user`, and holds until it is destroyed.
class Holder
{
public:
    Holder(const Varnac3Test::TestUser &user, const QString &how, const QString &path)
    {
        static const char script[] =
            "import fcntl, os, sys, termios, time\n"
            "how, path = sys.argv[1], sys.argv[2]\n"
            "if how == 'excl':\n"
            "    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)\n"
            "    fcntl.ioctl(fd, termios.TIOCEXCL)\n"
            "else:\n"
            "    fd = os.open(path, os.O_RDONLY | os.O_CREAT, 0o644)\n"
            "    fcntl.flock(fd, fcntl.LOCK_EX)\n"
            "print('held', flush=True)\n"
            "time.sleep(120)\n";
        const QString python = QStringLiteral("/usr/bin/python3");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(user.program(python),
                        user.arguments(python, {QStringLiteral("-c"), QString::fromLatin1(script), how, path}));
        if (m_process.waitForStarted(10000))
            m_process.waitForReadyRead(10000);
        m_held = m_process.readAllStandardOutput().startsWith("held");
    }
    ~Holder()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isHolding() const { return m_held; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    bool m_held = false;
};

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
    void paramNames();
    void paramDefaults_data();
    void paramDefaults();
    void parityFromText_data();
    void parityFromText();
    void paramSet_data();
    void paramSet();
    void lineSettings_data();
    void lineSettings();
    void modemLineMapping_data();
    void modemLineMapping();
    void modemLines();
    void keepAliveRoundTrip();
    void incomingBytes_data();
    void incomingBytes();
    void writeReachesDevice();
    void vanishingDevice();
    void vendorFilter_data();
    void vendorFilter();
    void extraPorts();
    void wholeAnswer_data();
    void wholeAnswer();
    void closeDropsAnswer();
    void unansweredWrite();
    void openFailureCause_data();
    void openFailureCause();
    void claimOfStrangerIgnored();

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

    for (const QString &p : channel.params()) {
        QVERIFY2(channel.param(p).isNull(), qPrintable(p));
        QVERIFY2(!channel.paramSet(p, QStringLiteral("1")), qPrintable(p));
    }
    QVERIFY(channel.readString().isNull());
    QVERIFY(!channel.writeString(QStringLiteral("~U")));
    // Nothing went out while closed.
    QVERIFY(m_sim.received().isEmpty());
}

void tst_QlChannelSerial::paramNames()
{
    const QStringList names{"baud", "bauds", "bits", "parity", "stops", "rts", "cts",
                            "dtr", "dsr", "dcd", "ri"};
    QlChannelSerial channel;
    QCOMPARE(channel.params(), names);
    // The documents hold the channel as its base class.
    QlChannel &base = channel;
    QCOMPARE(base.params(), names);
}

void tst_QlChannelSerial::paramDefaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("baud") << "baud" << "9600";
    QTest::newRow("bits") << "bits" << "8";
    QTest::newRow("parity") << "parity" << "n";
    QTest::newRow("stops") << "stops" << "1";
    QTest::newRow("bauds is a name without a value") << "bauds" << "";
    QTest::newRow("names are case-sensitive") << "Parity" << "";
    QTest::newRow("unknown name") << "speed" << "";
}

void tst_QlChannelSerial::paramDefaults()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QCOMPARE(channel.param(name), value);
}

void tst_QlChannelSerial::parityFromText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::newRow("none") << "none" << QSerialPort::NoParity;
    QTest::newRow("n") << "n" << QSerialPort::NoParity;
    QTest::newRow("even") << "even" << QSerialPort::EvenParity;
    QTest::newRow("odd, by first letter") << "odd-ish" << QSerialPort::OddParity;
    QTest::newRow("space") << "space" << QSerialPort::SpaceParity;
    QTest::newRow("mark") << "m" << QSerialPort::MarkParity;
    QTest::newRow("case-sensitive") << "Even" << QSerialPort::UnknownParity;
    QTest::newRow("upper-case N") << "N" << QSerialPort::UnknownParity;
    QTest::newRow("empty") << "" << QSerialPort::UnknownParity;
    QTest::newRow("other") << "x" << QSerialPort::UnknownParity;
}

void tst_QlChannelSerial::parityFromText()
{
    QFETCH(QString, value);
    QFETCH(QSerialPort::Parity, parity);
    QCOMPARE(QlChannelSerial::parityFromText(value), parity);
}

void tst_QlChannelSerial::paramSet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("readName");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("parity even") << "parity" << "even" << true << "parity" << "e";
    QTest::newRow("parity odd") << "parity" << "odd" << true << "parity" << "o";
    QTest::newRow("parity mark") << "parity" << "m" << true << "parity" << "m";
    QTest::newRow("parity space") << "parity" << "space" << true << "parity" << "s";
    QTest::newRow("seven bits") << "bits" << "7" << true << "bits" << "7";
    QTest::newRow("parity none") << "parity" << "none" << true << "parity" << "n";
    QTest::newRow("parity is case-sensitive") << "parity" << "Even" << false << "parity" << "n";
    QTest::newRow("parity empty") << "parity" << "" << false << "parity" << "n";
    QTest::newRow("baud") << "baud" << "19200" << true << "baud" << "19200";
    QTest::newRow("baud not a number") << "baud" << "fast" << false << "baud" << "9600";
    QTest::newRow("eight bits") << "bits" << "8" << true << "bits" << "8";
    QTest::newRow("bits above range") << "bits" << "9" << false << "bits" << "8";
    QTest::newRow("bits not a number") << "bits" << "many" << false << "bits" << "8";
    QTest::newRow("two stop bits") << "stops" << "2" << true << "stops" << "2";
    QTest::newRow("one and a half stop bits") << "stops" << "3" << true << "stops" << "3";
    QTest::newRow("stops above range") << "stops" << "4" << false << "stops" << "1";
    QTest::newRow("bauds") << "bauds" << "19200" << false << "baud" << "9600";
    QTest::newRow("input line cts") << "cts" << "1" << false << "cts" << "0";
    QTest::newRow("input line ri") << "ri" << "1" << false << "ri" << "0";
    QTest::newRow("case-sensitive name") << "Baud" << "19200" << false << "baud" << "9600";
}

void tst_QlChannelSerial::paramSet()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(QString, readName);
    QFETCH(QString, readBack);

    // Parity and data bits are kept by the stand-in; the rest is the real port.
    LineStandIn channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QCOMPARE(channel.paramSet(name, value), accepted);
    QCOMPARE(channel.param(readName), readBack);

    // The line still carries the watchdog's traffic afterwards.
    QSignalSpy spy(&channel, &QlChannelSerial::dataReady);
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QTRY_COMPARE(joined(spy), QStringLiteral("~A\n"));
}

void tst_QlChannelSerial::lineSettings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("bits");

    QTest::newRow("even") << "parity" << "even" << uint(PARENB | PARODD | CMSPAR) << uint(PARENB);
    QTest::newRow("odd") << "parity" << "odd" << uint(PARENB | PARODD | CMSPAR) << uint(PARENB | PARODD);
    QTest::newRow("mark") << "parity" << "mark" << uint(PARENB | PARODD | CMSPAR)
                          << uint(PARENB | PARODD | CMSPAR);
    QTest::newRow("space") << "parity" << "space" << uint(PARENB | PARODD | CMSPAR) << uint(PARENB | CMSPAR);
    QTest::newRow("seven bits") << "bits" << "7" << uint(CSIZE) << uint(CS7);
}

// What reaches the line itself: only a terminal that keeps the settings.
void tst_QlChannelSerial::lineSettings()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(uint, mask);
    QFETCH(uint, bits);
    if (!terminalHasLineSettings(m_sim.linkPath()))
        QSKIP("a pseudo-terminal runs at eight bits without parity; this needs a real serial port");

    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.paramSet(name, value));
    const int fd = ::open(QFile::encodeName(m_sim.linkPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios tio;
    const bool read = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    QVERIFY(read);
    QCOMPARE(uint(tio.c_cflag) & mask, bits);
}

void tst_QlChannelSerial::modemLineMapping_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("output");

    QTest::newRow("rts") << "rts" << int(QSerialPort::RequestToSendSignal) << true;
    QTest::newRow("dtr") << "dtr" << int(QSerialPort::DataTerminalReadySignal) << true;
    QTest::newRow("cts") << "cts" << int(QSerialPort::ClearToSendSignal) << false;
    QTest::newRow("dsr") << "dsr" << int(QSerialPort::DataSetReadySignal) << false;
    QTest::newRow("dcd") << "dcd" << int(QSerialPort::DataCarrierDetectSignal) << false;
    QTest::newRow("ri") << "ri" << int(QSerialPort::RingIndicatorSignal) << false;
}

// Which name reads and drives which line, over the simulator's real port
// with only the line state stood in (a pseudo-terminal has no modem lines).
void tst_QlChannelSerial::modemLineMapping()
{
    QFETCH(QString, name);
    QFETCH(int, line);
    QFETCH(bool, output);
    const auto signal = QSerialPort::PinoutSignal(line);

    LineStandIn channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    const QStringList all{"rts", "dtr", "cts", "dsr", "dcd", "ri"};
    auto readAll = [&] {
        QStringList values;
        for (const QString &n : all)
            values << channel.param(n);
        return values;
    };
    QStringList low;
    for (int i = 0; i < all.size(); ++i)
        low << QStringLiteral("0");
    QCOMPARE(readAll(), low);

    // Only this name's line shows as raised.
    channel.lines = signal;
    QStringList high = low;
    high[all.indexOf(name)] = QStringLiteral("1");
    QCOMPARE(readAll(), high);
    channel.lines = QSerialPort::NoSignal;

    if (output) {
        // Any number but 0 raises it, 0 and anything else lower it.
        const std::pair<const char *, bool> writes[] = {{"1", true}, {"0", false}, {"7", true}, {"no", false}};
        for (const auto &[value, on] : writes) {
            QVERIFY(channel.paramSet(name, QString::fromLatin1(value)));
            QCOMPARE(channel.lines, on ? QSerialPort::PinoutSignals(signal) : QSerialPort::NoSignal);
            QCOMPARE(channel.param(name), on ? QStringLiteral("1") : QStringLiteral("0"));
        }
    } else {
        // Input lines cannot be driven.
        QVERIFY(!channel.paramSet(name, QStringLiteral("1")));
        QCOMPARE(channel.lines, QSerialPort::PinoutSignals(QSerialPort::NoSignal));
        QCOMPARE(channel.setCalls, 0);
    }
}

void tst_QlChannelSerial::modemLines()
{
    if (!terminalHasModemLines(m_sim.linkPath()))
        QSKIP("a pseudo-terminal has no modem control lines; this needs a real serial port");
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.paramSet(QStringLiteral("rts"), QStringLiteral("1")));
    QCOMPARE(channel.param(QStringLiteral("rts")), QStringLiteral("1"));
    QVERIFY(channel.paramSet(QStringLiteral("rts"), QStringLiteral("0")));
    QCOMPARE(channel.param(QStringLiteral("rts")), QStringLiteral("0"));
    QVERIFY(channel.paramSet(QStringLiteral("dtr"), QStringLiteral("7")));
    QCOMPARE(channel.param(QStringLiteral("dtr")), QStringLiteral("1"));
    QVERIFY(channel.paramSet(QStringLiteral("dtr"), QStringLiteral("no")));
    QCOMPARE(channel.param(QStringLiteral("dtr")), QStringLiteral("0"));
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
    // What dataReady delivered is not read a second time.
    QVERIFY(channel.readString().isNull());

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
    // The rest of that answer reaches a closed line and is gone.
    QTRY_COMPARE_WITH_TIMEOUT(sim.infos().filter(QStringLiteral("answer dropped")).size(), 3, 5000);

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
    QScopedPointer<Holder> holder;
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
        holder.reset(new Holder(user, QStringLiteral("excl"), device));
        QVERIFY(holder->isHolding());
        // Exclusive use does not keep root out; the user is kept out.
        acting.reset(new ActingAs(user));
        expected << QStringLiteral("(pid %1)").arg(holder->pid());
    } else {
        DeviceLock lock;
        holder.reset(new Holder(Varnac3Test::TestUser::get(QStringLiteral("root")), QStringLiteral("claim"),
                                lock.lockFileFor(device)));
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

// Anybody can create and lock the claim's file; a claim held by an account
// that cannot use the device must not keep the watchdog from being fed.
void tst_QlChannelSerial::claimOfStrangerIgnored()
{
    if (::geteuid() != 0)
        QSKIP("needs root to act as a user without access to the port");
    const Varnac3Test::TestUser stranger = Varnac3Test::TestUser::get(QStringLiteral("varnac3-test-b"));
    QVERIFY2(stranger.isValid(), qPrintable(stranger.error));
    const QString device = m_sim.devicePath();
    DeviceLock lock;
    const QString lockFile = lock.lockFileFor(device);
    QVERIFY(!lockFile.isEmpty());
    // The stranger may not use the terminal (root's, group tty, no access for others).
    QVERIFY(!DeviceLock::mayReadWrite(device, stranger.uid, {stranger.gid}));
    Holder squatter(stranger, QStringLiteral("claim"), lockFile);
    QVERIFY(squatter.isHolding());

    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QCOMPARE(channel.openFailure(), QlChannelSerial::NoFailure);
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QVERIFY(m_sim.waitForReceived(QStringLiteral("~U"), 5000));
}

QTEST_GUILESS_MAIN(tst_QlChannelSerial)
#include "tst_qlchannelserial.moc"
