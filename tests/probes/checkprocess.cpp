// Runs one process check for the name (and owner) given and exits with its
// answer, so that the tests can ask as another user.
#include "processwatcher.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    ProcessWatcher watcher;
    return watcher.check(QString::fromLocal8Bit(argv[1]), argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
}
