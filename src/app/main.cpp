// varnac3: keeps a USB hardware watchdog fed while the host is healthy.
//
// The start-up order below matters: types are registered before the
// application exists, a second start hands over to the running instance
// before it reads its own options, and the journal exists before the window
// loads, because the documents write to it from their first moment.

#include "envdefault.h"
#include "heaptrim.h"
#include "immediateframes.h"
#include "softwarescene.h"
#include "qjournal.h"
#include "qlang.h"
#include "qmltypes.h"
#include "servicereport.h"
#include "singleapphandler.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QSettings>
#include <QTranslator>

#include <memory>

static const QString compile_date = QStringLiteral(__DATE__);

// Each object is declared before those that use it, so they die in the
// opposite order: the documents (the engine) first, while the journal, the
// translator and the single-instance handler they use still exist; then the
// journal's closing line; the instance marker last, just before the
// application.
int main(int argc, char *argv[])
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
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNAC3_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnac3.png")));
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());

    // One instance per user: a later start only asks the first to show itself.
    SingleAppHandler appServer(&app);
    if (!appServer.isSingle()) {
        appServer.sendMessage(QStringLiteral("show"));
        ServiceReport::handedOver();
        return 0;
    }

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption langOption(QStringLiteral("lang"),
                                        QStringLiteral("Set UI language to <lang>"),
                                        QStringLiteral("lang"));
    const QCommandLineOption softglOption(QStringLiteral("softgl"),
                                          QStringLiteral("User software rendering instead of OpenGL"));
    const QCommandLineOption legacyOption(QStringLiteral("legacy"),
                                          QStringLiteral("Run in varnac2 compability mode"));
    parser.addOption(langOption);
    parser.addOption(softglOption);
    parser.addOption(legacyOption);
    parser.process(app);

    QSettings settings;

    const QString langKey = QStringLiteral("UI/Language");
    if (parser.isSet(langOption)) {
        settings.setValue(langKey, parser.value(langOption));
    } else if (!settings.contains(langKey)) {
        const QString code = QLocale::system().name().section(QLatin1Char('_'), 0, 0);
        const bool known = code == QLatin1String("en") || code == QLatin1String("ru");
        settings.setValue(langKey, known ? code : QStringLiteral("en"));
    }
    // The flags only ever switch on; the Application tab switches them off.
    if (parser.isSet(softglOption))
        settings.setValue(QStringLiteral("softgl"), true);
    if (parser.isSet(legacyOption))
        settings.setValue(QStringLiteral("legacy"), true);

    const std::unique_ptr<QTranslator> translator(
        QLANG::installLanguage(&app, nullptr, QStringLiteral("lang")));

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
    journal.setup(QString(), QStringLiteral("varnac3.log"));
    journal.setMaxSizeMB(settings.value(QStringLiteral("logging/size"), 64).toUInt());
    journal.setBackupCount(settings.value(QStringLiteral("logging/count"), 3).toUInt());
    journal.setPaused(!settings.value(QStringLiteral("logging/enable"), false).toBool());
    journal.log(QCoreApplication::translate("Logger", "application started"));

    // Only notes the request: cancelling it would cancel the user's log-out.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &journal, [&journal](QSessionManager &) {
        qWarning() << "App request commitData";
        journal.log(QCoreApplication::translate("Logger", "application is about to be closed"));
    }, Qt::DirectConnection);

    int exitCode = 0;
    {
        Varnac3::SoftwareSceneInterceptor softwareScene;
        // A few handlers run every few seconds: compiled to machine code
        // they gain nothing measurable, yet each compiled function keeps
        // pages of its own.
        Varnac3::EnvDefault interpreted("QV4_FORCE_INTERPRETER", "1");
        QQmlApplicationEngine engine;
        interpreted.restore();
        softwareScene.installIfSoftware(&engine);
        engine.addImportPath(QCoreApplication::applicationDirPath());

        QQmlContext *context = engine.rootContext();
        context->setContextProperty(QStringLiteral("appversion"), QCoreApplication::applicationVersion());
        context->setContextProperty(QStringLiteral("__DATE__"), compile_date);
        context->setContextProperty(QStringLiteral("PWD"), QCoreApplication::applicationDirPath());
        context->setContextProperty(QStringLiteral("appServer"), &appServer);
        context->setContextProperty(QStringLiteral("journal"), &journal);
        context->setContextProperty(QStringLiteral("lang_key"), langKey);
        context->setContextProperty(QStringLiteral("software_rendering"),
                                    settings.value(QStringLiteral("softgl"), false).toBool());
        context->setContextProperty(QStringLiteral("lang_current"),
                                    settings.value(langKey, QStringLiteral("en")).toString());

        QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit);
        Varnac3::ImmediateFrames immediateFrames;
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        immediateFrames.settle(qobject_cast<QWindow *>(engine.rootObjects().value(0)));
        // By then the first frames are drawn and the loading thread is idle.
        Varnac3::trimHeapAfterStartup(&app, 5000);

        exitCode = app.exec();
    }

    // After the documents, so that nothing they write on the way out follows it.
    journal.log(QCoreApplication::translate("Logger", "application closed"));
    return exitCode;
}
