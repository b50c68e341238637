// Another copy of the channel, for tests that need one running as another
// account or with a /proc of its own: opens PORT COUNT times, sends a
// keep-alive each time (PAUSE ms apart, when given) and prints one line for
// each thing that happened:
//   ignored <sentence>   a claim was ignored (claimIgnored)
//   failed <sentence>    open() failed (openFailureText)
//   answer <text>        the answer to the keep-alive, line feeds as "\n"

#include "qlchannelserial.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        QTextStream(stderr) << "usage: " << args.value(0) << " PORT COUNT [PAUSE]\n";
        return 2;
    }
    QTextStream out(stdout);
    QlChannelSerial channel;
    QObject::connect(&channel, &QlChannelSerial::claimIgnored, [&out](const QString &text) {
        out << "ignored " << text << '\n';
        out.flush();
    });
    const int count = args.at(2).toInt();
    const int pause = args.value(3).toInt();
    for (int i = 0; i < count; ++i) {
        if (i > 0 && pause > 0) {
            QEventLoop wait;
            QTimer::singleShot(pause, &wait, &QEventLoop::quit);
            wait.exec();
        }
        if (!channel.open(args.at(1))) {
            out << "failed " << channel.openFailureText() << '\n';
            out.flush();
            continue;
        }
        QEventLoop loop;
        QString answer;
        QObject::connect(&channel, &QlChannelSerial::answerReady, &loop, [&](const QString &a) {
            answer = a;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        channel.writeString(QStringLiteral("~U"));
        loop.exec();
        out << "answer " << QString(answer).replace(QLatin1Char('\n'), QLatin1String("\\n")) << '\n';
        out.flush();
        channel.close();
    }
    return 0;
}
