// Installs the Russian interface the way the program does at start, as soon
// as the application object exists and before any document loads.

#include "qlang.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

static void installRussian()
{
    static QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("language.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("UI/Language"), QStringLiteral("ru"));
    // Owned by the application; the program deletes its own after the loop.
    QLANG::installLanguage(QCoreApplication::instance(), &settings, QStringLiteral("lang"))
        ->setParent(QCoreApplication::instance());
}
Q_COREAPP_STARTUP_FUNCTION(installRussian)
