#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

// Reports the supervision cycle to whoever watches an unattended machine:
// the service manager (readiness, liveness on every tick, a status line and
// the stop) when it started us with NOTIFY_SOCKET, and a metrics file in the
// Prometheus text format when the setting "metrics/file" names one. Both are
// off otherwise, and neither can hold up the cycle: failures are reported as
// warnings and the cycle carries on.
//
// Needs no QML engine: whoever owns it calls ready() once start-up is done.
class ServiceReport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString metricsFile READ metricsFile WRITE setMetricsFile NOTIFY metricsFileChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    explicit ServiceReport(QObject *parent = nullptr);
    ~ServiceReport() override;

    QString metricsFile() const { return m_metricsFile; }
    void setMetricsFile(const QString &path);
    QString status() const { return m_status; }

    // One tick of the supervision timer, with the checks that are switched
    // on for it. Results of a check that is off are forgotten.
    Q_INVOKABLE void tick(bool networkOn, bool processOn);
    // `check` is "network", "process" or "command"; `target` the address,
    // process name or command name.
    Q_INVOKABLE void checkResult(const QString &check, const QString &target, bool ok);
    // The same, when a failure need not withhold the keep-alive (the failure
    // window is not full yet, observe-only, the grace period after start):
    // only what is withheld is counted, and the status says what would have
    // been withheld in observe-only mode or the grace period.
    void checkResult(const QString &check, const QString &target, bool ok, bool withheld, bool wouldWithhold);
    // One check of many, under a name that stays the same from tick to tick
    // ("ping:10.0.0.1", "process:nginx", "command:backup"): whether it
    // passed, and whether it withheld the keep-alive. A name not reported
    // between two ticks leaves varnac3_check_ok at the second; its withheld
    // count stays. "network" and "process" are checkResult()'s.
    Q_INVOKABLE void checkSeries(const QString &name, bool ok, bool withheld);
    Q_INVOKABLE void setObserveOnly(bool on);
    Q_INVOKABLE void setGraceActive(bool on);
    // Restarts of the machine that followed a withheld keep-alive, ever, and
    // the time of the last one (invalid: none).
    void setResets(quint64 total, const QDateTime &last);
    // The reset-loop guard holds the program in observe-only mode.
    void setGuardTripped(bool on);
    // The port opened and the keep-alive went out; `type` and `version` are
    // the device's identity as far as it is known ("" and "n/a" when not).
    Q_INVOKABLE void keepAliveSent(const QString &port, const QString &type, const QString &version);
    Q_INVOKABLE void acknowledged();
    // The keep-alive found no device at `port` (empty when there is no port).
    Q_INVOKABLE void deviceNotFound(const QString &port);

    // A lasting fault (the window did not load): the status says it from now
    // on, after whatever the cycle reports.
    Q_INVOKABLE void reportProblem(const QString &text);
    // Something the status says after the rest until it is replaced or
    // cleared (empty): what the start found of a restart, the reset guard.
    void setNotice(const QString &text);

    // A start that handed over to the copy already running: tells the
    // service manager the start succeeded, so that it neither restarts the
    // unit on every hand-over nor shows the window again and again.
    static void handedOver();

    // The metrics as written to the file.
    QByteArray metricsText() const;

    // The file is written on a thread of its own, so that a hanging disk
    // never holds a tick. Waits until the text of the last tick so far is
    // written (or refused); false when that takes longer than `ms`.
    bool waitWritten(int ms);
    // Why the metrics file is not being written ("Cannot write the metrics
    // file ...: ..."), translated; empty while it is, or when there is none.
    // The status line says it too.
    QString metricsProblem() const { return m_metricsProblem; }

public slots:
    void ready();
    void stopping();

signals:
    void metricsFileChanged();
    void statusChanged();
    // Said once per change, for the journal.
    void metricsProblemChanged(const QString &problem);

private:
    struct Check {
        bool known = false;
        bool ok = false;
        quint64 withheld = 0;
    };
    struct Series {
        bool reported = false; // since the last tick
        bool shown = false;    // in varnac3_check_ok
        bool ok = false;
        quint64 withheld = 0;
    };

    void notify(const QByteArray &message);
    void setStatus(const QString &status);
    void writeMetrics();
    // Takes the writer's latest outcome into the status.
    void takeMetricsProblem();

    bool m_notifyEnabled = false;
    bool m_notifyFailed = false;
    bool m_ready = false;
    bool m_stopping = false;
    QString m_status;
    QString m_cycleStatus; // what the cycle last reported, before the problem is added
    QString m_problem;
    QString m_notice;

    QString m_metricsFile;
    QString m_metricsProblemCause; // the writer's English text
    QString m_metricsProblem;
    class MetricsWriter;
    std::unique_ptr<MetricsWriter> m_writer;

    bool m_connected = false;
    QString m_port;
    QString m_model;
    QString m_firmware;
    quint64 m_sent = 0;
    quint64 m_acknowledged = 0;
    qint64 m_lastAcknowledgedMs = 0;
    Check m_network;
    Check m_process;
    QMap<QString, Series> m_series; // sorted, so the file's order stays put
    bool m_observeOnly = false;
    bool m_graceActive = false;
    bool m_guardTripped = false;
    quint64 m_resets = 0;
    qint64 m_lastResetMs = 0;
};
