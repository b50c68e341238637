#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Varnac3Test {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR at a fresh temporary folder, so a test never touches the
// real user's settings, journal or autostart entry, and keeps the process's
// network traffic on loopback (keepNetworkOnLoopback). Call it from a test
// class's static initMain(), before the application object exists.
// Returns the root of that folder; it is removed when the process ends.
QString isolateUserDirs();

// Sends every connection to a host other than 127.0.0.1, ::1 or localhost to
// a proxy address on loopback where nothing listens, so it fails at once
// without even a name lookup leaving the machine (the update check's default
// feed host, for one).
void keepNetworkOnLoopback();

// Whole-file helpers for fixtures: writeFile creates missing folders;
// readFile gives "<missing>" for a file that cannot be read, so a missing
// file never compares equal to expected content, not even to empty content.
bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);

// The tools the build script installs are not optional: a test that needs
// one and does not find it on PATH fails, naming the Debian package that
// brings it (VARNAC3_REQUIRE_TOOL below). Empty when `tool` is found.
QString missingTool(const QString &tool);

// Gives `env` a user's own setting of `name`: `value`, or no such variable
// when `value` is empty (for rows where the program's own choice of a
// variable must give way to the user's).
void setUsersValue(QProcessEnvironment &env, const QString &name, const QString &value);

// An account without privileges, for running things as a normal user. When
// the tests run as root it is created on first use (useradd: a system
// account without home or login shell); otherwise the current user stands in.
struct TestUser
{
    QString name;
    uint uid = 0;
    uint gid = 0;
    bool isSelf = false;
    QString error; // why it could not be had; empty when it can be used

    static TestUser get(const QString &name);
    bool isValid() const { return error.isEmpty(); }
    // What to start so that `program` runs as this user: setpriv with its ids
    // and groups in front, or the program itself for the current user.
    QString program(const QString &program) const;
    QStringList arguments(const QString &program, const QStringList &args) const;
    // Gives the file or folder tree at `path` to this user.
    bool own(const QString &path) const;
};

// A folder of stand-in commands placed first on PATH for this process and its
// children. Each stand-in is a small shell script.
class StandInBin
{
public:
    StandInBin();
    ~StandInBin();

    // Writes an executable script called `name` whose body is `script`
    // (a "#!/bin/sh" line is added when the script has none).
    QString add(const QString &name, const QString &script);
    // Copies an existing program (for a process with a unique name).
    QString copy(const QString &sourcePath, const QString &name);
    // A stand-in `name` that succeeds and leaves, for every run, the
    // environment it was started with (as `env` prints it).
    void addEnvironmentRecorder(const QString &name);
    // What the recorder's runs left so far, one text per run.
    QStringList recordedEnvironments() const;
    // The value of `variable` in such a text; null when it is not there.
    static QString valueIn(const QString &environment, const QString &variable);
    // Makes `name` missing: PATH for this process becomes only this folder
    // plus the folders in `keep` (which must not contain `name`).
    void hideOthers(const QStringList &keep = {});
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

} // namespace Varnac3Test

// Fails the running test when `tool` is not on PATH (for use in test
// functions, after QtTest is included).
#define VARNAC3_REQUIRE_TOOL(tool)                                                    \
    do {                                                                              \
        const QString varnac3Missing = Varnac3Test::missingTool(QStringLiteral(tool)); \
        QVERIFY2(varnac3Missing.isEmpty(), qPrintable(varnac3Missing));               \
    } while (false)
