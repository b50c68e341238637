#pragma once

#include "corelink.h"

class CoreService;

// The views' link to a core in their own process (no session bus).
class LocalCoreLink : public CoreLink
{
    Q_OBJECT
public:
    explicit LocalCoreLink(CoreService *core, QObject *parent = nullptr);

    bool isAttached() const override { return true; }
    QVariantMap state() const override { return m_state; }
    QVariant call(const QString &method, const QVariantList &args = {}, bool wait = false) override;

private:
    CoreService *m_core;
    QVariantMap m_state;
};
