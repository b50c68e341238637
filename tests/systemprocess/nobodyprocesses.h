#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

// Copies of sleep, under names of their own, run as the user nobody: the
// process listing leaves out root's processes, and the tests run as root.
class NobodyProcesses
{
public:
    NobodyProcesses()
    {
        m_dir.setAutoRemove(true);
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    ~NobodyProcesses()
    {
        for (QProcess *p : qAsConst(m_procs)) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
    }

    // Empty when processes can be started as nobody, otherwise why not.
    // setpriv and sleep are the build script's: the test requires them first.
    QString unavailable()
    {
        if (::geteuid() != 0)
            return QStringLiteral("needs root to start processes as another user");
        if (!::getpwnam("nobody"))
            return QStringLiteral("no user nobody");
        const QString probe = program(QStringLiteral("probe"));
        QProcess p;
        p.start(QStringLiteral("setpriv"), args(probe, QStringLiteral("0")));
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("setpriv cannot run a program as nobody here: ")
                   + QString::fromLocal8Bit(p.readAllStandardError());
        return QString();
    }

    // A copy of sleep called `name`, readable and executable by everyone.
    QString program(const QString &name)
    {
        const QString file = m_dir.filePath(name);
        if (!QFile::exists(file)) {
            QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), file);
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                  | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
        return QFileInfo(file).canonicalFilePath();
    }

    QString link(const QString &name, const QString &target)
    {
        const QString file = m_dir.filePath(name);
        QFile::link(target, file);
        return file;
    }

    // Starts `path` as nobody; returns its pid once /proc shows the program,
    // or -1.
    qint64 start(const QString &path)
    {
        auto *p = new QProcess;
        m_procs << p;
        p->start(QStringLiteral("setpriv"), args(path, QStringLiteral("300")));
        if (!p->waitForStarted(5000))
            return -1;
        const qint64 pid = p->processId();
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        const QString target = QFileInfo(path).canonicalFilePath();
        for (int i = 0; i < 500 && QFileInfo(exe).canonicalFilePath() != target; ++i)
            QThread::msleep(10);
        return QFileInfo(exe).canonicalFilePath() == target ? pid : -1;
    }

private:
    static QStringList args(const QString &path, const QString &seconds)
    {
        return {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), path, seconds};
    }

    QTemporaryDir m_dir;
    QList<QProcess *> m_procs;
};
