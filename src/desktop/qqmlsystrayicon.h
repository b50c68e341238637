#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

// A system tray icon that a QML document can own: the icon is named by an
// image in the program's resources, and the context menu is filled with
// entries that each carry a text identifier reported through triggered().
class QQmlSystrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString iconSource READ iconResource WRITE setIconResource NOTIFY iconChanged)
    // Deliberately without a notifier: the tray can come and go at any time
    // and the toolkit tells nobody, so readers get the state of the moment.
    Q_PROPERTY(bool available READ available)

public:
    explicit QQmlSystrayIcon(QObject *parent = nullptr);
    ~QQmlSystrayIcon() override;

    Q_INVOKABLE void addAction(const QString &text, const QString &id);
    Q_INVOKABLE void addSeparator();
    Q_INVOKABLE QString iconResource() const;
    // A message on the desktop, beside the icon; messageShown() tells that it went.
    Q_INVOKABLE void notify(const QString &title, const QString &message);

    bool available() const;

signals:
    void triggered(const QString &id);
    void iconClicked();
    void iconChanged();
    void messageShown(const QString &title, const QString &message);

public slots:
    void setIconResource(const QString &src);

private slots:
    void m_activated(QSystemTrayIcon::ActivationReason reason);
    void m_act_triggered();

private:
    QMenu *m_menu;
    QString m_iconName;
    // The controller switches between a few images every few seconds; each
    // is read and decoded once.
    QHash<QString, QIcon> m_icons;
};
