/*
 * Runs a short Python script that takes a lock, prints "held" and sleeps, so that the lock belongs
 * to a process other than the test's. Both constructors build a command line for start(), which
 * blocks until the script has answered or the wait fails. The destructor ends what still holds the
 * lock.
 */
#include "lockholder.h"

#include <signal.h>
#include <sys/types.h>

namespace {

const QString python = QStringLiteral("/usr/bin/python3");

QStringList pythonArgs(const QString &how, const QString &path)
{
    // flock() belongs to the open file, which fork() shares, so the orphan child keeps the lock
    // after its parent exits. It moves its standard streams to /dev/null so as not to hold the
    // test's pipes open.
    static const char script[] =
        "import fcntl, os, sys, termios, time\n"
        "how, path = sys.argv[1], sys.argv[2]\n"
        "if how == 'excl':\n"
        "    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)\n"
        "    fcntl.ioctl(fd, termios.TIOCEXCL)\n"
        "else:\n"
        "    fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_NOCTTY | os.O_NONBLOCK, 0o644)\n"
        "    fcntl.flock(fd, fcntl.LOCK_EX)\n"
        "if how == 'orphan':\n"
        "    child = os.fork()\n"
        "    if child == 0:\n"
        "        null = os.open('/dev/null', os.O_RDWR)\n"
        "        for std in (0, 1, 2):\n"
        "            os.dup2(null, std)\n"
        "        time.sleep(120)\n"
        "        os._exit(0)\n"
        "    print('held', child, flush=True)\n"
        "    os._exit(0)\n"
        "print('held', flush=True)\n"
        "time.sleep(120)\n";
    return {QStringLiteral("-c"), QString::fromLatin1(script), how, path};
}

} // namespace

LockHolder::LockHolder(const Varnac3Test::TestUser &user, const QString &how, const QString &path)
{
    start(user.program(python), user.arguments(python, pythonArgs(how, path)));
}

LockHolder::LockHolder(const QStringList &ids, const QString &how, const QString &path)
{
    start(QStringLiteral("setpriv"), ids + QStringList{QStringLiteral("--"), python} + pythonArgs(how, path));
}

LockHolder::~LockHolder()
{
    m_process.kill();
    m_process.waitForFinished(5000);
    if (m_child > 0)
        ::kill(pid_t(m_child), SIGKILL);
}

void LockHolder::start(const QString &program, const QStringList &args)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000)) {
        qWarning("cannot start %s (Debian packages util-linux and python3)", qPrintable(program));
        return;
    }
    // Read now, since processId() is 0 once the process has ended.
    m_pid = m_process.processId();
    // An early exit or 10 s without output ends the loop; with nothing printed, m_held stays
    // false.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
    }
    // "held 4242" gives m_child 4242; a bare "held" gives 0.
    const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
    m_held = words.value(0) == "held";
    m_child = words.value(1).toLongLong();
    // The orphan's locker must be gone, and reaped, before anyone looks.
    if (m_child > 0)
        m_held = m_held && m_process.waitForFinished(10000);
}
