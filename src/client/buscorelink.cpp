/*
 * Carries calls and state between the views and a core that answers over D-Bus. attach() fetches
 * the whole state into m_state; after that onChanged() merges the proxy's Changed signals into
 * this copy and passes them on as changed(). Values that arrive in a variant, a map or an answer
 * go through unpacked() first, so that receivers get plain Qt types. The constructor only
 * connects: a core that already owns the name needs a call of attach(), since the watcher reports
 * nothing but changes of owner.
 */
#include "buscorelink.h"

#include "coreproxy.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString Service = QStringLiteral("org.halberk.varnac3");
const QString Path = QStringLiteral("/org/halberk/varnac3/Core");
// A question of the user's (an import, the commands' refusal) waits this long.
constexpr int AnswerMs = 10000;

// Reads one element and moves the argument on past it, so begin and end calls must pair, and an
// entry's key must be read before its value. Structures become lists, as arrays do.
QVariant unpackArgument(const QDBusArgument &arg)
{
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType: {
        const QVariant v = arg.asVariant();
        if (v.canConvert<QDBusVariant>())
            return BusCoreLink::unpacked(v.value<QDBusVariant>().variant());
        return BusCoreLink::unpacked(v);
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd())
            list << unpackArgument(arg);
        arg.endArray();
        return list;
    }
    case QDBusArgument::MapType: {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QVariant key = unpackArgument(arg);
            const QVariant value = unpackArgument(arg);
            map.insert(key.toString(), value);
            arg.endMapEntry();
        }
        arg.endMap();
        return map;
    }
    case QDBusArgument::StructureType: {
        QVariantList list;
        arg.beginStructure();
        while (!arg.atEnd())
            list << unpackArgument(arg);
        arg.endStructure();
        return list;
    }
    default:
        return QVariant();
    }
}

} // namespace

QVariant BusCoreLink::unpacked(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        return unpacked(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return unpackArgument(value.value<QDBusArgument>());
    // Lists and maps that Qt has already taken apart can still hold wrapped values, so their items
    // are unpacked one by one.
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant &v : list)
            v = unpacked(v);
        return list;
    }
    if (value.userType() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = unpacked(it.value());
        return map;
    }
    return value;
}

BusCoreLink::BusCoreLink(const QDBusConnection &bus, QObject *parent)
    : CoreLink(parent)
    , m_bus(bus)
    , m_proxy(new CoreProxy(Service, Path, bus, this))
    , m_watcher(new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(m_proxy, &CoreProxy::Changed, this, &BusCoreLink::onChanged);
    connect(m_proxy, &CoreProxy::DeviceEvent, this, &CoreLink::deviceEvent);
    connect(m_proxy, &CoreProxy::RecordReceived, this,
            [this](const QVariantMap &fields) { emit recordReceived(unpacked(fields).toMap()); });
    connect(m_proxy, &CoreProxy::Notice, this, [this](const QDBusVariant &title, const QDBusVariant &text) {
        emit notice(unpacked(title.variant()), unpacked(text.variant()));
    });
    connect(m_proxy, &CoreProxy::CommandTested, this,
            [this](bool ok, const QDBusVariant &result, const QString &output) {
                emit commandTested(ok, unpacked(result.variant()), output);
            });
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // When one owner directly replaces another, m_attached is still true in attach(),
                // so the views learn of the new core from changed() alone.
                if (newOwner.isEmpty())
                    setAttached(false);
                else
                    attach();
            });
}

BusCoreLink::~BusCoreLink() = default;

bool BusCoreLink::attach()
{
    QDBusPendingReply<QVariantMap> reply = m_proxy->GetState();
    reply.waitForFinished();
    if (reply.isError()) {
        setAttached(false);
        return false;
    }
    const QVariantMap state = unpacked(reply.value()).toMap();
    // Stored before attachedChanged() goes out, so that a slot calling state() there reads the new
    // core's values. After an error the last known state stays in place.
    m_state = state;
    setAttached(true);
    emit changed(state);
    return true;
}

void BusCoreLink::setAttached(bool on)
{
    if (on == m_attached)
        return;
    m_attached = on;
    emit attachedChanged();
}

void BusCoreLink::onChanged(const QVariantMap &values)
{
    const QVariantMap plain = unpacked(values).toMap();
    // Keys missing from the signal keep their values; nothing is removed here.
    for (auto it = plain.cbegin(); it != plain.cend(); ++it)
        m_state.insert(it.key(), it.value());
    emit changed(plain);
}

QVariant BusCoreLink::call(const QString &method, const QVariantList &args, bool wait)
{
    QVariantList sent = args;
    // Arguments of type "v" go as variants, lists of numbers as "ai".
    if (method == QLatin1String("Set") && sent.size() == 2)
        sent[1] = QVariant::fromValue(QDBusVariant(sent[1]));
    // Left as a QVariantList, [3, 7] would be marshalled as "av". An item that is no number
    // becomes 0.
    if (method == QLatin1String("WriteRecord") && !sent.isEmpty()) {
        QList<int> indexes;
        const QVariantList list = sent[0].toList();
        for (const QVariant &v : list)
            indexes << v.toInt();
        sent[0] = QVariant::fromValue(indexes);
    }
    // Without waiting the reply is dropped: an error does not reach the caller, and the invalid
    // result means nothing.
    if (!wait) {
        m_proxy->asyncCallWithArgumentList(method, sent);
        return QVariant();
    }
    const QDBusMessage msg = QDBusMessage::createMethodCall(Service, Path, m_proxy->interface(), method) ;
    QDBusMessage call = msg;
    call.setArguments(sent);
    // QDBus::Block runs no event loop, so the calling thread handles no input or signals until the
    // answer comes or the time is over.
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, AnswerMs);
    // An error, a time-out and a reply without values look the same to the caller: an invalid
    // QVariant.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return QVariant();
    return unpacked(answer.arguments().first());
}
