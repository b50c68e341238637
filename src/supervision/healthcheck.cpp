/*
 * Carries out the ping, process and command checks by handing each run to a helper object that the
 * check owns, then putting the helper's outcome into words. A run goes from start() to the helper,
 * and the helper's own signal leads to finished(); the result should be read only after that.
 * PingCheck and CommandCheck ask their helper afresh whenever they are questioned, while
 * ProcessCheck copies the outcome into its own members first.
 */
#include "healthcheck.h"

#include "multiping.h"
#include "processwatcher.h"
#include "shellcommand.h"

#include <QCoreApplication>
#include <QDebug>

QString HealthCheck::outputLine(const QByteArray &tail)
{
    // Decoding replaces invalid bytes instead of failing, so a tail cut in the middle of a
    // character still gives a line.
    QStringList lines = QString::fromUtf8(tail).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    // Lines of blanks get past SkipEmptyParts and are empty only once trimmed: "a\n  \nb\n"
    // becomes "a | b".
    lines.removeAll(QString());
    return lines.join(QStringLiteral(" | "));
}

PingCheck::PingCheck(QObject *parent)
    : HealthCheck(parent)
    , m_ping(new MultiPing(this))
{
    connect(m_ping, &MultiPing::finished, this, &HealthCheck::finished);
}

void PingCheck::configure(const QString &field, int timeoutMs, const QString &require)
{
    m_field = field;
    m_timeoutMs = timeoutMs;
    m_require = require;
}

QStringList PingCheck::targets()
{
    QStringList refused;
    QStringList addresses = MultiPing::parseAddresses(m_field, &refused);
    // The refused parts are compared as one text with those of the previous run, so a lasting
    // typing error is journalled once and not on every run. A corrected field empties m_refused,
    // and the same mistake made later is reported again.
    const QString refusal = refused.join(QStringLiteral(", "));
    if (refusal != m_refused && !refusal.isEmpty())
        emit said(trMain(QT_TRANSLATE_NOOP("main", "Not an address to ping, left out: %1")).arg(refusal));
    m_refused = refusal;
    // An emptied field has always meant this machine.
    if (addresses.isEmpty() && refused.isEmpty())
        addresses << QStringLiteral("127.0.0.1");
    // Still empty when the field held nothing but refused parts: this machine is not pinged in
    // their place, as its answer would hide the mistake.
    return addresses;
}

void PingCheck::start()
{
    qInfo().noquote() << "Ping" << m_field;
    m_ping->start(targets(), m_timeoutMs);
}

bool PingCheck::isRunning() const
{
    return m_ping->isRunning();
}

bool PingCheck::ok() const
{
    // The rule is applied when asked, so a changed m_require also judges the round already
    // finished.
    return m_ping->passed(m_require);
}

QHash<QString, bool> PingCheck::results() const
{
    return m_ping->results();
}

QString PingCheck::target() const
{
    const QStringList addresses = m_ping->addresses();
    if (ok() || addresses.size() <= 1)
        return m_field;
    const QHash<QString, bool> answered = m_ping->results();
    QStringList failing;
    for (const QString &a : addresses) {
        // An address without a result counts as failing. With two addresses, "all" required and
        // only the second silent, the target is the second alone.
        if (!answered.value(a))
            failing << a;
    }
    return failing.join(QStringLiteral(", "));
}

Message PingCheck::detail() const
{
    return msgMain(QT_TRANSLATE_NOOP("main", "%1 does not answer ping")).arg(target());
}

QVector<QPair<QString, bool>> PingCheck::series() const
{
    QVector<QPair<QString, bool>> list;
    const QHash<QString, bool> answered = m_ping->results();
    for (const QString &a : m_ping->addresses())
        list.append({QStringLiteral("ping:") + a, answered.value(a)});
    return list;
}

ProcessCheck::ProcessCheck(QObject *parent)
    : HealthCheck(parent)
    , m_watcher(new ProcessWatcher(this))
{
    connect(m_watcher, &ProcessWatcher::checked, this, [this](int result) {
        m_result = result;
        // Compared before the two members are overwritten below; finished() comes last so that its
        // listeners see the new values.
        m_passerChanged = m_pid != m_watcher->passedPid() || m_user != m_watcher->passedUser();
        m_pid = m_watcher->passedPid();
        m_user = m_watcher->passedUser();
        emit finished();
    });
}

void ProcessCheck::configure(const QString &name, const QString &owner)
{
    // Configuring the same name and owner again leaves the flag alone, so repeated calls do not
    // cause a repeated announcement.
    if (name != m_name || owner != m_owner)
        announced = false;
    m_name = name;
    m_owner = owner;
}

void ProcessCheck::start()
{
    m_watcher->startCheck(m_name, m_owner);
}

bool ProcessCheck::isRunning() const
{
    return m_watcher->isChecking();
}

Message ProcessCheck::detail() const
{
    return msgMain(QT_TRANSLATE_NOOP("main", "process %1 is not running normally")).arg(m_name);
}

CommandCheck::CommandCheck(const QString &name, const QString &command, int timeoutSeconds, QObject *parent)
    : HealthCheck(parent)
    , m_name(name)
    , m_runner(new ShellCommand(this))
{
    m_runner->setCommand(command);
    m_runner->setTimeoutSeconds(timeoutSeconds);
    connect(m_runner, &ShellCommand::finished, this, &CommandCheck::runEnded);
}

void CommandCheck::start()
{
    if (!m_runner->isRunning() && !m_runner->start())
        qWarning().noquote() << "Check command" << m_name << "did not start:" << m_runner->refusalText();
}

bool CommandCheck::isRunning() const
{
    return m_runner->isRunning();
}

bool CommandCheck::hasResult() const
{
    // An overdue run counts as a result even if none has ended yet; otherwise a command that hangs
    // on its first run would never be judged.
    return m_runner->overdue() || m_runner->lastResult().valid;
}

bool CommandCheck::ok() const
{
    // Being overdue outweighs an earlier pass, which lastResult() may still hold.
    return !m_runner->overdue() && m_runner->lastResult().ok;
}

Message CommandCheck::detail() const
{
    const Message how = m_runner->overdue()
        ? msgMain(QT_TRANSLATE_NOOP("main", "still running after %1 s")).arg(m_runner->timeoutSeconds())
        : m_runner->lastResult().describeMessage();
    return msgMain(QT_TRANSLATE_NOOP("main", "check command %1 failed (%2)")).arg(m_name).arg(how);
}

// Its failure, with the last lines it wrote, and its return go in the journal.
void CommandCheck::runEnded()
{
    const ShellCommand::Result r = m_runner->lastResult();
    // Only a change is journalled: fail, fail, pass gives two lines. As m_runOk starts out true, a
    // first run that passes is silent.
    if (r.ok != m_runOk) {
        m_runOk = r.ok;
        if (r.ok) {
            emit said(trMain(QT_TRANSLATE_NOOP("main", "Check command %1 passes again")).arg(m_name));
        } else {
            const QString output = outputLine(r.outputTail);
            // The texts go into one arg() call, so a "%1" inside the command's output is not taken
            // for a placeholder.
            emit said(output.isEmpty()
                          ? trMain(QT_TRANSLATE_NOOP("main", "Check command %1 failed (%2)")).arg(m_name, r.describe())
                          : trMain(QT_TRANSLATE_NOOP("main", "Check command %1 failed (%2): %3"))
                                .arg(m_name, r.describe(), output));
        }
    }
    emit finished();
}
