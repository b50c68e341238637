#include "childrun.h"
#include "spawnsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using SpawnSupport::kReapPollMs;

ChildRun::ChildRun(QObject *parent)
    : QObject(parent)
{
}

ChildRun::~ChildRun()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    drainAndClosePipes();
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool ChildRun::start(const QString &program, const QStringList &arguments)
{
    if (m_pid > 0) {
        m_startError = EBUSY;
        return false;
    }
    m_out.clear();
    m_err.clear();
    m_exitCode = 0;
    m_crashed = false;
    m_startError = 0;

    int out[2], err[2];
    if (!SpawnSupport::makePipe(out)) {
        m_startError = errno;
        return false;
    }
    if (!SpawnSupport::makePipe(err)) {
        m_startError = errno;
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }

    std::vector<QByteArray> words;
    words.reserve(size_t(arguments.size()) + 1);
    words.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        words.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    SpawnSupport::closeTheRest(&actions);

    // The child starts with nothing blocked and every signal at its default.
    posix_spawnattr_t attr;
    SpawnSupport::initCleanSignals(&attr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv.front(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        m_startError = rc;
        return false;
    }

    m_pid = pid;
    m_outPipe.fd = out[0];
    m_errPipe.fd = err[0];
    for (Pipe *p : {&m_outPipe, &m_errPipe}) {
        p->notifier = new QSocketNotifier(p->fd, QSocketNotifier::Read, this);
        QByteArray &into = p == &m_outPipe ? m_out : m_err;
        connect(p->notifier, &QSocketNotifier::activated, this, [this, p, &into] {
            readPipe(*p, into);
            // Without a pidfd, the pipes closing is the likely end.
            if (m_pidfd < 0 && m_outPipe.fd < 0 && m_errPipe.fd < 0)
                tryReap(false);
        });
    }

    m_pidfd = SpawnSupport::openPidfd(pid);
    if (m_pidfd >= 0) {
        m_pidNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_pidNotifier, &QSocketNotifier::activated, this, [this] { tryReap(false); });
    } else {
        // A kernel without pidfds (before 5.3): the child can end while a
        // process it left behind still holds the pipes, so look for its end
        // now and then as well.
        if (!m_reapPoll) {
            m_reapPoll = new QTimer(this);
            m_reapPoll->setInterval(kReapPollMs);
            connect(m_reapPoll, &QTimer::timeout, this, [this] { tryReap(false); });
        }
        m_reapPoll->start();
    }
    return true;
}

void ChildRun::kill()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

bool ChildRun::waitForFinished(int msecs)
{
    if (m_pid <= 0)
        return false;
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    for (;;) {
        pollfd fds[3];
        nfds_t n = 0;
        if (m_pidfd >= 0)
            fds[n++] = {m_pidfd, POLLIN, 0};
        const nfds_t pipesFrom = n;
        for (const Pipe *p : {&m_outPipe, &m_errPipe}) {
            if (p->fd >= 0)
                fds[n++] = {p->fd, POLLIN, 0};
        }

        int timeout = deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        if (m_pidfd < 0) {
            if (tryReap(false))
                return true;
            timeout = timeout < 0 ? kReapPollMs : qMin(timeout, kReapPollMs);
        }
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            for (nfds_t i = pipesFrom; i < n; ++i) {
                if (fds[i].revents == 0)
                    continue;
                const bool isOut = fds[i].fd == m_outPipe.fd;
                readPipe(isOut ? m_outPipe : m_errPipe, isOut ? m_out : m_err);
            }
            if (pipesFrom == 1 && fds[0].revents != 0 && tryReap(false))
                return true;
        }
        if (deadline.hasExpired())
            return tryReap(false);
    }
}

void ChildRun::readPipe(Pipe &pipe, QByteArray &into)
{
    char buffer[16384];
    while (pipe.fd >= 0) {
        const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, int(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || errno != EAGAIN)
                closePipe(pipe);
            return;
        }
    }
}

void ChildRun::closePipe(Pipe &pipe)
{
    // Deleting a notifier from its own activation is safe: Qt's dispatchers
    // allow it, and QProcess does the same.
    delete pipe.notifier;
    pipe.notifier = nullptr;
    if (pipe.fd >= 0)
        ::close(pipe.fd);
    pipe.fd = -1;
}

void ChildRun::drainAndClosePipes()
{
    // The child has ended: all it wrote is in the pipes by now. Whatever it
    // left running that still holds them is not waited for.
    readPipe(m_outPipe, m_out);
    readPipe(m_errPipe, m_err);
    closePipe(m_outPipe);
    closePipe(m_errPipe);
}

bool ChildRun::tryReap(bool block)
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    // r < 0: reaped by someone else (SIGCHLD ignored, or a stray wait for any
    // child); the exit status is lost, so it counts as a failure.
    ended(r < 0 ? -1 : status);
    return true;
}

void ChildRun::ended(int status)
{
    drainAndClosePipes();
    delete m_pidNotifier;
    m_pidNotifier = nullptr;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    if (m_reapPoll)
        m_reapPoll->stop();
    m_pid = 0;

    m_crashed = status < 0 || !WIFEXITED(status);
    m_exitCode = m_crashed ? 255 : WEXITSTATUS(status);
    emit finished(m_exitCode, m_crashed);
}
