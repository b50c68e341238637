#pragma once

#include "message.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class MultiPing;
class ProcessWatcher;
class ShellCommand;

// One kind of health check. A run is started on a tick; finished() says its
// result is there. The supervisor judges the result with its verdict policy;
// the check keeps the count of its failures in a row and how it last stood.
class HealthCheck : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts a run; finished() follows once it has ended.
    virtual void start() = 0;
    virtual bool isRunning() const = 0;
    // A result is there to judge (a check that runs beside the tick may not
    // have finished once yet).
    virtual bool hasResult() const { return true; }
    // Of the last run.
    virtual bool ok() const = 0;
    // Why it fails, as the journal, the record and the hook say it.
    virtual Message detail() const = 0;
    // What it is called where a withholding is recorded ("network",
    // "process", "command:NAME").
    virtual QString check() const = 0;
    // Its results by series name ("ping:ADDRESS", "process:NAME", ...).
    virtual QVector<QPair<QString, bool>> series() const { return {{check(), ok()}}; }
    // The kind and the target, as the service report files a result.
    virtual QString kind() const = 0;
    virtual QString target() const = 0;

    // Judged so far: failures in a row, and the outcome last judged.
    int failures = 0;
    bool judgedOk = true;
    bool judged = false;

    // The output of a failed run on one journal line.
    static QString outputLine(const QByteArray &tail);

signals:
    void finished();
    // A line for the journal.
    void said(const QString &line);
};

// Ping: one or more addresses, of which any or all must answer.
class PingCheck : public HealthCheck
{
    Q_OBJECT

public:
    explicit PingCheck(QObject *parent = nullptr);

    // `field` is the address field's text; `require` "any" or "all".
    void configure(const QString &field, int timeoutMs, const QString &require);
    void start() override;
    bool isRunning() const override;
    bool ok() const override;
    Message detail() const override;
    QString check() const override { return QStringLiteral("network"); }
    QVector<QPair<QString, bool>> series() const override;
    QString kind() const override { return QStringLiteral("network"); }
    // One address: the field, as always; several: the ones that failed.
    QString target() const override;
    // Of the last finished round: address -> it answered.
    QHash<QString, bool> results() const;

private:
    QStringList targets();

    MultiPing *m_ping;
    QString m_field;
    int m_timeoutMs = 1000;
    QString m_require = QStringLiteral("any");
    QString m_refused;
};

// A process by name, of any user or of one.
class ProcessCheck : public HealthCheck
{
    Q_OBJECT

public:
    explicit ProcessCheck(QObject *parent = nullptr);

    void configure(const QString &name, const QString &owner);
    // Asks ps without waiting for it: a slow process table must hold neither
    // the window, the status answer nor the device's replies.
    void start() override;
    bool isRunning() const override;
    bool ok() const override { return m_result == 0; }
    Message detail() const override;
    QString check() const override { return QStringLiteral("process"); }
    QVector<QPair<QString, bool>> series() const override
    {
        return {{QStringLiteral("process:") + m_name, ok()}};
    }
    QString kind() const override { return QStringLiteral("process"); }
    QString target() const override { return m_name; }
    // Of the process that passed the last run: its pid and its user's name
    // (0 and empty when the run failed).
    qint64 pid() const { return m_pid; }
    QString user() const { return m_user; }
    // The last run named another process than the one before it.
    bool passerChanged() const { return m_passerChanged; }

    // The journal named the process that passes since it last started
    // passing; a failure, or another name or owner, calls for it again.
    bool announced = false;

private:
    ProcessWatcher *m_watcher;
    QString m_name;
    QString m_owner;
    int m_result = 0;
    qint64 m_pid = 0;
    QString m_user;
    bool m_passerChanged = false;
};

// A command line of the user's: exit code 0 within its time-out passes. It
// runs beside the tick, which judges it by its latest finished run.
class CommandCheck : public HealthCheck
{
    Q_OBJECT

public:
    CommandCheck(const QString &name, const QString &command, int timeoutSeconds, QObject *parent = nullptr);

    QString name() const { return m_name; }
    // Never twice at once: a run still going is judged when it ends.
    void start() override;
    bool isRunning() const override;
    bool hasResult() const override;
    bool ok() const override;
    Message detail() const override;
    QString check() const override { return QStringLiteral("command:") + m_name; }
    QString kind() const override { return QStringLiteral("command"); }
    QString target() const override { return m_name; }

private:
    void runEnded();

    QString m_name;
    ShellCommand *m_runner;
    bool m_runOk = true; // as its last run ended, for the journal
};
