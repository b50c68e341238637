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
    // Of the process that passed the last check answered 0: its pid and the
    // name of its effective user (the number when no user has it); 0 and
    // empty after a check that failed.
    qint64 passedPid() const { return m_passedPid; }
    QString passedUser() const { return m_passedUser; }
    // The name of a user id, or the id itself when it names no user.
    static QString userName(qint64 uid);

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
    qint64 m_passedPid = 0;
    QString m_passedUser;
};
