#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include "message.h"
#include "resetguard.h"
#include "verdictpolicy.h"

#include <memory>
#include <vector>

class CommandCheck;
class HealthCheck;
class HookRunner;
class PingCheck;
class ProcessCheck;
class ShellCommand;
class QJournal;
class ServiceReport;
class WatchdogDevice;

// The supervision cycle: every period (3 s) the health checks run in a fixed
// order, ping first, then the process; the first that fails ends the tick and
// the keep-alive is withheld. Only a healthy tick feeds the watchdog.
// Here are the tick and the keep-alive gate; the checks (healthcheck.h), the
// verdict policy, the reset guard, the hook runner and the configuration
// (supervisorconfig.h) are parts of their own.
class Supervisor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(WatchdogDevice *device READ device CONSTANT)
    Q_PROPERTY(bool networkCheck READ networkCheck WRITE setNetworkCheck NOTIFY networkCheckChanged)
    // The address pinged; the field's text ("disabled" while the check is off).
    Q_PROPERTY(QString pingAddress READ pingAddress WRITE setPingAddress NOTIFY pingAddressChanged)
    Q_PROPERTY(int pingTimeout READ pingTimeout WRITE setPingTimeout NOTIFY pingTimeoutChanged)
    // Of several addresses: "any" one answering is enough, or "all" must.
    Q_PROPERTY(QString pingRequire READ pingRequire WRITE setPingRequire NOTIFY pingRequireChanged)
    Q_PROPERTY(bool processCheck READ processCheck WRITE setProcessCheck NOTIFY processCheckChanged)
    Q_PROPERTY(QString processName READ processName WRITE setProcessName NOTIFY processNameChanged)
    // Whose process counts: empty for any user, "$self" for ours, or a user name.
    Q_PROPERTY(QString processOwner READ processOwner WRITE setProcessOwner NOTIFY processOwnerChanged)
    Q_PROPERTY(bool networkOk READ networkOk NOTIFY networkOkChanged)
    Q_PROPERTY(bool processOk READ processOk NOTIFY processOkChanged)
    Q_PROPERTY(int period READ period CONSTANT)
    // A check withholds the keep-alive only after failing on this many ticks in a row.
    Q_PROPERTY(int failureWindow READ failureWindow WRITE setFailureWindow NOTIFY modeChanged)
    // Every check runs and reports, but the keep-alive is never withheld.
    Q_PROPERTY(bool observeOnly READ observeOnly WRITE setObserveOnly NOTIFY modeChanged)
    // Seconds after start in which the keep-alive is sent whatever the checks say
    // (from the next start).
    Q_PROPERTY(int graceSeconds READ graceSeconds WRITE setGraceSeconds NOTIFY modeChanged)
    Q_PROPERTY(bool graceActive READ graceActive NOTIFY modeChanged)
    // The mode in words while it is not the normal one; empty otherwise.
    Q_PROPERTY(QString modeText READ modeText NOTIFY modeChanged)
    // The user's own check commands: a list of {name, command, timeout}.
    Q_PROPERTY(QVariantList commands READ commands NOTIFY commandsChanged)
    // How the check commands stand, in words, for the Main tab; empty without any.
    Q_PROPERTY(QString commandsText READ commandsText NOTIFY commandsStateChanged)
    Q_PROPERTY(bool commandsOk READ commandsOk NOTIFY commandsStateChanged)
    Q_PROPERTY(bool testRunning READ testRunning NOTIFY testRunningChanged)
    // What the last start found of a restart that followed a withheld
    // keep-alive; empty when nothing, or once dismissed.
    Q_PROPERTY(QString resetNotice READ resetNotice NOTIFY resetNoticeChanged)
    // Too many such restarts in a row: held in observe-only mode until told otherwise.
    Q_PROPERTY(bool guardTripped READ guardTripped NOTIFY modeChanged)
    // While the keep-alive is withheld: why, in words; empty while it is fed.
    Q_PROPERTY(QString withheldReason READ withheldReason NOTIFY withholdingChanged)

public:
    static constexpr int DefaultPeriodMs = 3000;
    static constexpr int PingTimeoutMin = SettingsSchema::PingTimeoutMin;
    static constexpr int PingTimeoutMax = SettingsSchema::PingTimeoutMax;
    static constexpr int FailureWindowMax = VerdictPolicy::FailureWindowMax;
    static constexpr int GraceSecondsMax = VerdictPolicy::GraceSecondsMax;

    // `journal` and `service` may be null (nothing journaled or reported).
    // `periodMs` other than 3000 is for tests only.
    Supervisor(QJournal *journal, ServiceReport *service, QObject *parent = nullptr,
               int periodMs = DefaultPeriodMs);
    ~Supervisor() override;

    WatchdogDevice *device() const { return m_device; }
    bool networkCheck() const { return m_networkCheck; }
    void setNetworkCheck(bool on);
    QString pingAddress() const { return m_pingAddress; }
    void setPingAddress(const QString &address);
    int pingTimeout() const { return m_pingTimeout; }
    QString pingRequire() const { return m_pingRequire; }
    void setPingRequire(const QString &require);
    void setPingTimeout(int ms);
    bool processCheck() const { return m_processCheck; }
    void setProcessCheck(bool on);
    QString processName() const { return m_processName; }
    void setProcessName(const QString &name);
    QString processOwner() const { return m_processOwner; }
    void setProcessOwner(const QString &owner);
    bool networkOk() const;
    bool processOk() const;
    int period() const { return m_timer.interval(); }
    int failureWindow() const { return m_policy.failureWindow(); }
    void setFailureWindow(int ticks);
    bool observeOnly() const { return m_policy.observe(); }
    void setObserveOnly(bool on);
    int graceSeconds() const { return m_policy.graceSeconds(); }
    void setGraceSeconds(int seconds);
    bool graceActive() const;
    QString modeText() const;
    Message modeMessage() const;
    bool isRunning() const { return m_timer.isActive(); }
    QVariantList commands() const;
    // Stores the check commands and runs them from the next tick. Refused
    // (nothing changes) with the reason when a command line is empty.
    Q_INVOKABLE QString setCommands(const QVariantList &commands);
    QString commandsText() const;
    Message commandsMessage() const;
    // Stores the check commands; the refusal, empty when stored.
    Message storeCommands(const QVariantList &commands);
    bool commandsOk() const;
    // Runs a command line once, as a check would, for the dialog's Test button;
    // commandTested() tells how it went.
    Q_INVOKABLE void testCommand(const QString &command, int timeoutSeconds);
    bool testRunning() const;
    QString resetNotice() const { return m_guard.notice().text(); }
    Message resetNoticeMessage() const { return m_guard.notice(); }
    Q_INVOKABLE void dismissResetNotice();
    bool guardTripped() const { return m_guard.tripped(); }
    QString withheldReason() const { return m_withheldReason.text(); }
    Message withheldReasonMessage() const { return m_withheldReason; }
    // The check that withholds the keep-alive ("network", "process", "command:NAME"); empty while fed.
    QString withheldCheck() const { return m_withheldCheck; }
    QJsonObject status() const; // how it stands, for `varnac3 --status` (supervisorstatus.cpp)

    // Restores the stored choices (migrating those of earlier versions), finds
    // the port and starts the cycle. The service manager hears READY=1 after.
    void start();
    // Reads the stored choices again (the file was edited or imported): the
    // checks, the commands, the mode and the port. The grace period is not
    // started again.
    void applySettings();
    // T1 of the device in seconds as far as it is known; 0 when unknown.
    int t1Seconds() const;
    // The address field left: the address is kept for the next start.
    Q_INVOKABLE void commitPingAddress();
    // The cycle rests (tests only: nothing else may stop the feeding).
    void stop();

signals:
    void networkCheckChanged();
    void pingAddressChanged();
    void pingTimeoutChanged();
    void pingRequireChanged();
    void processCheckChanged();
    void processNameChanged();
    void processOwnerChanged();
    void networkOkChanged();
    void processOkChanged();
    // One period has passed: the checks start now.
    void ticked();
    void modeChanged();
    // The keep-alive started being withheld (check and reason set) or is fed again.
    void withholdingChanged();
    void commandsChanged();
    void commandsStateChanged();
    void testRunningChanged();
    void resetNoticeChanged();
    // Something the user should hear of at once, on the desktop (the tray).
    void notice(const QString &title, const QString &message);
    // The same, untranslated, for views in other languages.
    void announced(const Message &title, const Message &message);
    void commandTested(bool ok, const QString &result, const QString &output);
    void commandTestedMessage(bool ok, const Message &result, const QString &output);

private:
    using Verdict = VerdictPolicy::Verdict;

    void tick();
    void pingFinished();
    void afterNetworkCheck();
    void processChecked();
    // Files one check's result with the service report and the journal; true
    // when it withholds the keep-alive.
    bool judge(HealthCheck &check, const char *okText, const char *failText);
    void restoreMode();
    void endGrace();
    void log(const QString &line);
    bool processCheckWanted() const;
    void setWithholding(const QString &check, const Message &reason);
    void announce(const Message &title, const Message &text);
    void restoreResetRecord();
    void tripGuard(int resets, int hours);
    void updateNotice();
    void restoreChecks();
    void restoreCommands();
    void judgeCommands();
    // Each command's name and whether it passes (not yet run: it does).
    QList<QPair<QString, bool>> commandStates() const;

    QJournal *m_journal;
    ServiceReport *m_service;
    WatchdogDevice *m_device;
    PingCheck *m_ping;
    ProcessCheck *m_process;
    HookRunner *m_hook;
    QTimer m_timer;
    // A tick's checks run until its keep-alive is sent or withheld.
    bool m_tickBusy = false;
    int m_ticksWaited = 0;
    bool m_awaitingProcess = false;

    bool m_networkCheck = false;
    QString m_pingAddress;
    int m_pingTimeout = 1000;
    bool m_processCheck = false;
    QString m_processName;
    QString m_processOwner;
    QString m_pingRequire = QStringLiteral("any");
    VerdictPolicy m_policy;
    QTimer m_graceTimer;
    std::vector<CommandCheck *> m_commands;
    ShellCommand *m_tester = nullptr;
    ResetGuard m_guard;
    QString m_withheldCheck;
    Message m_withheldReason;
};
