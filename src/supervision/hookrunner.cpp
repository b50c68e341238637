/*
 * Runs the user's hook command for an event, one run at a time, passing the event and its subject
 * through environment variables. run() either starts the command or parks the event; finished()
 * reports a failure and then starts the parked event. The subject is read when a run starts, so
 * setSubject() has to come before run().
 */
#include "hookrunner.h"

#include "healthcheck.h"
#include "shellcommand.h"
#include "supervisorconfig.h"

#include <QCoreApplication>

HookRunner::HookRunner(std::function<int()> t1Seconds, QObject *parent)
    : QObject(parent)
    , m_t1Seconds(std::move(t1Seconds))
{
}

void HookRunner::setSubject(const QString &check, const QString &detail)
{
    m_check = check;
    m_detail = detail;
}

void HookRunner::run(const QString &event)
{
    const QString command = SupervisorConfig::hookCommand();
    if (command.isEmpty())
        return;
    // Made once and reused, so the signal is connected a single time and finished() is not called
    // twice per run.
    if (!m_hook) {
        m_hook = new ShellCommand(this);
        connect(m_hook, &ShellCommand::finished, this, &HookRunner::finished);
    }
    if (m_hook->isRunning()) {
        // There is room for one event: if two arrive during a run, the later replaces the earlier.
        m_pendingEvent = event;
        return;
    }
    m_hook->setCommand(command);
    m_hook->setTimeoutSeconds(SupervisorConfig::hookTimeout());
    // Calling an empty std::function throws, hence the test. A T1 of 0 or less goes out as an
    // empty variable.
    const int t1 = m_t1Seconds ? m_t1Seconds() : 0;
    m_hook->setExtraEnvironment({{QStringLiteral("VARNAC3_EVENT"), event},
                                 {QStringLiteral("VARNAC3_CHECK"), m_check},
                                 {QStringLiteral("VARNAC3_DETAIL"), m_detail},
                                 {QStringLiteral("VARNAC3_T1_SECONDS"), t1 > 0 ? QString::number(t1) : QString()}});
    if (!m_hook->start())
        emit said(trMain(QT_TRANSLATE_NOOP("main", "The hook command failed (%1)")).arg(m_hook->refusalText()));
}

void HookRunner::finished()
{
    const ShellCommand::Result r = m_hook->lastResult();
    if (!r.ok) {
        const QString output = HealthCheck::outputLine(r.outputTail);
        emit said(output.isEmpty()
                      ? trMain(QT_TRANSLATE_NOOP("main", "The hook command failed (%1)")).arg(r.describe())
                      : trMain(QT_TRANSLATE_NOOP("main", "The hook command failed (%1): %2")).arg(r.describe(), output));
    }
    if (!m_pendingEvent.isEmpty()) {
        const QString next = m_pendingEvent;
        // Cleared before run(), which may park an event again; clearing afterwards would lose it.
        m_pendingEvent.clear();
        run(next);
    }
}
