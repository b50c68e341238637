/*
 * Tests the single-instance guard inside this process, against one long-lived handler, and across
 * processes, with helper programs run as this user or as others. The in-process cases share
 * m_handler, which initTestCase() makes the first instance; a case that changes the application
 * name, the status provider or the file limit puts it back for the next one. connectClient() pairs
 * a client with the handler's own socket for it, so a test can wait for single reads and for the
 * disconnect. The process cases drive Host objects and judge them by output lines, exit codes and
 * the files they leave.
 */
#include "singleapphandler.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QtTest>

#include <algorithm>

#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The instance key follows the application name, so every test uses a name
// of its own: parallel runs and a running program never meet.
QString uniqueName(const char *what)
{
    // Gives names such as varnac3-test-race-4321-0000beef. The process id keeps parallel runs
    // apart, and the random part, padded to eight hex digits, covers a process id that is used
    // again.
    return QStringLiteral("varnac3-test-%1-%2-%3")
        .arg(QLatin1String(what))
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Computes the key for a name that only other processes use, where no handler in this process
// could be asked for it.
QString keyOf(const QString &appName)
{
    // The digest is written as 64 hex digits, which sets the length of each socket and lock file
    // name and so how deep a folder may lie.
    return QString::fromLatin1(QCryptographicHash::hash(appName.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The guard's folder in the cache of the tests' own home, which is where it
// goes first.
QString instanceFolder()
{
    return qEnvironmentVariable("HOME") + QStringLiteral("/.cache/varnac3-") + QSysInfo::machineHostName();
}

// Holds for a handler that met in the home's cache. Tests that make the guard settle elsewhere
// build the path themselves.
QString socketPathFor(const SingleAppHandler &handler)
{
    // The name comes from the handler's current key, so the application name must be the right one
    // at the time of the call.
    return instanceFolder() + QLatin1Char('/') + handler.appHash();
}

// A name to connect to the socket at `path` by: the path itself when it fits
// a socket address, as the handler does otherwise through a descriptor of
// its folder (kept open for the test's life).
QString reachable(const QString &path)
{
    // A Linux socket address has 108 bytes for the path, one of them for the closing null. The
    // encoded bytes count, not the characters. The key and its slash take 65, which leaves 42 for
    // the folder.
    if (QFile::encodeName(path).size() <= 107)
        return path;
    // Keeps one descriptor per folder, so thousands of connections to the same socket open the
    // folder once.
    static QHash<QString, int> folders;
    const QString folder = QFileInfo(path).path();
    if (!folders.contains(folder))
        folders.insert(folder, ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With descriptor 12 this is 17 bytes plus the 64 of the key, 81 in all, however deep the
    // folder lies. The path means something in this process only, so it cannot be given to a
    // helper program.
    return QStringLiteral("/proc/self/fd/%1/").arg(folders.value(folder)) + QFileInfo(path).fileName();
}

struct LocalUser
{
    // An empty name tells Host to run the program as the test's own user. The ids cannot tell,
    // since their default of 0 is also root's.
    QString name;
    uint uid = 0;
    uint gid = 0;
};

// Finds the unprivileged user `name`, adding it as a system user when it is
// missing. Empty when the user is there, otherwise why not.
QString ensureUser(const QString &name, LocalUser *user)
{
    // useradd runs only when the lookup fails. The user is not removed afterwards, so later runs
    // find it.
    if (!::getpwnam(name.toLocal8Bit().constData())) {
        QProcess add;
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name});
        // The outcome of useradd is not looked at. The second lookup decides, which also accepts a
        // user that another run added in the meantime.
        add.waitForFinished(30000);
    }
    // The result lies in storage that the next getpwnam() may overwrite, so name and ids are
    // copied out before this function returns.
    const passwd *pw = ::getpwnam(name.toLocal8Bit().constData());
    if (!pw)
        return QStringLiteral("cannot add the user ") + name;
    *user = {name, uint(pw->pw_uid), uint(pw->pw_gid)};
    return QString();
}

// Two unprivileged users, and folders made for them under a private root in
// /tmp: short paths, since a socket path must fit in 107 bytes. Root alone
// could create them, and root would pass the permission checks that hide
// what another user can and cannot do.
struct TwoUsers
{
    // Why the case cannot run here; null when it can.
    static const char *missing()
    {
        if (::geteuid() != 0)
            return "needs root to run processes as two other users";
        // Host needs setpriv to change to the other user.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return "no setpriv on PATH";
        // Null makes the callers' "if (const char *skip = ...)" fall through to the test.
        return nullptr;
    }
    // Empty when both users and the root are there, otherwise why not.
    QString setUp()
    {
        // The steps run until the first one fails; its reason is kept and the later ones are
        // passed over.
        QString why = ensureUser(QStringLiteral("varnac3-t-other"), &them);
        if (why.isEmpty())
            why = ensureUser(QStringLiteral("varnac3-t-self"), &us);
        if (why.isEmpty() && !root.isValid())
            why = QStringLiteral("no temporary folder: ") + root.errorString();
        if (!why.isEmpty())
            return why;
        // An empty name gives the root folder itself. QTemporaryDir creates it with mode 0700, so
        // without 0755 neither user could pass through to the folders below.
        folderOf(QString(), rootUser, 0755);
        // The sticky bit gives the rules of /tmp: both users may create entries, but neither may
        // remove or rename the other's.
        tmp = folderOf(QStringLiteral("tmp"), rootUser, 01777);
        return QString();
    }
    // Creates the folder, or takes one that is there, and sets its owner and mode. Ask for a
    // parent before its child: mkpath() would make a missing parent too, but it would stay root's,
    // with a default mode.
    QString folderOf(const QString &name, const LocalUser &owner, mode_t mode) const
    {
        const QString path = root.filePath(name);
        // The mode is set by a separate chmod, since the umask trims what mkpath() creates: under
        // 022 a wanted 0777 would come out as 0755.
        QDir().mkpath(path);
        ::chown(QFile::encodeName(path).constData(), owner.uid, owner.gid);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    LocalUser them, us;
    const LocalUser rootUser{QStringLiteral("root"), 0, 0};
    // Removes the whole tree when the struct goes. Declare TwoUsers before the Host objects that
    // work in it, so that they are destroyed, and their processes ended, first.
    QTemporaryDir root{QStringLiteral("/tmp/v3-XXXXXX")};
    // The shared temporary folder of the two (sticky, open to all).
    QString tmp;
};

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// One copy of the stand-in entry point, or another helper program, run by
// this user or by another one.
class Host
{
public:
    explicit Host(const QString &appName)
        : Host(QStringLiteral(SINGLEINSTANCE_HOST), {appName})
    {
    }
    Host(const QString &program, const QStringList &args)
        : m_env(QProcessEnvironment::systemEnvironment())
        , m_program(program)
        , m_args(args)
    {
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Ends a process that is still running. Both helper programs quit when their standard input
    // closes; one that has not ended after 5 seconds is killed.
    ~Host()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel(); // ends it normally, which frees the marker
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcessEnvironment &environment() { return m_env; }
    // Takes effect at the next start(), so it must be called before it.
    void runAs(const LocalUser &user) { m_user = user; }
    void start()
    {
        // The environment is copied here. Changes made through environment() after the start do
        // not reach the running process.
        m_process.setProcessEnvironment(m_env);
        if (m_user.name.isEmpty()) {
            m_process.start(m_program, m_args);
            return;
        }
        // setpriv replaces itself with the program, so the process id, kill() and the channels are
        // those of the program itself. The status tests rely on this when they compare process
        // ids. --init-groups swaps root's supplementary groups for the user's own.
        m_process.start(QStringLiteral("setpriv"),
                        QStringList{QStringLiteral("--reuid=%1").arg(m_user.uid),
                                    QStringLiteral("--regid=%1").arg(m_user.gid),
                                    QStringLiteral("--init-groups"), m_program}
                            + m_args);
    }
    QProcess &process() { return m_process; }
    // Returns all complete lines since the start, not just the new ones, so a test can poll it and
    // compare the whole list.
    QStringList lines()
    {
        m_out += m_process.readAllStandardOutput();
        QStringList result = QString::fromUtf8(m_out).split(QLatin1Char('\n'));
        // The output "first\nsho" splits into "first" and "sho", and the second is held back until
        // its line feed comes. After "first\n" the dropped piece is empty, and with no output at
        // all the list ends up empty.
        result.removeLast(); // the unfinished rest
        return result;
    }
    // Unlike lines(), this takes the text away: a second call returns only what came since. Keep
    // the result, or add up the results when polling.
    QString diagnostics() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcessEnvironment m_env;
    QString m_program;
    QStringList m_args;
    LocalUser m_user;
    QProcess m_process;
    // Standard output collected so far, including an unfinished last line.
    QByteArray m_out;
};

// Puts the limit on open files back at the end of the scope, also when a failed check or a skip
// leaves the test early. Create it before changing the limit.
struct RestoreFileLimit
{
    rlimit saved{};
    RestoreFileLimit() { getrlimit(RLIMIT_NOFILE, &saved); }
    ~RestoreFileLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

} // namespace

class tst_SingleAppHandler : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it creates the application object, so the user folders are
    // already the tests' own when the first handler looks for its place.
    static void initMain() { Varnac3Test::isolateUserDirs(); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void appHashIsSha256OfTheName_data();
    void appHashIsSha256OfTheName();
    void socketIsPrivateToTheUser();

    void linesAreSplit_data();
    void linesAreSplit();
    void thousandsOfLinesInOddChunks();
    void pendingTextIsCapped_data();
    void pendingTextIsCapped();
    void connectionFloodIsServed();
    void idleConnectionsDoNotExhaustTheServer();
    void clearClientsClosesEveryConnection();

    void secondHandlerHandsOver();
    void markerGoesWithTheFirstInstance();
    void sendWithoutServerWarns();

    void secondProcessHandsOver();
    void tenSimultaneousStartsLeaveOne();
    void startAfterKillBecomesFirst();

    void anotherUserCannotStopUs_data();
    void anotherUserCannotStopUs();
    void squattedSharedFolder_data();
    void squattedSharedFolder();
    void showGoesOnlyToOurUser();

    void statusRequestIsAnswered_data();
    void statusRequestIsAnswered();
    void statusRequestWithoutProvider();
    void statusGoesOnlyToOurUser();

private:
    // A connected client and the server's socket for it.
    struct Connection {
        // The test owns this end, so destroying a Connection closes it.
        std::unique_ptr<QLocalSocket> client;
        // The handler owns this end and deletes it after a disconnect. The pointer then turns
        // null, which is how the tests see that a connection is gone.
        QPointer<QLocalSocket> server;
    };
    bool connectClient(Connection *c);
    QList<QLocalSocket *> serverSockets() const;

    SingleAppHandler *m_handler = nullptr;
    // The name behind m_handler's key. A test that sets another name must restore this one, or
    // later calls on m_handler work with the wrong key.
    QString m_appName;
};

void tst_SingleAppHandler::initTestCase()
{
    // The name comes before the handler's first use, since the key is derived from it.
    m_appName = uniqueName("main");
    QCoreApplication::setApplicationName(m_appName);
    m_handler = new SingleAppHandler(qApp);
    // A failure here stops the run: without the first instance there is no server for the
    // in-process cases to talk to.
    QVERIFY(m_handler->isSingle());
    QVERIFY(QFileInfo::exists(socketPathFor(*m_handler)));
}

void tst_SingleAppHandler::cleanupTestCase()
{
    // The path is worked out from the handler, so it is taken before the delete. A first instance
    // that ends in the normal way must leave no socket file.
    const QString path = socketPathFor(*m_handler);
    delete m_handler;
    QVERIFY(!QFileInfo::exists(path));
}

QList<QLocalSocket *> tst_SingleAppHandler::serverSockets() const
{
    // Searches the whole tree below the handler, so an accepted socket is found whether its parent
    // is the handler or the server. The tests' own clients have no parent and are not counted.
    return m_handler->findChildren<QLocalSocket *>();
}

// Connects a client and finds the handler's socket for it by comparing the sockets before and
// after. Returns false if there is no server or either side takes longer than 5 seconds, so
// callers wrap it in QVERIFY.
bool tst_SingleAppHandler::connectClient(Connection *c)
{
    // Guarded, so that a socket deleted meanwhile whose address is reused by
    // the new one is not mistaken for it.
    QList<QPointer<QLocalSocket>> before;
    for (QLocalSocket *s : serverSockets())
        before << s;
    auto isNew = [&before](QLocalSocket *s) {
        return std::none_of(before.cbegin(), before.cend(),
                            [s](const QPointer<QLocalSocket> &p) { return p.data() == s; });
    };
    auto *server = m_handler->findChild<QLocalServer *>();
    if (!server)
        return false;
    c->client = std::make_unique<QLocalSocket>();
    c->client->connectToServer(reachable(socketPathFor(*m_handler)));
    // Success here means that the kernel has queued the connection. The server lives in this same
    // thread and has not accepted it yet.
    if (!c->client->waitForConnected(5000))
        return false;
    // Wait for the handler's side of it, however the server's accepts were
    // batched with earlier connections.
    QDeadlineTimer deadline(5000);
    while (c->server.isNull() && !deadline.hasExpired()) {
        // Runs the event loop, without which the server could not accept.
        QTest::qWait(10);
        for (QLocalSocket *s : serverSockets()) {
            if (isNew(s))
                c->server = s;
        }
    }
    return !c->server.isNull();
}

void tst_SingleAppHandler::appHashIsSha256OfTheName_data()
{
    // The expected digests are constants and not calls to keyOf(), so the same mistake on both
    // sides could not cancel out.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hash");
    // Digests computed with sha256sum.
    QTest::newRow("Varnacle3") << QStringLiteral("Varnacle3")
        << QStringLiteral("7adbcf97da6e48b68aef67c4c3b3f33a0dacccaa18d0c11726b6e5f52453fd33");
    // Cyrillic letters show that the name is hashed as UTF-8; ASCII alone would give the same
    // bytes in many encodings.
    QTest::newRow("UTF-8 name") << QStringLiteral("Вар Nacle")
        << QStringLiteral("10f5a03e14557d44655bdf195f99519101542b76b5283580666da6f7b7b09a8d");
}

void tst_SingleAppHandler::appHashIsSha256OfTheName()
{
    QFETCH(QString, name);
    QFETCH(QString, hash);
    // Only the key is computed: nothing is created under the real name.
    QCoreApplication::setApplicationName(name);
    const QString key = SingleAppHandler(qApp).appHash();
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the foreign name to the tests that follow.
    QCoreApplication::setApplicationName(m_appName);
    QCOMPARE(key, hash);
}

void tst_SingleAppHandler::socketIsPrivateToTheUser()
{
    const QFileInfo socket(socketPathFor(*m_handler));
    QVERIFY2(socket.exists(), qPrintable(socket.filePath()));
    QCOMPARE(socket.fileName(), m_handler->appHash());
    QCOMPARE(socket.ownerId(), uint(geteuid()));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // No bit for the group or for others may be set. The owner's bits are left out of the check,
    // so both 0600 and 0700 would pass.
    QCOMPARE(socket.permissions() & others, QFile::Permissions());
}

void tst_SingleAppHandler::linesAreSplit_data()
{
    // Each element is sent by itself and read by the server before the next one goes out;
    // "messages" lists what the handler must emit, in order.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("one line") << QList<QByteArray>{"show\n"} << QStringList{"show"};
    QTest::newRow("split over two reads") << QList<QByteArray>{"sh", "ow\n"} << QStringList{"show"};
    QTest::newRow("run of line feeds") << QList<QByteArray>{"a\n\n\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("leading line feeds") << QList<QByteArray>{"\n\nshow\n"} << QStringList{"show"};
    QTest::newRow("line feed opening a later read")
        << QList<QByteArray>{"a\n", "\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("unterminated, dropped on disconnect")
        << QList<QByteArray>{"show"} << QStringList{};
    QTest::newRow("unterminated rest after a line")
        << QList<QByteArray>{"a\nb"} << QStringList{"a"};
    QTest::newRow("carriage return kept")
        << QList<QByteArray>{"show\r\n"} << QStringList{"show\r"};
    QTest::newRow("spaces kept") << QList<QByteArray>{" show \n"} << QStringList{" show "};
    // "П" is D0 9F in UTF-8; the two bytes arrive in different reads.
    QTest::newRow("character split between reads")
        << QList<QByteArray>{"\xd0", "\x9f\n"} << QStringList{QStringLiteral("П")};
}

void tst_SingleAppHandler::linesAreSplit()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, messages);

    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    Connection c;
    QVERIFY(connectClient(&c));
    for (const QByteArray &data : reads) {
        // Waits until the server has read this piece before sending the next. Without the wait
        // "sh" and "ow\n" could arrive together as "show\n", and the split would go untested.
        QSignalSpy read(c.server.data(), &QLocalSocket::readyRead);
        c.client->write(data);
        c.client->flush();
        QVERIFY(read.wait(5000));
    }
    c.client->disconnectFromServer();
    // Once the server's socket is gone nothing more can come from it, so an unterminated rest that
    // was wrongly delivered would be in the spy by now.
    QTRY_VERIFY(c.server.isNull());

    QStringList got;
    for (const QList<QVariant> &args : qAsConst(received))
        got << args.first().toString();
    QCOMPARE(got, messages);
}

void tst_SingleAppHandler::thousandsOfLinesInOddChunks()
{
    QByteArray all;
    QStringList expected;
    for (int i = 0; i < 5000; ++i) {
        const QString line = QStringLiteral("строка %1").arg(i);
        expected << line;
        all += line.toUtf8() + '\n';
    }

    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    Connection c;
    QVERIFY(connectClient(&c));
    // 777 bytes a read: lines and characters are cut at every kind of place.
    for (int at = 0; at < all.size(); at += 777) {
        QSignalSpy read(c.server.data(), &QLocalSocket::readyRead);
        c.client->write(all.mid(at, 777));
        c.client->flush();
        QVERIFY(read.wait(5000));
    }
    // The number of messages is waited for first; the comparison below then checks their text and
    // order.
    QTRY_COMPARE(received.count(), expected.size());
    QStringList got;
    for (const QList<QVariant> &args : qAsConst(received))
        got << args.first().toString();
    QCOMPARE(got, expected);
}

void tst_SingleAppHandler::pendingTextIsCapped_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("dropped");
    // The cap itself is still allowed: the rows lie 16 bytes below it, on it, one byte above it
    // and at four times its size.
    QTest::newRow("long line") << SingleAppHandler::MaxPendingBytes - 16 << false;
    // The value must have the column's type, int. In the other rows the arithmetic sees to that;
    // here the cast does.
    QTest::newRow("at the cap") << int(SingleAppHandler::MaxPendingBytes) << false;
    QTest::newRow("one byte over") << SingleAppHandler::MaxPendingBytes + 1 << true;
    QTest::newRow("far over") << 4 * SingleAppHandler::MaxPendingBytes << true;
}

void tst_SingleAppHandler::pendingTextIsCapped()
{
    QFETCH(int, length);
    QFETCH(bool, dropped);
    // Announced before any data is sent. The test also fails if the expected warning does not
    // come.
    if (dropped)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without a line feed")));

    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    Connection writer;
    QVERIFY(connectClient(&writer));
    // Connected before the long line starts, so it shows that dropping the writer leaves other
    // open connections alone.
    Connection bystander;
    QVERIFY(connectClient(&bystander));

    // Read by read, so the server holds the whole unfinished line at once.
    const QByteArray text(length, 'x');
    const int chunk = 8192;
    // Stops as soon as the server has closed the connection, because a further write would bring
    // no readyRead and the wait below would fail. The row far over the cap depends on this.
    for (int at = 0; at < length && !writer.server.isNull()
         && writer.server->state() == QLocalSocket::ConnectedState; at += chunk) {
        QSignalSpy read(writer.server.data(), &QLocalSocket::readyRead);
        writer.client->write(text.mid(at, chunk));
        writer.client->flush();
        QVERIFY(read.wait(5000));
    }
    // For a line within the cap this completes the message. For a dropped writer it must have no
    // effect.
    writer.client->write("\n");
    writer.client->flush();

    if (dropped) {
        // Both ends are checked: the handler has deleted its socket, and the client has noticed
        // the disconnect.
        QTRY_VERIFY(writer.server.isNull());
        QTRY_COMPARE(writer.client->state(), QLocalSocket::UnconnectedState);
    } else {
        QTRY_COMPARE(received.count(), 1);
        // takeFirst() empties the spy, so that the bystander's message is number one in both
        // branches.
        QCOMPARE(received.takeFirst().first().toString().size(), length);
        QCOMPARE(writer.client->state(), QLocalSocket::ConnectedState);
    }

    // Whatever happened to the writer, others are still heard.
    bystander.client->write("show\n");
    bystander.client->flush();
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("show"));
}

void tst_SingleAppHandler::connectionFloodIsServed()
{
    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    const int total = 2000;
    const int batch = 40; // stays within the listen backlog
    for (int first = 0; first < total; first += batch) {
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (int i = first; i < first + batch; ++i) {
            auto client = std::make_unique<QLocalSocket>();
            // No event loop runs inside this batch, so its connections wait in the listen queue
            // until QTRY_COMPARE below lets the server accept them.
            client->connectToServer(reachable(socketPathFor(*m_handler)));
            QVERIFY(client->waitForConnected(5000));
            client->write(QByteArray::number(i) + '\n');
            client->flush();
            // Closes only after the written line has gone out, so the server may find the data and
            // the disconnect at the same time and must still deliver the line.
            client->disconnectFromServer();
            clients.push_back(std::move(client));
        }
        // The count is cumulative: 40 after the first batch, 80 after the second, 2000 at the end.
        QTRY_COMPARE(received.count(), first + batch);
    }

    QSet<QString> got;
    for (const QList<QVariant> &args : qAsConst(received))
        got.insert(args.first().toString());
    // With 2000 messages received and 2000 different texts among them, none was lost and none came
    // twice.
    QCOMPARE(got.size(), total);
    QVERIFY(got.contains(QStringLiteral("0")) && got.contains(QString::number(total - 1)));
    // Every connection was forgotten again.
    QTRY_COMPARE(serverSockets().size(), 0);
}

void tst_SingleAppHandler::idleConnectionsDoNotExhaustTheServer()
{
    // With few descriptors to spare, clients that connect and never speak must
    // not starve the server: should accept() fail, the server stops for good.
    const int idle = 300;
    RestoreFileLimit restore;
    rlimit tight = restore.saved;
    // Room for what is open now, the 300 client ends, the server's ends up to its cap, and 50 to
    // spare. A server that kept all 300 would need 600 more descriptors, which is past the limit
    // while the cap plus 50 stays below 300.
    tight.rlim_cur = rlim_t(openDescriptors() + idle + SingleAppHandler::MaxClients + 50);
    // A soft limit cannot be set above the hard one without privileges, so the test steps aside
    // here.
    if (tight.rlim_cur > restore.saved.rlim_max)
        QSKIP("the hard limit on open files is too low for this test");
    QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);

    // The 300 idle clients and the late one make 301 connections, and each one above the cap costs
    // a warning. With a cap of 100 that would be 201 warnings.
    const int drops = idle + 1 - SingleAppHandler::MaxClients;
    for (int i = 0; i < drops; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Too many open connections")));

    auto *server = m_handler->findChild<QLocalServer *>();
    QVERIFY(server);
    QSignalSpy accepted(server, &QLocalServer::newConnection);
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < idle; ++i) {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(reachable(socketPathFor(*m_handler)));
        QVERIFY2(client->waitForConnected(5000), qPrintable(client->errorString()));
        clients.push_back(std::move(client));
        // Lets the server catch up after every 40 clients, so that the listen queue does not fill
        // while this loop blocks the event loop.
        if (clients.size() % 40 == 0)
            QTRY_COMPARE(accepted.count(), int(clients.size()));
    }
    QTRY_COMPARE(accepted.count(), idle);
    // Accepting has not failed along the way; the server would have stopped listening.
    QVERIFY(server->isListening());

    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    Connection late;
    // The cap has been reached by now, and the newcomer must still be taken in and heard.
    QVERIFY(connectClient(&late));
    late.client->write("show\n");
    late.client->flush();
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("show"));

    clients.clear();
    late.client.reset();
    // Waits for the server's sockets to go, so that they do not use up descriptors or confuse the
    // count in a later test.
    QTRY_COMPARE(serverSockets().size(), 0);
}

void tst_SingleAppHandler::clearClientsClosesEveryConnection()
{
    Connection a, b;
    QVERIFY(connectClient(&a));
    QVERIFY(connectClient(&b));
    a.client->write("unfinished");
    a.client->flush();
    QTRY_COMPARE(a.server->bytesAvailable(), qint64(0));

    // Set up after the unfinished text was sent, so it records whatever the handler emits from
    // clearClients() onwards.
    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    m_handler->clearClients();
    QTRY_COMPARE(a.client->state(), QLocalSocket::UnconnectedState);
    QTRY_COMPARE(b.client->state(), QLocalSocket::UnconnectedState);
    // The handler's own sockets must be deleted as well, not merely closed.
    QTRY_VERIFY(a.server.isNull() && b.server.isNull());

    // Still serving, and nothing of the dropped text comes back.
    Connection c;
    QVERIFY(connectClient(&c));
    c.client->write("show\n");
    c.client->flush();
    // Exactly one message: a leftover of "unfinished" joined to this line would change the text
    // checked below.
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("show"));
}

void tst_SingleAppHandler::secondHandlerHandsOver()
{
    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    // Two warnings are expected: this one when the second handler finds the first, the next when
    // its message has been sent.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^An instance of .*")
                                                          + m_appName + QStringLiteral(".* is already running!$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Sent .*show.* to other instance$")));

    // The handler has qApp as its parent but is deleted through the pointer; a deleted child
    // leaves its parent's list, so it is not deleted twice.
    auto second = std::make_unique<SingleAppHandler>(qApp);
    QVERIFY(!second->isSingle());
    // A later instance must not open a server of its own.
    QVERIFY(!second->findChild<QLocalServer *>());
    second->sendMessage(QStringLiteral("show"));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("show"));

    // The later instance leaving does not take the running one's marker along.
    second.reset();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is already running!$")));
    // A third handler makes the check: it would become the first instance if the second had taken
    // the marker with it.
    SingleAppHandler third(qApp);
    QVERIFY(!third.isSingle());
}

void tst_SingleAppHandler::markerGoesWithTheFirstInstance()
{
    const QString name = uniqueName("lifecycle");
    QCoreApplication::setApplicationName(name);
    // Declared before the handlers and so destroyed after them: they compute their key from the
    // application name, which must still be this test's while they clean up.
    struct RestoreName {
        QString name;
        ~RestoreName() { QCoreApplication::setApplicationName(name); }
    } restore{m_appName};

    auto first = std::make_unique<SingleAppHandler>(qApp);
    const QString path = socketPathFor(*first);
    {
        // A file where the socket goes, as a crashed instance leaves it.
        QFile stale(path);
        // The folder is there already, because m_handler meets in the same one under another key.
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    QVERIFY(first->isSingle());
    QLocalSocket probe;
    // A file at the path proves nothing, since the stale one was there before. A successful
    // connection shows that a live server has taken its place.
    probe.connectToServer(reachable(path));
    QVERIFY(probe.waitForConnected(5000));
    probe.abort();

    auto second = std::make_unique<SingleAppHandler>(qApp);
    QVERIFY(!second->isSingle());
    second.reset();
    first.reset();
    // The second has left before, without claiming anything; now the first takes its socket file
    // away, and the next handler can become the first instance.
    QVERIFY(!QFileInfo::exists(path));

    SingleAppHandler next(qApp);
    QVERIFY(next.isSingle());
}

void tst_SingleAppHandler::sendWithoutServerWarns()
{
    // The key is computed from the name at each call.
    QCoreApplication::setApplicationName(uniqueName("nobody"));
    // isSingle() is not called, so nothing listens under this name and the message has nowhere to
    // go.
    SingleAppHandler handler(qApp);
    QTest::ignoreMessage(QtWarningMsg, "Cannot connect to app server - is it running?");
    handler.sendMessage(QStringLiteral("show"));
    QCoreApplication::setApplicationName(m_appName);
}

void tst_SingleAppHandler::secondProcessHandsOver()
{
    const QString name = uniqueName("hosts");
    Host first(name);
    first.start();
    // The second start waits for this line; started together, either of the two could become the
    // first.
    QTRY_COMPARE_WITH_TIMEOUT(first.lines(), QStringList{QStringLiteral("first")}, 10000);

    Host second(name);
    second.start();
    // A later instance hands over its message and ends by itself, with its standard input still
    // open.
    QVERIFY(second.process().waitForFinished(10000));
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    // Read once and kept, since diagnostics() takes the text away and two checks need it.
    const QString said = second.diagnostics();
    QVERIFY2(said.contains(QStringLiteral("is already running!")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("to other instance")), qPrintable(said));

    // The extra parentheses keep the commas in the braces from being read as macro arguments.
    QTRY_COMPARE_WITH_TIMEOUT(first.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("show")}), 10000);
    QCOMPARE(first.process().state(), QProcess::Running);
}

void tst_SingleAppHandler::tenSimultaneousStartsLeaveOne()
{
    const QString name = uniqueName("race");
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < 10; ++i)
        hosts.push_back(std::make_unique<Host>(name));
    // start() does not wait, so the ten processes overlap. They are created beforehand to keep the
    // starts close together.
    for (auto &h : hosts)
        h->start();

    auto finished = [&hosts] {
        int n = 0;
        for (auto &h : hosts)
            n += h->process().state() == QProcess::NotRunning ? 1 : 0;
        return n;
    };
    // Nine must end and one must stay. Should all ten end, or two survive, the count does not
    // settle at nine.
    QTRY_COMPARE_WITH_TIMEOUT(finished(), 9, 30000);

    Host *survivor = nullptr;
    int sent = 0;
    for (auto &h : hosts) {
        if (h->process().state() != QProcess::NotRunning) {
            survivor = h.get();
            continue;
        }
        QCOMPARE(h->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(h->process().exitCode(), 0);
        // A process that has ended must not have claimed to be the first instance, not even for a
        // moment.
        QVERIFY(!h->lines().contains(QStringLiteral("first")));
        // Counts the starts that report a delivered message. If 7 of the 9 do, the survivor must
        // print "show" exactly 7 times.
        sent += h->diagnostics().contains(QLatin1String("Sent \"show\" to other instance")) ? 1 : 0;
    }
    QVERIFY(survivor);
    QTRY_VERIFY_WITH_TIMEOUT(survivor->lines().contains(QStringLiteral("first")), 10000);
    QCOMPARE(survivor->lines().first(), QStringLiteral("first"));
    // Starts that came before the survivor listened may lose their message;
    // every one that got through arrives, and none twice.
    QVERIFY2(sent > 0, "no start handed over");
    QTRY_COMPARE_WITH_TIMEOUT(survivor->lines().count(QStringLiteral("show")), sent, 10000);
}

void tst_SingleAppHandler::startAfterKillBecomesFirst()
{
    const QString name = uniqueName("killed");
    // No handler in this process has that name, so the path is put together from its parts.
    const QString socketPath = instanceFolder() + QLatin1Char('/') + keyOf(name);

    {
        Host doomed(name);
        doomed.start();
        QTRY_COMPARE_WITH_TIMEOUT(doomed.lines(), QStringList{QStringLiteral("first")}, 10000);
        doomed.process().kill(); // SIGKILL: no detach, no socket clean-up
        QVERIFY(doomed.process().waitForFinished(5000));
        // Makes sure that the signal ended it; a normal exit would have cleaned up and left
        // nothing to test.
        QCOMPARE(doomed.process().exitStatus(), QProcess::CrashExit);
    }
    QVERIFY2(QFileInfo::exists(socketPath), "the killed instance should leave its socket file");

    // The leftover socket file must not pass for a running instance.
    Host next(name);
    next.start();
    QTRY_COMPARE_WITH_TIMEOUT(next.lines(), QStringList{QStringLiteral("first")}, 10000);

    // One more start shows that the new first instance really listens, in spite of the file that
    // was in its way.
    Host later(name);
    later.start();
    QVERIFY(later.process().waitForFinished(10000));
    QCOMPARE(later.process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(next.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("show")}), 10000);
}

void tst_SingleAppHandler::anotherUserCannotStopUs_data()
{
    // What the other user runs: "squatter" takes every name it can predict
    // before we start; "instance" is the other user's own copy.
    QTest::addColumn<QString>("other");
    // Our XDG_RUNTIME_DIR: "private" (ours, 0700), "none" (unset),
    // "theirs" (the other user's), "open" (ours but 0777), "deep" (ours, too
    // long a path for a socket), "none, cache theirs" (unset, and the cache
    // folder belongs to the other user), "none, temp open" (unset, and our
    // folder in the temporary folder was left open to all).
    QTest::addColumn<QString>("runtime");
    // Where our socket goes: "runtime", "temp", "cache" (the home's, first
    // whenever it is ours), or "" when no private folder is left and a second
    // start runs on its own.
    QTest::addColumn<QString>("folder");

    QTest::newRow("squatter, private runtime folder") << "squatter" << "private" << "cache";
    QTest::newRow("squatter, no runtime folder") << "squatter" << "none" << "cache";
    QTest::newRow("squatter, runtime folder of the squatter") << "squatter" << "theirs" << "cache";
    QTest::newRow("squatter, runtime folder open to all") << "squatter" << "open" << "cache";
    QTest::newRow("squatter, runtime folder too deep") << "squatter" << "deep" << "cache";
    QTest::newRow("squatter, our temporary folder left open") << "squatter" << "none, temp open" << "cache";
    // The home belongs to the other user, there is no runtime folder, and the squatter holds the
    // one in the temporary folder, so no candidate is left.
    QTest::newRow("squatter, nothing private left") << "squatter" << "none, cache theirs" << "";
    QTest::newRow("instance, private runtime folders") << "instance" << "private" << "cache";
    QTest::newRow("instance, no runtime folders") << "instance" << "none" << "cache";
}

void tst_SingleAppHandler::anotherUserCannotStopUs()
{
    QFETCH(QString, other);
    QFETCH(QString, runtime);
    QFETCH(QString, folder);

    if (const char *skip = TwoUsers::missing())
        QSKIP(skip);
    TwoUsers users;
    const QString why = users.setUp();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const LocalUser &them = users.them, &us = users.us;
    const QString &tmp = users.tmp;
    const auto folderOf = [&users](const QString &name, const LocalUser &owner, mode_t mode) {
        return users.folderOf(name, owner, mode);
    };
    // Parents come before their children here, so that "a" and "b" get their own owner and mode
    // before "run" is made inside them.
    const QString theirHome = folderOf(QStringLiteral("a"), them, 0700);
    const QString theirRuntime = folderOf(QStringLiteral("a/run"), them, 0700);
    // Theirs, but with 0755, so we can enter and read it while it is plainly not ours. It serves
    // as a foreign runtime folder and as a foreign home.
    const QString theirOpen = folderOf(QStringLiteral("apub"), them, 0755);
    const QString ourHome = folderOf(QStringLiteral("b"), us, 0700);
    const QString ourRuntime = folderOf(QStringLiteral("b/run"), us, 0700);
    const QString ourOpen = folderOf(QStringLiteral("bopen"), us, 0777);
    // The root takes 14 bytes, "/b/" and the 40 letters bring it to 57, and the slash and the key
    // to 122, which is past the 107 of a socket address. "b/run" stays at 85.
    const QString ourDeep = folderOf(QStringLiteral("b/") + QString(40, QLatin1Char('d')), us, 0700);

    // The home's cache holds the guard first; a home of the other user's
    // leaves no cache of our own.
    const auto environment = [&tmp](Host &h, const QString &home, const QString &runtimeDir) {
        // The inherited XDG folders go first, or they would lead the guard past the home and the
        // temporary folder set here. An empty runtimeDir leaves that variable unset.
        QProcessEnvironment &env = h.environment();
        for (const char *var : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.remove(QLatin1String(var));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        if (!runtimeDir.isEmpty())
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    };

    QString ourRuntimeDir;
    QString homeWeStartIn = ourHome;
    // Folders for the squatter to occupy besides the one it makes in the temporary folder. It must
    // be able to write there, so the private ones are not listed.
    QStringList squatted;
    if (runtime == QLatin1String("private")) {
        ourRuntimeDir = ourRuntime;
    } else if (runtime == QLatin1String("theirs")) {
        ourRuntimeDir = theirOpen;
        squatted << theirOpen;
    } else if (runtime == QLatin1String("open")) {
        ourRuntimeDir = ourOpen;
        squatted << ourOpen;
    } else if (runtime == QLatin1String("deep")) {
        ourRuntimeDir = ourDeep;
    } else if (runtime == QLatin1String("none, cache theirs")) {
        homeWeStartIn = theirOpen;
    } else if (runtime == QLatin1String("none, temp open")) {
        // Made before the squatter starts, so that it finds our folder there, open to all, and
        // moves into it instead of making its own.
        folderOf(QStringLiteral("tmp/varnac3-") + QString::number(us.uid), us, 0777);
    }

    const QString name = uniqueName("users");
    const QString key = keyOf(name);
    std::unique_ptr<Host> theirs;
    if (other == QLatin1String("squatter")) {
        theirs = std::make_unique<Host>(QStringLiteral(INSTANCE_SQUATTER),
                                        QStringList{name, QString::number(us.uid)} + squatted);
        environment(*theirs, theirHome, QString());
    } else {
        theirs = std::make_unique<Host>(name);
        // The other user's copy gets a runtime folder of its own exactly when ours has one, so
        // both run in the same kind of session.
        environment(*theirs, theirHome, ourRuntimeDir.isEmpty() ? QString() : theirRuntime);
    }
    theirs->runAs(them);
    theirs->start();
    const QString theirReady = other == QLatin1String("squatter") ? QStringLiteral("ready") : QStringLiteral("first");
    // Our first start has to wait until the names are taken, or it might get to them before the
    // other user does.
    QTRY_VERIFY2_WITH_TIMEOUT(theirs->lines().contains(theirReady), qPrintable(theirs->diagnostics()), 10000);

    Host first(name);
    environment(first, homeWeStartIn, ourRuntimeDir);
    first.runAs(us);
    first.start();
    // The exact list also shows that nothing the other user runs has sent a message to our
    // instance.
    QTRY_COMPARE_WITH_TIMEOUT(first.lines(), QStringList{QStringLiteral("first")}, 10000);

    if (!folder.isEmpty()) {
        QString where;
        if (folder == QLatin1String("runtime"))
            where = ourRuntimeDir;
        else if (folder == QLatin1String("temp"))
            where = tmp + QStringLiteral("/varnac3-") + QString::number(us.uid);
        else
            where = homeWeStartIn + QStringLiteral("/.cache/varnac3-") + QSysInfo::machineHostName();
        const QFileInfo socket(where + QLatin1Char('/') + key);
        QVERIFY2(socket.exists(), qPrintable(socket.filePath()));
        // The squatter may hold a socket of the same name elsewhere; this one must exist in the
        // expected folder and be ours.
        QCOMPARE(socket.ownerId(), us.uid);
    }

    Host second(name);
    environment(second, homeWeStartIn, ourRuntimeDir);
    second.runAs(us);
    second.start();
    if (folder.isEmpty()) {
        // No place of our own to meet in: the second start runs too, and the
        // device, not this guard, keeps the two apart.
        QTRY_COMPARE_WITH_TIMEOUT(second.lines(), QStringList{QStringLiteral("first")}, 10000);
    } else {
        // With a private folder to meet in, the second start must find the first and hand over,
        // past all the names the other user holds.
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        const QString said = second.diagnostics();
        QVERIFY2(said.contains(QStringLiteral("is already running!")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("to other instance")), qPrintable(said));
        QTRY_COMPARE_WITH_TIMEOUT(first.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("show")}), 10000);
    }

    // The other user heard nothing from us and still runs.
    QCOMPARE(theirs->lines(), QStringList{theirReady});
    // Our starts have neither taken the place of the other user's process nor brought it down.
    QCOMPARE(theirs->process().state(), QProcess::Running);
    QCOMPARE(first.process().state(), QProcess::Running);
}

void tst_SingleAppHandler::squattedSharedFolder_data()
{
    // What another user put where our folder in the shared temporary folder
    // would be: "folder" (theirs, open to all), "link" (to such a folder),
    // "file", or "none".
    QTest::addColumn<QString>("squat");
    // A home so deep that the socket's path in its cache passes 107 bytes.
    QTest::addColumn<bool>("longHome");
    // Whether the first start could use the home's cache; without it (its
    // home the other user's), it met in the session's runtime folder, which
    // later starts must still look in.
    QTest::addColumn<bool>("firstCache");

    QTest::newRow("folder, short home") << "folder" << false << true;
    QTest::newRow("folder, long home") << "folder" << true << true;
    QTest::newRow("link, short home") << "link" << false << true;
    QTest::newRow("link, long home") << "link" << true << true;
    QTest::newRow("file, short home") << "file" << false << true;
    QTest::newRow("file, long home") << "file" << true << true;
    QTest::newRow("first start met in the runtime folder") << "none" << false << false;
}

// Started without a session's runtime folder (cron, ssh, su), whatever
// another user put in the shared temporary folder: a second start hands
// over to the first, and the status request reaches it.
void tst_SingleAppHandler::squattedSharedFolder()
{
    QFETCH(QString, squat);
    QFETCH(bool, longHome);
    QFETCH(bool, firstCache);
    if (const char *skip = TwoUsers::missing())
        QSKIP(skip);
    TwoUsers users;
    const QString why = users.setUp();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const LocalUser &them = users.them, &us = users.us;
    const QString &tmp = users.tmp;
    const auto folderOf = [&users](const QString &name, const LocalUser &owner, mode_t mode) {
        return users.folderOf(name, owner, mode);
    };
    // Open to all but not ours. It is the target of the link, and the home of a start that is to
    // go without a cache.
    const QString theirs = folderOf(QStringLiteral("theirs"), them, 0777);
    QString home = folderOf(QStringLiteral("b"), us, 0700);
    if (longHome) {
        // The root's path and its slash are cut off, because folderOf() takes names relative to
        // the root: "b" becomes "b/hhh...". Three rounds of 41 bytes bring the home from 16 to 139
        // bytes, too long whatever the host is called.
        for (int i = 0; i < 3; ++i)
            home = folderOf(home.mid(users.root.path().size() + 1) + QLatin1Char('/') + QString(40, QLatin1Char('h')), us, 0700);
    }
    const QString runtime = folderOf(QStringLiteral("b/run"), us, 0700);
    const QString name = uniqueName("squatted");
    const QString key = keyOf(name);
    const QString cacheFolder = home + QStringLiteral("/.cache/varnac3-") + QSysInfo::machineHostName();
    // Makes sure that the row tests the length it is named after. With the short home the path has
    // 97 bytes plus the host name, so the host name may take up to 10.
    QCOMPARE(QFile::encodeName(cacheFolder + QLatin1Char('/') + key).size() > 107, longHome);

    const QByteArray shared = QFile::encodeName(tmp + QStringLiteral("/varnac3-") + QString::number(us.uid));
    if (squat == QLatin1String("folder")) {
        // mkdir() alone would lose bits to the umask, so the mode is set again before the folder
        // is given away.
        QVERIFY(::mkdir(shared.constData(), 0777) == 0 && ::chmod(shared.constData(), 0777) == 0);
        QVERIFY(::chown(shared.constData(), them.uid, them.gid) == 0);
    } else if (squat == QLatin1String("link")) {
        QVERIFY(::symlink(QFile::encodeName(theirs).constData(), shared.constData()) == 0);
        // lchown() changes the link itself; chown() would follow it to the folder behind.
        QVERIFY(::lchown(shared.constData(), them.uid, them.gid) == 0);
    } else if (squat == QLatin1String("file")) {
        QVERIFY(Varnac3Test::writeFile(QFile::decodeName(shared), "theirs\n"));
        QVERIFY(::chown(shared.constData(), them.uid, them.gid) == 0);
    }
    // Remembers which object is there, looking at a link and not through it, for the comparison at
    // the end.
    struct stat squatted{};
    ::lstat(shared.constData(), &squatted);

    const auto environment = [&](Host &h, bool withCache) {
        QProcessEnvironment &env = h.environment();
        for (const char *var : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.remove(QLatin1String(var));
        // withCache decides between a home of our own and the other user's folder. The runtime
        // folder is given to all starts or to none, depending on the row.
        env.insert(QStringLiteral("HOME"), withCache ? home : theirs);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        if (!firstCache)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        h.runAs(us);
    };

    Host first(name);
    environment(first, firstCache);
    first.start();
    QTRY_COMPARE_WITH_TIMEOUT(first.lines(), QStringList{QStringLiteral("first")}, 10000);
    // The lock file shows where the first instance settled: the home's cache if it could use it,
    // otherwise the runtime folder.
    const QString met = firstCache ? cacheFolder : runtime;
    const QFileInfo lock(met + QLatin1Char('/') + key + QStringLiteral(".lock"));
    QVERIFY2(lock.exists(), qPrintable(lock.filePath()));
    QCOMPARE(lock.ownerId(), us.uid);

    Host second(name);
    // This start has a usable cache even where the first had none, so in the last row it must look
    // beyond its own first choice to find the running instance.
    environment(second, true);
    second.start();
    QVERIFY(second.process().waitForFinished(10000));
    QCOMPARE(second.process().exitCode(), 0);
    const QString said = second.diagnostics();
    QVERIFY2(said.contains(QStringLiteral("is already running!")), qPrintable(said));
    QTRY_COMPARE_WITH_TIMEOUT(first.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("show")}), 10000);

    Host status(QStringLiteral(SINGLEINSTANCE_HOST), {name, QStringLiteral("--status")});
    environment(status, true);
    QElapsedTimer clock;
    clock.start();
    status.start();
    QVERIFY(status.process().waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 3000 + 1000, qPrintable(QString::number(clock.elapsed())));
    const QStringList answer = status.lines();
    // The answer looks like {"host":4711,"asked":1}. The comma belongs to the prefix, so that
    // process 471 is not taken for 4711.
    QVERIFY2(answer.value(0).startsWith(QStringLiteral("{\"host\":%1,").arg(first.process().processId())),
             qPrintable(answer.join(QLatin1Char('\n')) + status.diagnostics()));

    // What the other user put there is left as it was.
    if (squat != QLatin1String("none")) {
        struct stat after{};
        QVERIFY(::lstat(shared.constData(), &after) == 0);
        // The same inode and owner mean that the entry was neither replaced nor taken over.
        QCOMPARE(after.st_ino, squatted.st_ino);
        QCOMPARE(after.st_uid, squatted.st_uid);
    }
}

void tst_SingleAppHandler::showGoesOnlyToOurUser()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("no setpriv on PATH");
    LocalUser us;
    const QString why = ensureUser(QStringLiteral("varnac3-t-self"), &us);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    // Only root can get into a user's private folder, so root plays the
    // stranger: it holds that user's lock and answers on the socket path.
    QTemporaryDir root(QStringLiteral("/tmp/v3-XXXXXX"));
    QVERIFY(root.isValid());
    // Opens the root folder to 0755, since QTemporaryDir creates it for its owner alone and the
    // user has to pass through.
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                          | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString runtime = root.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chown(QFile::encodeName(runtime).constData(), us.uid, us.gid), 0);
    // Owned by the user and closed to others, the folder counts as private, so the guard will meet
    // there.
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);

    const QString name = uniqueName("stranger");
    const QString lockPath = runtime + QLatin1Char('/') + keyOf(name) + QStringLiteral(".lock");
    QFile lock(lockPath);
    QVERIFY(lock.open(QIODevice::ReadWrite));
    // The lock file is given to the user, so that the owner of the file does not give the stranger
    // away.
    QCOMPARE(::fchown(lock.handle(), us.uid, us.gid), 0);
    // The lock lasts as long as this file stays open, so to the new start another instance seems
    // to be running.
    QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
    QLocalServer stranger;
    // Lets the user's process connect to root's socket. The refusal must then come from the check
    // of who listens, not from the file's permissions.
    stranger.setSocketOptions(QLocalServer::WorldAccessOption);
    QVERIFY(stranger.listen(runtime + QLatin1Char('/') + keyOf(name)));

    Host start(name);
    QProcessEnvironment &env = start.environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // This home is root's, so the user has no cache in it and the guard falls back to the runtime
    // folder prepared above.
    env.insert(QStringLiteral("HOME"), root.path());
    start.runAs(us);
    start.start();
    QVERIFY(start.process().waitForFinished(10000));
    QCOMPARE(start.process().exitCode(), 0);
    const QString said = start.diagnostics();
    QVERIFY2(said.contains(QStringLiteral("belongs to another user")), qPrintable(said));

    // It did connect, and left again without a word.
    QTRY_VERIFY(stranger.hasPendingConnections());
    QLocalSocket *heard = stranger.nextPendingConnection();
    // Waits for the other side to leave before reading, so that a late line could not be missed.
    QTRY_COMPARE(heard->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(heard->readAll(), QByteArray());
}

void tst_SingleAppHandler::statusRequestIsAnswered_data()
{
    const QByteArray request = SingleAppHandler::StatusRequest + '\n';
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("messages");
    // How many status answers the reads must bring, not counting the extra request the test adds
    // at the end.
    QTest::addColumn<int>("answers");

    QTest::newRow("request alone") << QList<QByteArray>{request} << QStringList{} << 1;
    QTest::newRow("between messages") << QList<QByteArray>{"a\n" + request + "b\n"} << QStringList{"a", "b"} << 1;
    QTest::newRow("split over two reads")
        << QList<QByteArray>{request.left(3), request.mid(3)} << QStringList{} << 1;
    // Answers are counted per read: two reads bring two, while 500 requests in a single read bring
    // one.
    QTest::newRow("one request per read") << QList<QByteArray>{request, request} << QStringList{} << 2;
    QTest::newRow("many at once cost one answer") << QList<QByteArray>{request.repeated(500)} << QStringList{} << 1;
    // The word alone is an ordinary message; a request with more on its
    // line is another request (not the status), never a message.
    QTest::newRow("the word status") << QList<QByteArray>{"status\n"} << QStringList{"status"} << 0;
    QTest::newRow("request with more on its line")
        << QList<QByteArray>{SingleAppHandler::StatusRequest + " x\n"} << QStringList{} << 0;
}

void tst_SingleAppHandler::statusRequestIsAnswered()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, messages);
    QFETCH(int, answers);

    int asked = 0;
    // A line feed in the status must not end the answer early.
    m_handler->setStatusProvider([&asked] { return "{\"asked\":\n" + QByteArray::number(++asked) + '}'; });
    // The provider holds a reference to the local counter. Declared after it, this struct runs
    // first at the end and removes the provider while the counter still exists.
    struct Unset {
        SingleAppHandler *handler;
        ~Unset() { handler->setStatusProvider(nullptr); }
    } unset{m_handler};
    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    Connection c;
    QVERIFY(connectClient(&c));
    for (const QByteArray &data : reads) {
        QSignalSpy read(c.server.data(), &QLocalSocket::readyRead);
        c.client->write(data);
        c.client->flush();
        QVERIFY(read.wait(5000));
    }
    // A last request of its own: answers come in order, so once its answer
    // is in, every earlier one is too.
    c.client->write(SingleAppHandler::StatusRequest + '\n');
    c.client->flush();
    // The provider wrote a line feed before the number, and the answer must carry a space in its
    // place. For the row with two answers the last line is {"asked": 3}.
    const QByteArray last = "{\"asked\": " + QByteArray::number(answers + 1) + "}\n";
    QByteArray got;
    // readAll() takes the bytes away, so the pieces are added up until the last answer is
    // complete.
    QTRY_VERIFY_WITH_TIMEOUT((got += c.client->readAll()).endsWith(last), 5000);

    QByteArray expected;
    for (int i = 1; i <= answers + 1; ++i)
        expected += "{\"asked\": " + QByteArray::number(i) + "}\n";
    // Compares the whole stream, so extra answers or any other text sent to the client would show
    // too.
    QCOMPARE(got, expected);
    QStringList heard;
    for (const QList<QVariant> &args : qAsConst(received))
        heard << args.first().toString();
    QCOMPARE(heard, messages);
    c.client->disconnectFromServer();
    QTRY_VERIFY(c.server.isNull());
}

void tst_SingleAppHandler::statusRequestWithoutProvider()
{
    // Early in the start, before the core exists: no answer, no message.
    QSignalSpy received(m_handler, &SingleAppHandler::incomingMessage);
    Connection c;
    QVERIFY(connectClient(&c));
    QTest::ignoreMessage(QtWarningMsg, "A status was asked for before this copy can give one");
    QSignalSpy read(c.server.data(), &QLocalSocket::readyRead);
    // The message behind the request must still come through: a request that cannot be answered
    // does not end the connection or swallow the next line.
    c.client->write(SingleAppHandler::StatusRequest + "\nafter\n");
    c.client->flush();
    QVERIFY(read.wait(5000));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("after"));
    QCOMPARE(c.client->readAll(), QByteArray());
}

void tst_SingleAppHandler::statusGoesOnlyToOurUser()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a process as another user");
    VARNAC3_REQUIRE_TOOL("setpriv");
    LocalUser us;
    const QString why = ensureUser(QStringLiteral("varnac3-t-self"), &us);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    QTemporaryDir root(QStringLiteral("/tmp/v3-XXXXXX"));
    QVERIFY(root.isValid());
    // The user must be able to pass through the root folder, which starts out closed to everyone
    // but root.
    QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString runtime = root.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chown(QFile::encodeName(runtime).constData(), us.uid, us.gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);

    const QString name = uniqueName("status");
    const auto prepare = [&](Host &h) {
        h.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Root's folder as the home leaves the user without a cache, so these processes meet in
        // the runtime folder, where the test knows the socket's path.
        h.environment().insert(QStringLiteral("HOME"), root.path());
        h.runAs(us);
        h.start();
    };
    Host first(name);
    prepare(first);
    QTRY_COMPARE_WITH_TIMEOUT(first.lines(), QStringList{QStringLiteral("first")}, 10000);

    // The user's own request is answered.
    Host asking(QStringLiteral(SINGLEINSTANCE_HOST), {name, QStringLiteral("--status")});
    prepare(asking);
    QVERIFY(asking.process().waitForFinished(10000));
    // value(0) gives an empty string when nothing was printed, which fails the check below with
    // the diagnostics instead of crashing.
    const QString answer = asking.lines().value(0);
    QVERIFY2(answer.startsWith(QStringLiteral("{\"host\":%1,").arg(first.process().processId())),
             qPrintable(answer + asking.diagnostics()));
    // The first instance notes each status it gives, which makes this list the baseline for the
    // stranger's attempt.
    QTRY_COMPARE(first.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("status asked")}));

    // Root can enter the user's folder and reach the socket: it is
    // dropped unanswered, with neither greeting nor status.
    QLocalSocket stranger;
    // This process is root, so the folder's mode does not keep it out and the handler itself has
    // to tell the users apart.
    stranger.connectToServer(runtime + QLatin1Char('/') + keyOf(name));
    QVERIFY(stranger.waitForConnected(5000));
    stranger.write(SingleAppHandler::StatusRequest + '\n');
    stranger.flush();
    QByteArray heard;
    // Ends at the first byte or at the disconnect, whichever comes first, so an answer sent before
    // the connection closes is caught as well.
    QTRY_VERIFY_WITH_TIMEOUT(!(heard += stranger.readAll()).isEmpty()
                                 || stranger.state() == QLocalSocket::UnconnectedState,
                             10000);
    QCOMPARE(heard + stranger.readAll(), QByteArray());
    // Still a single "status asked": the provider was not even called for the stranger.
    QCOMPARE(first.lines(), (QStringList{QStringLiteral("first"), QStringLiteral("status asked")}));
    QString said;
    // diagnostics() returns only new text, so the pieces are added up while polling. The uid in
    // the message is that of this process, root.
    QTRY_VERIFY2_WITH_TIMEOUT((said += first.diagnostics()).contains(QStringLiteral("Refused a connection of another user, uid 0")),
                              qPrintable(said), 5000);
}

QTEST_MAIN(tst_SingleAppHandler)
#include "tst_singleapphandler.moc"
