#pragma once

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;
class QCoreApplication;
class QJournal;

// What the program with and without its window share at start.
namespace Varnac3 {

void setIdentity();

// The program's name as the user reads it: the window, the Application tab,
// --version and the autostart entry. The application name stays "Varnacle3",
// which names the settings file and the running copy's key.
extern const QString displayName;

struct Options
{
    Options() { fromWindow.setFlags(QCommandLineOption::HiddenFromHelp); }
    QCommandLineOption lang{QStringLiteral("lang"), QStringLiteral("Set UI language to <lang>: en or ru"), QStringLiteral("lang")};
    QCommandLineOption softgl{QStringLiteral("softgl"), QStringLiteral("Use software rendering instead of OpenGL")};
    QCommandLineOption legacy{QStringLiteral("legacy"), QStringLiteral("Run in varnac2 compatibility mode")};
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("Feed the watchdog without a window, tray or update check "
                                               "(for services and machines without a display)")};
    QCommandLineOption status{QStringLiteral("status"),
                              QStringLiteral("Print how this user's running copy stands, and exit with 0 while it "
                                             "sends the keep-alive, 1 while it withholds it, 2 when no copy runs, "
                                             "3 when it finds no watchdog")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("With --status: print the status as one line of JSON")};
    QCommandLineOption observe{QStringLiteral("observe"),
                               QStringLiteral("Switch observe-only mode of the running copy on or off: every check "
                                              "runs, but the keep-alive is never withheld"),
                               QStringLiteral("on|off")};
    QCommandLineOption dismissReset{QStringLiteral("dismiss-reset"),
                                    QStringLiteral("Dismiss the running copy's notice of a restart after a withheld "
                                                   "keep-alive")};
    QCommandLineOption reload{QStringLiteral("reload"),
                              QStringLiteral("Make the running copy read its settings file again (as SIGHUP does)")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Print every exchange with the watchdog and every check on stderr, "
                                              "not only warnings and changes of state")};
    // Given by a window to the core it starts for itself.
    QCommandLineOption fromWindow{QStringLiteral("from-window")};
};

// Reads the options, answering --help and --version (and ending the program
// with them), and refusing a language the program does not speak.
void parseOptions(QCommandLineParser &parser, const QCoreApplication &app, const Options &o);
// Keeps what the options choose for this and later starts.
void applyOptions(const QCommandLineParser &parser, const Options &o);

void setUpJournal(QJournal &journal);

extern const QString langKey;
// The request to the running copy that the options ask for (empty: none).
QByteArray requestedVerb(const QCommandLineParser &parser, const Options &o);
// What a copy without a window answers a later start with, and what one with a window does.
extern const QString headlessGreeting;
extern const QString windowGreeting;

} // namespace Varnac3
