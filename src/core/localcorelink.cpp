/*
 * Keeps a copy of the core's state, taken at construction and patched by each change signal, and
 * passes a view's calls straight to the core.
 */
#include "localcorelink.h"

#include "coreservice.h"

LocalCoreLink::LocalCoreLink(CoreService *core, QObject *parent)
    : CoreLink(parent)
    , m_core(core)
    , m_state(core->state())
{
    connect(core, &CoreService::changed, this, [this](const QVariantMap &values) {
        // Merged before the signal goes on, so a slot that reads state() finds the new values;
        // keys absent from the map keep their old ones.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_state.insert(it.key(), it.value());
        emit changed(values);
    });
    connect(core, &CoreService::deviceEvent, this, &CoreLink::deviceEvent);
    connect(core, &CoreService::recordReceived, this, &CoreLink::recordReceived);
    connect(core, &CoreService::notice, this, &CoreLink::notice);
    connect(core, &CoreService::commandTested, this, &CoreLink::commandTested);
}

QVariant LocalCoreLink::call(const QString &method, const QVariantList &args, bool)
{
    const QVariant answer = m_core->dispatch(method, args);
    // In one process the views see the outcome at once, as on a direct call.
    m_core->flush();
    return answer;
}
