#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// How a view reaches the core: through the session bus when the core is a
// process of its own, or directly when it runs in the view's process (no
// session bus). Methods and values are those of org.halberk.varnac3.Core.
class CoreLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a core answers; the state is its latest while it does.
    virtual bool isAttached() const = 0;
    virtual QVariantMap state() const = 0;
    // Calls a method of the interface. `wait`: the answer is wanted (within a
    // few seconds; invalid without one); otherwise nothing waits.
    virtual QVariant call(const QString &method, const QVariantList &args = {}, bool wait = false) = 0;

signals:
    void attachedChanged();
    // Keys of the state that changed, with their new values.
    void changed(const QVariantMap &values);
    void deviceEvent(const QString &event);
    void recordReceived(const QVariantMap &fields);
    void notice(const QVariant &title, const QVariant &text);
    void commandTested(bool ok, const QVariant &result, const QString &output);
};
