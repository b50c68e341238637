/*
 * Turns one check's running failure count into a verdict for the tick. The caller owns the count;
 * the policy holds only the window, the observe switch and the grace end.
 */
#include "verdictpolicy.h"

#include <QtGlobal>

VerdictPolicy::Verdict VerdictPolicy::judge(int &failures, bool ok, const QDateTime &now) const
{
    // Stopping one past the largest window avoids overflow, yet lets the count move beyond any
    // window, so firstWould() matches once per run.
    failures = ok ? 0 : qMin(failures + 1, FailureWindowMax + 1);
    if (ok)
        return Verdict::Pass;
    if (failures < m_failureWindow)
        return Verdict::Feed;
    return m_observe || graceActive(now) ? Verdict::Would : Verdict::Withhold;
}

bool VerdictPolicy::setFailureWindow(int ticks)
{
    const int bounded = qBound(1, ticks, FailureWindowMax);
    if (bounded == m_failureWindow)
        return false;
    m_failureWindow = bounded;
    return true;
}

bool VerdictPolicy::setObserve(bool on)
{
    if (on == m_observe)
        return false;
    m_observe = on;
    return true;
}

bool VerdictPolicy::setGraceSeconds(int seconds)
{
    const int bounded = qBound(0, seconds, GraceSecondsMax);
    if (bounded == m_graceSeconds)
        return false;
    m_graceSeconds = bounded;
    return true;
}

bool VerdictPolicy::startGrace(const QDateTime &now)
{
    if (m_graceSeconds <= 0)
        return false;
    m_graceUntil = now.addSecs(m_graceSeconds);
    return true;
}
