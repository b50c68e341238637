// A disk that hangs (a stalled network home, a dying drive) must not hold the
// supervision cycle: a real process logs journal lines and writes metrics
// while the stalled-disk shim holds every call on their files, and it goes on
// at once; when the disk comes back everything arrives, in order, stamped
// with the time it was logged.

#include "servicetestsupport.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using ServiceTest::Metrics;
using Varnac3Test::readFile;
using Varnac3Test::writeFile;

namespace {

// "Mon Jan 5 12:34:56 UTC 2026 line 1" -> the time and "line 1".
bool parseLine(const QString &line, QDateTime *stamp, QString *text)
{
    static const QRegularExpression re(QStringLiteral(
        "^([A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{1,2} [0-9]{2}:[0-9]{2}:[0-9]{2}) UTC ([0-9]{4}) (.*)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return false;
    *stamp = QDateTime::fromString(m.captured(1) + QLatin1Char(' ') + m.captured(2),
                                   QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    stamp->setTimeSpec(Qt::UTC);
    *text = m.captured(3);
    return stamp->isValid();
}

} // namespace

class TestSlowDisk : public QObject
{
    Q_OBJECT

private slots:
    void heldDisk_data()
    {
        QTest::addColumn<QString>("mode");
        // Against a plain write on the caller's thread, which the shim must
        // hold: without it the other row would prove nothing.
        QTest::newRow("journal lines and metrics ticks") << "queued";
        QTest::newRow("a plain write is held (the shim works)") << "direct";
    }

    void heldDisk()
    {
        QFETCH(QString, mode);
        const bool direct = mode == QLatin1String("direct");

        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disk/"));
        QVERIFY(QDir().mkpath(disk));
        const QString journal = disk + QStringLiteral("varnac3.log");
        const QString second = disk + QStringLiteral("second.log");
        const QString metrics = disk + QStringLiteral("varnac3.prom");
        const QString release = dir.filePath(QStringLiteral("hold"));
        const QString heldLog = dir.filePath(QStringLiteral("held.log"));
        QVERIFY(writeFile(release, QByteArray()));
        const int count = 20;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNAC3_SLOWWRITE_SHIM));
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_PATH"), disk);
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_SECONDS"), QStringLiteral("120"));
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_RELEASE"), release);
        env.insert(QStringLiteral("VARNAC3_TEST_SLOW_LOG"), heldLog);
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto cleanup = qScopeGuard([&] {
            QFile::remove(release);
            if (!probe.waitForFinished(10000))
                probe.kill();
            probe.waitForFinished(10000);
        });
        if (direct)
            probe.start(QStringLiteral(VARNAC3_SLOWDISK_PROBE), {mode, journal});
        else
            probe.start(QStringLiteral(VARNAC3_SLOWDISK_PROBE),
                        {mode, journal, second, metrics, QString::number(count)});
        QVERIFY(probe.waitForStarted(10000));

        QByteArray out;
        const auto said = [&](const QByteArray &what) {
            out += probe.readAllStandardOutput();
            return out.contains(what);
        };
        // The disk is held: the shim has caught a call on the journal.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(heldLog).contains(QFile::encodeName(journal)), 10000);

        if (direct) {
            // Held for as long as the disk hangs.
            QTest::qWait(1000);
            QVERIFY2(!said("issued"), out.constData());
            QFile::remove(release);
            QVERIFY(probe.waitForFinished(30000));
            QVERIFY(said("issued"));
            const qint64 ms = out.mid(out.indexOf("issued ") + 7).trimmed().toLongLong();
            QVERIFY2(ms >= 900, out.constData());
            QCOMPARE(readFile(journal), QByteArray("direct\n"));
            return;
        }

        // Every call returned at once, although nothing is on disk yet.
        QTRY_VERIFY_WITH_TIMEOUT(said("issued "), 10000);
        const QDateTime issuedAt = QDateTime::currentDateTimeUtc();
        const qint64 slowest = out.mid(out.indexOf("issued ") + 7).split('\n').value(0).toLongLong();
        QVERIFY2(slowest < 500, out.constData());
        QVERIFY2(!readFile(journal).contains("line"), readFile(journal).constData());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(heldLog).contains(QFile::encodeName(disk + QStringLiteral(".varnac3.prom."))),
                                 10000);

        // The disk hangs on for a while: the lines must keep the time they
        // were logged, not take the time they reach the disk.
        QTest::qWait(2500);
        QVERIFY2(!said("written"), out.constData());
        const QDateTime releasedAt = QDateTime::currentDateTimeUtc();
        QVERIFY(QFile::remove(release));
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(said("written"), out.constData());

        QStringList expected;
        for (int i = 1; i <= count; ++i)
            expected << QStringLiteral("line %1").arg(i);
        expected << QStringLiteral("application closed");
        QStringList got;
        const QStringList firstLines = QString::fromUtf8(readFile(journal)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList secondLines = QString::fromUtf8(readFile(second)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(firstLines.size(), count / 2);
        for (const QString &line : firstLines + secondLines) {
            QDateTime stamp;
            QString text;
            QVERIFY2(parseLine(line, &stamp, &text), qPrintable(line));
            QVERIFY2(stamp <= issuedAt && stamp.secsTo(releasedAt) >= 2,
                     qPrintable(line + QStringLiteral(" released at ") + releasedAt.toString(Qt::ISODate)));
            got << text;
        }
        QCOMPARE(got, expected);

        const Metrics m = Metrics::read(metrics);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.value(QStringLiteral("varnac3_keepalive_sent_total")), double(count));
        QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("second.log"), QStringLiteral("varnac3.log"), QStringLiteral("varnac3.prom")}));
    }
};

QTEST_GUILESS_MAIN(TestSlowDisk)
#include "tst_slowdisk_journal_service.moc"
