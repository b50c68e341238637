// varnac3: keeps a USB hardware watchdog fed while the host is healthy.
//
// The supervision core (the cycle, the device, the checks) is one process of
// the user, `varnac3 --headless`: the service, or the core a window started
// for itself. The window and tray are another process that attaches to it on
// the session bus; they live in a module loaded only when a window is
// wanted, so the core never maps the window's libraries. A window that
// cannot be shown or loaded must never stop the feeding.

#include "coreprocess.h"
#include "programsetup.h"
#include "qjournal.h"
#include "qlang.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "startmode.h"
#include "statuscommand.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

using namespace Varnac3;

namespace {

using WindowEntry = int (*)(int, char **);

// What the program hears from other starts: rare, and said by default.
Q_LOGGING_CATEGORY(lcApp, "varnac3.app", QtInfoMsg)

// The window module beside the program (a build) or in its private library
// folder (an installation), found from where the program itself is.
WindowEntry loadWindowModule(QString *why)
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        *why = QStringLiteral("the program's own path cannot be read");
        return nullptr;
    }
    exe[n] = '\0';
    QByteArray dir(exe);
    dir.truncate(dir.lastIndexOf('/'));
    const QByteArray candidates[] = {
        dir + "/" VARNAC3_WINDOW_MODULE,
        dir + "/" VARNAC3_WINDOW_MODULE_RELDIR "/" VARNAC3_WINDOW_MODULE,
    };
    QStringList errors;
    for (const QByteArray &path : candidates) {
        if (::access(path.constData(), F_OK) != 0)
            continue;
        void *module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            errors << QString::fromLocal8Bit(::dlerror());
            continue;
        }
        if (auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, "varnac3_run_with_window")))
            return entry;
        errors << QStringLiteral("%1 has no entry point").arg(QString::fromLocal8Bit(path));
    }
    *why = errors.isEmpty() ? QStringLiteral("%1 is not installed").arg(QLatin1String(VARNAC3_WINDOW_MODULE))
                            : errors.join(QStringLiteral("; "));
    return nullptr;
}

// The core alone: the service of a machine without a desktop, the core a
// window started for itself, or the program whose window cannot be loaded.
int runHeadless(int argc, char *argv[], const StartMode &mode, const QString &windowFailure)
{
    QCoreApplication app(argc, argv);
    setIdentity();

    const Options options;
    QCommandLineParser parser;
    // --help and --version are answered before the single-instance check, so
    // that they work beside a running copy.
    parseOptions(parser, app, options);
    // Only asks the running copy: no lock, no core, no journal.
    const QByteArray verb = requestedVerb(parser, options);
    if (parser.isSet(options.status) || !verb.isEmpty()) {
        // Its output is for scripts too: the answer and its diagnostics only.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        const std::unique_ptr<QTranslator> translator(QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));
        return verb.isEmpty() ? printStatus(parser.isSet(options.json)) : runRequest(verb);
    }

    SingleAppHandler appServer(&app);
    if (!appServer.isSingle()) {
        appServer.sendMessage(QStringLiteral("show"));
        ServiceReport::handedOver();
        return 0;
    }
    applyOptions(parser, options);
    appServer.setGreeting(headlessGreeting);
    QObject::connect(&appServer, &SingleAppHandler::incomingMessage, &app, [](const QString &msg) {
        qCInfo(lcApp).noquote() << "Got message from local socket:" << msg << "(no window in this copy)";
    });

    const std::unique_ptr<QTranslator> translator(QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));
    CoreProcess *running = nullptr;
    onTerminationSignals(&app, [&running] {
        if (running)
            running->finish(CoreProcess::Stop::Signal, CoreProcess::armedOnExit());
        else
            QCoreApplication::quit();
    });

    QJournal journal(nullptr, QString());
    setUpJournal(journal);
    QString problem;
    if (!windowFailure.isEmpty()) {
        problem = QCoreApplication::translate("main", "The window cannot be loaded; the watchdog is fed without it");
        std::fprintf(stderr, "%s (%s)\n", problem.toLocal8Bit().constData(), windowFailure.toLocal8Bit().constData());
        journal.log(problem);
    } else if (mode.automatic) {
        const QString line = QCoreApplication::translate("main", "No display can be opened (%1): running without a window")
                                 .arg(mode.why);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        journal.log(line);
    }

    int exitCode = 0;
    {
        CoreProcess core(&journal, &appServer, parser.isSet(options.fromWindow));
        running = &core;
        QObject::connect(&core, &CoreProcess::finished, &app, &QCoreApplication::quit);
        QObject::connect(&core, &CoreProcess::anotherCoreRuns, &app, &QCoreApplication::quit);
        core.start(true);
        if (!problem.isEmpty())
            core.report()->reportProblem(problem);
        core.report()->ready();
        exitCode = app.exec();
        running = nullptr;
    }
    journal.log(QCoreApplication::translate("Logger", "application closed"));
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    // Warnings and changes of state only: the wire, the checks of every tick
    // and other chatter flood a service's journal. QT_LOGGING_RULES still
    // overrides this.
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-verbose") == 0;
    if (!verbose) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.info=false"));
        // Plain lines, without the category's name (QT_MESSAGE_PATTERN still wins).
        qSetMessagePattern(QStringLiteral("%{message}"));
    }
    const StartMode mode = chooseStartMode(argc, argv);
    if (mode.headless)
        return runHeadless(argc, argv, mode, QString());
    QString why;
    if (const WindowEntry runWithWindow = loadWindowModule(&why))
        return runWithWindow(argc, argv);
    return runHeadless(argc, argv, mode, why);
}
