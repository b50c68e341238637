// Usage: singleinstance-host APPLICATION-NAME
// Does what the program's entry point does with the single-instance guard.
// As the first instance it prints "first", then every message it receives,
// one a line, and ends normally when its standard input closes.
#include "singleapphandler.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halberk"));
    QCoreApplication::setApplicationName(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                                  : QStringLiteral("Varnacle3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.3.3"));

    auto *guard = new SingleAppHandler(&app);
    if (!guard->isSingle()) {
        guard->sendMessage(QStringLiteral("show"));
        delete guard;
        return 0;
    }

    QObject::connect(guard, &SingleAppHandler::incomingMessage, [](const QString &msg) {
        std::fputs((msg.toUtf8() + '\n').constData(), stdout);
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&app, &input] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });

    std::fputs("first\n", stdout);
    std::fflush(stdout);
    const int rc = app.exec();
    delete guard;
    return rc;
}
