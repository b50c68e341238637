/*
 * Operations a subclass leaves out do nothing and report failure or emptiness.
 */
#include "qlchannel.h"

QlChannel::QlChannel(QObject *parent)
    : QObject(parent)
{
}

QlChannel::~QlChannel() = default;

QStringList QlChannel::channels()
{
    return QStringList();
}

bool QlChannel::open(const QString &name)
{
    Q_UNUSED(name)
    return false;
}

void QlChannel::close()
{
}

bool QlChannel::isOpen()
{
    return false;
}

QString QlChannel::name()
{
    // m_name is not consulted, so a subclass that sets it must override this.
    return QString();
}

bool QlChannel::writeString(const QString &s)
{
    Q_UNUSED(s)
    return false;
}
