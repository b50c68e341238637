/*
 * Collects Qt warnings while a MessageRecorder exists: the static handler finds the instance
 * through a file-level pointer, stores warnings under its mutex and passes messages on to the
 * handler installed before.
 */
#include "messagerecorder.h"

#include <QMutexLocker>

namespace {
MessageRecorder *current = nullptr;
QtMessageHandler previousHandler = nullptr;
} // namespace

MessageRecorder::MessageRecorder()
{
    // Set before the handler goes in, so that a warning arriving at once is already recorded.
    current = this;
    m_previous = qInstallMessageHandler(&MessageRecorder::handler);
    previousHandler = m_previous;
}

MessageRecorder::~MessageRecorder()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

QStringList MessageRecorder::warnings() const
{
    QMutexLocker lock(&m_mutex);
    return m_warnings;
}

int MessageRecorder::indexOf(const QString &prefix) const
{
    const QStringList all = warnings();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

void MessageRecorder::handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (current && type == QtWarningMsg) {
        QMutexLocker lock(&current->m_mutex);
        current->m_warnings.append(msg);
    }
    if (previousHandler)
        previousHandler(type, context, msg);
}
