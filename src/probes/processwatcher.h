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
    // `owner` narrows the processes that count to those of one user (their
    // effective user, as ps shows it): empty for any user, "$self" for the
    // real user of this program, otherwise a user name. A name that names no
    // user fails the check, with a warning.
    Q_INVOKABLE int check(QString name, QString owner = QString());

private:
    int checkLinux(const QString &name, const QString &owner);
    bool runPs(const QStringList &args);

    ChildRun *m_runner;
    // The last owner found to name no user, so that it is reported once.
    QString m_unknownOwner;
};
