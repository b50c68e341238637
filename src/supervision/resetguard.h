#pragma once

#include "message.h"
#include "resetrecord.h"

#include <memory>

// What survives a reset and what follows from it at the next start: the
// record of a withheld keep-alive, the notice of a restart it explains, and
// the guard against a check that never passes resetting the machine for ever.
class ResetGuard
{
public:
    struct Start
    {
        ResetRecord::Finding finding = ResetRecord::Finding::Nothing;
        QString problem;
        // The guard tripped at this start, with the limits that tripped it.
        bool tripped = false;
        int resets = 0;
        int hours = 0;
    };

    // Reads what the last run left; the guard trips at `resets` restarts
    // within `hours` (off when either is 0).
    Start open(int resets, int hours, const QString &path = ResetRecord::defaultPath());
    bool isOpen() const { return bool(m_record); }

    // Withholding started: written at once, before anything else is said.
    bool recordWithheld(const ResetRecord::Withholding &w, QString *error);
    // Fed again, or a normal end. Touches the disk: never before a keep-alive.
    bool clearWithheld(QString *error);
    quint64 resetsTotal() const { return m_record ? quint64(m_record->resetsTotal()) : 0; }
    QDateTime lastReset() const { return m_record ? m_record->lastReset() : QDateTime(); }

    Message notice() const { return m_notice; }
    // False when there was none.
    bool dismissNotice();

    bool tripped() const { return m_tripped; }
    Message guardText() const { return m_guardText; }
    void trip(int resets, int hours);
    // The user returned to normal; false when it was not tripped.
    bool release();
    // The notice and the guard, for the service manager's status.
    QString serviceNotice() const;

private:
    std::unique_ptr<ResetRecord> m_record;
    Message m_notice;
    Message m_guardText;
    bool m_tripped = false;
};
