#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>
#include <QVariantMap>

class QAction;
class QMenu;

// A system tray icon that a QML document can own: the icon is named by an
// image in the program's resources, and the context menu is filled with
// entries that each carry a text identifier reported through triggered().
class QQmlSystrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString iconSource READ iconResource WRITE setIconResource NOTIFY iconChanged)
    // A mark drawn over the image's lower right corner, naming how the
    // feeding stands: "" (none), "withheld", "noDevice" or "suspended". The
    // image itself may change under it (the lamp's blink).
    Q_PROPERTY(QString mark READ mark WRITE setMark NOTIFY markChanged)
    // Deliberately without a notifier: the tray can come and go at any time
    // and the toolkit tells nobody, so readers get the state of the moment.
    Q_PROPERTY(bool available READ available)

public:
    explicit QQmlSystrayIcon(QObject *parent = nullptr);
    ~QQmlSystrayIcon() override;

    Q_INVOKABLE void addAction(const QString &text, const QString &id);
    Q_INVOKABLE void addSeparator();
    // The entry `id` shown with `text`, enabled or greyed out.
    Q_INVOKABLE void setAction(const QString &id, const QString &text, bool enabled);
    // The entry `id`'s text and whether it can be chosen: {text, enabled}.
    Q_INVOKABLE QVariantMap action(const QString &id) const;
    Q_INVOKABLE QString iconResource() const;
    // A message on the desktop, beside the icon; messageShown() tells that it went.
    Q_INVOKABLE void notify(const QString &title, const QString &message);

    bool available() const;
    QString mark() const { return m_mark; }
    void setMark(const QString &mark);

signals:
    void triggered(const QString &id);
    void iconClicked();
    // The menu opens: entries that depend on the moment are set now.
    void menuAboutToShow();
    void iconChanged();
    void markChanged();
    void messageShown(const QString &title, const QString &message);

public slots:
    void setIconResource(const QString &src);

private slots:
    void m_activated(QSystemTrayIcon::ActivationReason reason);
    void m_act_triggered();

private:
    void showIcon();
    QAction *findAction(const QString &id) const;

    QMenu *m_menu;
    QString m_iconName;
    QString m_mark;
    // The controller switches between a few images every few seconds; each
    // image with each mark is read, drawn and decoded once.
    QHash<QString, QIcon> m_icons;
};
