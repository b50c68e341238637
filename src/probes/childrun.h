#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Runs one program at a time, found on PATH, with its standard output and
// error collected and its standard input empty.
//
// The child is made with posix_spawnp, which shares the parent's memory until
// the exec instead of copying its page tables: the parent, a large Qt Quick
// process, then takes no copy-on-write faults for each run. Its end is seen
// through a pidfd (on kernels without one, by its pipes closing or by
// asking now and then) and it is reaped by this object alone, exactly once.
class ChildRun : public QObject
{
    Q_OBJECT

public:
    explicit ChildRun(QObject *parent = nullptr);
    // Kills and reaps a child still running, without finished().
    ~ChildRun() override;

    // Starts program (looked up on PATH now) unless a child is running.
    // False when it could not be started: startError() then holds the errno.
    // Drops the output of the previous run.
    bool start(const QString &program, const QStringList &arguments);
    bool isRunning() const { return m_pid > 0; }
    // The running child's pid; 0 when none runs.
    qint64 processId() const { return m_pid; }
    int startError() const { return m_startError; }

    // Sends SIGKILL to a running child; its end is reported as usual.
    void kill();
    // Blocks until the running child ends, reading its output meanwhile, at
    // most msecs (negative: no limit). True when it ended (finished() has
    // then been emitted); false on timeout or when nothing was running.
    bool waitForFinished(int msecs);

    // Of the last run that ended: its exit code, or whether a signal ended it.
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }
    QByteArray standardOutput() const { return m_out; }
    QByteArray standardError() const { return m_err; }

signals:
    void finished(int exitCode, bool crashed);

private:
    struct Pipe
    {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
    };

    void readPipe(Pipe &pipe, QByteArray &into);
    void closePipe(Pipe &pipe);
    void drainAndClosePipes();
    // Reaps the child if it has ended; with block, waits for it to end.
    bool tryReap(bool block);
    void ended(int status);

    pid_t m_pid = 0;
    int m_pidfd = -1;
    QSocketNotifier *m_pidNotifier = nullptr;
    // Looks for the end when there is no pidfd.
    QTimer *m_reapPoll = nullptr;
    Pipe m_outPipe;
    Pipe m_errPipe;
    QByteArray m_out;
    QByteArray m_err;
    int m_exitCode = 0;
    bool m_crashed = false;
    int m_startError = 0;
};
