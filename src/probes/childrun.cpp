#include "childrun.h"
#include "spawnsupport.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using SpawnSupport::kReapPollMs;

namespace {
// Read at most this much per wake-up, so a flood of output cannot keep the
// event loop from its timers (the deadline among them).
constexpr qint64 kReadPerWakeUp = 256 * 1024;
// After the child has ended, what is still in a pipe is read up to this
// much; a writer that escaped it is not followed further.
constexpr qint64 kDrainAtEnd = 4 * 1024 * 1024;

// The groups still running, killed when the program exits without having
// destroyed their runners. Never freed, so that it outlives every static.
struct RunningGroups
{
    std::mutex lock;
    std::vector<pid_t> groups;

    static RunningGroups &get()
    {
        static RunningGroups *const all = [] {
            auto *created = new RunningGroups;
            std::atexit([] {
                RunningGroups &g = RunningGroups::get();
                std::lock_guard<std::mutex> hold(g.lock);
                for (const pid_t pgid : g.groups)
                    ::kill(-pgid, SIGKILL);
            });
            return created;
        }();
        return *all;
    }
    void add(pid_t pgid)
    {
        std::lock_guard<std::mutex> hold(lock);
        groups.push_back(pgid);
    }
    std::vector<pid_t> running()
    {
        std::lock_guard<std::mutex> hold(lock);
        return groups;
    }
    void remove(pid_t pgid)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            if (*it == pgid) {
                groups.erase(it);
                return;
            }
        }
    }
};

bool validVariable(const QByteArray &name, const QByteArray &value)
{
    return !name.isEmpty() && !name.contains('=') && !name.contains('\0') && !value.contains('\0');
}

// The inherited environment less the names given anew, then the given ones.
// Empty when the inherited one goes as it is.
std::vector<QByteArray> environmentFor(bool marked, const QHash<QByteArray, QByteArray> &extra)
{
    std::vector<QByteArray> env;
    if (!marked && extra.isEmpty())
        return env;
    // What a command in a session of its own leaves behind is known by this mark.
    const QByteArray mark = marked ? SpawnSupport::leftoverMark() : QByteArray();
    const QByteArray markName = mark.left(mark.indexOf('='));
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        const QByteArray name = eq ? QByteArray(*e, int(eq - *e)) : QByteArray(*e);
        if (!extra.contains(name) && (!marked || name != markName))
            env.push_back(QByteArray(*e));
    }
    if (marked)
        env.push_back(mark);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.push_back(it.key() + '=' + it.value());
    return env;
}

std::vector<char *> pointersTo(std::vector<QByteArray> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (QByteArray &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}
} // namespace

ChildRun::ChildRun(QObject *parent)
    : QObject(parent)
{
}

ChildRun::~ChildRun()
{
    if (m_pid <= 0)
        return;
    // Not reaped yet, so the group's id cannot have gone to anyone else.
    ::kill(m_runOptions.ownSession ? -m_pid : m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (m_runOptions.ownSession) {
        RunningGroups::get().remove(m_pid);
        SpawnSupport::endLeftovers(RunningGroups::get().running(), m_pid);
    }
    closePipe(m_outPipe);
    closePipe(m_errPipe);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool ChildRun::start(const QString &program, const QStringList &arguments)
{
    QList<QByteArray> words;
    words.reserve(arguments.size());
    for (const QString &a : arguments)
        words.append(a.toLocal8Bit());
    return startEncoded(QFile::encodeName(program), words);
}

bool ChildRun::startEncoded(const QByteArray &program, const QList<QByteArray> &arguments)
{
    if (m_pid > 0) {
        m_startError = EBUSY;
        return false;
    }
    m_out.clear();
    m_err.clear();
    m_outputEnd.clear();
    m_exitCode = 0;
    m_crashed = false;
    m_exitSignal = 0;
    m_timedOut = false;
    m_startError = 0;
    m_runOptions = m_options;
    const bool merged = m_runOptions.tailBytes > 0;

    for (auto it = m_runOptions.extraEnvironment.cbegin(); it != m_runOptions.extraEnvironment.cend(); ++it) {
        if (!validVariable(it.key(), it.value())) {
            m_startError = EINVAL;
            return false;
        }
    }
    std::vector<QByteArray> env = environmentFor(m_runOptions.ownSession, m_runOptions.extraEnvironment);
    std::vector<char *> envp = pointersTo(env);

    std::vector<QByteArray> words;
    words.reserve(size_t(arguments.size()) + 1);
    words.push_back(program);
    for (const QByteArray &a : arguments)
        words.push_back(a);
    std::vector<char *> argv = pointersTo(words);

    int out[2], err[2] = {-1, -1};
    if (!SpawnSupport::makePipe(out)) {
        m_startError = errno;
        return false;
    }
    if (!merged && !SpawnSupport::makePipe(err)) {
        m_startError = errno;
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, merged ? out[1] : err[1], 2);
    SpawnSupport::closeTheRest(&actions);

    // The child starts with nothing blocked and every signal at its default;
    // in a session of its own it has one process group to kill, and no
    // terminal of ours to read from or be stopped by.
    posix_spawnattr_t attr;
    SpawnSupport::initCleanSignals(&attr, m_runOptions.ownSession ? POSIX_SPAWN_SETSID : 0);
    // What it detaches from its session comes back to us when its parent
    // ends, and goes with the run.
    if (m_runOptions.ownSession)
        SpawnSupport::becomeSubreaper();

    pid_t pid = 0;
    char **const envArg = env.empty() ? environ : envp.data();
    const int rc = m_runOptions.lookUpOnPath
        ? ::posix_spawnp(&pid, argv.front(), &actions, &attr, argv.data(), envArg)
        : ::posix_spawn(&pid, argv.front(), &actions, &attr, argv.data(), envArg);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (err[1] >= 0)
        ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        if (err[0] >= 0)
            ::close(err[0]);
        m_startError = rc;
        return false;
    }

    m_pid = pid;
    if (m_runOptions.ownSession)
        RunningGroups::get().add(pid);
    m_outPipe.fd = out[0];
    m_outPipe.into = merged ? nullptr : &m_out;
    m_errPipe.fd = err[0];
    m_errPipe.into = &m_err;
    watchPipe(m_outPipe);
    watchPipe(m_errPipe);

    m_killAt = QDeadlineTimer(QDeadlineTimer::Forever);
    if (m_runOptions.deadlineMs > 0) {
        if (!m_deadline) {
            m_deadline = new QTimer(this);
            m_deadline->setSingleShot(true);
            m_deadline->setTimerType(Qt::PreciseTimer);
            connect(m_deadline, &QTimer::timeout, this, &ChildRun::timeUp);
        }
        m_deadline->start(m_runOptions.deadlineMs);
        m_killAt = QDeadlineTimer(m_runOptions.deadlineMs, Qt::PreciseTimer);
    }

    m_pidfd = SpawnSupport::openPidfd(pid);
    if (m_pidfd >= 0) {
        m_pidNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_pidNotifier, &QSocketNotifier::activated, this, [this] { reapIfEnded(); });
    } else {
        // A kernel without pidfds (before 5.3): the child can end while a
        // process it left behind still holds the pipes, so look for its end
        // now and then as well.
        if (!m_reapPoll) {
            m_reapPoll = new QTimer(this);
            m_reapPoll->setInterval(kReapPollMs);
            connect(m_reapPoll, &QTimer::timeout, this, [this] { reapIfEnded(); });
        }
        m_reapPoll->start();
    }
    return true;
}

void ChildRun::kill()
{
    if (m_pid > 0)
        ::kill(m_runOptions.ownSession ? -m_pid : m_pid, SIGKILL);
}

bool ChildRun::waitForFinished(int msecs)
{
    if (m_pid <= 0)
        return false;
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    for (;;) {
        if (m_killAt.hasExpired()) {
            timeUp();
            if (m_pid <= 0)
                return true;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (m_pidfd >= 0)
            fds[n++] = {m_pidfd, POLLIN, 0};
        const nfds_t pipesFrom = n;
        for (const Pipe *p : {&m_outPipe, &m_errPipe}) {
            if (p->fd >= 0)
                fds[n++] = {p->fd, POLLIN, 0};
        }

        qint64 timeout = deadline.remainingTime();
        if (!m_killAt.isForever())
            timeout = timeout < 0 ? m_killAt.remainingTime() : qMin(timeout, m_killAt.remainingTime());
        if (m_pidfd < 0) {
            if (reapIfEnded())
                return true;
            timeout = timeout < 0 ? kReapPollMs : qMin<qint64>(timeout, kReapPollMs);
        }
        const int ready = ::poll(fds, n, int(qMin<qint64>(timeout, INT_MAX)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            for (nfds_t i = pipesFrom; i < n; ++i) {
                if (fds[i].revents == 0)
                    continue;
                readPipe(fds[i].fd == m_outPipe.fd ? m_outPipe : m_errPipe, kReadPerWakeUp);
            }
            if (pipesFrom == 1 && fds[0].revents != 0 && reapIfEnded())
                return true;
        }
        if (deadline.hasExpired())
            return reapIfEnded();
    }
}

QByteArray ChildRun::outputTail() const
{
    const int keep = m_runOptions.tailBytes;
    if (m_outputEnd.size() <= keep)
        return m_outputEnd;
    const bool startsLine = m_outputEnd.at(0) == '\n';
    QByteArray tail = m_outputEnd.right(keep);
    if (startsLine)
        return tail;
    // Begin at the next line, unless the last line alone fills the tail.
    const int newline = tail.indexOf('\n');
    if (newline >= 0 && newline + 1 < tail.size())
        return tail.mid(newline + 1);
    // Cut inside a line: at least do not begin inside a UTF-8 sequence.
    int skip = 0;
    while (skip < 3 && skip < tail.size() && (uchar(tail.at(skip)) & 0xC0) == 0x80)
        ++skip;
    return tail.mid(skip);
}

void ChildRun::watchPipe(Pipe &pipe)
{
    if (pipe.fd < 0)
        return;
    pipe.notifier = new QSocketNotifier(pipe.fd, QSocketNotifier::Read, this);
    connect(pipe.notifier, &QSocketNotifier::activated, this, [this, &pipe] {
        readPipe(pipe, kReadPerWakeUp);
        // Without a pidfd, the pipes closing is the likely end.
        if (m_pidfd < 0 && m_outPipe.fd < 0 && m_errPipe.fd < 0)
            reapIfEnded();
    });
}

void ChildRun::readPipe(Pipe &pipe, qint64 maxBytes)
{
    char buffer[16384];
    qint64 total = 0;
    while (pipe.fd >= 0 && total < maxBytes) {
        const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
        if (n > 0) {
            if (pipe.into)
                pipe.into->append(buffer, int(n));
            else
                keepTail(buffer, n);
            total += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || errno != EAGAIN)
                closePipe(pipe);
            return;
        }
    }
}

void ChildRun::keepTail(const char *data, qint64 size)
{
    const int keep = m_runOptions.tailBytes + 1;
    if (size >= keep) {
        m_outputEnd = QByteArray(data + size - keep, keep);
        return;
    }
    m_outputEnd.append(data, int(size));
    if (m_outputEnd.size() > keep)
        m_outputEnd.remove(0, m_outputEnd.size() - keep);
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

bool ChildRun::reapIfEnded()
{
    if (m_pid <= 0)
        return false;
    // Look without reaping: while the child is a zombie its id still names
    // its group, and nobody else can have been given it.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        r = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0)
        return false;
    if (r < 0) {
        // Reaped by someone else (SIGCHLD ignored, a stray wait for any
        // child): the status is lost, and the group's id may already be
        // someone else's, so it is left alone.
        ended(-1);
        return true;
    }
    // Whatever the child left in its group goes with it.
    if (m_runOptions.ownSession)
        ::kill(-m_pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (m_runOptions.ownSession) {
        RunningGroups::get().remove(m_pid);
        // And whatever left the group, now ours to end.
        SpawnSupport::endLeftovers(RunningGroups::get().running(), m_pid);
    }
    ended(reaped == m_pid ? status : -1);
    return true;
}

void ChildRun::timeUp()
{
    m_killAt = QDeadlineTimer(QDeadlineTimer::Forever);
    if (m_deadline)
        m_deadline->stop();
    if (m_pid <= 0 || reapIfEnded())
        return;
    m_timedOut = true;
    kill();
}

void ChildRun::ended(int status)
{
    // The child has ended: what it wrote is in the pipes by now. Whatever it
    // left running that still holds them is not waited for.
    readPipe(m_outPipe, kDrainAtEnd);
    readPipe(m_errPipe, kDrainAtEnd);
    closePipe(m_outPipe);
    closePipe(m_errPipe);
    delete m_pidNotifier;
    m_pidNotifier = nullptr;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    if (m_reapPoll)
        m_reapPoll->stop();
    if (m_deadline)
        m_deadline->stop();
    m_killAt = QDeadlineTimer(QDeadlineTimer::Forever);
    if (m_runOptions.ownSession)
        RunningGroups::get().remove(m_pid);
    m_pid = 0;

    m_crashed = status < 0 || !WIFEXITED(status);
    m_exitCode = m_crashed ? 255 : WEXITSTATUS(status);
    m_exitSignal = status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    emit finished(m_exitCode, m_crashed);
}
