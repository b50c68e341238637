// Starts a number of sleeping processes (500 by default) as the user nobody,
// then times SystemProcess::systemProcesses() and the bare ps command with
// the same arguments, median of a number of runs (10 by default). Prints the
// ratio and the extra cost per listed process. Needs root for setpriv.
#include "systemprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int extra = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    if (extra < 0 || runs <= 0)
        return 2;

    // The shell prints the pid of each process it starts, so that exactly
    // these are ended afterwards.
    QProcess spawner;
    spawner.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral(
        "i=0; while [ $i -lt %1 ]; do "
        "setpriv --reuid=nobody --regid=nogroup --clear-groups sleep 900 </dev/null >/dev/null 2>&1 & "
        "echo $!; i=$((i+1)); done").arg(extra)});
    if (!spawner.waitForFinished(120000)) {
        std::fprintf(stderr, "could not start the extra processes\n");
        return 1;
    }
    std::vector<pid_t> pids;
    for (const QByteArray &line : spawner.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            pids.push_back(pid_t(line.toInt()));
    }
    // Let every setpriv become its sleep.
    QProcess settle;
    settle.start(QStringLiteral("sleep"), {QStringLiteral("2")});
    settle.waitForFinished();

    const QStringList psArgs = {QStringLiteral("h"), QStringLiteral("-N"), QStringLiteral("-U"),
                                QStringLiteral("root"), QStringLiteral("-o"),
                                QStringLiteral("pid,pmem,stat,vsz")};
    std::vector<double> psMs, listMs;
    int lines = 0, records = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess ps;
        ps.start(QStringLiteral("ps"), psArgs, QIODevice::ReadOnly);
        ps.waitForFinished(30000);
        lines = ps.readAllStandardOutput().count('\n');
        psMs.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        records = SystemProcess::systemProcesses().size();
        listMs.push_back(t.nsecsElapsed() / 1e6);
    }

    const double psMedian = median(psMs), listMedian = median(listMs);
    std::printf("extra processes %zu, ps lines %d, records %d, runs %d\n", pids.size(), lines, records, runs);
    std::printf("bare ps          median %8.3f ms\n", psMedian);
    std::printf("enumeration      median %8.3f ms\n", listMedian);
    std::printf("ratio            %8.2f\n", listMedian / psMedian);
    if (records > 0)
        std::printf("per process      %8.3f us total, %8.3f us beyond ps\n",
                    listMedian * 1000 / records, (listMedian - psMedian) * 1000 / records);

    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    return 0;
}
