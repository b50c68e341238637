#pragma once

#include <QStringList>
#include <QtGlobal>

namespace Varnac3Test {

// Collects the warnings written while it exists; other messages go on to
// the handler that was installed before.
class WarningCollector
{
public:
    WarningCollector()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningCollector::handler);
    }
    ~WarningCollector()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    WarningCollector(const WarningCollector &) = delete;
    WarningCollector &operator=(const WarningCollector &) = delete;

    QStringList warnings;

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        if (type == QtWarningMsg && s_current)
            s_current->warnings << msg;
        else if (s_current && s_current->m_previous)
            s_current->m_previous(type, ctx, msg);
    }
    static inline WarningCollector *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace Varnac3Test
