#pragma once

#include "message.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

class ChildRun;

// Runs one of the user's command lines through /bin/sh, for the health
// checks, the Test button and the hooks.
//
// The shell starts in a session of its own, so that everything it starts is
// in one process group without a controlling terminal: a time-out, the end of
// the shell and the end of this object kill that whole group, and a check
// that leaves children behind cannot pile them up tick after tick. Output is
// read as it comes and only its tail is kept.
class ShellCommand : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeout = 10, MinTimeout = 1, MaxTimeout = 120; // seconds
    static constexpr int OutputTailBytes = 400;

    explicit ShellCommand(QObject *parent = nullptr);
    // Kills the whole group of a run still going and reaps it, without finished().
    ~ShellCommand() override;

    void setCommand(const QString &commandLine);
    QString command() const { return m_command; }
    // Held to MinTimeout..MaxTimeout; a run already going keeps its own.
    void setTimeoutSeconds(int s);
    int timeoutSeconds() const { return m_timeoutSeconds; }
    // Added to the inherited environment, replacing variables of the same name.
    void setExtraEnvironment(const QHash<QString, QString> &vars) { m_extraEnvironment = vars; }

    // Starts the command unless one is running. False when it is refused or
    // cannot start: refusalText() then says why.
    bool start();
    bool isRunning() const;
    // Running for longer than the time-out (before the kill has been seen through).
    bool overdue() const;
    QString refusalText() const { return m_refusal.text(); }
    Message refusalMessage() const { return m_refusal; }

    struct Result
    {
        bool valid = false;    // false until a run has finished
        bool ok = false;       // exit code 0
        int exitCode = -1;     // -1 when it ended by a signal or its status was lost
        int signal = 0;        // the signal that ended it, 0 if none
        bool timedOut = false;
        QByteArray outputTail; // last lines of stdout+stderr together, at most OutputTailBytes
        QDateTime finishedAt;
        qint64 durationMs = 0;
        int timeoutSeconds = 0; // the time-out the run had
        QString describe() const;
        Message describeMessage() const;
    };
    // The latest finished run.
    Result lastResult() const { return m_result; }

signals:
    // A run ended (any way); lastResult() holds it.
    void finished();

private:
    void runEnded();

    QString m_command;
    int m_timeoutSeconds = DefaultTimeout;
    QHash<QString, QString> m_extraEnvironment;
    Message m_refusal;
    Result m_result;

    ChildRun *m_run;
    int m_runTimeoutSeconds = 0;
    QElapsedTimer m_clock;
};
