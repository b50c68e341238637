#pragma once

#include <QObject>
#include <QString>

class HbkUpdater;

// Feed used when "Update/URL" is not set.
inline constexpr char defaultUpdateFeedUrl[] =
    "https://updates.varnac3.example/software/varnac3/updates/lin/appcast.json";

// The update object the Application tab creates: runs the checks through an
// AppUpdater and turns a newer version into a ready-made HTML notice.
class Updater : public QObject
{
    Q_OBJECT
public:
    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // Runs the self-update; on success ends the event loop with code 0.
    // Outside an AppImage it only tells the user that it cannot.
    Q_INVOKABLE void doUpdate();

signals:
    // selfUpdate: whether doUpdate() can bring this version, which it can
    // only for a program that runs from an AppImage; otherwise the package
    // manager or the download link does.
    void newVersion(QString version, QString changelog, bool selfUpdate);
    // The feed could not be fetched or read, so nobody knows whether there is
    // a newer version.
    void checkFailed();

public slots:
    void checkUpdate();

private slots:
    void updater_updatesAvailable(bool can_update, QString latest, QString changelog, QString url);

private:
    HbkUpdater *m_updater = nullptr;
};
