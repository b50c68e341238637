#pragma once

#include <QDateTime>
#include <QTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class CoreLink;
class DeviceView;
class JournalView;

// What the pages bind to: the core's state through its link, with its
// messages said in this process's language, and its actions by name. The
// names are those the pages had when the core lived in the window.
class SupervisorView : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DeviceView *device READ device CONSTANT)
    Q_PROPERTY(JournalView *journal READ journal CONSTANT)
    // A core answers; everything else is its latest state while it does.
    Q_PROPERTY(bool attached READ attached NOTIFY attachedChanged)
    Q_PROPERTY(bool networkCheck READ networkCheck WRITE setNetworkCheck NOTIFY networkCheckChanged)
    // The address field's text: "disabled" while the check is off.
    Q_PROPERTY(QString pingAddress READ pingAddress WRITE setPingAddress NOTIFY pingAddressChanged)
    Q_PROPERTY(int pingTimeout READ pingTimeout WRITE setPingTimeout NOTIFY pingTimeoutChanged)
    // The core's bounds of the values set here: name -> {min, max}; empty until attached.
    Q_PROPERTY(QVariantMap bounds READ bounds NOTIFY boundsChanged)
    Q_PROPERTY(QString pingRequire READ pingRequire WRITE setPingRequire NOTIFY pingRequireChanged)
    Q_PROPERTY(bool processCheck READ processCheck WRITE setProcessCheck NOTIFY processCheckChanged)
    Q_PROPERTY(QString processName READ processName WRITE setProcessName NOTIFY processNameChanged)
    Q_PROPERTY(QString processOwner READ processOwner WRITE setProcessOwner NOTIFY processOwnerChanged)
    Q_PROPERTY(bool networkOk READ networkOk NOTIFY networkOkChanged)
    Q_PROPERTY(bool processOk READ processOk NOTIFY processOkChanged)
    Q_PROPERTY(int period READ period NOTIFY modeChanged)
    Q_PROPERTY(int failureWindow READ failureWindow WRITE setFailureWindow NOTIFY modeChanged)
    Q_PROPERTY(bool observeOnly READ observeOnly WRITE setObserveOnly NOTIFY modeChanged)
    Q_PROPERTY(int graceSeconds READ graceSeconds WRITE setGraceSeconds NOTIFY modeChanged)
    Q_PROPERTY(bool graceActive READ graceActive NOTIFY modeChanged)
    Q_PROPERTY(bool guardTripped READ guardTripped NOTIFY modeChanged)
    Q_PROPERTY(QString modeText READ modeText NOTIFY modeChanged)
    Q_PROPERTY(QVariantList commands READ commands NOTIFY commandsChanged)
    Q_PROPERTY(QString commandsText READ commandsText NOTIFY commandsStateChanged)
    Q_PROPERTY(bool commandsOk READ commandsOk NOTIFY commandsStateChanged)
    Q_PROPERTY(bool testRunning READ testRunning NOTIFY testRunningChanged)
    Q_PROPERTY(QString resetNotice READ resetNotice NOTIFY resetNoticeChanged)
    Q_PROPERTY(QString withheldCheck READ withheldCheck NOTIFY withholdingChanged)
    Q_PROPERTY(QString withheldReason READ withheldReason NOTIFY withholdingChanged)
    // When the device last acknowledged a keep-alive; invalid before.
    Q_PROPERTY(QDateTime lastAcknowledged READ lastAcknowledged NOTIFY lastAcknowledgedChanged)
    Q_PROPERTY(int t1Seconds READ t1Seconds NOTIFY lastAcknowledgedChanged)
    // The core was started by a window, not by the service manager.
    Q_PROPERTY(bool startedByWindow READ startedByWindow NOTIFY attachedChanged)
    // How the feeding stands: "fed", "waiting" (no answer yet), "withheld",
    // "noDevice", "portProblem", "suspended"; "detached" while no core answers.
    Q_PROPERTY(QString feedState READ feedState NOTIFY stateTextChanged)
    // The same in words, with what to do or when the machine is reset.
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateTextChanged)
    // Whether it asks for the user's attention (said in red).
    Q_PROPERTY(bool stateAlarm READ stateAlarm NOTIFY stateTextChanged)
    // Each check where it is set, in words: [{name, ok, text}].
    Q_PROPERTY(QVariantList checkResults READ checkResults NOTIFY stateTextChanged)

public:
    explicit SupervisorView(CoreLink *link, QObject *parent = nullptr);

    CoreLink *link() const { return m_link; }
    DeviceView *device() const { return m_device; }
    JournalView *journal() const { return m_journal; }
    bool attached() const;
    bool networkCheck() const;
    void setNetworkCheck(bool on);
    QString pingAddress() const;
    void setPingAddress(const QString &address);
    int pingTimeout() const;
    void setPingTimeout(int ms);
    QString pingRequire() const;
    void setPingRequire(const QString &require);
    bool processCheck() const;
    void setProcessCheck(bool on);
    QString processName() const;
    void setProcessName(const QString &name);
    QString processOwner() const;
    void setProcessOwner(const QString &owner);
    bool networkOk() const;
    bool processOk() const;
    int period() const;
    int failureWindow() const;
    void setFailureWindow(int ticks);
    bool observeOnly() const;
    void setObserveOnly(bool on);
    int graceSeconds() const;
    void setGraceSeconds(int seconds);
    bool graceActive() const;
    bool guardTripped() const;
    QString modeText() const;
    QVariantList commands() const;
    QVariantMap bounds() const;
    QString commandsText() const;
    bool commandsOk() const;
    bool testRunning() const;
    QString resetNotice() const;
    QString withheldCheck() const;
    QString withheldReason() const;
    QDateTime lastAcknowledged() const;
    int t1Seconds() const;
    bool startedByWindow() const;
    QString feedState() const;
    QString stateText() const;
    bool stateAlarm() const;
    QVariantList checkResults() const;

    // Stores the check commands; the refusal in words, empty when stored.
    Q_INVOKABLE QString setCommands(const QVariantList &commands);
    Q_INVOKABLE void testCommand(const QString &command, int timeoutSeconds);
    Q_INVOKABLE void dismissResetNotice();
    Q_INVOKABLE void commitPingAddress();
    Q_INVOKABLE bool importSettings(const QString &file);
    Q_INVOKABLE bool exportSettings(const QString &file);
    // Ends the core (when the window started it, the tray's Quit ends both).
    Q_INVOKABLE void quitCore(bool leaveArmed = false);

    // The value of a key of the core's state.
    QVariant value(const QString &key) const;
    // A key the user changed: shown at once, and sent to the core.
    void change(const QString &key, const QVariant &value);

signals:
    void attachedChanged();
    void networkCheckChanged();
    void pingAddressChanged();
    void pingTimeoutChanged();
    void pingRequireChanged();
    void processCheckChanged();
    void processNameChanged();
    void processOwnerChanged();
    void networkOkChanged();
    void processOkChanged();
    void modeChanged();
    void boundsChanged();
    void commandsChanged();
    void commandsStateChanged();
    void testRunningChanged();
    void resetNoticeChanged();
    void withholdingChanged();
    void lastAcknowledgedChanged();
    void stateTextChanged();
    // A key of the journal or its settings changed.
    void journalStateChanged();
    void notice(const QString &title, const QString &message);
    void commandTested(bool ok, const QString &result, const QString &output);

protected:
    // The language changed: every text is said anew.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DeviceView;
    void take(const QVariantMap &values);

    CoreLink *m_link;
    DeviceView *m_device;
    JournalView *m_journal;
    QVariantMap m_state;
    // The address as typed, until the core has it.
    QString m_typedAddress;
    // The countdown to a reset is said anew now and then.
    QTimer m_countdown;
};

class DeviceView : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QStringList ports READ ports NOTIFY portsChanged)
    Q_PROPERTY(QString portProblem READ portProblem NOTIFY portProblemChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString type READ type NOTIFY typeChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(QString reading READ reading NOTIFY readingChanged)
    Q_PROPERTY(bool led READ led NOTIFY ledChanged)
    Q_PROPERTY(bool suspended READ suspended NOTIFY suspendedChanged)
    Q_PROPERTY(bool channel1 READ channel1 NOTIFY channel1Changed)
    Q_PROPERTY(bool channel2 READ channel2 NOTIFY channel2Changed)
    Q_PROPERTY(QString channel1Text READ channel1Text NOTIFY channel1TextChanged)
    Q_PROPERTY(QString channel2Text READ channel2Text NOTIFY channel2TextChanged)
    Q_PROPERTY(QVariantMap record READ record NOTIFY recordChanged)
    Q_PROPERTY(QString writeState READ writeState NOTIFY writeStateChanged)
    // Compatibility mode for older devices (T1 only).
    Q_PROPERTY(bool legacy READ legacy WRITE setLegacy NOTIFY legacyChanged)
    // The T1 last written in that mode, as its chooser's index.
    Q_PROPERTY(int legacyT1 READ legacyT1 NOTIFY legacyChanged)

public:
    explicit DeviceView(SupervisorView *supervisor);

    QString port() const;
    void setPort(const QString &port);
    QStringList ports() const;
    QString portProblem() const;
    QString state() const;
    QString type() const;
    QString version() const;
    QString channels() const;
    QString reading() const;
    bool led() const;
    bool suspended() const;
    bool channel1() const;
    bool channel2() const;
    QString channel1Text() const;
    QString channel2Text() const;
    QVariantMap record() const;
    QString writeState() const;
    bool legacy() const;
    void setLegacy(bool on);
    int legacyT1() const;

    Q_INVOKABLE void scan();
    Q_INVOKABLE void setLedOn(bool on);
    Q_INVOKABLE void setSuspendedOn(bool on);
    Q_INVOKABLE void setChannel(int channel, bool closed);
    Q_INVOKABLE void readRecord();
    Q_INVOKABLE void writeRecord(const QVariantList &indexes, int threshold);
    Q_INVOKABLE void writeLegacy(int t1);
    Q_INVOKABLE void testReset();
    Q_INVOKABLE void testPower();
    Q_INVOKABLE void remoteReset();
    Q_INVOKABLE void remotePower();
    Q_INVOKABLE void firmwareUpdateMode();

signals:
    void portChanged();
    void portsChanged();
    void portProblemChanged();
    void stateChanged();
    void typeChanged();
    void versionChanged();
    void channelsChanged();
    void readingChanged();
    void ledChanged();
    void suspendedChanged();
    void channel1Changed();
    void channel2Changed();
    void channel1TextChanged();
    void channel2TextChanged();
    void recordChanged();
    void writeStateChanged();
    void legacyChanged();
    void keepAliveStarting();
    void acknowledged();
    void answerTaken();
    void recordReceived(const QVariantMap &fields);

private:
    friend class SupervisorView;
    QVariant value(const QString &key) const;
    void action(const QString &method, const QVariantList &args = {});

    SupervisorView *m_supervisor;
};

// The journal as the pages see it: where it is written, and its settings.
class JournalView : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString file READ file NOTIFY fileChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY settingsChanged)
    Q_PROPERTY(int sizeMB READ sizeMB NOTIFY settingsChanged)
    Q_PROPERTY(int backupCount READ backupCount NOTIFY settingsChanged)
    Q_PROPERTY(bool logNetwork READ logNetwork NOTIFY settingsChanged)
    Q_PROPERTY(bool logProcess READ logProcess NOTIFY settingsChanged)

public:
    explicit JournalView(SupervisorView *supervisor, QObject *parent = nullptr);

    QString file() const;
    QString problem() const;
    bool enabled() const;
    void setEnabled(bool on);
    int sizeMB() const;
    int backupCount() const;
    bool logNetwork() const;
    bool logProcess() const;
    // The set-up dialog's values, all at once.
    Q_INVOKABLE void configure(int sizeMB, int backupCount, bool network, bool process);

signals:
    void fileChanged();
    void problemChanged();
    void settingsChanged();

private:
    SupervisorView *m_supervisor;
};
