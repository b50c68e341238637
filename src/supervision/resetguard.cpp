/*
 * Keeps the record of withheld keep-alives and the state of the reset-loop guard, and words both
 * for the user. open() comes first: it reads what the last run left and reports whether the limit
 * was reached, but the guard is on only once trip() is called, and stays on until release().
 */
#include "resetguard.h"

#include <QStringList>

ResetGuard::Start ResetGuard::open(int resets, int hours, const QString &path)
{
    m_record = std::make_unique<ResetRecord>(path);
    const ResetRecord::StartResult found = m_record->atStart();
    Start start;
    start.finding = found.finding;
    start.problem = found.problem;
    if (found.finding == ResetRecord::Finding::Reset) {
        m_notice = ResetRecord::resetMessage(found.withholding);
        // Asked only after a reset was found, so an ordinary start cannot trip the guard.
        if (m_record->guardTripped(resets, hours)) {
            start.tripped = true;
            start.resets = resets;
            start.hours = hours;
        }
    }
    return start;
}

bool ResetGuard::recordWithheld(const ResetRecord::Withholding &w, QString *error)
{
    // Before open() there is no record; that counts as success and leaves `error` untouched.
    return !m_record || m_record->recordWithheld(w, error);
}

bool ResetGuard::clearWithheld(QString *error)
{
    return !m_record || m_record->clearWithheld(error);
}

bool ResetGuard::dismissNotice()
{
    if (m_notice.isEmpty())
        return false;
    m_notice = Message();
    return true;
}

void ResetGuard::trip(int resets, int hours)
{
    m_tripped = true;
    m_guardText = Message("main", QT_TRANSLATE_NOOP("main", "Reset-loop guard: %1 restarts after a withheld keep-alive within %2 h. "
                                                            "Observe-only until you return to normal"))
                      .arg(resets)
                      .arg(hours);
}

bool ResetGuard::release()
{
    if (!m_tripped)
        return false;
    // The text may stay, since serviceNotice() shows it only while tripped and trip() rewrites it.
    m_tripped = false;
    return true;
}

QString ResetGuard::serviceNotice() const
{
    QStringList parts;
    if (!m_notice.isEmpty())
        parts << m_notice.text();
    if (m_tripped)
        parts << m_guardText.text();
    return parts.join(QStringLiteral("; "));
}
