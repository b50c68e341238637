/*
 * Holds the start-up steps around the command line and the settings. A start sets the identity
 * first, then parses the options, which may end the process, and then either turns them into a
 * verb for the running copy or, once it holds the instance lock, writes them to the settings store
 * and sets up the journal from there. The store is the shared state: what applyOptions() writes is
 * what later readers see.
 */
#include "programsetup.h"

#include "qjournal.h"
#include "settingsstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace Varnac3 {

const QString langKey = QStringLiteral("UI/Language");
const QString displayName = QStringLiteral("USB Varnacle");
const QString headlessGreeting = QStringLiteral("headless");
const QString windowGreeting = QStringLiteral("window");

void setIdentity()
{
    // A QSettings made without explicit names derives its file path from these two, so changing
    // either would point it at a different file.
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNAC3_VERSION));
    // Before anything reads a setting.
    SettingsStore::keepFilesFromBlocking();
}

namespace {

const char helpEnvironment[] =
    "Environment:\n"
    "  VARNAC3_EXTRA_PORTS  Further serial ports to offer as watchdogs, besides\n"
    "                       those found by their USB vendor id 0x0483: a\n"
    "                       ':'-separated list of device paths (for a watchdog\n"
    "                       behind another USB-serial chip), for example\n"
    "                       VARNAC3_EXTRA_PORTS=/dev/ttyUSB3\n";

} // namespace

// Returns only with a valid command line; otherwise it exits with status 1, or with 0 after
// printing help or the version. runHeadless() calls it before taking the instance lock, so these
// exits leave a running copy undisturbed.
void parseOptions(QCommandLineParser &parser, const QCoreApplication &app, const Options &o)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(o.lang);
    parser.addOption(o.softgl);
    parser.addOption(o.legacy);
    parser.addOption(o.headless);
    parser.addOption(o.status);
    parser.addOption(o.json);
    parser.addOption(o.observe);
    parser.addOption(o.dismissReset);
    parser.addOption(o.reload);
    parser.addOption(o.verbose);
    parser.addOption(o.fromWindow);
    // --help and --version are answered here, as the parser would, but with
    // the environment after the options and the program's own name; anything
    // else, and every error, goes the parser's standard way.
    if (parser.parse(app.arguments())) {
        if (parser.isSet(QStringLiteral("version"))) {
            std::printf("%s %s\n", qPrintable(displayName), qPrintable(QCoreApplication::applicationVersion()));
            std::exit(0);
        }
        if (parser.isSet(QStringLiteral("help"))) {
            std::printf("%s\n%s", qPrintable(parser.helpText()), helpEnvironment);
            std::exit(0);
        }
    }
    // Unlike parse(), process() prints an error and exits by itself, which is where a failed parse
    // above ends up.
    parser.process(app);
    if (parser.isSet(o.lang) && parser.value(o.lang) != QLatin1String("en")
        && parser.value(o.lang) != QLatin1String("ru")) {
        std::fprintf(stderr, "%s\n", qPrintable(QCoreApplication::translate("main", "--lang takes en or ru")));
        std::exit(1);
    }
    // requestedVerb() pastes this value into the verb and CoreProcess::answer() compares the whole
    // text, so only these two words may pass.
    if (parser.isSet(o.observe) && parser.value(o.observe) != QLatin1String("on")
        && parser.value(o.observe) != QLatin1String("off")) {
        std::fprintf(stderr, "%s\n", qPrintable(QCoreApplication::translate("main", "--observe takes on or off")));
        std::exit(1);
    }
    if (parser.isSet(o.json) && !parser.isSet(o.status)) {
        // Said as the parser says its own errors, and with the same status.
        std::fprintf(stderr, "%s\n",
                     qPrintable(QCoreApplication::translate("main", "--json goes only with --status")));
        std::exit(1);
    }
}

// Yields one verb at most, in this order of precedence: `--observe off --reload` gives "observe
// off" and the reload is not sent. An empty result means that no request was made.
QByteArray requestedVerb(const QCommandLineParser &parser, const Options &o)
{
    if (parser.isSet(o.observe))
        return "observe " + parser.value(o.observe).toLatin1();
    if (parser.isSet(o.dismissReset))
        return "dismiss-reset";
    if (parser.isSet(o.reload))
        return "reload";
    return QByteArray();
}

void applyOptions(const QCommandLineParser &parser, const Options &o)
{
    // Through the store, which every later reader asks, so a disk that hangs
    // holds up no start.
    SettingsStore &settings = *SettingsStore::instance();
    // An explicit --lang overwrites the stored language; the system locale is consulted only while
    // none is stored, so a later change of locale does not override the choice.
    if (parser.isSet(o.lang)) {
        settings.setValue(langKey, parser.value(o.lang));
    } else if (!settings.contains(langKey)) {
        // Keeps the part before the underscore: "ru_RU" gives "ru", while "de_DE" gives "de",
        // which is not known and becomes "en".
        const QString code = QLocale::system().name().section(QLatin1Char('_'), 0, 0);
        const bool known = code == QLatin1String("en") || code == QLatin1String("ru");
        settings.setValue(langKey, known ? code : QStringLiteral("en"));
    }
    // The flags only ever switch on; the Application tab switches them off.
    if (parser.isSet(o.softgl))
        settings.setValue(QStringLiteral("softgl"), true);
    if (parser.isSet(o.legacy))
        settings.setValue(QStringLiteral("legacy"), true);
}

void setUpJournal(QJournal &journal)
{
    const SettingsStore &settings = *SettingsStore::instance();
    journal.setup(QString(), QStringLiteral("varnac3.log"));
    // The defaults, 64 MB and 3 backups, apply only when the key is missing; text that is no
    // number converts to 0.
    journal.setMaxSizeMB(settings.value(QStringLiteral("logging/size"), 64).toUInt());
    journal.setBackupCount(settings.value(QStringLiteral("logging/count"), 3).toUInt());
    // The key says "enable" and the call says "paused", hence the negation: with no key stored,
    // the journal starts paused. This comes before the first log() call so that the switch already
    // covers the start line.
    journal.setPaused(!settings.value(QStringLiteral("logging/enable"), false).toBool());
    journal.log(QCoreApplication::translate("Logger", "application started"));
}

} // namespace Varnac3
