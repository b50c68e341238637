#pragma once

#include "hbkupdater.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>

// Fetches and parses the update feed. Meant for a worker thread: everything it
// needs is created and destroyed inside the call. Returns a null document on
// any failure (bad address, network or HTTP error, 10 s time-out, a body
// above 1 MiB, not JSON, `cancel` set while it runs).
QJsonDocument downloadJSon(QString url, const std::atomic_bool *cancel = nullptr);

class AppUpdater : public QObject, public HbkUpdater
{
    Q_OBJECT
public:
    explicit AppUpdater(QString url, QObject *parent = nullptr);
    ~AppUpdater() override;

    void checkForUpdates() override;

    // Runs appimageupdate on the AppImage this process runs from, reporting
    // to the user in message boxes. Outside an AppImage it runs nothing and
    // says so. True only when the tool ran and exited normally with 0.
    static bool doSelfUpdate();

    // The start-up rule: due when the last check cannot be read, or when more
    // than `interval` days (unsigned; anything else reads as 0) have passed.
    static bool isCheckDue(const QString &lastCheck, const QVariant &interval,
                           const QDateTime &now);

    static constexpr const char *lastCheckFormat = "yyyy.MM.dd hh:mm:ss";

signals:
    void updateInfoAvailable(bool can_update, QString version, QString changelog, QString url);
    // The feed could not be fetched or read: sent just before the
    // updateInfoAvailable(false, ...) of that check.
    void checkFailed();

private slots:
    void checkUpdatesInt();
    void asyncFinished();

private:
    QString m_url;
    QFutureWatcher<QJsonDocument> *m_watcher;
    std::atomic_bool m_cancel{false};
};
