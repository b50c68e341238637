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
    Q_INVOKABLE void doUpdate();

signals:
    void newVersion(QString version, QString changelog);

public slots:
    void checkUpdate();

private slots:
    void updater_updatesAvailable(bool can_update, QString latest, QString changelog, QString url);

private:
    HbkUpdater *m_updater = nullptr;
};
