// Usage: singleinstance-host APPLICATION-NAME [--status]
// Does what the program's entry point does with the single-instance guard.
// As the first instance it prints "first", then every message it receives,
// one a line, and "status asked" for every status it gives; it ends normally
// when its standard input closes. With --status it only asks the running
// instance for its status and prints the answer, or "none: WHY".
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
    if (app.arguments().value(2) == QLatin1String("--status")) {
        QString why;
        const QByteArray answer = guard->requestStatus(3000, &why);
        const QByteArray line = answer.isEmpty() ? "none: " + why.toUtf8() : answer;
        std::fputs((line + '\n').constData(), stdout);
        delete guard;
        return 0;
    }
    if (!guard->isSingle()) {
        guard->sendMessage(QStringLiteral("show"));
        delete guard;
        return 0;
    }

    QObject::connect(guard, &SingleAppHandler::incomingMessage, [](const QString &msg) {
        std::fputs((msg.toUtf8() + '\n').constData(), stdout);
        std::fflush(stdout);
    });
    int asked = 0;
    guard->setStatusProvider([&asked] {
        std::fputs("status asked\n", stdout);
        std::fflush(stdout);
        return QByteArray("{\"host\":") + QByteArray::number(QCoreApplication::applicationPid())
            + ",\"asked\":" + QByteArray::number(++asked) + '}';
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
