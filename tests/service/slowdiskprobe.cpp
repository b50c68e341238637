// Run by tst_slowdisk_journal_service under the stalled-disk shim: does what
// the supervision cycle does on every tick, journal lines and a metrics
// tick, and says how long the slowest call took.
//
//   slowdiskprobe queued <journal> <second journal> <metrics> <count>
//     logs <count> lines and ticks as often, switching the journal to the
//     second file half-way; prints "issued <slowest ms>", then waits until
//     everything is on disk and prints "written".
//   slowdiskprobe direct <file>
//     appends one line to <file> on this thread, then prints "issued <ms>":
//     shows that the shim really holds a write.

#include "qjournal.h"
#include "servicereport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QElapsedTimer timer;
    qint64 slowest = 0;

    if (args.value(0) == QLatin1String("direct") && args.size() == 2) {
        QFile f(args.at(1));
        timer.start();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write("direct\n") != 7 || !f.flush())
            return 2;
        say("issued " + QByteArray::number(timer.elapsed()));
        return 0;
    }
    if (args.value(0) != QLatin1String("queued") || args.size() != 5)
        return 2;

    const int count = args.at(4).toInt();
    QJournal journal(nullptr, args.at(1));
    ServiceReport report;
    report.setMetricsFile(args.at(3));
    for (int i = 1; i <= count; ++i) {
        timer.start();
        if (i == count / 2 + 1)
            journal.setLogFile(args.at(2));
        journal.log(QStringLiteral("line %1").arg(i));
        report.keepAliveSent(QStringLiteral("/dev/ttyACM0"), QStringLiteral("U"), QStringLiteral("123"));
        report.tick(false, false);
        slowest = qMax(slowest, timer.elapsed());
    }
    journal.log(QStringLiteral("application closed"));
    say("issued " + QByteArray::number(slowest));
    if (!journal.waitWritten(300000) || !report.waitWritten(300000))
        return 3;
    say("written");
    return 0;
}
