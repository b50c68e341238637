#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "testenv.h"

#include <sys/stat.h>

namespace Varnac3Test {

// A fresh home folder for one run of the real program: its settings file,
// its journal and the environment that points the program at them. The
// program's update check is kept on this machine (not due, feed on loopback).
class ProgramHome
{
public:
    ProgramHome()
    {
        QDir().mkpath(config());
        QDir().mkpath(journalDir());
        setValue(QStringLiteral("Update/URL"), QStringLiteral("https://127.0.0.1:9/appcast.json"));
        setValue(QStringLiteral("Updates/LastCheck"),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
    }

    QString root() const { return m_dir.path(); }
    QString config() const { return root() + QStringLiteral("/.config"); }
    QString settingsFile() const { return config() + QStringLiteral("/Halberk/Varnacle3.conf"); }
    QString journalDir() const { return root() + QStringLiteral("/.local/share/Halberk/Varnacle3"); }
    QString journalFile() const { return journalDir() + QStringLiteral("/varnac3.log"); }
    // Where a TickListener for this run listens: inside the home, which a
    // run as another user is given.
    QString notifySocket() const { return root() + QStringLiteral("/notify"); }
    // From now on the program is started with NOTIFY_SOCKET=notifySocket().
    void reportTicks() { m_reportTicks = true; }

    void setValue(const QString &key, const QVariant &value)
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue(key, value);
    }
    QVariant value(const QString &key) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(key);
    }

    // The end of the journal; prepared journals can be large and start with
    // zero bytes, so only the tail is read.
    QString journal() const
    {
        QFile f(journalFile());
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(qMax<qint64>(0, f.size() - 65536));
        QByteArray tail = f.readAll();
        tail.replace('\0', "");
        return QString::fromUtf8(tail);
    }
    QStringList journalLines() const { return journal().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    QProcessEnvironment environment(const QString &platform = QStringLiteral("offscreen"),
                                    const QString &locale = QStringLiteral("C.UTF-8")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_DATA_HOME"), root() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root());
        // A temporary folder of its own, sticky and open to all as /tmp is:
        // the instance guard's last folder there is per user, not per home,
        // and copies of parallel tests must not meet in it.
        const QString tmp = root() + QStringLiteral("/tmp");
        if (QDir().mkpath(tmp))
            ::chmod(QFile::encodeName(tmp).constData(), 01777);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        // No session bus shared with other runs: a test that wants one gives
        // its own (PrivateBus), so that copies of parallel tests never meet.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (platform == QLatin1String("offscreen"))
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("VARNAC3_EXTRA_PORTS"));
        if (m_reportTicks)
            env.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket());
        else
            env.remove(QStringLiteral("NOTIFY_SOCKET"));
        return env;
    }

    // Starts `program` with `args` in this home as `user`, who is given the
    // home first, with `port` offered as an extra watchdog port (when not
    // empty). False when it did not start.
    bool startAs(QProcess &p, const QString &program, const QStringList &args, const TestUser &user,
                 const QString &port = QString(), const QString &locale = QStringLiteral("C.UTF-8")) const
    {
        if (!user.own(root()))
            return false;
        QProcessEnvironment env = environment(QStringLiteral("offscreen"), locale);
        if (!port.isEmpty())
            env.insert(QStringLiteral("VARNAC3_EXTRA_PORTS"), port);
        p.setProcessEnvironment(env);
        p.start(user.program(program), user.arguments(program, args));
        return p.waitForStarted(10000);
    }

private:
    QTemporaryDir m_dir;
    bool m_reportTicks = false;
};

} // namespace Varnac3Test
