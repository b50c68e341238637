#include "processwatcher.h"

#include "checkslog.h"
#include "childrun.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kPsWaitMs = 3000;
// The kernel keeps this much of a command name, and `ps -C` compares only
// this much of the name it is given.
constexpr int kCommandNameLength = 15;

QByteArray readSmallFile(const char *path)
{
    char buffer[64];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

// The effective user of a process (the second number of the Uid line of its
// status), or -1 when it is gone.
qint64 effectiveUser(uint pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (;;) {
        const QByteArray line = status.readLine();
        if (line.isEmpty())
            return -1;
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = ids.value(1).toUInt(&ok);
        return ok ? qint64(uid) : -1;
    }
}

// Whether the process answers to `name`, by either of its two names. The
// command name is compared as `ps -C` compares it, so a name typed by hand the
// way ps knows it keeps working; the executable's file name, resolved as the
// process picker resolves it, covers links, scripts and names too long for
// the kernel.
bool isNamed(uint pid, const QString &name, const QByteArray &wanted)
{
    QByteArray comm = readSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/comm").constData());
    if (comm.endsWith('\n'))
        comm.chop(1);
    if (!comm.isEmpty() && comm == wanted.left(kCommandNameLength))
        return true;

    // Unreadable for another user's process unless we are root, and gone for
    // a zombie: then only the command name counts, as for ps.
    char resolved[PATH_MAX];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    if (!::realpath(link.constData(), resolved))
        return false;
    const char *slash = std::strrchr(resolved, '/');
    return QString::fromLocal8Bit(slash ? slash + 1 : resolved) == name;
}
} // namespace

ProcessWatcher::ProcessWatcher(QObject *parent)
    : QObject(parent)
    , m_async(new ChildRun(this))
    , m_runner(new ChildRun(this))
{
    connect(m_async, &ChildRun::finished, this, &ProcessWatcher::asyncFinished);
    m_asyncDeadline.setSingleShot(true);
    // A hung ps is ended; its end answers the check as failed.
    connect(&m_asyncDeadline, &QTimer::timeout, m_async, &ChildRun::kill);
}

// The runner kills and reaps a ps still running as it goes.
ProcessWatcher::~ProcessWatcher() = default;

int ProcessWatcher::check(QString name, QString owner)
{
#ifdef Q_OS_LINUX
    return checkLinux(name, owner);
#else
    Q_UNUSED(name)
    Q_UNUSED(owner)
    return 1;
#endif
}

bool ProcessWatcher::runPs(const QStringList &args)
{
    if (m_runner->isRunning()) {
        // A ps left over from an earlier check that outlived its wait. Reusing
        // the runner while it is busy would make this check wait on the old
        // run, so end it first; a killed process is reaped at once.
        m_runner->kill();
        if (!m_runner->waitForFinished(kPsWaitMs))
            return false;
    }

    // A new run drops whatever the previous one wrote. A ps that cannot be
    // started answers no.
    if (!m_runner->start(QStringLiteral("ps"), args))
        return false;
    if (m_runner->waitForFinished(kPsWaitMs))
        return true;
    // A hung ps would otherwise linger until the next check.
    if (m_runner->isRunning()) {
        m_runner->kill();
        m_runner->waitForFinished(kPsWaitMs);
    }
    return false;
}

// Whose processes count: -1 for anyone's. False when no process can pass
// (no name, or an owner that names no user).
bool ProcessWatcher::wantedUser(const QString &name, const QString &owner, qint64 *user)
{
    if (name.isEmpty())
        return false;
    *user = -1;
    if (owner == QLatin1String("$self")) {
        *user = ::getuid();
    } else if (!owner.isEmpty()) {
        const passwd *pw = ::getpwnam(owner.toLocal8Bit().constData());
        if (!pw) {
            // Never read as "any user": that would let anybody's process pass.
            if (owner != m_unknownOwner)
                qWarning().noquote() << QStringLiteral("Process check: there is no user named \"%1\"; "
                                                       "no process of \"%2\" can pass")
                                            .arg(owner, name);
            m_unknownOwner = owner;
            return false;
        }
        *user = pw->pw_uid;
    }
    m_unknownOwner.clear();
    return true;
}

int ProcessWatcher::checkLinux(const QString &name, const QString &owner)
{
    m_passedPid = 0;
    m_passedUser.clear();
    qint64 user = -1;
    if (!wantedUser(name, owner, &user))
        return 1;
    if (!runPs(psArguments()))
        return 1;
    return judge(m_runner->standardOutput(), name, user);
}

QStringList ProcessWatcher::psArguments()
{
    return {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("pid=,stat=")};
}

void ProcessWatcher::startCheck(const QString &name, const QString &owner)
{
    if (m_async->isRunning()) {
        // The previous check has not ended: it is answered as failed.
        m_async->kill();
        m_async->waitForFinished(kPsWaitMs);
    }
    m_passedPid = 0;
    m_passedUser.clear();
    qint64 user = -1;
    const bool possible = wantedUser(name, owner, &user);
    if (!possible || !m_async->start(QStringLiteral("ps"), psArguments())) {
        QMetaObject::invokeMethod(this, [this] { emit checked(1); }, Qt::QueuedConnection);
        return;
    }
    m_asyncName = name;
    m_asyncUser = user;
    m_asyncDeadline.start(kPsWaitMs);
}

bool ProcessWatcher::isChecking() const
{
    return m_async->isRunning();
}

void ProcessWatcher::asyncFinished()
{
    m_asyncDeadline.stop();
    const bool ended = m_async->exitCode() == 0 && !m_async->crashed();
    emit checked(ended ? judge(m_async->standardOutput(), m_asyncName, m_asyncUser) : 1);
}

QString ProcessWatcher::userName(qint64 uid)
{
    if (uid < 0)
        return QString();
    passwd entry;
    passwd *found = nullptr;
    QByteArray buffer(4096, Qt::Uninitialized);
    int error;
    // An entry longer than the buffer (a long comment or home field) asks for more.
    while ((error = ::getpwuid_r(uid_t(uid), &entry, buffer.data(), size_t(buffer.size()), &found)) == ERANGE
           && buffer.size() < (1 << 20))
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

int ProcessWatcher::judge(const QByteArray &listing, const QString &name, qint64 wantedUser)
{
    m_passedPid = 0;
    m_passedUser.clear();

    const QStringList lines = QString::fromLatin1(listing.constData())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // Stopped, dead or zombie; a lower-case t (stopped by a debugger) is not.
    static const QRegularExpression failed(
        QRegularExpression::anchoredPattern(QStringLiteral("[TXZ](.*)")));

    const QByteArray wanted = name.toLocal8Bit();
    QString failingPid, failingState;
    for (const QString &line : lines) {
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        const QString pidText = cols.value(0);
        bool ok = false;
        const uint pid = pidText.toUInt(&ok, 10);
        if (!ok) {
            qCWarning(lcChecks) << pidText << " is not an integer";
            continue;
        }
        if (!isNamed(pid, name, wanted))
            continue;
        // Gone since ps listed it, or of another user than the one wanted.
        const qint64 user = effectiveUser(pid);
        if (user < 0 || (wantedUser >= 0 && user != wantedUser))
            continue;
        const QString state = cols.value(1);
        if (!failed.match(state).hasMatch()) {
            // Any healthy process of the name will do; only a failing one is worth a line.
            m_passedPid = pid;
            m_passedUser = userName(user);
            return 0;
        }
        if (failingPid.isEmpty()) {
            failingPid = pidText;
            failingState = state;
        }
    }
    if (!failingPid.isEmpty())
        qCDebug(lcChecks) << "Process " << name << " [" << failingPid << "] state " << failingState;
    return 1;
}
