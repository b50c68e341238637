#include "processwatcher.h"
#include "systemprocess.h"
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

#include <QThread>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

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

// The state letter of a process, from /proc/PID/stat; 0 when it is gone.
char stateOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

// Processes of a test's own. As root they run as the user nobody: the picker
// leaves out root's processes, and an ordinary user cannot resolve the
// executables of other users' processes, which the check must live with.
class TestProcesses
{
public:
    TestProcesses()
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    ~TestProcesses()
    {
        for (QProcess *p : qAsConst(m_procs)) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
    }

    // setpriv is required by the test case.
    static bool asNobody() { return ::geteuid() == 0 && ::getpwnam("nobody"); }
    static QStringList nobody()
    {
        return {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups")};
    }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    QString copy(const QString &source, const QString &name)
    {
        const QString target = file(name);
        if (!QFile::copy(source, target))
            return QString();
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return target;
    }

    // Starts program (as nobody where it can) and returns its pid once it has
    // left setpriv behind, or -1.
    qint64 start(const QString &program, const QStringList &args)
    {
        return startAs(asNobody() ? nobody() : QStringList(), program, args);
    }

    // The same with setpriv's arguments of a user of one's choice (none:
    // this test's user).
    qint64 startAs(const QStringList &user, const QString &program, const QStringList &args)
    {
        auto *p = new QProcess;
        m_procs << p;
        if (!user.isEmpty())
            p->start(QStringLiteral("setpriv"), user + QStringList{program} + args);
        else
            p->start(program, args);
        if (!p->waitForStarted(5000))
            return -1;
        const qint64 pid = p->processId();
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        for (int i = 0; i < 500 && QFileInfo(exe).canonicalFilePath().endsWith(QLatin1String("/setpriv")); ++i)
            QThread::msleep(10);
        return stateOf(pid) ? pid : -1;
    }

    // Starts program as a child that its parent never reaps; returns the
    // zombie's pid once it is one, or -1.
    qint64 startZombie(const QString &program)
    {
        const qint64 parent = start(QStringLiteral("/bin/sh"),
                                    {QStringLiteral("-c"), QStringLiteral("\"$0\" 0 & exec sleep 300"), program});
        if (parent < 0)
            return -1;
        for (int i = 0; i < 500; ++i) {
            const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
            for (const QString &entry : entries) {
                QFile f(QStringLiteral("/proc/%1/stat").arg(entry));
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray stat = f.readAll();
                const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
                if (rest.size() > 1 && rest.at(0) == "Z" && rest.at(1).toLongLong() == parent)
                    return entry.toLongLong();
            }
            QThread::msleep(10);
        }
        return -1;
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/vw-XXXXXX")};
    QList<QProcess *> m_procs;
};

} // namespace

class tst_ProcessWatcher : public QObject
{
    Q_OBJECT

public:
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void realProcessStates();
    void zombie();
    void noSuchName();
    void namedAsThePickerNamesIt_data();
    void namedAsThePickerNamesIt();
    void anotherUsersProcessByCommandName();
    void owner_data();
    void owner();
    void namesWhoseProcessPassed_data();
    void namesWhoseProcessPassed();
    void standInPs_data();
    void standInPs();
    void argumentLists();
    void hungPsIsEndedAndNextCheckAnswers();
    void missingPs();
};

void tst_ProcessWatcher::initTestCase()
{
    VARNAC3_REQUIRE_TOOL("setpriv");
}

void tst_ProcessWatcher::realProcessStates()
{
    VARNAC3_REQUIRE_TOOL("ps");
    VARNAC3_REQUIRE_TOOL("sleep");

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
        // Found in silence: the check runs on every tick.
        MessageCollector log({QtWarningMsg, QtDebugMsg});
        QCOMPARE(watcher.check(name), 0);
        QCOMPARE(log.messages(), QStringList());
    }

    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    QTRY_COMPARE(watcher.check(name), 1);
    {
        // The stopped process is named with its pid and state.
        MessageCollector log({QtWarningMsg, QtDebugMsg});
        QCOMPARE(watcher.check(name), 1);
        QCOMPARE(log.messages().size(), 1);
        const QRegularExpression line(QStringLiteral("^Process\\s+\"%1\"\\s+\\[\\s+\"%2\"\\s+\\]\\s+state\\s+\"T")
                                          .arg(name).arg(pid));
        QVERIFY2(line.match(log.messages().first()).hasMatch(), qPrintable(log.messages().first()));
    }

    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QTRY_COMPARE(watcher.check(name), 0);

    sleeper.kill();
    sleeper.waitForFinished();
    QTRY_COMPARE(watcher.check(name), 1);
}

void tst_ProcessWatcher::zombie()
{
    VARNAC3_REQUIRE_TOOL("ps");
    VARNAC3_REQUIRE_TOOL("sleep");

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
        MessageCollector log({QtWarningMsg, QtDebugMsg});
        const int result = watcher.check(name);
        seen = log.messages();
        return result == 1 && seen.size() == 1 && seen.first().contains(QLatin1String("state  \"Z"));
    }()), 10000);

    parent.kill();
    parent.waitForFinished();
}

void tst_ProcessWatcher::noSuchName()
{
    VARNAC3_REQUIRE_TOOL("ps");

    ProcessWatcher watcher;
    MessageCollector log({QtWarningMsg, QtDebugMsg});
    QCOMPARE(watcher.check(uniqueName("none")), 1);
    QCOMPARE(log.messages(), QStringList());
}

void tst_ProcessWatcher::namedAsThePickerNamesIt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("program"); // file name of the executable
    QTest::addColumn<QString>("started"); // link or script it is started through
    QTest::addColumn<QString>("checked");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("listed"); // the picker offers a row of this name

    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString target = QStringLiteral("vwtgt") + pid;
    const QString interpreter = QStringLiteral("vwsh") + pid;
    const QString script = QStringLiteral("vwscript") + pid;
    const QString twenty = (QStringLiteral("vwlong") + pid).leftJustified(20, QLatin1Char('x'));
    const QString comma = QStringLiteral("vw,c") + pid;
    const QString space = QStringLiteral("vw s") + pid;
    const QString first = QStringLiteral("vwa") + pid;
    const QString second = QStringLiteral("vwb") + pid;

    QTest::newRow("link, by the executable's name") << "link" << target << "vwlink" + pid << target << 0 << true;
    QTest::newRow("link, by the link's name") << "link" << target << "vwlink" + pid << "vwlink" + pid << 0 << false;
    QTest::newRow("script, by its interpreter") << "script" << interpreter << script << interpreter << 0 << true;
    QTest::newRow("script, by its own name") << "script" << interpreter << script << script << 0 << false;
    QTest::newRow("20-character name") << "one" << twenty << "" << twenty << 0 << true;
    // ps -C compared 15 characters; a name typed that way keeps passing.
    QTest::newRow("20-character name, other tail")
        << "one" << twenty << "" << twenty.left(15) + "zzzzz" << 0 << false;
    QTest::newRow("comma") << "one" << comma << "" << comma << 0 << true;
    QTest::newRow("comma is no list") << "one" << first << "" << first + ',' + second << 1 << false;
    QTest::newRow("space") << "one" << space << "" << space << 0 << true;
    QTest::newRow("space is no list") << "one" << first << "" << first + ' ' + second << 1 << false;
    QTest::newRow("zombie beside a healthy twin") << "zombie+twin" << target << "" << target << 0 << true;
    QTest::newRow("stopped") << "stopped" << target << "" << target << 1 << true;
    QTest::newRow("stopped beside a healthy twin") << "stopped+twin" << target << "" << target << 0 << true;
    QTest::newRow("zombie beside a stopped twin") << "zombie+stopped" << target << "" << target << 1 << true;
}

void tst_ProcessWatcher::namedAsThePickerNamesIt()
{
    QFETCH(QString, kind);
    QFETCH(QString, program);
    QFETCH(QString, started);
    QFETCH(QString, checked);
    QFETCH(int, expected);
    QFETCH(bool, listed);

    VARNAC3_REQUIRE_TOOL("ps");
    VARNAC3_REQUIRE_TOOL("sleep");
    const QString shell = QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath();
    QVERIFY2(!shell.isEmpty(), "/bin/sh is missing: install the Debian package dash");

    TestProcesses procs;
    QString path;
    if (kind == QLatin1String("script")) {
        QVERIFY(!procs.copy(shell, program).isEmpty());
        path = procs.file(started);
        QVERIFY(Varnac3Test::writeFile(path, "#!" + QFile::encodeName(procs.file(program)) + "\nsleep 300\n"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther));
    } else {
        path = procs.copy(sleepPath(), program);
        QVERIFY(!path.isEmpty());
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(path, procs.file(started)));
            path = procs.file(started);
        }
    }

    // Lowest pid first: the failing process is the one ps lists first.
    if (kind.startsWith(QLatin1String("zombie")))
        QVERIFY(procs.startZombie(path) > 0);
    if (kind.startsWith(QLatin1String("stopped")) || kind.endsWith(QLatin1String("stopped"))) {
        const qint64 pid = procs.start(path, {QStringLiteral("300")});
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QTRY_COMPARE(stateOf(pid), 'T');
    }
    if (kind != QLatin1String("stopped") && kind != QLatin1String("zombie+stopped"))
        QVERIFY(procs.start(path, {QStringLiteral("300")}) > 0);

    if (listed) {
        bool offered = false;
        for (const SystemProcess &p : SystemProcess::systemProcesses())
            offered = offered || p.name == checked;
        if (TestProcesses::asNobody())
            QVERIFY2(offered, qPrintable(checked));
    }

    ProcessWatcher watcher;
    {
        MessageCollector log({QtWarningMsg, QtDebugMsg});
        QCOMPARE(watcher.check(checked), expected);
        // Only a failing process of the name is worth a line.
        QCOMPARE(log.messages().size(), expected == 1 && kind != QLatin1String("one") ? 1 : 0);
    }

    // The same question from the user who runs the processes.
    if (TestProcesses::asNobody()) {
        QProcess asker;
        asker.start(QStringLiteral("setpriv"), TestProcesses::nobody() << QStringLiteral(CHECKPROCESS) << checked);
        QVERIFY(asker.waitForFinished(20000));
        QCOMPARE(asker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(asker.exitCode(), expected);
    }
}

void tst_ProcessWatcher::anotherUsersProcessByCommandName()
{
    if (!TestProcesses::asNobody())
        QSKIP("needs root to ask as the user nobody");
    VARNAC3_REQUIRE_TOOL("ps");
    VARNAC3_REQUIRE_TOOL("sleep");

    // Root's process, started through a link: nobody cannot resolve its
    // executable but still finds it by the name ps -C found it by.
    TestProcesses procs;
    const QString target = procs.copy(sleepPath(), uniqueName("rt"));
    const QString link = procs.file(uniqueName("rl"));
    QVERIFY(QFile::link(target, link));
    QProcess sleeper;
    sleeper.start(link, {QStringLiteral("300")});
    QVERIFY(sleeper.waitForStarted());

    const auto askAsNobody = [](const QString &name) {
        QProcess asker;
        asker.start(QStringLiteral("setpriv"), TestProcesses::nobody() << QStringLiteral(CHECKPROCESS) << name);
        return asker.waitForFinished(20000) && asker.exitStatus() == QProcess::NormalExit ? asker.exitCode() : -1;
    };
    QTRY_COMPARE(askAsNobody(QFileInfo(link).fileName()), 0);
    QCOMPARE(askAsNobody(uniqueName("none")), 1);
    // Root itself also finds it by its executable.
    ProcessWatcher watcher;
    QCOMPARE(watcher.check(QFileInfo(target).fileName()), 0);

    sleeper.kill();
    sleeper.waitForFinished();
}

void tst_ProcessWatcher::owner_data()
{
    // Processes of the name run as this test's user (root), as nobody, or both;
    // the check is asked by this test or, through checkprocess, by nobody.
    QTest::addColumn<QString>("runs");   // "mine", "nobody's" or "both"
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("asker");  // "me" or "nobody"
    QTest::addColumn<int>("expected");

    QTest::newRow("any user: another user's process") << "nobody's" << "" << "me" << 0;
    QTest::newRow("$self: another user's process only") << "nobody's" << "$self" << "me" << 1;
    QTest::newRow("$self: own process") << "mine" << "$self" << "me" << 0;
    QTest::newRow("$self: both") << "both" << "$self" << "me" << 0;
    QTest::newRow("user name: that user's process") << "nobody's" << "nobody" << "me" << 0;
    QTest::newRow("user name: another user's process only") << "mine" << "nobody" << "me" << 1;
    QTest::newRow("$self asked by nobody: nobody's process") << "nobody's" << "$self" << "nobody" << 0;
    QTest::newRow("$self asked by nobody: root's process only") << "mine" << "$self" << "nobody" << 1;
    QTest::newRow("root asked by nobody: root's process") << "mine" << "root" << "nobody" << 0;
    QTest::newRow("unknown user: fails, never matches everyone") << "both" << "vnc3-no-such-user" << "me" << 1;
    QTest::newRow("unknown user asked by nobody") << "both" << "vnc3-no-such-user" << "nobody" << 1;
}

void tst_ProcessWatcher::owner()
{
    QFETCH(QString, runs);
    QFETCH(QString, owner);
    QFETCH(QString, asker);
    QFETCH(int, expected);

    VARNAC3_REQUIRE_TOOL("ps");
    VARNAC3_REQUIRE_TOOL("sleep");
    if (!TestProcesses::asNobody())
        QSKIP("needs root to run processes as a second user (nobody)");

    TestProcesses procs;
    const QString name = uniqueName("own");
    const QString program = procs.copy(sleepPath(), name);
    QVERIFY(!program.isEmpty());
    QProcess mine;
    if (runs != QLatin1String("nobody's")) {
        mine.start(program, {QStringLiteral("300")});
        QVERIFY(mine.waitForStarted());
    }
    if (runs != QLatin1String("mine"))
        QVERIFY(procs.start(program, {QStringLiteral("300")}) > 0);

    const bool unknown = owner.startsWith(QLatin1String("vnc3-"));
    if (asker == QLatin1String("me")) {
        ProcessWatcher watcher;
        MessageCollector log;
        QCOMPARE(watcher.check(name, owner), expected);
        // A name of no user is told once, not at every check.
        QCOMPARE(watcher.check(name, owner), expected);
        const QString warning = QStringLiteral("Process check: there is no user named \"%1\"; "
                                               "no process of \"%2\" can pass").arg(owner, name);
        QCOMPARE(log.count(warning), unknown ? 1 : 0);
        // Any user's process, as before, when no owner is given.
        QCOMPARE(watcher.check(name), 0);
    } else {
        QProcess checker;
        checker.start(QStringLiteral("setpriv"), TestProcesses::nobody() << QStringLiteral(CHECKPROCESS) << name << owner);
        QVERIFY(checker.waitForFinished(20000));
        QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(checker.exitCode(), expected);
        if (unknown)
            QVERIFY2(checker.readAllStandardError().contains("there is no user named \"vnc3-no-such-user\""),
                     "the unknown user is reported");
    }

    mine.kill();
    mine.waitForFinished();
}

void tst_ProcessWatcher::namesWhoseProcessPassed_data()
{
    // Processes of the name run as these users ("me" for this test's user, a
    // number for a user id no user has); the check asks for owner and finds
    // the process of `passer` passing, or none.
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("passer");
    QTest::addColumn<QString>("named"); // the user name reported

    QTest::newRow("own process") << QStringList{"me"} << "" << "me" << "me";
    QTest::newRow("a second user's process, any user") << QStringList{"nobody"} << "" << "nobody" << "nobody";
    QTest::newRow("user id without a name") << QStringList{"54321"} << "" << "54321" << "54321";
    QTest::newRow("owner picks the second user's") << QStringList{"me", "nobody"} << "nobody" << "nobody" << "nobody";
    QTest::newRow("owner picks mine") << QStringList{"nobody", "me"} << "$self" << "me" << "me";
    QTest::newRow("none of the owner's: none named") << QStringList{"nobody"} << "$self" << "" << "";
}

void tst_ProcessWatcher::namesWhoseProcessPassed()
{
    QFETCH(QStringList, users);
    QFETCH(QString, owner);
    QFETCH(QString, passer);
    QFETCH(QString, named);
    VARNAC3_REQUIRE_TOOL("ps");
    VARNAC3_REQUIRE_TOOL("sleep");
    if (users != QStringList{"me"} && !TestProcesses::asNobody())
        QSKIP("needs root to run processes as a second user (nobody)");

    const passwd *me = ::getpwuid(::geteuid());
    QVERIFY(me);
    const QString myName = QString::fromLocal8Bit(me->pw_name);
    TestProcesses procs;
    const QString name = uniqueName("who");
    const QString program = procs.copy(sleepPath(), name);
    QVERIFY(!program.isEmpty());
    QHash<QString, qint64> pids;
    for (const QString &user : qAsConst(users)) {
        QStringList as;
        if (user == QLatin1String("nobody"))
            as = TestProcesses::nobody();
        else if (user != QLatin1String("me"))
            as = QStringList{"--reuid=" + user, "--regid=" + user, QStringLiteral("--clear-groups")};
        pids.insert(user, procs.startAs(as, program, {QStringLiteral("300")}));
        QVERIFY2(pids.value(user) > 0, qPrintable(user));
    }
    if (named == QLatin1String("me"))
        named = myName;
    const qint64 pid = pids.value(passer, 0);

    ProcessWatcher watcher;
    // A pass of any user's first: a later failure must not keep its name.
    QCOMPARE(watcher.check(name), 0);
    QVERIFY(watcher.passedPid() > 0);
    QCOMPARE(watcher.check(name, owner), pid ? 0 : 1);
    QCOMPARE(watcher.passedPid(), pid);
    QCOMPARE(watcher.passedUser(), named);

    // The same without waiting for ps.
    QCOMPARE(watcher.check(name), 0);
    QSignalSpy checked(&watcher, &ProcessWatcher::checked);
    watcher.startCheck(name, owner);
    QVERIFY(checked.wait(10000));
    QCOMPARE(checked.first().first().toInt(), pid ? 0 : 1);
    QCOMPARE(watcher.passedPid(), pid);
    QCOMPARE(watcher.passedUser(), named);
}

void tst_ProcessWatcher::standInPs_data()
{
    QTest::addColumn<QString>("listing"); // @ and # stand for two real processes of the name
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("passer"); // "@", "#" or none

    const QString as = QStringLiteral("\\[\\s+\"@\"\\s+\\] state\\s+");
    // A healthy process is found in silence: the check runs on every tick.
    QTest::newRow("sleeping") << "  @ Ssl\n" << 0 << QStringList() << "@";
    QTest::newRow("running foreground") << "@ R+\n" << 0 << QStringList() << "@";
    QTest::newRow("uninterruptible") << "@ D\n" << 0 << QStringList() << "@";
    QTest::newRow("idle kernel thread") << "@ I\n" << 0 << QStringList() << "@";
    QTest::newRow("debugger stop, lower-case t") << "@ t\n" << 0 << QStringList() << "@";
    QTest::newRow("stopped") << "@ Tl\n" << 1 << QStringList{"^Process\\s+\"vwtarget\\d+\"\\s+" + as + "\"Tl\"$"} << "";
    QTest::newRow("zombie") << "@ Z+\n" << 1 << QStringList{as + "\"Z\\+\"$"} << "";
    QTest::newRow("dead") << "@ X\n" << 1 << QStringList{as + "\"X\"$"} << "";
    QTest::newRow("others listed before") << "1 S\n2 S\n@ S\n" << 0 << QStringList() << "@";
    QTest::newRow("stopped first, healthy twin") << "@ T\n# S\n" << 0 << QStringList() << "#";
    QTest::newRow("zombie first, stopped twin") << "@ Z\n# T\n" << 1 << QStringList{as + "\"Z\"$"} << "";
    QTest::newRow("not a number") << "abc S\n" << 1 << QStringList{"^\"abc\"\\s+is not an integer$"} << "";
    QTest::newRow("not a number, then the process")
        << "abc S\n@ S\n" << 0 << QStringList{"^\"abc\"\\s+is not an integer$"} << "@";
    QTest::newRow("blank line") << "   \n" << 1 << QStringList{"^\"\"\\s+is not an integer$"} << "";
    QTest::newRow("pid of no process") << "4194999 S\n" << 1 << QStringList() << "";
    QTest::newRow("nothing listed") << "" << 1 << QStringList() << "";
}

void tst_ProcessWatcher::standInPs()
{
    QFETCH(QString, listing);
    QFETCH(int, expected);
    QFETCH(QStringList, warnings);
    QFETCH(QString, passer);
    VARNAC3_REQUIRE_TOOL("sleep");

    // Two real processes of the name; the stand-in ps makes up their states.
    StandInBin bin;
    const QString name = uniqueName("target");
    const QString program = bin.copy(sleepPath(), name);
    QProcess one, two;
    one.start(program, {QStringLiteral("60")});
    two.start(program, {QStringLiteral("60")});
    QVERIFY(one.waitForStarted() && two.waitForStarted());
    const QString a = QString::number(one.processId()), b = QString::number(two.processId());
    listing.replace(QLatin1Char('@'), a).replace(QLatin1Char('#'), b);
    for (QString &w : warnings)
        w.replace(QLatin1Char('@'), a).replace(QLatin1Char('#'), b);

    QVERIFY(Varnac3Test::writeFile(bin.path() + "/listing", listing.toLatin1()));
    bin.add(QStringLiteral("ps"), QStringLiteral("cat '%1'\n").arg(bin.path() + "/listing"));

    ProcessWatcher watcher;
    // What each look found is said behind --verbose, at debug level.
    MessageCollector log({QtWarningMsg, QtDebugMsg});
    QCOMPARE(watcher.check(name), expected);
    QCOMPARE(log.messages().size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(QRegularExpression(warnings.at(i)).match(log.messages().at(i)).hasMatch(),
                 qPrintable(log.messages().at(i)));
    // The process that passed, and whose it is: this test's own.
    const passwd *me = ::getpwuid(::geteuid());
    QVERIFY(me);
    const qint64 pid = passer.isEmpty() ? 0 : passer.replace('@', a).replace('#', b).toLongLong();
    QCOMPARE(watcher.passedPid(), pid);
    QCOMPARE(watcher.passedUser(), pid ? QString::fromLocal8Bit(me->pw_name) : QString());

    one.kill();
    two.kill();
    one.waitForFinished();
    two.waitForFinished();
}

void tst_ProcessWatcher::argumentLists()
{
    StandInBin bin;
    const QString log = bin.path() + "/calls.log";
    bin.add(QStringLiteral("ps"), QStringLiteral(
        "printf '[%s]' \"$@\" >> '%1'; echo >> '%1'\n"
        "echo 1 S\n").arg(log));

    // The name never reaches ps, so nothing can read it as a list.
    ProcessWatcher watcher;
    watcher.check(QStringLiteral("my,daemon x"));
    QCOMPARE(Varnac3Test::readFile(log), QByteArray("[-A][-o][pid=,stat=]\n"));
}

void tst_ProcessWatcher::hungPsIsEndedAndNextCheckAnswers()
{
    VARNAC3_REQUIRE_TOOL("sleep");
    StandInBin bin;
    const QString name = uniqueName("hung");
    QProcess target;
    target.start(bin.copy(sleepPath(), name), {QStringLiteral("60")});
    QVERIFY(target.waitForStarted());

    const QString marker = bin.path() + "/hung.pid";
    // The first ps hangs far beyond its wait; later ones answer at once.
    bin.add(QStringLiteral("ps"), QStringLiteral(
        "if [ ! -e '%1' ]; then echo $$ > '%1'; exec sleep 60; fi\n"
        "echo %2 S\n").arg(marker).arg(target.processId()));

    ProcessWatcher watcher;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(watcher.check(name), 1);
    QVERIFY(timer.elapsed() >= 2900);

    const qint64 hungPid = Varnac3Test::readFile(marker).trimmed().toLongLong();
    QVERIFY(hungPid > 0);

    // Sanity bound, not a benchmark: waiting on the stale run again would
    // cost another full wait and give 1.
    timer.restart();
    QCOMPARE(watcher.check(name), 0);
    QVERIFY2(timer.elapsed() < 7000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!alive(hungPid));

    target.kill();
    target.waitForFinished();
}

void tst_ProcessWatcher::missingPs()
{
    StandInBin bin;
    bin.hideOthers();
    QVERIFY(QStandardPaths::findExecutable(QStringLiteral("ps")).isEmpty());

    ProcessWatcher watcher;
    QCOMPARE(watcher.check(QStringLiteral("target")), 1);
}

QTEST_GUILESS_MAIN(tst_ProcessWatcher)
#include "tst_processwatcher.moc"
