#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class CoreService;

// The core's object on the session bus: the generated adaptor calls these
// slots. Every call is checked to come from the core's own user before it
// reaches the core.
class CoreBusObject : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    static const QString ServiceName; // org.halberk.varnac3
    static const QString ObjectPath;  // /org/halberk/varnac3/Core
    static const QString Interface;   // org.halberk.varnac3.Core

    explicit CoreBusObject(CoreService *core, QObject *parent = nullptr);

    // Connects to the session bus, registers the object and asks for the
    // name, on a thread of its own: a bus that hangs must never hold the
    // keep-alive. `done` hears how it went (empty: the name is ours).
    void publish();
    // True while the name is ours.
    bool published() const { return m_published; }

public slots:
    QVariantMap GetState();
    QString Set(const QString &key, const QDBusVariant &value);
    void CommitPingAddress();
    QDBusVariant SetCommands(const QVariantList &commands);
    void TestCommand(const QString &command, int timeout);
    void DismissResetNotice();
    void Scan();
    void TestReset();
    void TestPower();
    void RemoteReset();
    void RemotePower();
    void FirmwareUpdateMode();
    void SetChannel(int channel, bool closed);
    void SetLed(bool on);
    void SetSuspended(bool on);
    void ReadRecord();
    void WriteRecord(const QList<int> &indexes, int threshold);
    void WriteLegacy(int t1);
    QString Reload();
    bool ImportSettings(const QString &file);
    bool ExportSettings(const QString &file);
    void Quit(bool leaveArmed);

signals:
    void Changed(const QVariantMap &values);
    void DeviceEvent(const QString &event);
    void RecordReceived(const QVariantMap &fields);
    void Notice(const QDBusVariant &title, const QDBusVariant &text);
    void CommandTested(bool ok, const QDBusVariant &result, const QString &output);
    // How publishing went: empty when the name is ours, else why not;
    // `taken` when another core of this user owns it.
    void publishDone(const QString &problem, bool taken);

private:
    bool allowed();
    QVariant run(const QString &method, const QVariantList &args = {});

    CoreService *m_core;
    QHash<QString, bool> m_callers; // unique bus name: may call
    bool m_published = false;
};
