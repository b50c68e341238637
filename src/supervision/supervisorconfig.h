#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVector>

// The settings the supervisor reads, each read one way, and the few it writes
// back on its own (the migration, the commands' list).
namespace SupervisorConfig {

// The stored value as text; `fallback` when the key is absent.
QString stored(const QString &key, const QString &fallback = QString());
bool storedTrue(const QString &key);
// A command line as written in the settings file.
QString commandText(const QVariant &value);

// Earlier versions kept a bare "url" and pinged whenever it was not the default.
void migrate();

struct Checks
{
    int pingTimeout = 1000;
    bool pingOn = false;
    QString pingUrl;
    QString pingRequire = QStringLiteral("any");
    QString processName;
    bool processOn = false;
    QString processOwner;
};
// Said once on stderr where a stored value had to be replaced.
Checks readChecks();

struct Mode
{
    int failureWindow = 1;
    int graceSeconds = 0;
    bool observe = false;
};
Mode readMode(bool warn);

struct Command
{
    QString name;
    QString command;
    int timeout = 0;
};
// The check commands to run, named apart; those with an empty command line
// are in `refused` by name instead.
QVector<Command> readCommands(QStringList *refused);
// As stored, refused ones too, for the dialog.
QVariantList storedCommands();
void writeCommands(const QVariantList &commands);

// The reset-loop guard's limits.
void guardLimits(int *resets, int *hours);
QString hookCommand();
int hookTimeout();
// The journal lines of one check's changes ("network", "process") are wanted.
bool logging(const QString &check);

} // namespace SupervisorConfig
