// QlChannelSerial over real pseudo-terminals: the device simulator for the
// exchanges with a watchdog, and a pair opened here where exact bytes matter.

#include "devsimfixture.h"
#include "qlchannelserial.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// The text of every dataReady so far, joined: the channel does no framing,
// so one answer may come in pieces.
QString joined(const QSignalSpy &spy)
{
    QString all;
    for (const QList<QVariant> &args : spy)
        all += args.at(0).toString();
    return all;
}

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
    QlChannelSerial channel;
    QCOMPARE(channel.params(), (QStringList{"baud", "bauds", "bits", "parity", "stops", "rts", "cts",
                                            "dtr", "dsr", "dcd", "ri"}));
    QlChannel &base = channel;
    QCOMPARE(base.params(), channel.params());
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
    QTest::addColumn<bool>("needsUart");

    QTest::newRow("parity even") << "parity" << "even" << true << "parity" << "e" << true;
    QTest::newRow("parity odd") << "parity" << "odd" << true << "parity" << "o" << true;
    QTest::newRow("parity mark") << "parity" << "m" << true << "parity" << "m" << true;
    QTest::newRow("parity space") << "parity" << "space" << true << "parity" << "s" << true;
    QTest::newRow("seven bits") << "bits" << "7" << true << "bits" << "7" << true;
    QTest::newRow("parity none") << "parity" << "none" << true << "parity" << "n" << false;
    QTest::newRow("parity is case-sensitive") << "parity" << "Even" << false << "parity" << "n" << false;
    QTest::newRow("parity empty") << "parity" << "" << false << "parity" << "n" << false;
    QTest::newRow("baud") << "baud" << "19200" << true << "baud" << "19200" << false;
    QTest::newRow("baud not a number") << "baud" << "fast" << false << "baud" << "9600" << false;
    QTest::newRow("eight bits") << "bits" << "8" << true << "bits" << "8" << false;
    QTest::newRow("bits above range") << "bits" << "9" << false << "bits" << "8" << false;
    QTest::newRow("bits not a number") << "bits" << "many" << false << "bits" << "8" << false;
    QTest::newRow("two stop bits") << "stops" << "2" << true << "stops" << "2" << false;
    QTest::newRow("one and a half stop bits") << "stops" << "3" << true << "stops" << "3" << false;
    QTest::newRow("stops above range") << "stops" << "4" << false << "stops" << "1" << false;
    QTest::newRow("bauds") << "bauds" << "19200" << false << "baud" << "9600" << false;
    QTest::newRow("input line cts") << "cts" << "1" << false << "cts" << "0" << false;
    QTest::newRow("input line ri") << "ri" << "1" << false << "ri" << "0" << false;
    QTest::newRow("case-sensitive name") << "Baud" << "19200" << false << "baud" << "9600" << false;
}

void tst_QlChannelSerial::paramSet()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(QString, readName);
    QFETCH(QString, readBack);
    QFETCH(bool, needsUart);

    if (needsUart && !terminalHasLineSettings(m_sim.linkPath()))
        QSKIP("a pseudo-terminal runs at eight bits without parity; this needs a real serial port");

    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QCOMPARE(channel.paramSet(name, value), accepted);
    QCOMPARE(channel.param(readName), readBack);

    // The line still carries the watchdog's traffic afterwards.
    QSignalSpy spy(&channel, &QlChannelSerial::dataReady);
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QTRY_COMPARE(joined(spy), QStringLiteral("~A\n"));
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

QTEST_GUILESS_MAIN(tst_QlChannelSerial)
#include "tst_qlchannelserial.moc"
