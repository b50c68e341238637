#include "processwatcher.h"
#include "testenv.h"
#include "messagecollector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

using Varnac3Test::StandInBin;
using Varnac3Test::MessageCollector;

namespace {


// A command name of its own; ps matches at most 15 characters of it.
QString uniqueName(const char *tag)
{
    return QStringLiteral("vw%1%2").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid());
}

QString sleepPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("sleep"));
}

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

class tst_ProcessWatcher : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void realProcessStates();
    void zombie();
    void noSuchName();
    void standInPs_data();
    void standInPs();
    void argumentLists();
    void hungPsIsEndedAndNextCheckAnswers();
    void missingPs();
    void fileExists_data();
    void fileExists();
};

void tst_ProcessWatcher::realProcessStates()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty() || sleepPath().isEmpty())
        QSKIP("ps or sleep missing");

    StandInBin bin;
    const QString name = uniqueName("run");
    const QString program = bin.copy(sleepPath(), name);
    QVERIFY(!program.isEmpty());

    QProcess sleeper;
    sleeper.start(program, {QStringLiteral("60")});
    QVERIFY(sleeper.waitForStarted());
    const qint64 pid = sleeper.processId();

    ProcessWatcher watcher;
    {
        MessageCollector log;
        QCOMPARE(watcher.check(name), 0);
        QCOMPARE(log.messages().size(), 1);
        const QRegularExpression line(QStringLiteral("^Process\\s+\"%1\"\\s+\\[\\s+\"%2\"\\s+\\]\\s+state\\s+\"[SR]")
                                          .arg(name).arg(pid));
        QVERIFY2(line.match(log.messages().first()).hasMatch(), qPrintable(log.messages().first()));
    }

    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    QTRY_COMPARE(watcher.check(name), 1);
    {
        MessageCollector log;
        QCOMPARE(watcher.check(name), 1);
        QVERIFY2(log.messages().value(0).contains(QLatin1String("state  \"T")), qPrintable(log.messages().value(0)));
    }

    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QTRY_COMPARE(watcher.check(name), 0);

    sleeper.kill();
    sleeper.waitForFinished();
    QTRY_COMPARE(watcher.check(name), 1);
}

void tst_ProcessWatcher::zombie()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty() || sleepPath().isEmpty())
        QSKIP("ps or sleep missing");

    StandInBin bin;
    const QString name = uniqueName("zom");
    const QString program = bin.copy(sleepPath(), name);
    QVERIFY(!program.isEmpty());

    // The shell starts the copy in the background and then becomes a plain
    // sleep, which never reaps it: the copy ends as a zombie under its name.
    QProcess parent;
    parent.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("\"$0\" 0 & exec sleep 60"), program});
    QVERIFY(parent.waitForStarted());

    ProcessWatcher watcher;
    QStringList seen;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        MessageCollector log;
        const int result = watcher.check(name);
        seen = log.messages();
        return result == 1 && seen.size() == 1 && seen.first().contains(QLatin1String("state  \"Z"));
    }()), 10000);

    parent.kill();
    parent.waitForFinished();
}

void tst_ProcessWatcher::noSuchName()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty())
        QSKIP("ps missing");

    ProcessWatcher watcher;
    MessageCollector log;
    QCOMPARE(watcher.check(uniqueName("none")), 1);
    QCOMPARE(log.messages(), QStringList());
}

void tst_ProcessWatcher::standInPs_data()
{
    QTest::addColumn<QString>("pidListing");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("warning");

    // The stand-in answers "T" for any pid but 4242.
    QTest::newRow("sleeping") << " 4242\n" << "Ssl\n" << 0 << "\\[\\s+\"4242\"\\s+\\] state\\s+\"Ssl\"$";
    QTest::newRow("running foreground") << "4242\n" << "R+\n" << 0 << "state\\s+\"R\\+\"$";
    QTest::newRow("uninterruptible") << "4242\n" << "D\n" << 0 << "state\\s+\"D\"$";
    QTest::newRow("idle kernel thread") << "4242\n" << "I\n" << 0 << "state\\s+\"I\"$";
    QTest::newRow("debugger stop, lower-case t") << "4242\n" << "t\n" << 0 << "state\\s+\"t\"$";
    QTest::newRow("ended between runs") << "4242\n" << "" << 0 << "state\\s+\"\"$";
    QTest::newRow("stopped") << "4242\n" << "Tl\n" << 1 << "state\\s+\"Tl\"$";
    QTest::newRow("zombie") << "4242\n" << "Z+\n" << 1 << "state\\s+\"Z\\+\"$";
    QTest::newRow("dead") << "4242\n" << "X\n" << 1 << "state\\s+\"X\"$";
    QTest::newRow("only the first line decides") << "4242\n4343\n" << "S\n" << 0 << "\\[\\s+\"4242\"";
    QTest::newRow("not a number") << "abc\n" << "S\n" << 1 << "^\"abc\"\\s+is not an integer$";
    QTest::newRow("blank line") << "   \n" << "S\n" << 1 << "^\"\"\\s+is not an integer$";
    QTest::newRow("nothing listed") << "" << "S\n" << 1 << "";
}

void tst_ProcessWatcher::standInPs()
{
    QFETCH(QString, pidListing);
    QFETCH(QString, stateText);
    QFETCH(int, expected);
    QFETCH(QString, warning);

    StandInBin bin;
    QFile listing(bin.path() + "/listing"), state(bin.path() + "/state");
    QVERIFY(listing.open(QIODevice::WriteOnly));
    listing.write(pidListing.toLatin1());
    listing.close();
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write(stateText.toLatin1());
    state.close();
    bin.add(QStringLiteral("ps"), QStringLiteral(
        "case \"$1\" in\n"
        "  -C) cat '%1' ;;\n"
        "  -p) if [ \"$2\" = 4242 ]; then cat '%2'; else echo T; fi ;;\n"
        "esac\n").arg(listing.fileName(), state.fileName()));

    ProcessWatcher watcher;
    MessageCollector log;
    QCOMPARE(watcher.check(QStringLiteral("target")), expected);
    if (warning.isEmpty()) {
        QCOMPARE(log.messages(), QStringList());
    } else {
        QCOMPARE(log.messages().size(), 1);
        QVERIFY2(QRegularExpression(warning).match(log.messages().first()).hasMatch(),
                 qPrintable(log.messages().first()));
    }
}

void tst_ProcessWatcher::argumentLists()
{
    StandInBin bin;
    const QString log = bin.path() + "/calls.log";
    bin.add(QStringLiteral("ps"), QStringLiteral(
        "printf '[%s]' \"$@\" >> '%1'; echo >> '%1'\n"
        "case \"$1\" in -C) echo 77 ;; -p) echo S ;; esac\n").arg(log));

    ProcessWatcher watcher;
    QCOMPARE(watcher.check(QStringLiteral("my daemon")), 0);

    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    QCOMPARE(calls.readAll(), QByteArray("[-C][my daemon][-o][pid=]\n"
                                         "[-p][77][-o][stat=]\n"));
}

void tst_ProcessWatcher::hungPsIsEndedAndNextCheckAnswers()
{
    StandInBin bin;
    const QString marker = bin.path() + "/hung.pid";
    // The first ps hangs far beyond its wait; later ones answer at once.
    bin.add(QStringLiteral("ps"), QStringLiteral(
        "if [ ! -e '%1' ]; then echo $$ > '%1'; exec sleep 60; fi\n"
        "case \"$1\" in -C) echo 4242 ;; -p) echo S ;; esac\n").arg(marker));

    ProcessWatcher watcher;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(watcher.check(QStringLiteral("target")), 1);
    QVERIFY(timer.elapsed() >= 2900);

    QFile pidFile(marker);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 hungPid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(hungPid > 0);

    // Sanity bound, not a benchmark: waiting on the stale run again would
    // cost another full wait and give 1.
    timer.restart();
    QCOMPARE(watcher.check(QStringLiteral("target")), 0);
    QVERIFY2(timer.elapsed() < 7000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!alive(hungPid));
}

void tst_ProcessWatcher::missingPs()
{
    StandInBin bin;
    bin.hideOthers();
    QVERIFY(QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty());

    ProcessWatcher watcher;
    QCOMPARE(watcher.check(QStringLiteral("target")), 1);
}

void tst_ProcessWatcher::fileExists_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("expected");

    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("symlink to file") << "link-to-file" << true;
    QTest::newRow("directory") << "dir" << false;
    QTest::newRow("symlink to directory") << "link-to-dir" << false;
    QTest::newRow("dangling symlink") << "dangling" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("empty text") << "" << false;
}

void tst_ProcessWatcher::fileExists()
{
    QFETCH(QString, entry);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(dir.path()).mkdir("dir"));
    QVERIFY(QFile::link(dir.filePath("file"), dir.filePath("link-to-file")));
    QVERIFY(QFile::link(dir.filePath("dir"), dir.filePath("link-to-dir")));
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));

    const QString path = entry.isEmpty() ? QString() : dir.filePath(entry);
    QCOMPARE(ProcessWatcher::fileExists(path), expected);
    // The same answer through the meta-object, as documents call it.
    bool viaMeta = !expected;
    ProcessWatcher watcher;
    QVERIFY(QMetaObject::invokeMethod(&watcher, "fileExists", Q_RETURN_ARG(bool, viaMeta),
                                      Q_ARG(QString, path)));
    QCOMPARE(viaMeta, expected);
}

QTEST_GUILESS_MAIN(tst_ProcessWatcher)
#include "tst_processwatcher.moc"
