#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace Varnac3Test {

// Collects the toolkit's messages of the given types, from every thread,
// while it exists; every message still goes on to the handler that was
// installed before (QtTest's), so it shows in the test's output and
// QTest::ignoreMessage still sees it. Collectors nest: the innermost one
// collects, and the outer one takes over again when it ends.
class MessageCollector
{
public:
    explicit MessageCollector(QList<QtMsgType> types = {QtWarningMsg})
        : m_types(std::move(types))
    {
        QMutexLocker lock(&mutex());
        m_outer = s_current;
        s_current = this;
        m_installedBefore = qInstallMessageHandler(&MessageCollector::handler);
        // Inside another collector, pass on to what that one passes on to.
        m_previous = m_outer ? m_outer->m_previous : m_installedBefore;
    }
    ~MessageCollector()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_installedBefore);
        s_current = m_outer;
    }
    MessageCollector(const MessageCollector &) = delete;
    MessageCollector &operator=(const MessageCollector &) = delete;

    QStringList messages() const
    {
        QMutexLocker lock(&mutex());
        return m_messages;
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_messages.clear();
    }
    // Number of messages that contain `part`.
    int count(const QString &part) const
    {
        int n = 0;
        const QStringList all = messages();
        for (const QString &m : all)
            n += m.contains(part) ? 1 : 0;
        return n;
    }
    // Index of the first message starting with `prefix`, or -1.
    int indexOf(const QString &prefix) const
    {
        const QStringList all = messages();
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).startsWith(prefix))
                return i;
        }
        return -1;
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (s_current) {
                if (s_current->m_types.contains(type))
                    s_current->m_messages << msg;
                previous = s_current->m_previous;
            }
        }
        if (previous)
            previous(type, context, msg);
    }

    static inline MessageCollector *s_current = nullptr;
    QList<QtMsgType> m_types;
    QStringList m_messages;
    MessageCollector *m_outer = nullptr;
    QtMessageHandler m_installedBefore = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace Varnac3Test
