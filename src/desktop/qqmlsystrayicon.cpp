#include "qqmlsystrayicon.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QFont>
#include <QPixmap>

namespace {

// The image with a round badge in its lower right corner: red with "!" while
// the keep-alive is withheld, grey with "?" without a watchdog, blue with two
// bars while the watchdog's timer is suspended. Drawn over a white ring so
// that it stands out from the lamp's green and yellow alike.
QIcon markedIcon(const QString &path, const QString &mark)
{
    QImage image(path);
    if (image.isNull())
        return QIcon();
    if (mark.isEmpty())
        return QIcon(QPixmap::fromImage(image));
    QColor fill;
    if (mark == QLatin1String("withheld"))
        fill = QColor(0xc6, 0x28, 0x28);
    else if (mark == QLatin1String("noDevice"))
        fill = QColor(0x61, 0x61, 0x61);
    else if (mark == QLatin1String("suspended"))
        fill = QColor(0x15, 0x65, 0xc0);
    else
        return QIcon(QPixmap::fromImage(image));
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = image.width() * 0.5;
    const QRectF badge(image.width() - side, image.height() - side, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(badge);
    const qreal ring = side * 0.12;
    p.setBrush(fill);
    p.drawEllipse(badge.adjusted(ring, ring, -ring, -ring));
    p.setBrush(Qt::white);
    const QPointF c = badge.center();
    const qreal u = side / 12.0;
    if (mark == QLatin1String("suspended")) {
        p.drawRect(QRectF(c.x() - 2.5 * u, c.y() - 3 * u, 1.8 * u, 6 * u));
        p.drawRect(QRectF(c.x() + 0.7 * u, c.y() - 3 * u, 1.8 * u, 6 * u));
    } else {
        QFont font;
        font.setBold(true);
        font.setPixelSize(qMax(6, int(side * 0.62)));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter,
                   mark == QLatin1String("withheld") ? QStringLiteral("!") : QStringLiteral("?"));
    }
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

QQmlSystrayIcon::QQmlSystrayIcon(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_menu(new QMenu) // a QMenu cannot take a QObject parent; deleted below
{
    connect(this, &QSystemTrayIcon::activated, this, &QQmlSystrayIcon::m_activated);
    connect(m_menu, &QMenu::aboutToShow, this, &QQmlSystrayIcon::menuAboutToShow);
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

QAction *QQmlSystrayIcon::findAction(const QString &id) const
{
    const auto actions = m_menu->actions();
    for (QAction *a : actions) {
        if (!a->isSeparator() && a->data().toString() == id)
            return a;
    }
    return nullptr;
}

void QQmlSystrayIcon::setAction(const QString &id, const QString &text, bool enabled)
{
    if (QAction *a = findAction(id)) {
        a->setText(text);
        a->setEnabled(enabled);
    }
}

QVariantMap QQmlSystrayIcon::action(const QString &id) const
{
    const QAction *a = findAction(id);
    if (!a)
        return QVariantMap();
    return {{QStringLiteral("text"), a->text()}, {QStringLiteral("enabled"), a->isEnabled()}};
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

void QQmlSystrayIcon::setMark(const QString &mark)
{
    if (mark == m_mark)
        return;
    m_mark = mark;
    if (!m_iconName.isNull())
        showIcon();
    emit markChanged();
}

void QQmlSystrayIcon::showIcon()
{
    // QIcon would accept a missing file and stay non-null yet show nothing;
    // an empty icon says plainly that there is no image.
    const QString key = m_iconName + QLatin1Char('|') + m_mark;
    auto cached = m_icons.constFind(key);
    if (cached == m_icons.constEnd()) {
        const QString path = QStringLiteral(":/") + m_iconName;
        cached = m_icons.insert(key, QFile::exists(path) ? markedIcon(path, m_mark) : QIcon());
    }
    setIcon(*cached);
}

void QQmlSystrayIcon::setIconResource(const QString &src)
{
    m_iconName = src;
    showIcon();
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
