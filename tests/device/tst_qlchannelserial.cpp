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

// The channel over a real port, with the line's settings and modem bits kept
// here, as a UART would keep them: what the channel reads back is what it
// last set, and the modem bits are what the test puts there. The rest of the
// settings still go to the pseudo-terminal, which refuses some data sizes
// and keeps no parity: those parts go as eight bits without parity.
class LineStandIn : public QlChannelSerial
{
public:
    termios line{};
    bool haveLine = false;
    int modem = 0;
    int setCalls = 0; // modem bits asked to change

protected:
    bool lineAttributes(termios *tio) override
    {
        *tio = line;
        return haveLine;
    }
    bool setLineAttributes(const termios &tio) override
    {
        line = tio;
        haveLine = true;
        termios kept = tio;
        kept.c_cflag = (kept.c_cflag & ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR)) | CS8;
        return QlChannelSerial::setLineAttributes(kept);
    }
    bool modemBits(int *bits) override
    {
        *bits = modem;
        return true;
    }
    bool setModemBit(int bit, bool on) override
    {
        ++setCalls;
        modem = on ? (modem | bit) : (modem & ~bit);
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
    void paramNames();
    void paramDefaults_data();
    void paramDefaults();
    void parityFromText_data();
    void parityFromText();
    void paramSet_data();
    void paramSet();
    void lineSettings_data();
    void lineSettings();
    void lineRefusesWhatItCannotKeep_data();
    void lineRefusesWhatItCannotKeep();
    void modemLineMapping_data();
    void modemLineMapping();
    void modemLines();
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
    QTest::addColumn<QString>("name"); // empty: as opened
    QTest::addColumn<QString>("value");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<uint>("inputMask");
    QTest::addColumn<uint>("inputBits");
    QTest::addColumn<uint>("speed");

    const uint parity = PARENB | PARODD | CMSPAR;
    const uint checking = INPCK | IGNPAR;
    QTest::newRow("as opened: 8N1, receiver on, no modem control or flow control")
        << "" << "" << uint(CSIZE | parity | CSTOPB | CRTSCTS | CLOCAL | CREAD) << uint(CS8 | CLOCAL | CREAD)
        << uint(IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | BRKINT | PARMRK) << 0u
        << uint(B9600);
    QTest::newRow("even") << "parity" << "even" << parity << uint(PARENB) << checking << uint(INPCK) << uint(B9600);
    QTest::newRow("odd") << "parity" << "odd" << parity << uint(PARENB | PARODD) << checking << uint(INPCK)
                         << uint(B9600);
    QTest::newRow("mark") << "parity" << "mark" << parity << uint(PARENB | PARODD | CMSPAR) << checking
                          << uint(INPCK) << uint(B9600);
    QTest::newRow("space") << "parity" << "space" << parity << uint(PARENB | CMSPAR) << checking << uint(INPCK)
                           << uint(B9600);
    QTest::newRow("none") << "parity" << "none" << parity << 0u << checking << uint(IGNPAR) << uint(B9600);
    QTest::newRow("seven bits") << "bits" << "7" << uint(CSIZE) << uint(CS7) << 0u << 0u << uint(B9600);
    QTest::newRow("five bits") << "bits" << "5" << uint(CSIZE) << uint(CS5) << 0u << 0u << uint(B9600);
    QTest::newRow("two stop bits") << "stops" << "2" << uint(CSTOPB) << uint(CSTOPB) << 0u << 0u << uint(B9600);
    QTest::newRow("one and a half stop bits") << "stops" << "3" << uint(CSTOPB) << uint(CSTOPB) << 0u << 0u
                                              << uint(B9600);
    QTest::newRow("baud") << "baud" << "115200" << uint(CSIZE) << uint(CS8) << 0u << 0u << uint(B115200);
}

// The exact termios bits the channel sets on the line, as opened and for
// each setting; the terminal mode stays raw throughout.
void tst_QlChannelSerial::lineSettings()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(uint, mask);
    QFETCH(uint, bits);
    QFETCH(uint, inputMask);
    QFETCH(uint, inputBits);
    QFETCH(uint, speed);

    LineStandIn channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(channel.haveLine);
    if (!name.isEmpty())
        QVERIFY(channel.paramSet(name, value));
    const termios &tio = channel.line;
    QCOMPARE(uint(tio.c_cflag) & mask, bits);
    QCOMPARE(uint(tio.c_iflag) & inputMask, inputBits);
    QCOMPARE(uint(::cfgetospeed(&tio)), speed);
    QCOMPARE(uint(::cfgetispeed(&tio)), speed);
    QCOMPARE(uint(tio.c_lflag) & uint(ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    QCOMPARE(uint(tio.c_oflag) & uint(OPOST), 0u);
    // Reads take what is there and never wait.
    QCOMPARE(int(tio.c_cc[VMIN]), 0);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);
    if (!name.isEmpty())
        QCOMPARE(channel.param(name), name == QLatin1String("parity") ? value.left(1) : value);
}

// A line that does not keep a setting says so: a pseudo-terminal stays at
// eight bits without parity.
void tst_QlChannelSerial::lineRefusesWhatItCannotKeep_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("kept");
    QTest::newRow("parity") << "parity" << "even" << "n";
    QTest::newRow("seven bits") << "bits" << "7" << "8";
}

void tst_QlChannelSerial::lineRefusesWhatItCannotKeep()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, kept);
    QlChannelSerial channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    QVERIFY(!channel.paramSet(name, value));
    QCOMPARE(channel.param(name), kept);
    QSignalSpy spy(&channel, &QlChannelSerial::dataReady);
    QVERIFY(channel.writeString(QStringLiteral("~U")));
    QTRY_COMPARE(joined(spy), QStringLiteral("~A\n"));
}

void tst_QlChannelSerial::modemLineMapping_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("output");

    QTest::newRow("rts") << "rts" << TIOCM_RTS << true;
    QTest::newRow("dtr") << "dtr" << TIOCM_DTR << true;
    QTest::newRow("cts") << "cts" << TIOCM_CTS << false;
    QTest::newRow("dsr") << "dsr" << TIOCM_DSR << false;
    QTest::newRow("dcd") << "dcd" << TIOCM_CAR << false;
    QTest::newRow("ri") << "ri" << TIOCM_RNG << false;
}

// Which name reads and drives which modem bit, over the simulator's real
// port with only the modem bits stood in (a pseudo-terminal has none).
void tst_QlChannelSerial::modemLineMapping()
{
    QFETCH(QString, name);
    QFETCH(int, bit);
    QFETCH(bool, output);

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

    // Only this name's line shows as raised, whatever else the bits hold.
    channel.modem = bit | TIOCM_LE | TIOCM_ST | TIOCM_SR;
    QStringList high = low;
    high[all.indexOf(name)] = QStringLiteral("1");
    QCOMPARE(readAll(), high);
    channel.modem = 0;

    if (output) {
        // Any number but 0 raises it, 0 and anything else lower it.
        const std::pair<const char *, bool> writes[] = {{"1", true}, {"0", false}, {"7", true}, {"no", false}};
        for (const auto &[value, on] : writes) {
            QVERIFY(channel.paramSet(name, QString::fromLatin1(value)));
            QCOMPARE(channel.modem, on ? bit : 0);
            QCOMPARE(channel.param(name), on ? QStringLiteral("1") : QStringLiteral("0"));
        }
    } else {
        // Input lines cannot be driven.
        QVERIFY(!channel.paramSet(name, QStringLiteral("1")));
        QCOMPARE(channel.modem, 0);
        QCOMPARE(channel.setCalls, 0);
    }
}

// Driving one output line leaves the others as they are.
void tst_QlChannelSerial::modemLines()
{
    LineStandIn channel;
    QVERIFY(channel.open(m_sim.linkPath()));
    channel.modem = TIOCM_CTS | TIOCM_CAR | TIOCM_DTR;
    QVERIFY(channel.paramSet(QStringLiteral("rts"), QStringLiteral("1")));
    QCOMPARE(channel.modem, TIOCM_CTS | TIOCM_CAR | TIOCM_DTR | TIOCM_RTS);
    QVERIFY(channel.paramSet(QStringLiteral("dtr"), QStringLiteral("no")));
    QCOMPARE(channel.modem, TIOCM_CTS | TIOCM_CAR | TIOCM_RTS);
    QVERIFY(channel.paramSet(QStringLiteral("rts"), QStringLiteral("0")));
    QCOMPARE(channel.modem, TIOCM_CTS | TIOCM_CAR);
    QCOMPARE(channel.param(QStringLiteral("cts")), QStringLiteral("1"));
    QCOMPARE(channel.param(QStringLiteral("dcd")), QStringLiteral("1"));
    QCOMPARE(channel.param(QStringLiteral("rts")), QStringLiteral("0"));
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
