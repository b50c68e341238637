/*
 * Fixtures for tests that start programs: a private home and runtime folder, a proxy rule for Qt's
 * network classes, an account without privileges, and a folder of replacement commands placed
 * first on PATH. Much of this works through the process environment, which children inherit when
 * they start, so it has to be set up before them. isolateUserDirs() keeps one folder for the whole
 * process, while StandInBin changes PATH only for its own lifetime. TestUser::get() settles
 * whether commands run directly or through setpriv, and program(), arguments() and own() follow
 * that choice.
 */
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QtGlobal>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace Varnac3Test {

namespace {

class LoopbackOnlyProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        if (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
            || host == QLatin1String("localhost") || host.isEmpty())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        // Port 9 (discard) on loopback: nothing listens, the attempt is refused.
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9)};
    }
};

} // namespace

void keepNetworkOnLoopback()
{
    // Qt takes ownership of the factory and deletes it when another is set; the flag makes
    // repeated calls harmless to the installed one.
    static bool installed = false;
    if (!installed) {
        QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackOnlyProxyFactory);
        installed = true;
    }
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // open() does not create folders. If mkpath() fails, open() fails too, so the result is still
    // false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString missingTool(const QString &tool)
{
    static const QHash<QString, QString> packages{
        {QStringLiteral("ps"), QStringLiteral("procps")},
        {QStringLiteral("ping"), QStringLiteral("iputils-ping")},
        {QStringLiteral("sleep"), QStringLiteral("coreutils")},
        {QStringLiteral("true"), QStringLiteral("coreutils")},
        {QStringLiteral("sh"), QStringLiteral("dash")},
        {QStringLiteral("setpriv"), QStringLiteral("util-linux")},
        {QStringLiteral("unshare"), QStringLiteral("util-linux")},
        {QStringLiteral("mount"), QStringLiteral("mount")},
        {QStringLiteral("python3"), QStringLiteral("python3")},
    };
    if (!QStandardPaths::findExecutable(tool).isEmpty())
        return QString();
    const QString package = packages.value(tool);
    // A tool outside the table is still reported, just without a package name.
    return package.isEmpty()
        ? QStringLiteral("%1 is not on PATH").arg(tool)
        : QStringLiteral("%1 is not on PATH: install the Debian package %2").arg(tool, package);
}

void setUsersValue(QProcessEnvironment &env, const QString &name, const QString &value)
{
    if (value.isEmpty())
        env.remove(name);
    else
        env.insert(name, value);
}

QString isolateUserDirs()
{
    keepNetworkOnLoopback();
    static QTemporaryDir *root = nullptr;
    // Later calls reuse the folder and set the variables again, so files written earlier stay in
    // place.
    if (!root) {
        root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/varnac3-test-XXXXXX"));
        root->setAutoRemove(true);
    }
    const QString base = root->path();
    // The XDG folders sit at their default places below HOME, so a program that ignores the
    // variables and uses ~/.config reaches the same files.
    const struct { const char *var; const char *sub; } dirs[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &d : dirs) {
        const QString p = base + QLatin1Char('/') + QLatin1String(d.sub);
        QDir().mkpath(p);
        qputenv(d.var, QFile::encodeName(p));
    }
    // The XDG specification wants mode 0700 for the runtime folder, and Qt checks it.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return base;
}

// Only root can create or switch to another account, so for other users `name` is ignored. On
// failure uid and gid keep their default 0, which are root's ids: check isValid() before using
// them.
TestUser TestUser::get(const QString &name)
{
    TestUser u;
    if (::geteuid() != 0) {
        const passwd *pw = ::getpwuid(::geteuid());
        // A user id without a passwd entry is named by its number.
        u.name = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
        u.uid = ::geteuid();
        u.gid = ::getegid();
        u.isSelf = true;
        return u;
    }
    const QByteArray account = name.toLocal8Bit();
    if (!::getpwnam(account.constData())) {
        QProcess add;
        add.start(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                              QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name});
        // The exit code of useradd is not used; the lookup that follows decides.
        add.waitForFinished(30000);
        // Another test may have created it meanwhile.
        if (!::getpwnam(account.constData())) {
            u.error = QStringLiteral("useradd %1 failed: %2").arg(name, QString::fromLocal8Bit(add.readAllStandardError()));
            return u;
        }
    }
    const passwd *pw = ::getpwnam(account.constData());
    u.name = name;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    return u;
}

QString TestUser::program(const QString &program) const
{
    return isSelf ? program : QStringLiteral("setpriv");
}

// Goes together with program(). For uid 990 and gid 985, `sh -c id` becomes `setpriv --reuid=990
// --regid=985 --init-groups -- sh -c id`. --init-groups replaces root's supplementary groups, and
// `--` ends setpriv's own options.
QStringList TestUser::arguments(const QString &program, const QStringList &args) const
{
    if (isSelf)
        return args;
    return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                       QStringLiteral("--init-groups"), QStringLiteral("--"), program}
        + args;
}

bool TestUser::own(const QString &path) const
{
    if (isSelf)
        return true;
    // execute() gives a negative number when chown cannot be started, so that counts as a failure
    // too.
    return QProcess::execute(QStringLiteral("chown"),
                             {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), path}) == 0;
}

StandInBin::StandInBin()
    : m_oldPath(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_oldPath);
}

StandInBin::~StandInBin()
{
    // Undoes hideOthers() as well. Objects whose lifetimes overlap must end in reverse order, or a
    // stale PATH is put back.
    qputenv("PATH", m_oldPath);
}

QString StandInBin::add(const QString &name, const QString &script)
{
    const QString file = m_dir.path() + QLatin1Char('/') + name;
    QFile f(file);
    // A new file is made instead of rewriting the old one, so a shell still reading the old script
    // is not disturbed.
    f.remove();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    if (!script.startsWith(QLatin1String("#!")))
        f.write("#!/bin/sh\n");
    f.write(script.toUtf8());
    if (!script.endsWith(QLatin1Char('\n')))
        f.write("\n");
    // Must come before the script is run: Linux refuses to execute a file that is open for
    // writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return file;
}

QString StandInBin::copy(const QString &sourcePath, const QString &name)
{
    const QString file = m_dir.path() + QLatin1Char('/') + name;
    // QFile::copy() does not overwrite an existing file.
    QFile::remove(file);
    if (!QFile::copy(sourcePath, file))
        return QString();
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                          | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return file;
}

void StandInBin::addEnvironmentRecorder(const QString &name)
{
    // The shell replaces $$ with its process id, so each run writes a file of its own, such as
    // tool-env.4711.
    add(name, QStringLiteral("env > \"%1/%2-env.$$\"\nexit 0\n").arg(m_dir.path(), name));
}

QStringList StandInBin::recordedEnvironments() const
{
    QStringList texts;
    QDir dir(m_dir.path());
    // Time alone sorts newest first; Reversed gives the oldest run first. The pattern takes in the
    // files of every recorder in this folder.
    for (const QString &file : dir.entryList({QStringLiteral("*-env.*")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile f(dir.filePath(file));
        if (f.open(QIODevice::ReadOnly))
            texts << QString::fromLocal8Bit(f.readAll());
    }
    return texts;
}

QString StandInBin::valueIn(const QString &environment, const QString &variable)
{
    // With the equals sign in the prefix, asking for HOME does not match HOMEPAGE=x. A variable
    // set to nothing gives an empty string that is not null.
    const QString prefix = variable + QLatin1Char('=');
    for (const QString &line : environment.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

void StandInBin::hideOthers(const QStringList &keep)
{
    // The old PATH is left out entirely. Recorder scripts find `env` through PATH, so its folder
    // must be in `keep` if they are to run.
    QByteArray p = QFile::encodeName(m_dir.path());
    for (const QString &k : keep)
        p += ':' + QFile::encodeName(k);
    qputenv("PATH", p);
}

} // namespace Varnac3Test
