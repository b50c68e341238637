/*
 * Lets other processes drive the core over the session bus and relays the core's signals to them
 * in a form the bus can carry. Each slot passes its name and arguments to run(), which asks
 * allowed() about the caller and then goes on to CoreService::dispatch(). The constructor makes
 * the adaptor and connects the relays; publish() then registers the object and claims the name on
 * a thread of its own, and its outcome arrives later through publishDone.
 */
#include "corebusobject.h"

#include "coreadaptor.h"
#include "coreservice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QPointer>
#include <QThread>

#include <unistd.h>

const QString CoreBusObject::ServiceName = QStringLiteral("org.halberk.varnac3");
const QString CoreBusObject::ObjectPath = QStringLiteral("/org/halberk/varnac3/Core");
const QString CoreBusObject::Interface = QStringLiteral("org.halberk.varnac3.Core");

namespace {

// How long a caller's user is asked of the bus for; the tick waits meanwhile.
constexpr int CallerCheckMs = 500;

// What the bus can carry: libdbus aborts the whole process on a value it
// has no type for (a null from a JSON status, an empty variant), so such a
// value travels as an empty string and anything else unknown as its text.
QVariant busValue(const QVariant &v)
{
    // Maps and lists are rebuilt item by item, because a value the bus cannot carry may sit at any
    // depth: {a: null, b: [1, null]} comes out as {a: "", b: [1, ""]}.
    switch (v.userType()) {
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), busValue(it.value()));
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : v.toList())
            out << busValue(item);
        return out;
    }
    // The empty string keeps the key or the list position in place, so the receiver still sees
    // that the entry exists.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Void:
        return QString();
    default:
        // typeToSignature() gives a null pointer for a type QtDBus does not know. A bool or an int
        // has a signature and passes unchanged; a type without a string conversion ends as an
        // empty string.
        if (QDBusMetaType::typeToSignature(v.userType()))
            return v;
        return v.toString();
    }
}

QVariantMap busMap(const QVariantMap &map)
{
    return busValue(map).toMap();
}

} // namespace

CoreBusObject::CoreBusObject(CoreService *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
{
    // The adaptor is a child of this object and is deleted with it. publish() exports adaptors
    // alone, so without this one the registered object would offer none of the slots.
    new CoreAdaptor(this);
    connect(core, &CoreService::changed, this, [this](const QVariantMap &values) { emit Changed(busMap(values)); });
    connect(core, &CoreService::deviceEvent, this, &CoreBusObject::DeviceEvent);
    connect(core, &CoreService::recordReceived, this, &CoreBusObject::RecordReceived);
    connect(core, &CoreService::notice, this, [this](const QVariant &title, const QVariant &text) {
        emit Notice(QDBusVariant(busValue(title)), QDBusVariant(busValue(text)));
    });
    connect(core, &CoreService::commandTested, this,
            [this](bool ok, const QVariant &result, const QString &output) {
                emit CommandTested(ok, QDBusVariant(busValue(result)), output);
            });
}

void CoreBusObject::publish()
{
    QPointer<CoreBusObject> self(this);
    QThread *thread = QThread::create([self] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString problem;
        bool taken = false;
        if (!bus.isConnected()) {
            problem = bus.lastError().message();
            // An empty problem means success further down, so a missing connection that left no
            // error text needs words of its own.
            if (problem.isEmpty())
                problem = QStringLiteral("no session bus");
        } else if (!self || !bus.registerObject(ObjectPath, self.data(), QDBusConnection::ExportAdaptors)) {
            problem = QStringLiteral("the object cannot be registered");
        } else {
            // The name is asked for after the object is registered, so a client that sees the name
            // appear finds the object behind it. DontQueueService makes the answer final: a name
            // in use is refused now, not handed over later.
            const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
                ServiceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
            if (!reply.isValid()) {
                problem = reply.error().message();
            } else if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
                problem = QStringLiteral("the name %1 is owned by another process").arg(ServiceName);
                taken = true;
            }
            // Without the name the object is withdrawn, so this process does not go on offering a
            // core under its unique bus name.
            if (!problem.isEmpty())
                bus.unregisterObject(ObjectPath);
        }
        if (self) {
            // The result is posted to the object's own thread, so m_published is written and
            // publishDone emitted there, not on the worker. The pointer is looked at again inside,
            // since the object may go between posting and running.
            QMetaObject::invokeMethod(self.data(), [self, problem, taken] {
                if (!self)
                    return;
                self->m_published = problem.isEmpty();
                emit self->publishDone(problem, taken);
            }, Qt::QueuedConnection);
        }
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// The bus is the user's, yet a bus can be reached by others (root, or an
// address shared on purpose): each caller's user is asked of the bus once.
bool CoreBusObject::allowed()
{
    if (!calledFromDBus())
        return true;
    const QString sender = message().service();
    auto known = m_callers.constFind(sender);
    if (known == m_callers.constEnd()) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
        ask << sender;
        const QDBusMessage answer = connection().call(ask, QDBus::Block, CallerCheckMs);
        // An error or a timeout leaves this false and the call is refused, but only a real reply
        // is remembered. A caller turned away because the bus was slow is asked about again on its
        // next call, while one with another uid stays refused.
        const bool same = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
            && answer.arguments().first().toUInt() == uint(::getuid());
        // Unique names are never given twice on one bus.
        if (answer.type() == QDBusMessage::ReplyMessage)
            known = m_callers.insert(sender, same);
        else
            known = m_callers.constEnd();
        if (m_callers.size() > 1024)
            m_callers.clear();
        if (known == m_callers.constEnd() || !same) {
            // This error is the reply the caller gets; what the slot returns afterwards is not
            // sent.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user who runs this core may call it"));
            return false;
        }
    }
    if (!known.value()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user who runs this core may call it"));
        return false;
    }
    return true;
}

QVariant CoreBusObject::run(const QString &method, const QVariantList &args)
{
    if (!allowed())
        return QVariant();
    return m_core->dispatch(method, args);
}

QVariantMap CoreBusObject::GetState()
{
    return busMap(run(QStringLiteral("GetState")).toMap());
}

QString CoreBusObject::Set(const QString &key, const QDBusVariant &value)
{
    return run(QStringLiteral("Set"), {key, value.variant()}).toString();
}

void CoreBusObject::CommitPingAddress() { run(QStringLiteral("CommitPingAddress")); }

QDBusVariant CoreBusObject::SetCommands(const QVariantList &commands)
{
    // Each entry arrives as a bus value; the core takes maps.
    QVariantList entries;
    for (const QVariant &c : commands) {
        // A map nested in a list arrives still packed as a QDBusArgument, which toMap() would not
        // unpack. Entries that are already maps, as in a direct call, go through as they are.
        if (c.canConvert<QDBusArgument>())
            entries << QVariant(qdbus_cast<QVariantMap>(c.value<QDBusArgument>()));
        else
            entries << c;
    }
    const QVariant refusal = run(QStringLiteral("SetCommands"), {entries});
    return QDBusVariant(busValue(refusal));
}

void CoreBusObject::TestCommand(const QString &command, int timeout)
{
    run(QStringLiteral("TestCommand"), {command, timeout});
}

// The names here must match the strings compared in CoreService::dispatch(): a misspelt one still
// compiles, runs no action and gives back only an empty variant, which these slots drop.
void CoreBusObject::DismissResetNotice() { run(QStringLiteral("DismissResetNotice")); }
void CoreBusObject::Scan() { run(QStringLiteral("Scan")); }
void CoreBusObject::TestReset() { run(QStringLiteral("TestReset")); }
void CoreBusObject::TestPower() { run(QStringLiteral("TestPower")); }
void CoreBusObject::RemoteReset() { run(QStringLiteral("RemoteReset")); }
void CoreBusObject::RemotePower() { run(QStringLiteral("RemotePower")); }
void CoreBusObject::FirmwareUpdateMode() { run(QStringLiteral("FirmwareUpdateMode")); }
void CoreBusObject::SetChannel(int channel, bool closed) { run(QStringLiteral("SetChannel"), {channel, closed}); }
void CoreBusObject::SetLed(bool on) { run(QStringLiteral("SetLed"), {on}); }
void CoreBusObject::SetSuspended(bool on) { run(QStringLiteral("SetSuspended"), {on}); }
void CoreBusObject::ReadRecord() { run(QStringLiteral("ReadRecord")); }

void CoreBusObject::WriteRecord(const QList<int> &indexes, int threshold)
{
    QVariantList list;
    for (int i : indexes)
        list << i;
    run(QStringLiteral("WriteRecord"), {QVariant(list), threshold});
}

void CoreBusObject::WriteLegacy(int t1) { run(QStringLiteral("WriteLegacy"), {t1}); }
QString CoreBusObject::Reload() { return run(QStringLiteral("Reload")).toString(); }
bool CoreBusObject::ImportSettings(const QString &file) { return run(QStringLiteral("ImportSettings"), {file}).toBool(); }
bool CoreBusObject::ExportSettings(const QString &file) { return run(QStringLiteral("ExportSettings"), {file}).toBool(); }
void CoreBusObject::Quit(bool leaveArmed) { run(QStringLiteral("Quit"), {leaveArmed}); }
