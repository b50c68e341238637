#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class ChildRun;

// Tells, by asking ps for the process table, whether a process of a given
// name runs normally.
class ProcessWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ProcessWatcher(QObject *parent = nullptr);
    ~ProcessWatcher() override;

    // True when name is an existing regular file (symbolic links followed).
    Q_INVOKABLE static bool fileExists(QString name);
    // The file: URL of a local path; "#", "?" and "%" stay part of the path.
    Q_INVOKABLE static QUrl fileUrl(QString path);
    // 0 when some process of this name exists and is neither stopped, dead
    // nor a zombie; 1 otherwise. A process has two names here: the file name
    // of its resolved executable (what the process picker shows) and its
    // kernel command name, compared as `ps -C` compares it. The name is always
    // one name, commas and spaces included. Blocks for one ps run.
    Q_INVOKABLE int check(QString name);

private:
    int checkLinux(const QString &name);
    bool runPs(const QStringList &args);

    ChildRun *m_runner;
};
