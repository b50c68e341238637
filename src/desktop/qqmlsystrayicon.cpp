#include "qqmlsystrayicon.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QMenu>

QQmlSystrayIcon::QQmlSystrayIcon(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_menu(new QMenu) // a QMenu cannot take a QObject parent; deleted below
{
    connect(this, &QSystemTrayIcon::activated, this, &QQmlSystrayIcon::m_activated);
    setContextMenu(m_menu);
}

QQmlSystrayIcon::~QQmlSystrayIcon()
{
    setContextMenu(nullptr);
    delete m_menu;
}

void QQmlSystrayIcon::addAction(const QString &text, const QString &id)
{
    auto *action = new QAction(text, this);
    action->setData(id);
    connect(action, &QAction::triggered, this, &QQmlSystrayIcon::m_act_triggered);
    m_menu->addAction(action);
}

void QQmlSystrayIcon::addSeparator()
{
    m_menu->addSeparator();
}

void QQmlSystrayIcon::notify(const QString &title, const QString &message)
{
    showMessage(title, message, QSystemTrayIcon::Warning);
    emit messageShown(title, message);
}

QString QQmlSystrayIcon::iconResource() const
{
    return m_iconName;
}

bool QQmlSystrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QQmlSystrayIcon::setIconResource(const QString &src)
{
    // QIcon would accept a missing file and stay non-null yet show nothing;
    // an empty icon says plainly that there is no image.
    auto cached = m_icons.constFind(src);
    if (cached == m_icons.constEnd()) {
        const QString path = QStringLiteral(":/") + src;
        cached = m_icons.insert(src, QFile::exists(path) ? QIcon(path) : QIcon());
    }
    setIcon(*cached);
    m_iconName = src;
    // Always announced, even for the same name: the controller re-sets the
    // idle image after each acknowledgement and bindings must follow.
    emit iconChanged();
}

void QQmlSystrayIcon::m_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        emit iconClicked();
}

void QQmlSystrayIcon::m_act_triggered()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString id = action->data().toString();
    if (id.isEmpty())
        return;
    emit triggered(id);
}
