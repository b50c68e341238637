#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class ChildRun;

// Tells, by asking ps for the process table, whether a process of a given
// name runs normally.
class ProcessWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ProcessWatcher(QObject *parent = nullptr);
    ~ProcessWatcher() override;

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
    // The same check without blocking: checked() answers it. A check started
    // while one runs ends that one (as failed) first. A ps that takes longer
    // than its time-out is killed and the check fails.
    void startCheck(const QString &name, const QString &owner = QString());
    bool isChecking() const;

signals:
    void checked(int result);

private:
    int checkLinux(const QString &name, const QString &owner);
    bool wantedUser(const QString &name, const QString &owner, qint64 *user);
    static QStringList psArguments();
    int judge(const QByteArray &listing, const QString &name, qint64 wantedUser);
    void asyncFinished();

    ChildRun *m_async;
    QTimer m_asyncDeadline;
    QString m_asyncName;
    qint64 m_asyncUser = -1;
    bool runPs(const QStringList &args);

    ChildRun *m_runner;
    // The last owner found to name no user, so that it is reported once.
    QString m_unknownOwner;
};
