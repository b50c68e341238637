// The floor of the program without a window: the least a Qt program does to
// feed the watchdog. Every 3 s it opens the port, writes a keep-alive, reads
// the answer (complete once it ends with a line feed and the line has been
// quiet for 150 ms, or given up after 1 s) and closes the port again, as the
// program does. It also holds a local socket, as the program's single-instance
// guard does, so that Qt Network is mapped here as it is there; and, when a
// session bus is reachable, it owns a name and an object on it, as the core
// does for its windows, so that Qt DBus is paid for here as it is there.
//
//   varnac3-headlessfloor PORT

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLocalServer>
#include <QSerialPort>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }

    QString runDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runDir.isEmpty())
        runDir = QDir::tempPath();
    QLocalServer guard;
    const QString socket = runDir + QStringLiteral("/varnac3-headlessfloor");
    QLocalServer::removeServer(socket);
    if (!guard.listen(socket)) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", qPrintable(socket), qPrintable(guard.errorString()));
        return 1;
    }

    QObject busObject;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.registerObject(QStringLiteral("/floor"), &busObject);
        bus.interface()->registerService(QStringLiteral("org.halberk.varnac3.floor%1").arg(QCoreApplication::applicationPid()));
    }

    QSerialPort port;
    port.setPortName(args.at(1));
    QByteArray answer;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(150);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setInterval(1000);
    const auto finish = [&] {
        quiet.stop();
        limit.stop();
        port.close();
        if (answer.isEmpty())
            std::fprintf(stderr, "no answer from %s\n", qPrintable(port.portName()));
        answer.clear();
    };
    QObject::connect(&quiet, &QTimer::timeout, &app, finish);
    QObject::connect(&limit, &QTimer::timeout, &app, finish);
    QObject::connect(&port, &QSerialPort::readyRead, &app, [&] {
        answer += port.readAll();
        if (answer.endsWith('\n'))
            quiet.start();
        else
            quiet.stop();
    });

    QTimer tick;
    tick.setInterval(3000);
    // As in the program: the device's clock sees every keep-alive.
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (port.isOpen())
            finish();
        if (!port.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(port.portName()), qPrintable(port.errorString()));
            return;
        }
        port.setBaudRate(QSerialPort::Baud9600);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        port.write("~U");
        limit.start();
    });
    tick.start();
    return app.exec();
}
