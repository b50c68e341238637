// The program with its window: the supervision core, and the window and tray
// icon as views of it. Built as a module that the program loads only when a
// window is wanted, so that a copy without one carries none of the window's
// libraries.

#include "envdefault.h"
#include "heaptrim.h"
#include "immediateframes.h"
#include "programsetup.h"
#include "qjournal.h"
#include "qlang.h"
#include "qmltypes.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "softwarescene.h"
#include "supervisor.h"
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
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <memory>

using namespace Varnac3;

namespace {

const QString compileDate = QStringLiteral(__DATE__);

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
    appServer.setGreeting(windowGreeting);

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
        appServer.setStatusProvider(
            [&supervisor] { return QJsonDocument(supervisor.status()).toJson(QJsonDocument::Compact); });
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
        appServer.setStatusProvider(nullptr);
    }

    // After the documents and the core, so that nothing they write on the way out follows it.
    journal.log(QCoreApplication::translate("Logger", "application closed"));
    return exitCode;
}

} // namespace

extern "C" Q_DECL_EXPORT int varnac3_run_with_window(int argc, char *argv[])
{
    return runWithWindow(argc, argv);
}
