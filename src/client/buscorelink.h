#pragma once

#include "corelink.h"

#include <QDBusConnection>

class CoreProxy;
class QDBusServiceWatcher;

// The views' link to a core on the session bus. It follows the core's name:
// a core that ends and another that takes the name are attached to again,
// and their whole state fetched.
class BusCoreLink : public CoreLink
{
    Q_OBJECT
public:
    explicit BusCoreLink(const QDBusConnection &bus, QObject *parent = nullptr);
    ~BusCoreLink() override;

    bool isAttached() const override { return m_attached; }
    QVariantMap state() const override { return m_state; }
    QVariant call(const QString &method, const QVariantList &args = {}, bool wait = false) override;

    // Fetches the whole state now; false when no core answers.
    bool attach();

    // A value as it came off the bus, with its arrays and maps unpacked.
    static QVariant unpacked(const QVariant &value);

private:
    void setAttached(bool on);
    void onChanged(const QVariantMap &values);

    QDBusConnection m_bus;
    CoreProxy *m_proxy;
    QDBusServiceWatcher *m_watcher;
    QVariantMap m_state;
    bool m_attached = false;
};
