#include "shellcommand.h"
#include "childrun.h"

#include <QCoreApplication>

namespace {
bool validVariableName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('=')) && !name.contains(QChar(0));
}
} // namespace

ShellCommand::ShellCommand(QObject *parent)
    : QObject(parent)
    , m_run(new ChildRun(this))
{
    // A session of its own: one process group to kill, and no terminal of
    // ours for the command to read from or be stopped by.
    m_run->setOwnSession(true);
    m_run->setOutputTail(OutputTailBytes);
    // The shell, not whatever "sh" comes first on PATH.
    m_run->setLookUpOnPath(false);
    connect(m_run, &ChildRun::finished, this, &ShellCommand::runEnded);
}

// The runner, a child of this object, kills the whole group of a run still
// going and reaps it as it goes.
ShellCommand::~ShellCommand() = default;

void ShellCommand::setCommand(const QString &commandLine)
{
    m_command = commandLine;
}

void ShellCommand::setTimeoutSeconds(int s)
{
    m_timeoutSeconds = qBound(int(MinTimeout), s, int(MaxTimeout));
}

bool ShellCommand::isRunning() const
{
    return m_run->isRunning();
}

bool ShellCommand::overdue() const
{
    return m_run->isRunning() && m_clock.hasExpired(qint64(m_runTimeoutSeconds) * 1000);
}

bool ShellCommand::start()
{
    if (m_run->isRunning()) {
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
    QHash<QByteArray, QByteArray> environment;
    for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it) {
        if (!validVariableName(it.key()) || it.value().contains(QChar(0))) {
            m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The environment variable %1 cannot be passed to the command"))
                            .arg(it.key());
            return false;
        }
        environment.insert(it.key().toUtf8(), it.value().toUtf8());
    }
    m_run->setExtraEnvironment(environment);
    m_run->setDeadline(m_timeoutSeconds * 1000);

    if (!m_run->startEncoded(QByteArrayLiteral("/bin/sh"), {QByteArrayLiteral("-c"), m_command.toUtf8()})) {
        m_refusal = Message("main", QT_TRANSLATE_NOOP("main", "The command could not be started: %1"))
                        .arg(qt_error_string(m_run->startError()));
        return false;
    }
    m_clock.start();
    m_runTimeoutSeconds = m_timeoutSeconds;
    return true;
}

void ShellCommand::runEnded()
{
    Result result;
    result.valid = true;
    result.timedOut = m_run->timedOut();
    if (!m_run->crashed())
        result.exitCode = m_run->exitCode();
    result.signal = m_run->exitSignal();
    result.ok = !result.timedOut && result.exitCode == 0;
    result.outputTail = m_run->outputTail();
    result.finishedAt = QDateTime::currentDateTime();
    result.durationMs = m_clock.elapsed();
    result.timeoutSeconds = m_runTimeoutSeconds;
    m_result = result;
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
