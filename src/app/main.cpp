// varnac3: keeps a USB hardware watchdog fed while the host is healthy.
//
// The supervision core (the cycle, the device, the checks) is made first and
// runs with or without the window: a window that cannot be shown or loaded
// must never stop the feeding. The start-up order below matters: a second
// start hands over to the running copy before it reads its own options, and
// the journal exists before the core, which writes to it from its first moment.

#include "envdefault.h"
#include "heaptrim.h"
#include "immediateframes.h"
#include "qjournal.h"
#include "qlang.h"
#include "qmltypes.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "softwarescene.h"
#include "startmode.h"
#include "supervisor.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {

const QString compileDate = QStringLiteral(__DATE__);
const QString langKey = QStringLiteral("UI/Language");
// What a copy without a window answers a later start with.
const QString headlessGreeting = QStringLiteral("headless");

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNAC3_VERSION));
}

struct Options
{
    QCommandLineOption lang{QStringLiteral("lang"), QStringLiteral("Set UI language to <lang>"), QStringLiteral("lang")};
    QCommandLineOption softgl{QStringLiteral("softgl"), QStringLiteral("User software rendering instead of OpenGL")};
    QCommandLineOption legacy{QStringLiteral("legacy"), QStringLiteral("Run in varnac2 compability mode")};
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("Feed the watchdog without a window, tray or update check "
                                               "(for services and machines without a display)")};
};

// Reads the options, answering --help and --version (and ending the program
// with them).
void parseOptions(QCommandLineParser &parser, const QCoreApplication &app, const Options &o)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(o.lang);
    parser.addOption(o.softgl);
    parser.addOption(o.legacy);
    parser.addOption(o.headless);
    parser.process(app);
}

// Keeps what the options choose for this and later starts.
void applyOptions(const QCommandLineParser &parser, const Options &o)
{
    QSettings settings;
    if (parser.isSet(o.lang)) {
        settings.setValue(langKey, parser.value(o.lang));
    } else if (!settings.contains(langKey)) {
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
    QSettings settings;
    journal.setup(QString(), QStringLiteral("varnac3.log"));
    journal.setMaxSizeMB(settings.value(QStringLiteral("logging/size"), 64).toUInt());
    journal.setBackupCount(settings.value(QStringLiteral("logging/count"), 3).toUInt());
    journal.setPaused(!settings.value(QStringLiteral("logging/enable"), false).toBool());
    journal.log(QCoreApplication::translate("Logger", "application started"));
}

// A window start finds a copy without a window feeding the watchdog: a window
// would not come, so the user is told why and how to get one.
void tellHeadlessCopyRuns(bool withWindow)
{
    const QString text = QCoreApplication::translate(
        "main", "The watchdog is already fed by a copy of varnac3 without a window (started with --headless, "
                "for example by the service varnac3.service). To use the window, stop that copy first: "
                "systemctl --user stop varnac3, or end the process varnac3 --headless. Then start varnac3 again.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    // On a platform without a screen nobody could see or close the box, and
    // this start would never end.
    const QString platform = QGuiApplication::platformName();
    if (withWindow && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::information(nullptr, QStringLiteral("varnac3"), text);
}

// The core alone: the service of a machine without a desktop.
int runHeadless(int argc, char *argv[], const Varnac3::StartMode &mode)
{
    QCoreApplication app(argc, argv);
    setIdentity();

    const Options options;
    QCommandLineParser parser;
    // --help and --version are answered before the single-instance check, so
    // that they work beside a running copy.
    parseOptions(parser, app, options);

    SingleAppHandler appServer(&app);
    if (!appServer.isSingle()) {
        appServer.sendMessage(QStringLiteral("show"));
        ServiceReport::handedOver();
        return 0;
    }
    applyOptions(parser, options);
    appServer.setGreeting(headlessGreeting);
    QObject::connect(&appServer, &SingleAppHandler::incomingMessage, &app, [](const QString &msg) {
        qInfo().noquote() << "Got message from local socket:" << msg << "(no window in this copy)";
    });

    const std::unique_ptr<QTranslator> translator(QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));
    Varnac3::quitOnTerminationSignals(&app);

    QJournal journal(nullptr, QString());
    setUpJournal(journal);
    if (mode.automatic) {
        const QString line = QCoreApplication::translate("main", "No display can be opened (%1): running without a window")
                                 .arg(mode.why);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        journal.log(line);
    }

    int exitCode = 0;
    {
        ServiceReport service;
        Supervisor supervisor(&journal, &service);
        supervisor.start();
        service.ready();
        exitCode = app.exec();
    }
    journal.log(QCoreApplication::translate("Logger", "application closed"));
    return exitCode;
}

// The core with its window and tray icon.
int runWithWindow(int argc, char *argv[])
{
    Varnac3::registerQmlTypes();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Qt's fallback would close the windows at a log-out; the main window
    // refuses (it hides into the tray), and Qt then cancels the log-out.
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    // On X, a region drawn through shared memory is drawn again only after a
    // round trip to the server; the lamp and the tray icon change three
    // times per keep-alive. Through the socket nothing waits.
    Varnac3::EnvDefault noSharedMemory("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    noSharedMemory.restore();
    setIdentity();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnac3.png")));
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());

    // One instance per user: a later start only asks the first to show itself.
    SingleAppHandler appServer(&app);
    if (!appServer.isSingle()) {
        const QString answer = appServer.sendMessage(QStringLiteral("show"));
        if (answer == headlessGreeting) {
            const std::unique_ptr<QTranslator> translator(
                QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));
            tellHeadlessCopyRuns(true);
        }
        ServiceReport::handedOver();
        return 0;
    }
    appServer.setGreeting(QStringLiteral("window"));

    const Options options;
    QCommandLineParser parser;
    parseOptions(parser, app, options);
    applyOptions(parser, options);
    QSettings settings;

    const std::unique_ptr<QTranslator> translator(QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));

    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (settings.value(QStringLiteral("softgl"), false).toBool())
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // Without a display (a server) there is no OpenGL context to render with.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    // The watchdog must stay fed while the window is hidden or closed.
    QApplication::setQuitOnLastWindowClosed(false);
    Varnac3::quitOnTerminationSignals(&app);

    QJournal journal(nullptr, QString());
    setUpJournal(journal);

    // Only notes the request: cancelling it would cancel the user's log-out.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &journal, [&journal](QSessionManager &) {
        qWarning() << "App request commitData";
        journal.log(QCoreApplication::translate("Logger", "application is about to be closed"));
    }, Qt::DirectConnection);

    int exitCode = 0;
    {
        // The core outlives the window.
        ServiceReport service;
        Supervisor supervisor(&journal, &service);
        supervisor.start();
        {
            Varnac3::SoftwareSceneInterceptor softwareScene;
            // A few handlers run on user actions: compiled to machine code
            // they gain nothing measurable, yet each compiled function keeps
            // pages of its own.
            Varnac3::EnvDefault interpreted("QV4_FORCE_INTERPRETER", "1");
            QQmlApplicationEngine engine;
            interpreted.restore();
            softwareScene.installIfSoftware(&engine);
            engine.addImportPath(QCoreApplication::applicationDirPath());

            QQmlContext *context = engine.rootContext();
            context->setContextProperty(QStringLiteral("appversion"), QCoreApplication::applicationVersion());
            context->setContextProperty(QStringLiteral("__DATE__"), compileDate);
            context->setContextProperty(QStringLiteral("PWD"), QCoreApplication::applicationDirPath());
            context->setContextProperty(QStringLiteral("appServer"), &appServer);
            context->setContextProperty(QStringLiteral("journal"), &journal);
            context->setContextProperty(QStringLiteral("lang_key"), langKey);
            context->setContextProperty(QStringLiteral("software_rendering"),
                                        settings.value(QStringLiteral("softgl"), false).toBool());
            context->setContextProperty(QStringLiteral("lang_current"),
                                        settings.value(langKey, QStringLiteral("en")).toString());
            engine.setInitialProperties({{QStringLiteral("supervisor"), QVariant::fromValue(&supervisor)}});

            QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit);
            Varnac3::ImmediateFrames immediateFrames;
            engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
            if (engine.rootObjects().isEmpty()) {
                // The watchdog is fed all the same; the user must hear why no window came.
                const QString line = QCoreApplication::translate(
                    "main", "The window cannot be loaded; the watchdog is fed without it");
                std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
                journal.log(line);
                service.reportProblem(line);
            } else {
                immediateFrames.settle(qobject_cast<QWindow *>(engine.rootObjects().value(0)));
            }
            service.ready();
            // By then the first frames are drawn and the loading thread is idle.
            Varnac3::trimHeapAfterStartup(&app, 5000);

            exitCode = app.exec();
        }
    }

    // After the documents and the core, so that nothing they write on the way out follows it.
    journal.log(QCoreApplication::translate("Logger", "application closed"));
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    const Varnac3::StartMode mode = Varnac3::chooseStartMode(argc, argv);
    if (mode.headless)
        return runHeadless(argc, argv, mode);
    return runWithWindow(argc, argv);
}
