#include "processwatcher.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
constexpr int kPsWaitMs = 3000;
}

ProcessWatcher::ProcessWatcher(QObject *parent)
    : QObject(parent)
    , m_runner(new QProcess(this))
{
}

ProcessWatcher::~ProcessWatcher()
{
    while (m_runner->state() != QProcess::NotRunning) {
        m_runner->kill();
        m_runner->waitForFinished(2000);
    }
}

bool ProcessWatcher::fileExists(QString name)
{
    const QFileInfo info(name);
    if (!info.exists())
        return false;
    return info.isFile();
}

int ProcessWatcher::check(QString name)
{
#ifdef Q_OS_LINUX
    return checkLinux(name);
#else
    Q_UNUSED(name)
    return 1;
#endif
}

bool ProcessWatcher::runPs(const QStringList &args)
{
    if (m_runner->state() != QProcess::NotRunning) {
        // A ps left over from an earlier check that outlived its wait. Reusing
        // the runner while it is busy would make this check wait on the old
        // run, so end it first; a killed process is reaped at once.
        m_runner->kill();
        if (!m_runner->waitForFinished(kPsWaitMs))
            return false;
    }
    // Drops anything the previous run left unread.
    m_runner->close();

    m_runner->start(QStringLiteral("ps"), args, QIODevice::ReadWrite);
    if (m_runner->waitForStarted(kPsWaitMs) && m_runner->waitForFinished(kPsWaitMs))
        return true;
    // A hung ps would otherwise linger until the next check.
    if (m_runner->state() != QProcess::NotRunning) {
        m_runner->kill();
        m_runner->waitForFinished(kPsWaitMs);
    }
    return false;
}

int ProcessWatcher::checkLinux(const QString &name)
{
    if (!runPs({QStringLiteral("-C"), name, QStringLiteral("-o"), QStringLiteral("pid=")}))
        return 1;

    const QByteArray listing = m_runner->readAllStandardOutput();
    const QStringList lines = QString::fromLatin1(listing.constData())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.first().isEmpty())
        return 1;

    // Only the first process listed decides.
    const QString pidText = lines.first().trimmed();
    bool ok = false;
    pidText.toUInt(&ok, 10);
    if (!ok) {
        qWarning() << pidText << " is not an integer";
        return 1;
    }

    if (!runPs({QStringLiteral("-p"), pidText, QStringLiteral("-o"), QStringLiteral("stat=")}))
        return 1;

    const QByteArray stat = m_runner->readAllStandardOutput();
    const QString state = QString::fromLatin1(stat.constData()).trimmed();
    qWarning() << "Process " << name << " [" << pidText << "] state " << state;

    // Stopped, dead or zombie; a lower-case t (stopped by a debugger) is not.
    static const QRegularExpression failed(
        QRegularExpression::anchoredPattern(QStringLiteral("[TXZ](.*)")));
    return failed.match(state).hasMatch() ? 1 : 0;
}
