#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ShellCommand;

// The user's hook hears when withholding starts and ends; it never holds the
// tick, and a second event waits for the first run to end.
class HookRunner : public QObject
{
    Q_OBJECT

public:
    // `t1Seconds` tells T1 as far as it is known (0 when unknown) when a run starts.
    HookRunner(std::function<int()> t1Seconds, QObject *parent = nullptr);

    // What the next runs tell the hook: the check and why.
    void setSubject(const QString &check, const QString &detail);
    // Runs the stored hook command, if any, for `event`.
    void run(const QString &event);

signals:
    // A line for the journal: the hook failed.
    void said(const QString &line);

private:
    void finished();

    std::function<int()> m_t1Seconds;
    ShellCommand *m_hook = nullptr;
    QString m_pendingEvent;
    QString m_check;
    QString m_detail;
};
