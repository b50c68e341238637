// The udev rule for watchdog ports, tried by udev itself on made-up devices:
// a fake sysfs, /dev and /run in a private mount namespace (see
// udev-fake-device.sh), with the rule alone and among the system's rules.

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

class TestUdevRule : public QObject
{
    Q_OBJECT

private:
    static QString rulesFile() { return QStringLiteral(VARNAC3_SOURCE_DIR "/dist/70-varnac3.rules"); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("udevadm")).isEmpty(),
                 "udevadm is missing (Debian package udev)");
        if (geteuid() != 0)
            QSKIP("Mounting a fake /sys in a private namespace needs root");
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
        QVERIFY(probe.waitForFinished(10000));
        if (probe.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("No private mount namespace here: ")
                             + QString::fromLocal8Bit(probe.readAllStandardError())));
    }

    void device_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("forWatchdog");
        // "mode group" of the node afterwards; empty where other rules decide.
        QTest::addColumn<QString>("node");

        QTest::newRow("watchdog port, rule alone") << "0483" << "tty" << "alone" << true << "660 dialout";
        QTest::newRow("watchdog port, with the system's rules") << "0483" << "tty" << "system" << true << "660 dialout";
        QTest::newRow("other vendor's serial port, rule alone") << "0403" << "tty" << "alone" << false << "600 root";
        QTest::newRow("other vendor's serial port, with the system's rules")
            << "0403" << "tty" << "system" << false << "";
        QTest::newRow("same vendor, not a serial port") << "0483" << "hidraw" << "alone" << false << "600 root";
    }

    void device()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, kind);
        QFETCH(QString, scope);
        QFETCH(bool, forWatchdog);
        QFETCH(QString, node);

        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral(VARNAC3_UDEV_FAKE_DEVICE), rulesFile(), vendor, kind, scope});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(p.readAll());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(out));

        // udev reports what it cannot parse and goes on without it.
        QVERIFY2(out.contains(QStringLiteral("Reading rules file: /etc/udev/rules.d/70-varnac3.rules")), qPrintable(out));
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("70-varnac3.rules")))
                QVERIFY2(!line.contains(QRegularExpression(QStringLiteral("invalid|ignor|error|fail"),
                                                           QRegularExpression::CaseInsensitiveOption)),
                         qPrintable(line));
        }

        const auto tags = QRegularExpression(QStringLiteral("^TAGS=(.*)$"), QRegularExpression::MultilineOption).match(out);
        const bool uaccess = tags.hasMatch() && tags.captured(1).split(QLatin1Char(':')).contains(QStringLiteral("uaccess"));
        QVERIFY2(uaccess == forWatchdog, qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("^ID_MM_DEVICE_IGNORE=1$"),
                                                 QRegularExpression::MultilineOption))
                     == forWatchdog,
                 qPrintable(out));
        // Among the system's rules the tag must come before the seat rules
        // turn it into access rights for the user at the seat.
        if (scope == QLatin1String("system"))
            QVERIFY2(out.contains(QStringLiteral("run: 'uaccess'")) == forWatchdog, qPrintable(out));

        if (!node.isEmpty()) {
            const auto m = QRegularExpression(QStringLiteral("^NODE (.*)$"), QRegularExpression::MultilineOption).match(out);
            QVERIFY2(m.hasMatch(), qPrintable(out));
            QCOMPARE(m.captured(1), node);
        }
    }
};

QTEST_GUILESS_MAIN(TestUdevRule)
#include "tst_udevrule.moc"
