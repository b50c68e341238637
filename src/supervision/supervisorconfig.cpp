/*
 * Turns the stored settings into plain structs and lists, and writes the command list back. Reads
 * go through stored() or straight to SettingsStore, which check commands and their time-outs need
 * because their raw QVariant has to be interpreted first. Nothing is cached, so a call sees the
 * settings as they are at that moment. An unreadable value falls back to a default, mostly with a
 * warning on stderr, and does not stop the rest from being read. The command functions share one
 * layout: commands/size and entries numbered from 1.
 */
#include "supervisorconfig.h"

#include "protocol.h"
#include "settingsschema.h"
#include "settingsstore.h"
#include "shellcommand.h"

#include <QDebug>

namespace SupervisorConfig {

QString stored(const QString &key, const QString &fallback)
{
    return SettingsSchema::storedText(key, fallback);
}

bool storedTrue(const QString &key)
{
    // The match is exact: "1" or "yes" from stored() counts as off, and so does an absent key.
    return stored(key, QStringLiteral("false")) == QLatin1String("true");
}

// An unquoted comma in the file splits the value into a list, which must not
// turn into a ';' for the shell.
QString commandText(const QVariant &value)
{
    return SettingsSchema::text(value, SettingsSchema::Type::Command);
}

void migrate()
{
    SettingsSchema::migrate();
}

Checks readChecks()
{
    Checks c;
    // Read as the slider always read it ("1500ms" is 1500), held to the
    // slider's range: what it shows is what is used, and kept.
    bool ok = false;
    // The number is clamped while still a double, so one too large for an int is brought into
    // range before the cast.
    const double timeout = Protocol::leadingNumber(stored(QStringLiteral("ping/timeout"), QStringLiteral("1000")), &ok);
    if (!ok)
        qWarning() << "Stored ping/timeout is not a whole number, using 1000";
    c.pingTimeout = ok ? int(qBound<double>(SettingsSchema::PingTimeoutMin, timeout, SettingsSchema::PingTimeoutMax))
                       : 1000;
    c.pingUrl = stored(QStringLiteral("ping/url"));
    // The switch counts only together with an address: ping/on set to true with an empty ping/url
    // gives pingOn false. The process check below follows the same rule with its name.
    c.pingOn = storedTrue(QStringLiteral("ping/on")) && !c.pingUrl.isEmpty();
    const QString require = stored(QStringLiteral("ping/require"), QStringLiteral("any"));
    if (require != QLatin1String("any") && require != QLatin1String("all"))
        qWarning().noquote() << "Stored ping/require" << require << "is neither any nor all, using any";
    // Whatever the text was, callers get exactly "any" or "all".
    c.pingRequire = require == QLatin1String("all") ? require : QStringLiteral("any");
    c.processName = stored(QStringLiteral("monitor"));
    c.processOn = storedTrue(QStringLiteral("monitoron")) && !c.processName.isEmpty();
    c.processOwner = stored(QStringLiteral("monitor/owner"));
    return c;
}

// `warn` silences the messages only; the values returned are the same either way.
Mode readMode(bool warn)
{
    Mode m;
    bool ok = false;
    // Unlike the ping time-out, trailing text is not tolerated: " 3 " reads as 3, but "3s" fails
    // and gives 1.
    const int window = stored(QStringLiteral("checks/failures"), QStringLiteral("1")).trimmed().toInt(&ok);
    if (warn && (!ok || window < 1))
        qWarning() << "Stored checks/failures is not a whole number from 1, using 1";
    m.failureWindow = ok ? window : 1;
    const int grace = stored(QStringLiteral("checks/grace"), QStringLiteral("0")).trimmed().toInt(&ok);
    if (warn && (!ok || grace < 0))
        qWarning() << "Stored checks/grace is not a whole number of seconds, using 0";
    m.graceSeconds = ok ? grace : 0;
    m.observe = storedTrue(QStringLiteral("checks/observe"));
    return m;
}

namespace {

// Three cases: an absent value gives the default silently, unreadable text gives the default with
// a warning, and a number out of range gives the nearest limit with a warning. `name` serves the
// warning alone.
int boundedTimeout(const QVariant &value, const QString &name)
{
    bool ok = false;
    const int seconds = value.isValid() ? Protocol::settingText(value).trimmed().toInt(&ok)
                                        : ShellCommand::DefaultTimeout;
    if (value.isValid() && (!ok || seconds < ShellCommand::MinTimeout || seconds > ShellCommand::MaxTimeout)) {
        qWarning().noquote() << "The time-out of check command" << name << "is not a whole number from"
                             << ShellCommand::MinTimeout << "to" << ShellCommand::MaxTimeout << "seconds";
        return ok ? qBound(ShellCommand::MinTimeout, seconds, ShellCommand::MaxTimeout) : ShellCommand::DefaultTimeout;
    }
    return value.isValid() ? seconds : ShellCommand::DefaultTimeout;
}

} // namespace

// `refused` may be null; commands with a blank command line are then dropped without a trace.
QVector<Command> readCommands(QStringList *refused)
{
    QVector<Command> commands;
    const SettingsStore &settings = *SettingsStore::instance();
    bool ok = false;
    const int size = stored(QStringLiteral("commands/size"), QStringLiteral("0")).trimmed().toInt(&ok);
    if (!ok || size < 0)
        qWarning() << "Stored commands/size is not a whole number, no check commands";
    QStringList names;
    // An unreadable size leaves ok false and the loop never starts. The cap of 100 keeps a
    // mistyped huge size from being walked through.
    for (int i = 1; ok && i <= qMin(size, 100); ++i) {
        const QString key = QStringLiteral("commands/%1/").arg(i);
        QString name = stored(key + QStringLiteral("name")).trimmed();
        if (name.isEmpty())
            name = QString::number(i);
        // Series and journal lines are told apart by the name.
        while (names.contains(name))
            name += QLatin1Char('_');
        // The name is taken even if the command is refused below, so later ones stay distinct from
        // it too. Stored names "disk", "disk" and an empty third become "disk", "disk_" and "3".
        names << name;
        Command c;
        c.name = name;
        c.command = commandText(settings.value(key + QStringLiteral("command")));
        c.timeout = boundedTimeout(settings.value(key + QStringLiteral("timeout")), name);
        if (c.command.trimmed().isEmpty()) {
            if (refused)
                *refused << name;
            continue;
        }
        commands << c;
    }
    return commands;
}

// Names come back as stored, blank or duplicate, and empty command lines are kept, so the user
// sees the entries as written. Time-outs are already held to their range, and a warning about one
// gives the entry's number instead of its name.
QVariantList storedCommands()
{
    QVariantList list;
    bool ok = false;
    const int size = stored(QStringLiteral("commands/size"), QStringLiteral("0")).trimmed().toInt(&ok);
    for (int i = 1; ok && i <= qMin(size, 100); ++i) {
        const QString key = QStringLiteral("commands/%1/").arg(i);
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), stored(key + QStringLiteral("name")));
        entry.insert(QStringLiteral("command"), commandText(SettingsStore::instance()->value(key + QStringLiteral("command"))));
        entry.insert(QStringLiteral("timeout"),
                     boundedTimeout(SettingsStore::instance()->value(key + QStringLiteral("timeout")), QString::number(i)));
        list << entry;
    }
    return list;
}

void writeCommands(const QVariantList &commands)
{
    SettingsStore &settings = *SettingsStore::instance();
    // The old entries go first: when three commands shrink to one, only commands/1/ is written
    // again, and 2 and 3 would otherwise linger in the settings.
    settings.remove(QStringLiteral("commands"));
    settings.setValue(QStringLiteral("commands/size"), commands.size());
    for (int i = 0; i < commands.size(); ++i) {
        const QVariantMap entry = commands.at(i).toMap();
        // List index 0 is stored as commands/1/, matching the loops that read it.
        const QString key = QStringLiteral("commands/%1/").arg(i + 1);
        settings.setValue(key + QStringLiteral("name"), entry.value(QStringLiteral("name")).toString().trimmed());
        settings.setValue(key + QStringLiteral("command"), entry.value(QStringLiteral("command")).toString());
        // A missing time-out gets the default; text that is no number converts to 0 and is then
        // held to the range.
        settings.setValue(key + QStringLiteral("timeout"),
                          qBound(int(ShellCommand::MinTimeout),
                                 entry.value(QStringLiteral("timeout"), int(ShellCommand::DefaultTimeout)).toInt(),
                                 int(ShellCommand::MaxTimeout)));
    }
}

// Both pointers must be valid, as both are always written. Zero is accepted as a limit, while
// negative or unreadable text gives 3 resets and 1 hour.
void guardLimits(int *resets, int *hours)
{
    bool ok = false;
    const int r = stored(QStringLiteral("guard/resets"), QStringLiteral("3")).trimmed().toInt(&ok);
    *resets = ok && r >= 0 ? r : 3;
    const int h = stored(QStringLiteral("guard/hours"), QStringLiteral("1")).trimmed().toInt(&ok);
    *hours = ok && h >= 0 ? h : 1;
}

// Trimmed, so a command of nothing but spaces comes back empty, the same as none.
QString hookCommand()
{
    return commandText(SettingsStore::instance()->value(QStringLiteral("hooks/command"))).trimmed();
}

int hookTimeout()
{
    bool ok = false;
    const int timeout = stored(QStringLiteral("hooks/timeout"), QStringLiteral("10")).trimmed().toInt(&ok);
    return ok ? timeout : int(ShellCommand::DefaultTimeout);
}

// `check` completes the key, so "network" reads logging/network; without an entry the check's
// changes are not logged.
bool logging(const QString &check)
{
    return storedTrue(QStringLiteral("logging/") + check);
}

} // namespace SupervisorConfig
