#include "nobodyprocesses.h"
#include "systemprocess.h"
#include "testenv.h"
#include "messagecollector.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using Varnac3Test::StandInBin;
using Varnac3Test::MessageCollector;

namespace {


// Canonical, because the exe link of this process resolves to the real file even when the test was
// started through a symbolic link.
QString ownExecutable()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

QList<SystemProcess> withPath(const QList<SystemProcess> &all, const QString &path)
{
    QList<SystemProcess> out;
    for (const SystemProcess &p : all) {
        if (p.path == path)
            out << p;
    }
    return out;
}

} // namespace

class tst_SystemProcess : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void defaultAndCopies();
    void parsing_data();
    void parsing();
    void argumentsToPs();
    void missingPs();
    void realEnumeration();
};

void tst_SystemProcess::defaultAndCopies()
{
    SystemProcess blank;
    QVERIFY(blank.name.isEmpty());
    QVERIFY(blank.path.isEmpty());
    QCOMPARE(blank.memory, 0.0);
    QCOMPARE(blank.status, 0);

    // Declared outside the block so that it outlives owner and the record owned by it, which are
    // destroyed at the closing brace.
    QList<SystemProcess> kept;
    {
        QObject owner;
        auto *record = new SystemProcess(&owner);
        record->name = QStringLiteral("sshd");
        record->path = QStringLiteral("/usr/sbin/sshd");
        record->memory = 1.5;
        record->status = SystemProcess::Waiting | SystemProcess::LowPriority;
        kept << *record;
        // The round trip through QVariant exercises the copying that the metatype system does,
        // apart from the list's own.
        kept << QVariant::fromValue(*record).value<SystemProcess>();

        SystemProcess assigned(&owner);
        assigned = *record;
        QCOMPARE(assigned.parent(), &owner);
        QCOMPARE(assigned.path, record->path);
    }
    // The copies are values: the record's owner going away leaves them intact.
    QCOMPARE(kept.size(), 2);
    for (const SystemProcess &copy : qAsConst(kept)) {
        QCOMPARE(copy.parent(), nullptr);
        QCOMPARE(copy.name, QStringLiteral("sshd"));
        QCOMPARE(copy.path, QStringLiteral("/usr/sbin/sshd"));
        QCOMPARE(copy.memory, 1.5);
        // Waiting is 2 and LowPriority 512, so the combined value is 514, the same as the SN row
        // in parsing_data().
        QCOMPARE(copy.status, 514);
    }
}

void tst_SystemProcess::parsing_data()
{
    // %1 in the listing stands for the test's own pid, whose executable
    // /proc can resolve. Each expected record is "memory/status".
    QTest::addColumn<QString>("listing");
    // A record is printed with arg(), which writes 0.0 as 0, hence 0/129 and not 0.0/129. Warnings
    // are regular expressions, one per expected message, in order.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("leading spaces and runs of spaces")
        << "   %1   0.3 Ssl      900\n" << QStringList{"0.3/2"} << QStringList();
    // R is 1 and the + adds 128, together 129; likewise N adds 512 and the less-than sign 256 to
    // the 2 of S.
    QTest::newRow("R+") << "%1 0.0 R+ 900\n" << QStringList{"0/129"} << QStringList();
    QTest::newRow("SN") << "%1 0.0 SN 900\n" << QStringList{"0/514"} << QStringList();
    QTest::newRow("S<") << "%1 0.0 S< 900\n" << QStringList{"0/258"} << QStringList();
    QTest::newRow("Z") << "%1 0.0 Z 900\n" << QStringList{"0/64"} << QStringList();
    QTest::newRow("T") << "%1 0.0 T 900\n" << QStringList{"0/8"} << QStringList();
    QTest::newRow("t") << "%1 0.0 t 900\n" << QStringList{"0/16"} << QStringList();
    QTest::newRow("D") << "%1 0.0 D 900\n" << QStringList{"0/4"} << QStringList();
    QTest::newRow("I") << "%1 0.0 I 900\n" << QStringList{"0/0"} << QStringList();
    QTest::newRow("X") << "%1 0.0 X 900\n" << QStringList{"0/32"} << QStringList();
    // An unreadable memory figure counts as 0 and the record stays, whereas an unreadable vsz
    // below drops the line.
    QTest::newRow("memory not a number") << "%1 n/a S 900\n" << QStringList{"0/2"} << QStringList();
    QTest::newRow("vsz 0 skipped silently") << "%1 0.0 I 0\n" << QStringList() << QStringList();
    QTest::newRow("vsz not a number skipped silently") << "%1 0.0 S 12k\n" << QStringList() << QStringList();
    QTest::newRow("vsz beyond 32 bits skipped silently")
        << "%1 0.0 S 4294967296\n" << QStringList() << QStringList();
    // The bad line costs only itself: the next line still yields 0.5/1.
    QTest::newRow("three columns")
        << "%1 0.3 S\n%1 0.5 R 900\n" << QStringList{"0.5/1"}
        << QStringList{"^Skip invalid ps line\\s+\"\\d+ 0.3 S\"$"};
    QTest::newRow("five columns")
        << "%1 0.3 S 900 extra\n" << QStringList()
        << QStringList{"^Skip invalid ps line\\s+\"\\d+ 0.3 S 900 extra\"$"};
    // This pid fits in a signed 32-bit number but lies above the highest pid Linux hands out, so
    // its /proc entry cannot exist.
    QTest::newRow("no such process")
        << "2147480000 0.1 S 900\n%1 0.2 S 900\n" << QStringList{"0.2/2"}
        << QStringList{"^Cannot resolve\\s+\"/proc/2147480000/exe\"$"};
    // The blank line in the middle is passed over without a warning.
    QTest::newRow("several processes, list order kept")
        << "%1 0.1 S 900\n\n%1 0.2 R 900\n%1 0.4 T 900\n"
        << QStringList{"0.1/2", "0.2/1", "0.4/8"} << QStringList();
    QTest::newRow("nothing listed") << "" << QStringList() << QStringList();
}

void tst_SystemProcess::parsing()
{
    QFETCH(QString, listing);
    QFETCH(QStringList, records);
    QFETCH(QStringList, warnings);

    StandInBin bin;
    QFile out(bin.path() + "/listing");
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(listing.arg(QCoreApplication::applicationPid()).toLocal8Bit());
    out.close();
    bin.add(QStringLiteral("ps"), QStringLiteral("cat '%1'").arg(out.fileName()));

    // Collecting starts after the listing is written: arg() on the empty listing finds no %1 and
    // prints a warning of its own, which would spoil the count.
    MessageCollector log;
    const QList<SystemProcess> found = SystemProcess::systemProcesses();

    QStringList got;
    for (const SystemProcess &p : found) {
        QCOMPARE(p.path, ownExecutable());
        QCOMPARE(p.name, QFileInfo(ownExecutable()).fileName());
        got << QStringLiteral("%1/%2").arg(p.memory).arg(p.status);
    }
    QCOMPARE(got, records);

    const QStringList seen = log.messages();
    QCOMPARE(seen.size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(QRegularExpression(warnings.at(i)).match(seen.at(i)).hasMatch(), qPrintable(seen.at(i)));
}

void tst_SystemProcess::argumentsToPs()
{
    StandInBin bin;
    const QString log = bin.path() + "/calls.log";
    // printf repeats its format for each argument, so the brackets show where one argument ends
    // and the next begins. The output goes to the file, leaving ps with nothing to print, hence
    // the empty result.
    bin.add(QStringLiteral("ps"), QStringLiteral("printf '[%s]' \"$@\" > '%1'").arg(log));

    QVERIFY(SystemProcess::systemProcesses().isEmpty());
    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // -N negates the selection -U root, so ps lists the processes that are not root's; h leaves
    // out the header line.
    QCOMPARE(calls.readAll(), QByteArray("[h][-N][-U][root][-o][pid,pmem,stat,vsz]"));
}

void tst_SystemProcess::missingPs()
{
    StandInBin bin;
    bin.hideOthers();

    MessageCollector log;
    QVERIFY(SystemProcess::systemProcesses().isEmpty());
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().first().startsWith(QLatin1String("ps failed to start/finish: ")),
             qPrintable(log.messages().first()));
}

void tst_SystemProcess::realEnumeration()
{
    VARNAC3_REQUIRE_TOOL("setpriv");
    VARNAC3_REQUIRE_TOOL("sleep");
    NobodyProcesses nobody;
    const QString why = nobody.unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString first = nobody.program("spfirst" + tag);
    const QString second = nobody.program("spsecond" + tag);
    const QString target = nobody.program("sptarget" + tag);
    const QString viaLink = nobody.link("splink" + tag, target);

    QList<qint64> firstPids;
    for (int i = 0; i < 3; ++i)
        firstPids << nobody.start(first);
    QVERIFY(!firstPids.contains(-1));
    QVERIFY(nobody.start(second) > 0);
    QVERIFY(nobody.start(viaLink) > 0);

    QList<SystemProcess> all = SystemProcess::systemProcesses();
    QCOMPARE(withPath(all, first).size(), 3);
    for (const SystemProcess &p : withPath(all, first))
        QCOMPARE(p.name, QFileInfo(first).fileName());
    QCOMPARE(withPath(all, second).size(), 1);

    // Reached through a link: the target's path and name.
    const QList<SystemProcess> linked = withPath(all, target);
    QCOMPARE(linked.size(), 1);
    QCOMPARE(linked.first().name, QFileInfo(target).fileName());
    QCOMPARE(withPath(all, viaLink).size(), 0);

    // Root's processes, this test among them, are left out.
    QCOMPARE(withPath(all, ownExecutable()).size(), 0);

    QCOMPARE(::kill(pid_t(firstPids.at(1)), SIGSTOP), 0);
    // The signal may take effect a little later, so each try enumerates again until exactly one of
    // the three shows the Stopped bit.
    QTRY_COMPARE([&] {
        int stopped = 0;
        for (const SystemProcess &p : withPath(SystemProcess::systemProcesses(), first))
            stopped += (p.status & SystemProcess::Stopped) ? 1 : 0;
        return stopped;
    }(), 1);
    ::kill(pid_t(firstPids.at(1)), SIGCONT);
}

QTEST_GUILESS_MAIN(tst_SystemProcess)
#include "tst_systemprocess.moc"
