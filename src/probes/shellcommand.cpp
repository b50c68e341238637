#include "shellcommand.h"
#include "spawnsupport.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using SpawnSupport::kReapPollMs;

namespace {
// Read at most this much per wake-up, so a flood of output cannot keep the
// event loop from its timers (the time-out among them).
constexpr int kReadPerWakeUp = 256 * 1024;
// After the shell has ended, what is still in the pipe is read up to this
// much; a writer that escaped the group is not followed further.
constexpr int kDrainAtEnd = 4 * 1024 * 1024;

QString trMain(const char *text)
{
    return QCoreApplication::translate("main", text);
}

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

bool validVariableName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('=')) && !name.contains(QChar(0));
}
} // namespace

ShellCommand::ShellCommand(QObject *parent)
    : QObject(parent)
{
}

ShellCommand::~ShellCommand()
{
    if (m_pid <= 0)
        return;
    // Not reaped yet, so the group's id cannot have gone to anyone else.
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunningGroups::get().remove(m_pid);
    SpawnSupport::endLeftovers(RunningGroups::get().running(), m_pid);
    closeOutput();
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

void ShellCommand::setCommand(const QString &commandLine)
{
    m_command = commandLine;
}

void ShellCommand::setTimeoutSeconds(int s)
{
    m_timeoutSeconds = qBound(int(MinTimeout), s, int(MaxTimeout));
}

bool ShellCommand::overdue() const
{
    return m_pid > 0 && m_clock.hasExpired(qint64(m_runTimeoutSeconds) * 1000);
}

bool ShellCommand::start()
{
    if (m_pid > 0) {
        m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The command is still running"));
        return false;
    }
    m_refusal = Message();
    if (m_command.trimmed().isEmpty()) {
        m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The command is empty"));
        return false;
    }
    // sh would see the command cut short at the NUL.
    if (m_command.contains(QChar(0))) {
        m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The command contains a NUL character"));
        return false;
    }

    // Command lines and values are kept as UTF-8 whatever the locale of the
    // program: a service may run in the C locale, the user's files do not.
    std::vector<QByteArray> envStrings;
    for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it) {
        if (!validVariableName(it.key()) || it.value().contains(QChar(0))) {
            m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The environment variable %1 cannot be passed to the command"))
                            .arg(it.key());
            return false;
        }
        envStrings.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    }
    // What the command leaves behind is known by this mark.
    QByteArray mark = SpawnSupport::leftoverMark();
    const QByteArray markName = mark.left(mark.indexOf('='));
    std::vector<char *> envp;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        const QByteArray name = eq ? QByteArray(*e, int(eq - *e)) : QByteArray(*e);
        if (!m_extraEnvironment.contains(QString::fromUtf8(name)) && name != markName)
            envp.push_back(*e);
    }
    envp.push_back(mark.data());
    for (QByteArray &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    QByteArray shell("/bin/sh"), dashC("-c"), line = m_command.toUtf8();
    char *argv[] = {shell.data(), dashC.data(), line.data(), nullptr};

    int out[2];
    if (!SpawnSupport::makePipe(out)) {
        m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The command could not be started: %1")).arg(qt_error_string(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    SpawnSupport::closeTheRest(&actions);
    // A session of its own: one process group to kill, and no terminal of
    // ours for the command to read from or be stopped by.
    posix_spawnattr_t attr;
    SpawnSupport::initCleanSignals(&attr, POSIX_SPAWN_SETSID);
    // What it detaches from its session comes back to us when its parent
    // ends, and goes with the run.
    SpawnSupport::becomeSubreaper();

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The command could not be started: %1")).arg(qt_error_string(rc));
        return false;
    }

    m_pid = pid;
    RunningGroups::get().add(pid);
    m_clock.start();
    m_runTimeoutSeconds = m_timeoutSeconds;
    m_timedOut = false;
    m_outputEnd.clear();

    m_outFd = out[0];
    m_outNotifier = new QSocketNotifier(m_outFd, QSocketNotifier::Read, this);
    connect(m_outNotifier, &QSocketNotifier::activated, this, [this] {
        readOutput(kReadPerWakeUp);
        if (m_outFd < 0 && m_pidfd < 0)
            reapIfEnded();
    });

    if (!m_deadline) {
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        m_deadline->setTimerType(Qt::PreciseTimer);
        connect(m_deadline, &QTimer::timeout, this, &ShellCommand::timeUp);
    }
    m_deadline->start(m_runTimeoutSeconds * 1000);

    m_pidfd = SpawnSupport::openPidfd(pid);
    if (m_pidfd >= 0) {
        m_pidNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_pidNotifier, &QSocketNotifier::activated, this, [this] { reapIfEnded(); });
    } else {
        // Before Linux 5.3: a leftover may hold the pipe long after the
        // shell has gone, so look for the shell's end now and then.
        if (!m_reapPoll) {
            m_reapPoll = new QTimer(this);
            m_reapPoll->setInterval(kReapPollMs);
            connect(m_reapPoll, &QTimer::timeout, this, [this] { reapIfEnded(); });
        }
        m_reapPoll->start();
    }
    return true;
}

void ShellCommand::readOutput(int maxBytes)
{
    char buffer[16384];
    qint64 total = 0;
    while (m_outFd >= 0 && total < maxBytes) {
        const ssize_t n = ::read(m_outFd, buffer, sizeof buffer);
        if (n > 0) {
            keepOutput(buffer, n);
            total += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || errno != EAGAIN)
                closeOutput();
            return;
        }
    }
}

void ShellCommand::keepOutput(const char *data, qint64 size)
{
    const int keep = OutputTailBytes + 1;
    if (size >= keep) {
        m_outputEnd = QByteArray(data + size - keep, keep);
        return;
    }
    m_outputEnd.append(data, int(size));
    if (m_outputEnd.size() > keep)
        m_outputEnd.remove(0, m_outputEnd.size() - keep);
}

QByteArray ShellCommand::outputTail() const
{
    if (m_outputEnd.size() <= OutputTailBytes)
        return m_outputEnd;
    const bool startsLine = m_outputEnd.at(0) == '\n';
    QByteArray tail = m_outputEnd.right(OutputTailBytes);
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

void ShellCommand::closeOutput()
{
    delete m_outNotifier;
    m_outNotifier = nullptr;
    if (m_outFd >= 0)
        ::close(m_outFd);
    m_outFd = -1;
}

bool ShellCommand::reapIfEnded()
{
    if (m_pid <= 0)
        return false;
    // Look without reaping: while the shell is a zombie its id still names
    // the group, and nobody else can have been given it.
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
        finish(-1, m_timedOut);
        return true;
    }
    // Whatever the shell left behind goes with it.
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    RunningGroups::get().remove(m_pid);
    // And whatever left the group, now ours to end.
    SpawnSupport::endLeftovers(RunningGroups::get().running(), m_pid);
    finish(reaped == m_pid ? status : -1, m_timedOut);
    return true;
}

void ShellCommand::timeUp()
{
    if (m_pid <= 0 || reapIfEnded())
        return;
    m_timedOut = true;
    ::kill(-m_pid, SIGKILL);
}

void ShellCommand::finish(int status, bool timedOut)
{
    // The shell has ended: what it wrote is in the pipe by now. A leftover
    // that still holds the pipe is not waited for.
    readOutput(kDrainAtEnd);
    closeOutput();
    delete m_pidNotifier;
    m_pidNotifier = nullptr;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    if (m_reapPoll)
        m_reapPoll->stop();
    m_deadline->stop();
    RunningGroups::get().remove(m_pid);
    m_pid = 0;

    Result result;
    result.valid = true;
    result.timedOut = timedOut;
    if (status >= 0 && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (status >= 0 && WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.ok = !timedOut && result.exitCode == 0;
    result.outputTail = outputTail();
    result.finishedAt = QDateTime::currentDateTime();
    result.durationMs = m_clock.elapsed();
    result.timeoutSeconds = m_runTimeoutSeconds;
    m_result = result;
    m_outputEnd.clear();
    emit finished();
}

QString ShellCommand::Result::describe() const
{
    return describeMessage().text();
}

Message ShellCommand::Result::describeMessage() const
{
    if (!valid)
        return Message();
    if (timedOut)
        return Message("main", QT_TRANSLATE_NOOP("main", "timed out after %1 s")).arg(timeoutSeconds);
    if (signal != 0)
        return Message("main", QT_TRANSLATE_NOOP("main", "ended by signal %1")).arg(signal);
    if (exitCode < 0)
        return Message("main", QT_TRANSLATE_NOOP("main", "the exit status was lost"));
    return Message("main", QT_TRANSLATE_NOOP("main", "exit code %1")).arg(exitCode);
}
