/*
 * Lists the processes that do not run as root, by running ps and resolving each executable through
 * /proc. Each line of output passes a column count, a memory size and a path check before it
 * becomes a record; a line that fails is skipped and the rest go on. On platforms other than Linux
 * the list is empty, as it is when ps fails.
 */
#include "systemprocess.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <climits>
#include <cstdlib>

SystemProcess::SystemProcess(QObject *parent)
    : QObject(parent)
{
}

// A copy is a plain value and has no parent: a parent would delete it
// behind the back of the list or hash that holds it.
SystemProcess::SystemProcess(const SystemProcess &other)
    : QObject(nullptr)
    , name(other.name)
    , path(other.path)
    , memory(other.memory)
    , status(other.status)
{
}

// QObject cannot be assigned, so the four values are copied by hand; the target keeps its own
// parent and connections.
SystemProcess &SystemProcess::operator=(const SystemProcess &other)
{
    name = other.name;
    path = other.path;
    memory = other.memory;
    status = other.status;
    return *this;
}

QList<SystemProcess> SystemProcess::systemProcesses()
{
#ifdef Q_OS_LINUX
    return systemProcesses_linux();
#else
    return {};
#endif
}

QList<SystemProcess> systemProcesses_linux()
{
    // ps joins several letters in one state: "Ss+" sets Waiting and Foreground, and its small s
    // matches nothing. Case matters, as T and t differ.
    static const struct { QChar letter; SystemProcess::Status bit; } letters[] = {
        {QLatin1Char('R'), SystemProcess::Running},
        {QLatin1Char('S'), SystemProcess::Waiting},
        {QLatin1Char('D'), SystemProcess::IO},
        {QLatin1Char('T'), SystemProcess::Stopped},
        {QLatin1Char('t'), SystemProcess::Debugged},
        {QLatin1Char('X'), SystemProcess::Dead},
        {QLatin1Char('Z'), SystemProcess::Zombie},
        {QLatin1Char('+'), SystemProcess::Foreground},
        {QLatin1Char('<'), SystemProcess::HighPriority},
        {QLatin1Char('N'), SystemProcess::LowPriority},
    };

    QList<SystemProcess> result;

    QProcess ps;
    // h drops the header line, and -N turns the root selection round.
    QStringList args = QStringLiteral("ps h -N -U root -o pid,pmem,stat,vsz").split(QLatin1Char(' '));
    const QString program = args.takeFirst();
    ps.start(program, args, QIODevice::ReadOnly);
    // Both waits block the calling thread, each for up to 30 seconds.
    if (!ps.waitForStarted(30000) || !ps.waitForFinished(30000)) {
        qWarning() << "ps failed to start/finish: " << ps.errorString();
        return result;
    }

    const QByteArray out = ps.readAllStandardOutput();
    const QStringList lines = QString::fromLocal8Bit(out.constData())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList cols = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (cols.size() != 4) {
            qWarning() << "Skip invalid ps line " << line;
            continue;
        }

        // Kernel threads have no memory image and no executable.
        bool ok = false;
        const int vsz = cols.at(3).toInt(&ok, 10);
        if (!ok || vsz == 0)
            continue;

        const QString link = QStringLiteral("/proc/%1/exe").arg(cols.at(0));
        // A process may have ended since ps ran, or its link may be unreadable to this user.
        if (!QFileInfo::exists(link)) {
            qWarning() << "Cannot resolve " << link;
            continue;
        }
        char resolved[PATH_MAX];
        if (!::realpath(link.toLocal8Bit().constData(), resolved)) {
            qWarning() << "Cannot resolve " << link;
            continue;
        }

        SystemProcess record;
        record.path = QString::fromLocal8Bit(resolved);
        // The name is that of the resolved file, so a process started through a symbolic link
        // appears under its target's name.
        record.name = QFileInfo(record.path).fileName();
        record.memory = cols.at(1).toDouble();
        const QString &state = cols.at(2);
        for (const auto &l : letters) {
            if (state.contains(l.letter))
                record.status |= l.bit;
        }
        result.append(record);
    }
    return result;
}
