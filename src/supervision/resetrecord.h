#pragma once

#include "message.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What survives the reset the watchdog makes when the keep-alive is withheld:
// why it was withheld (written the moment it starts, since minutes later the
// machine is gone) and when such resets happened, so that the next start can
// say why the machine restarted and notice a reset loop.
//
// The history and total shown by the accessors are those last read by
// atStart() or written by recordWithheld()/clearWithheld().
class ResetRecord
{
public:
    struct Withholding
    {
        QString check;
        QString detail;
        QDateTime since;
        int t1Seconds = 0;
        QString bootId;
    };

    // $XDG_STATE_HOME/Halberk/Varnacle3/reset-record.json, else
    // ~/.local/state/Halberk/Varnacle3/reset-record.json; missing folders are
    // created 0700.
    static QString defaultPath();
    // /proc/sys/kernel/random/boot_id, trimmed; empty if unreadable.
    static QString currentBootId();

    explicit ResetRecord(const QString &path = defaultPath());

    // Withholding started: written at once, atomically and synced, keeping
    // the history. False with a plain English error text when it could not be.
    bool recordWithheld(const Withholding &w, QString *error = nullptr);
    // Feeding resumed or normal end: the pending reason goes, the history stays.
    bool clearWithheld(QString *error = nullptr);

    enum class Finding { Nothing, NotReset, Reset, Refused };
    struct StartResult
    {
        Finding finding = Finding::Nothing;
        Withholding withholding;
        // Why the record was refused; with NotReset or Reset, why it could not
        // be written back. Plain English, for the journal.
        QString problem;
    };
    // Reads the record at start. Nothing: no record or no pending reason.
    // NotReset: the pending reason is from this boot (restart without a
    // reboot); it is cleared. Reset: it is from another boot; the reset joins
    // the history and the pending reason is cleared. Refused: the record
    // cannot be trusted; it is moved aside (".corrupt") when it can be and the
    // program goes on with a fresh one. A record in a folder of another user,
    // or one that others can write, or a record of another user or writable
    // by others, is refused too.
    StartResult atStart(const QString &bootId = currentBootId(),
                        const QDateTime &now = QDateTime::currentDateTime());

    // Restarts that followed a withheld keep-alive, ever.
    int resetsTotal() const { return m_total; }
    // Invalid if none.
    QDateTime lastReset() const { return m_resets.isEmpty() ? QDateTime() : m_resets.constLast(); }
    // Oldest first, the last historyLimit only.
    QList<QDateTime> resetHistory() const { return m_resets; }
    // Reset-loop guard: at least `resets` resets within the last `hours`
    // hours. Off when either is 0.
    bool guardTripped(int resets, int hours, const QDateTime &now = QDateTime::currentDateTime()) const;
    QString path() const { return m_path; }

    // "The machine was restarted after the keep-alive had been withheld
    // since ...", translated (context "main").
    static QString resetSentence(const Withholding &w);
    static Message resetMessage(const Withholding &w);

    static constexpr int historyLimit = 64;
    static constexpr qint64 sizeLimit = 64 * 1024;

private:
    struct Contents
    {
        bool pending = false;
        Withholding withholding;
        QList<QDateTime> resets;
        int total = 0;
    };
    // Untrusted: the folder is not the user's alone; nothing there is touched.
    enum class Read { Missing, Good, Bad, Untrusted };
    Read read(Contents *contents, QString *problem) const;
    // Why the record's folder cannot be trusted; empty when it can.
    QString untrustedFolder() const;
    QString setAside(int *error) const;
    // Refused record: set aside when it is in a folder of ours, said in
    // `problem`, and forgotten.
    void refuse(QString *problem, bool inItsFolder);
    bool write(const Contents &contents, QString *error);
    void ensureLoaded();

    QString m_path;
    bool m_loaded = false;
    QList<QDateTime> m_resets;
    int m_total = 0;
};
