#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Runs one program at a time with its standard input empty: the probes'
// ping and ps, found on PATH with their output kept whole, and the user's
// check commands and hooks, run through /bin/sh in a session of their own
// with a deadline and only the tail of their output kept.
//
// The child is made with posix_spawn, which shares the parent's memory until
// the exec instead of copying its page tables: the parent, a large Qt Quick
// process, then takes no copy-on-write faults for each run. Its end is seen
// through a pidfd (on kernels without one, by its pipes closing or by
// asking now and then) and it is reaped by this object alone, exactly once.
//
// The options apply from the next start(); a run keeps those it began with.
class ChildRun : public QObject
{
    Q_OBJECT

public:
    explicit ChildRun(QObject *parent = nullptr);
    // Kills and reaps a child still running (with its group, in a session of
    // its own), without finished().
    ~ChildRun() override;

    // A session of its own: everything the child starts is in one process
    // group without a controlling terminal, killed on a time-out, by kill(),
    // at the child's end and at this object's end; what escapes the group is
    // ended after the child's end (SpawnSupport::endLeftovers) and the groups
    // still running are killed when the program exits.
    void setOwnSession(bool own) { m_options.ownSession = own; }
    // Kills the child when it runs longer than msecs (0: never); timedOut()
    // then tells.
    void setDeadline(int msecs) { m_options.deadlineMs = qMax(0, msecs); }
    // With bytes > 0, standard output and error share one pipe and only the
    // last bytes of it are kept (outputTail()); with 0 both are kept whole
    // and apart.
    void setOutputTail(int bytes) { m_options.tailBytes = qMax(0, bytes); }
    // Added to the inherited environment, replacing variables of the same
    // name. Names must be non-empty without '=', names and values without NUL.
    void setExtraEnvironment(const QHash<QByteArray, QByteArray> &vars) { m_options.extraEnvironment = vars; }
    // With false, start() takes program as the path to run, never looking
    // for it on PATH.
    void setLookUpOnPath(bool lookUp) { m_options.lookUpOnPath = lookUp; }

    // Starts program unless a child is running. False when it could not be
    // started: startError() then holds the errno. Drops the output of the
    // previous run.
    bool start(const QString &program, const QStringList &arguments);
    // The same with the path and the arguments already in the bytes the
    // child is to see, whatever this program's locale.
    bool startEncoded(const QByteArray &program, const QList<QByteArray> &arguments);
    bool isRunning() const { return m_pid > 0; }
    // The running child's pid; 0 when none runs.
    qint64 processId() const { return m_pid; }
    int startError() const { return m_startError; }

    // Sends SIGKILL to a running child (its group, in a session of its own);
    // its end is reported as usual.
    void kill();
    // Blocks until the running child ends, reading its output meanwhile, at
    // most msecs (negative: no limit); the run's deadline holds meanwhile.
    // True when it ended (finished() has then been emitted); false on
    // timeout or when nothing was running.
    bool waitForFinished(int msecs);

    // Of the last run that ended: its exit code, or whether a signal ended it
    // (exit code 255), or its status was lost to someone else's wait (the
    // same, with no signal).
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }
    int exitSignal() const { return m_exitSignal; }
    bool timedOut() const { return m_timedOut; }
    QByteArray standardOutput() const { return m_out; }
    QByteArray standardError() const { return m_err; }
    // The last lines of standard output and error together, at most the
    // setOutputTail() bytes, beginning at a line where one begins within
    // them and never inside a UTF-8 sequence.
    QByteArray outputTail() const;

signals:
    void finished(int exitCode, bool crashed);

private:
    struct Options
    {
        bool ownSession = false;
        int deadlineMs = 0;
        int tailBytes = 0;
        QHash<QByteArray, QByteArray> extraEnvironment;
        bool lookUpOnPath = true;
    };
    struct Pipe
    {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
        QByteArray *into = nullptr; // nullptr: into the tail
    };

    void watchPipe(Pipe &pipe);
    void readPipe(Pipe &pipe, qint64 maxBytes);
    void keepTail(const char *data, qint64 size);
    void closePipe(Pipe &pipe);
    // Finishes the run when the child has ended; false while it runs.
    bool reapIfEnded();
    void timeUp();
    void ended(int status);

    Options m_options;
    Options m_runOptions; // the options of the run going on or last ended
    pid_t m_pid = 0;
    int m_pidfd = -1;
    QSocketNotifier *m_pidNotifier = nullptr;
    // Looks for the end when there is no pidfd.
    QTimer *m_reapPoll = nullptr;
    QTimer *m_deadline = nullptr;
    // The same deadline for waitForFinished(), where no timer fires.
    QDeadlineTimer m_killAt;
    Pipe m_outPipe;
    Pipe m_errPipe;
    QByteArray m_out;
    QByteArray m_err;
    // The end of the output so far: the tail plus the byte before it, which
    // tells whether the tail begins a line.
    QByteArray m_outputEnd;
    int m_exitCode = 0;
    bool m_crashed = false;
    int m_exitSignal = 0;
    bool m_timedOut = false;
    int m_startError = 0;
};
