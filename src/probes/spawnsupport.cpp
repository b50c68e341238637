#include "spawnsupport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Keeps a pipe end clear of 0, 1 and 2, so that setting up the child's
// standard streams cannot overwrite it when the program runs without them.
int aboveStandardStreams(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}
struct Child
{
    pid_t pid = 0;
    pid_t group = 0;
    pid_t session = 0;
    bool zombie = false;
};

// Small files of /proc, read whole without QFile's buffering.
QByteArray readSmall(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data(4096, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == data.size())
            data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    data.truncate(int(got));
    return data;
}

// The parent, group and session of a process, from its stat line; false
// when it is gone.
bool readStat(pid_t pid, pid_t *parent, Child *child)
{
    const QByteArray stat = readSmall("/proc/" + QByteArray::number(pid) + "/stat");
    // The name in parentheses may hold anything, spaces and ')' included.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 4)
        return false;
    *parent = pid_t(fields.at(1).toInt());
    child->zombie = fields.at(0) == "Z";
    child->pid = pid;
    child->group = pid_t(fields.at(2).toInt());
    child->session = pid_t(fields.at(3).toInt());
    return true;
}

// This process's children, from the children lists of its threads, or
// failing those (a kernel without them) from every process's parent.
std::vector<Child> children()
{
    const pid_t self = ::getpid();
    std::vector<Child> found;
    std::vector<pid_t> pids;
    bool listed = false;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QByteArray path = "/proc/self/task/" + task.toLatin1() + "/children";
        if (::access(path.constData(), R_OK) != 0)
            continue;
        listed = true;
        for (const QByteArray &word : readSmall(path).split(' ')) {
            const pid_t pid = pid_t(word.trimmed().toInt());
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    if (!listed) {
        const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : all) {
            bool number = false;
            const pid_t pid = pid_t(name.toInt(&number));
            if (number && pid > 0)
                pids.push_back(pid);
        }
    }
    for (const pid_t pid : pids) {
        pid_t parent = 0;
        Child child;
        if (readStat(pid, &parent, &child) && parent == self)
            found.push_back(child);
    }
    return found;
}

// Reaps pid, a child of ours just killed, unless it outlives the deadline.
// Not reaped, its id cannot have gone to another process, so a pidfd opened
// now is its own.
void reapWithin(pid_t pid, const QDeadlineTimer &deadline)
{
    const int pidfd = SpawnSupport::openPidfd(pid);
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if ((r != 0 && !(r < 0 && errno == EINTR)) || deadline.hasExpired())
            break;
        if (pidfd >= 0) {
            pollfd ended = {pidfd, POLLIN, 0};
            ::poll(&ended, 1, int(qMax<qint64>(1, deadline.remainingTime())));
        } else {
            QThread::usleep(1000);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
}

} // namespace

namespace SpawnSupport {

bool becomeSubreaper()
{
    static std::once_flag once;
    static bool done = false;
    std::call_once(once, [] { done = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; });
    return done;
}

QByteArray leftoverMark()
{
    return "VARNAC3_CHECK_RUNNER=" + QByteArray::number(::getpid());
}

int endLeftovers(const std::vector<pid_t> &running, pid_t ended)
{
    const pid_t ownSession = ::getsid(0);
    const QByteArray mark = '\0' + leftoverMark() + '\0';
    int count = 0;
    // Groups this call killed: their members may still be dying, with no
    // environment left to show the mark, when they come over to us.
    std::vector<pid_t> killedGroups;
    // Killing one can hand its own children over to us: look again until
    // none is left, but not for ever.
    for (int round = 0; round < 8; ++round) {
        std::vector<pid_t> killed;
        // A process in the middle of exec shows no environment for a moment.
        bool unsure = false;
        for (const Child &c : children()) {
            if (c.session == ownSession || std::find(running.begin(), running.end(), c.session) != running.end())
                continue;
            // Nobody waits for it: a command's leftover that ended on its
            // own, or a program started detached.
            if (c.zombie) {
                ::waitpid(c.pid, nullptr, WNOHANG);
                continue;
            }
            // One still dying of the group kill has no environment left to show.
            const bool ofKilledGroup = std::find(killedGroups.begin(), killedGroups.end(), c.group) != killedGroups.end();
            if (c.session != ended && !ofKilledGroup) {
                const QByteArray environment = readSmall("/proc/" + QByteArray::number(c.pid) + "/environ");
                if (environment.isEmpty())
                    unsure = true;
                if (!('\0' + environment).contains(mark))
                    continue;
            }
            // Its group goes too when it leads one: nobody else can have its id.
            if (c.group == c.pid) {
                ::kill(-c.pid, SIGKILL);
                killedGroups.push_back(c.pid);
            }
            ::kill(c.pid, SIGKILL);
            killed.push_back(c.pid);
        }
        if (killed.empty()) {
            if (!unsure)
                break;
            QThread::usleep(20000);
            continue;
        }
        count += int(killed.size());
        // SIGKILL takes effect at once unless the process waits in the
        // kernel; one that does is reaped on a later call.
        const QDeadlineTimer deadline(500);
        for (const pid_t pid : killed)
            reapWithin(pid, deadline);
    }
    return count;
}


int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool makePipe(int ends[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    ends[0] = aboveStandardStreams(ends[0]);
    ends[1] = aboveStandardStreams(ends[1]);
    if (ends[0] < 0 || ends[1] < 0
        || ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0) {
        const int saved = errno;
        if (ends[0] >= 0)
            ::close(ends[0]);
        if (ends[1] >= 0)
            ::close(ends[1]);
        errno = saved;
        return false;
    }
    return true;
}

void initCleanSignals(posix_spawnattr_t *attr, short extraFlags)
{
    // The program may ignore SIGPIPE (QProcess makes it), and an ignored
    // signal survives exec.
    posix_spawnattr_init(attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &all);
    posix_spawnattr_setflags(attr, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

void closeTheRest(posix_spawn_file_actions_t *actions)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever the program left open without close-on-exec (a device, a
    // lock) must not live on in a child that hangs.
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    (void)actions;
#endif
}

} // namespace SpawnSupport
