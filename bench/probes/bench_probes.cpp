// Times one process check (one ps run) and one ping of 127.0.0.1 from
// start() to finished(), over a number of runs (100 by default), and prints
// the median, mean and worst of each.
#include "pingprocess.h"
#include "processwatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

static void report(const char *what, std::vector<double> ms, int failures)
{
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    const double median = ms.size() % 2 ? ms[ms.size() / 2]
                                        : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("%-28s runs %zu  median %8.3f ms  mean %8.3f ms  worst %8.3f ms  unexpected results %d\n",
                what, ms.size(), median, mean, ms.back(), failures);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    if (runs <= 0)
        return 2;

    // A process of our own to watch.
    QProcess target;
    target.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    if (!target.waitForStarted())
        return 1;

    // The check writes one warning per call; keep the figures readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    ProcessWatcher watcher;
    std::vector<double> checkMs;
    int checkFailures = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const int r = watcher.check(QStringLiteral("sleep"));
        checkMs.push_back(t.nsecsElapsed() / 1e6);
        checkFailures += r != 0;
    }

    PingProcess ping;
    std::vector<double> pingMs;
    int pingFailures = 0;
    for (int i = 0; i < runs; ++i) {
        QEventLoop loop;
        QObject::connect(&ping, &PingProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        ping.start(QStringLiteral("127.0.0.1"));
        loop.exec();
        pingMs.push_back(t.nsecsElapsed() / 1e6);
        pingFailures += ping.exitCode() != 0;
    }

    report("process check (ps)", checkMs, checkFailures);
    report("ping 127.0.0.1", pingMs, pingFailures);

    target.kill();
    target.waitForFinished();
    return 0;
}
