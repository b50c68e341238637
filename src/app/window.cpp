// The program with its window: the window and tray icon as views of this
// user's core, reached on the session bus (and started for the window when
// none runs). Built as a module that the program loads only when a window is
// wanted, so that a copy without one carries none of the window's libraries.

#include "buscorelink.h"
#include "coreprocess.h"
#include "coreviews.h"
#include "envdefault.h"
#include "localcorelink.h"
#include "heaptrim.h"
#include "immediateframes.h"
#include "programsetup.h"
#include "qjournal.h"
#include "qlang.h"
#include "qmltypes.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "softwarescene.h"
#include "settingsstore.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QIcon>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <memory>

using namespace Varnac3;

namespace {

const QString compileDate = QStringLiteral(__DATE__);
// How long a core started for the window may take to come on the bus.
constexpr int CoreStartMs = 10000;

// A window start without a session bus finds a copy without a window
// feeding the watchdog: the window cannot attach to it, so the user is told
// why and how to get one.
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

// Starts this user's core for the window: the program itself without a
// window, which goes on feeding whatever becomes of the window.
bool startCore()
{
    // Inside an AppImage the program's own path is gone with the window.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    const QString program = !appImage.isEmpty() ? appImage : QCoreApplication::applicationFilePath();
    // It outlives the window: it keeps none of the window's terminal or pipes
    // (it says what it has to say in its journal).
    QProcess core;
    core.setProgram(program);
    core.setArguments({QStringLiteral("--headless"), QStringLiteral("--from-window")});
    core.setStandardInputFile(QProcess::nullDevice());
    core.setStandardOutputFile(QProcess::nullDevice());
    core.setStandardErrorFile(QProcess::nullDevice());
    return core.startDetached();
}

// Attaches to the core on the bus, starting one when none answers. False
// when the window must run the core itself.
bool attachOrStart(BusCoreLink &link)
{
    if (link.attach())
        return true;
    if (!startCore()) {
        qWarning() << "The core could not be started";
        return false;
    }
    QDeadlineTimer deadline(CoreStartMs);
    while (!deadline.hasExpired()) {
        QThread::msleep(50);
        if (link.attach())
            return true;
    }
    return false;
}

// The window and tray icon, as views of this user's core.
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

    // One window per user: a later start only asks the first to show itself.
    SingleAppHandler appServer(&app, QStringLiteral("window"));
    if (!appServer.isSingle()) {
        appServer.sendMessage(QStringLiteral("show"));
        ServiceReport::handedOver();
        return 0;
    }
    appServer.setGreeting(windowGreeting);

    const Options options;
    QCommandLineParser parser;
    parseOptions(parser, app, options);

    // The core: this user's on the session bus, started for the window when
    // none runs. Without a session bus the window runs it in its own process.
    std::unique_ptr<CoreLink> link;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto busLink = std::make_unique<BusCoreLink>(bus);
        SingleAppHandler coreGuard(&app);
        bool attached = busLink->attach();
        if (!attached && coreGuard.isHeld()) {
            // A core that is starting (the service, at log-in) comes on the
            // bus in a moment; one started without a bus never does.
            QDeadlineTimer deadline(CoreStartMs);
            while (!attached && !deadline.hasExpired() && coreGuard.isHeld()) {
                QThread::msleep(100);
                attached = busLink->attach();
            }
        } else if (!attached) {
            attached = attachOrStart(*busLink);
        }
        if (attached)
            link = std::move(busLink);
    }
    std::unique_ptr<SingleAppHandler> coreGuard;
    if (!link) {
        coreGuard = std::make_unique<SingleAppHandler>(&app);
        if (!coreGuard->isSingle()) {
            const QString answer = coreGuard->sendMessage(QStringLiteral("show"));
            if (answer == headlessGreeting) {
                const std::unique_ptr<QTranslator> translator(
                    QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));
                tellHeadlessCopyRuns(true);
            }
            ServiceReport::handedOver();
            return 0;
        }
        coreGuard->setGreeting(windowGreeting);
        QObject::connect(coreGuard.get(), &SingleAppHandler::incomingMessage, &appServer,
                         &SingleAppHandler::incomingMessage);
    }
    applyOptions(parser, options);
    SettingsStore &settings = *SettingsStore::instance();

    const std::unique_ptr<QTranslator> translator(QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));

    QQuickStyle::setStyle(QStringLiteral("Material"));
    const bool softgl = settings.value(QStringLiteral("softgl"), false).toBool();
    if (softgl)
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // Without a display (a server) there is no OpenGL context to render with.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    // The watchdog must stay fed while the window is hidden or closed.
    QApplication::setQuitOnLastWindowClosed(false);
    CoreProcess *running = nullptr;
    Varnac3::onTerminationSignals(&app, [&running] {
        // A core in this process stops as a service stops; a window alone just ends.
        if (running)
            running->finish(CoreProcess::Stop::Signal, CoreProcess::armedOnExit());
        else
            QCoreApplication::quit();
    });

    // The core in this process, when there is no bus to reach one.
    std::unique_ptr<QJournal> journal;
    std::unique_ptr<CoreProcess> core;
    if (!link) {
        journal = std::make_unique<QJournal>(nullptr, QString());
        setUpJournal(*journal);
        core = std::make_unique<CoreProcess>(journal.get(), coreGuard.get(), true);
        core->start(false);
        running = core.get();
        link = std::make_unique<LocalCoreLink>(core->service());
    }
    SupervisorView supervisor(link.get());

    // Only notes the request: cancelling it would cancel the user's log-out.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&journal](QSessionManager &) {
        qWarning() << "App request commitData";
        if (journal)
            journal->log(QCoreApplication::translate("Logger", "application is about to be closed"));
    }, Qt::DirectConnection);

    int exitCode = 0;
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
        context->setContextProperty(QStringLiteral("appServer"), &appServer);
        context->setContextProperty(QStringLiteral("journal"), supervisor.journal());
        context->setContextProperty(QStringLiteral("lang_key"), langKey);
        context->setContextProperty(QStringLiteral("software_rendering"), softgl);
        context->setContextProperty(QStringLiteral("lang_current"),
                                    settings.value(langKey, QStringLiteral("en")).toString());
        engine.setInitialProperties({{QStringLiteral("supervisor"), QVariant::fromValue(&supervisor)}});

        // A core in this process ends as the user chose at Quit (the timer
        // suspended unless told otherwise), then the program.
        QObject::connect(&engine, &QQmlEngine::quit, &app, [&core] {
            if (core)
                core->finish(CoreProcess::Stop::User, false);
            else
                QCoreApplication::quit();
        });
        if (core)
            QObject::connect(core.get(), &CoreProcess::finished, &app, &QCoreApplication::quit);
        Varnac3::ImmediateFrames immediateFrames;
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        if (engine.rootObjects().isEmpty()) {
            // The watchdog is fed all the same; the user must hear why no window came.
            const QString line = QCoreApplication::translate(
                "main", "The window cannot be loaded; the watchdog is fed without it");
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            if (journal)
                journal->log(line);
            if (core)
                core->report()->reportProblem(line);
        } else {
            immediateFrames.settle(qobject_cast<QWindow *>(engine.rootObjects().value(0)));
        }
        if (core)
            core->report()->ready();
        // By then the first frames are drawn and the loading thread is idle.
        Varnac3::trimHeapAfterStartup(&app, 5000);

        exitCode = app.exec();
    }
    running = nullptr;
    core.reset();

    // After the documents and the core, so that nothing they write on the way out follows it.
    if (journal)
        journal->log(QCoreApplication::translate("Logger", "application closed"));
    return exitCode;
}

} // namespace

extern "C" Q_DECL_EXPORT int varnac3_run_with_window(int argc, char *argv[])
{
    return runWithWindow(argc, argv);
}
