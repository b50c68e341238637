#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Tells, by asking ps, whether a process of a given name runs normally.
class ProcessWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ProcessWatcher(QObject *parent = nullptr);
    ~ProcessWatcher() override;

    // True when name is an existing regular file (symbolic links followed).
    Q_INVOKABLE static bool fileExists(QString name);
    // 0 when a process with this command name exists and is neither stopped,
    // dead nor a zombie; 1 otherwise. Blocks for two ps runs.
    Q_INVOKABLE int check(QString name);

private:
    int checkLinux(const QString &name);
    bool runPs(const QStringList &args);

    QProcess *m_runner;
};
