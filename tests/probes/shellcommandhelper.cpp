// Runs a ShellCommand in situations a test process cannot put itself in.
//
//   shellcommandhelper terminal <command>
//     Becomes a session leader with a terminal of its own (also on its
//     standard input), runs the command and prints "exit <code>" and its
//     output tail.
//   shellcommandhelper <leak|exit|parented> <command> <file>
//     Starts the command and, once <file> exists, leaves with the run still
//     going: returning from main with the runner never destroyed, calling
//     exit() from the event loop, or quitting with the runner a child of the
//     application object.
#include "shellcommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "shellcommandhelper: %s\n", what);
    return 2;
}

bool takeTerminal()
{
    if (::setsid() < 0)
        return false;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return false;
    const int slave = ::open(::ptsname(master), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) < 0)
        return false;
    // The terminal is this process's own now: a child that kept it could open it.
    const int tty = ::open("/dev/tty", O_RDONLY);
    if (tty < 0)
        return false;
    ::close(tty);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return fail("usage: shellcommandhelper <terminal|leak|exit|parented> <command> [file]");
    const QString mode = args.at(1);

    if (mode == QLatin1String("terminal")) {
        if (!takeTerminal())
            return fail("could not take a terminal");
        ShellCommand command;
        command.setCommand(args.at(2));
        QObject::connect(&command, &ShellCommand::finished, &app, &QCoreApplication::quit);
        if (!command.start())
            return fail(qPrintable(command.refusalText()));
        app.exec();
        const ShellCommand::Result r = command.lastResult();
        std::printf("exit %d\n%s", r.exitCode, r.outputTail.constData());
        return 0;
    }

    if (args.size() < 4)
        return fail("the file to wait for is missing");
    auto *command = new ShellCommand(mode == QLatin1String("parented") ? &app : nullptr);
    command->setCommand(args.at(2));
    if (!command->start())
        return fail(qPrintable(command->refusalText()));
    const QString file = args.at(3);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!QFile::exists(file))
            return;
        if (mode == QLatin1String("exit"))
            std::exit(0);
        app.quit();
    });
    poll.start(20);
    app.exec();
    if (!command->isRunning())
        return fail("the command ended by itself");
    return 0;
}
