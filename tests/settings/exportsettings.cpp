// Writes one setting and exports the store to the file given, exiting with 0
// when the export says it succeeded, so that the tests can export as another
// user. The store lives where XDG_CONFIG_HOME points.
#include "settings.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnacle3"));
    if (argc != 2)
        return 2;
    Settings settings;
    settings.write(QStringLiteral("monitor"), QStringLiteral("exported-name"));
    return settings.exportSettings(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
