#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Records warnings from every thread while it exists, and passes them on to
// the handler that was installed before (QtTest's), so they still show up.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();

    QStringList warnings() const;
    // Index of the first warning starting with `prefix`, or -1.
    int indexOf(const QString &prefix) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

    mutable QMutex m_mutex;
    QStringList m_warnings;
    QtMessageHandler m_previous;
};
