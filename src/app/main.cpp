// varnac3: keeps a USB hardware watchdog fed while the host is healthy.
//
// The start-up order below matters: types are registered before the
// application exists, a second start hands over to the running instance
// before it reads its own options, and the journal exists before the window
// loads, because the documents write to it from their first moment.

#include "qjournal.h"
#include "qlang.h"
#include "qmltypes.h"
#include "singleapphandler.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QSettings>
#include <QTranslator>


// Reached by the commit-data handler, which runs outside main's scope.
QJournal *journal = nullptr;

static const QString compile_date = QStringLiteral(__DATE__);

static void commitData(QSessionManager &)
{
    qWarning() << "App request commitData";
    if (journal)
        journal->log(QCoreApplication::translate("Logger", "application is about to be closed"));
}

int main(int argc, char *argv[])
{
    Varnac3::registerQmlTypes();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    auto *app = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNAC3_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnac3.png")));
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());

    // One instance per machine: a later start only asks the first to show itself.
    auto *appServer = new SingleAppHandler(app);
    if (!appServer->isSingle()) {
        appServer->sendMessage(QStringLiteral("show"));
        delete appServer;
        delete app;
        return 0;
    }

    auto *parser = new QCommandLineParser;
    parser->addHelpOption();
    parser->addVersionOption();
    auto *langOption = new QCommandLineOption(QStringLiteral("lang"),
                                              QStringLiteral("Set UI language to <lang>"),
                                              QStringLiteral("lang"));
    auto *softglOption = new QCommandLineOption(QStringLiteral("softgl"),
                                                QStringLiteral("User software rendering instead of OpenGL"));
    auto *legacyOption = new QCommandLineOption(QStringLiteral("legacy"),
                                                QStringLiteral("Run in varnac2 compability mode"));
    parser->addOption(*langOption);
    parser->addOption(*softglOption);
    parser->addOption(*legacyOption);
    parser->process(*app);

    auto *settings = new QSettings;

    const QString langKey = QStringLiteral("UI/Language");
    if (parser->isSet(*langOption)) {
        settings->setValue(langKey, parser->value(*langOption));
    } else if (!settings->contains(langKey)) {
        const QString code = QLocale::system().name().section(QLatin1Char('_'), 0, 0);
        const bool known = code == QLatin1String("en") || code == QLatin1String("ru");
        settings->setValue(langKey, known ? code : QStringLiteral("en"));
    }
    // The flags only ever switch on; the Application tab switches them off.
    if (parser->isSet(*softglOption))
        settings->setValue(QStringLiteral("softgl"), true);
    if (parser->isSet(*legacyOption))
        settings->setValue(QStringLiteral("legacy"), true);

    QTranslator *translator = QLANG::installLanguage(app, nullptr, QStringLiteral("lang"));

    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (settings->value(QStringLiteral("softgl"), false).toBool())
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // Without a display (a server) there is no OpenGL context to render with.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);

    // The watchdog must stay fed while the window is hidden or closed.
    QApplication::setQuitOnLastWindowClosed(false);
    Varnac3::quitOnTerminationSignals(app);

    journal = new QJournal(nullptr, QString());
    journal->setup(QString(), QStringLiteral("varnac3.log"));
    journal->setMaxSizeMB(settings->value(QStringLiteral("logging/size"), 64).toUInt());
    journal->setBackupCount(settings->value(QStringLiteral("logging/count"), 3).toUInt());
    journal->setPaused(!settings->value(QStringLiteral("logging/enable"), false).toBool());
    journal->log(QCoreApplication::translate("Logger", "application started"));

    QObject::connect(app, &QGuiApplication::commitDataRequest, app, &commitData, Qt::DirectConnection);

    auto *engine = new QQmlApplicationEngine;
    engine->addImportPath(QCoreApplication::applicationDirPath());

    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("appversion"), QCoreApplication::applicationVersion());
    context->setContextProperty(QStringLiteral("__DATE__"), compile_date);
    context->setContextProperty(QStringLiteral("PWD"), QCoreApplication::applicationDirPath());
    context->setContextProperty(QStringLiteral("appServer"), appServer);
    context->setContextProperty(QStringLiteral("journal"), journal);
    context->setContextProperty(QStringLiteral("lang_key"), langKey);
    context->setContextProperty(QStringLiteral("software_rendering"),
                                settings->value(QStringLiteral("softgl"), false).toBool());
    context->setContextProperty(QStringLiteral("lang_current"),
                                settings->value(langKey, QStringLiteral("en")).toString());

    QObject::connect(engine, &QQmlEngine::quit, app, &QCoreApplication::quit);
    engine->load(QUrl(QStringLiteral("qrc:/main.qml")));

    const int exitCode = app->exec();

    journal->log(QCoreApplication::translate("Logger", "application closed"));
    delete translator;
    delete journal;
    journal = nullptr;
    delete engine;
    delete settings;
    delete langOption;
    delete softglOption;
    delete legacyOption;
    delete parser;
    delete appServer;
    delete app;
    return exitCode;
}
