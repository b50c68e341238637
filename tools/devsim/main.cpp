// varnac3-devsim: answers the watchdog's command language on a pseudo-terminal
// and logs every exchange, one time-stamped line each, on standard output.

#include "ptyport.h"
#include "watchdogmodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Carries a signal from the handler into the event loop: onSignal() writes to the second
// descriptor and a socket notifier in main() watches the first. It is global because a handler
// receives nothing but the signal number.
int g_signalPipe[2] = {-1, -1};

// Does no more than write(), which is allowed inside a signal handler. Logging or calling Qt here
// could interrupt the same code halfway through and deadlock, so the quitting itself is left to
// the event loop.
void onSignal(int)
{
    const char c = 1;
    const ssize_t r = ::write(g_signalPipe[1], &c, 1);
    (void)r;
}

// The line is put together first and handed over in one write. The flush matters when standard
// output is a pipe or a file, where a reader would otherwise see nothing until the buffer fills.
// Port data has to pass through WatchdogModel::escape() before it gets here, or a line feed in it
// would break the rule of one line per entry.
void logLine(const char *kind, const QString &text)
{
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1()
        + ' ' + kind + ' ' + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Returns the code it is given so that main() can report and leave in one statement: 1 for bad
// arguments, 2 when the port or its link cannot be set up. Messages go to standard error because
// the first line of standard output is reserved for the port's path.
int fail(const QString &message, int code)
{
    std::fprintf(stderr, "varnac3-devsim: %s\n", qPrintable(message));
    return code;
}

// XDG_RUNTIME_DIR belongs to one user, but /tmp is shared, so the fallback adds the user id to
// keep two users' links apart. A variable that is set but empty counts as unset.
QString defaultLink()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QFile::decodeName(runtime) + QStringLiteral("/varnac3-devsim");
    return QStringLiteral("/tmp/varnac3-devsim-%1").arg(::getuid());
}

// An answer as a USB device may deliver it: every reply in two pieces, cut
// in the middle, so that the host sees both a piece without its line end and
// a whole line with more of the answer still to come.
QList<QByteArray> inPieces(const QByteArray &answer)
{
    QList<QByteArray> pieces;
    for (const QByteArray &line : answer.split('\n')) {
        // split() leaves an empty item after the final line feed; without this check it would go
        // out as an extra blank reply.
        if (line.isEmpty())
            continue;
        // Rounding up keeps the first piece from being empty. "ABCDE" gives half = 3 and the
        // pieces "ABC" and "DE" plus line feed; a single "A" gives "A" and then the line feed
        // alone.
        const int half = (line.size() + 1) / 2;
        pieces << line.left(half) << line.mid(half) + '\n';
    }
    return pieces;
}

// Gives the link's own target, without resolving it further, or a null string when the path is
// gone or is not a link. That never equals the port's path, so main() then leaves the path alone
// on exit.
QString readLink(const QString &path)
{
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    // readlink() does not terminate the buffer, so its length has to come from n.
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, int(n)));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnac3-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the USB watchdog on a pseudo-terminal. The first line of output is the "
        "port's path; then every write received (RX), every answer (TX), every action "
        "of the device on the host (EVENT), every open and close of the port by the host "
        "with the number of descriptors it then holds (PORT open N, PORT close N) and "
        "other notes (INFO), one per line; a write and a close that follow each other "
        "at once may be logged in either order. Data "
        "escapes line feed, carriage return and backslash as \\n, \\r and \\\\, other "
        "control bytes as \\xHH.\n"
        "The device's timer starts with the first keep-alive (~U): T1 minutes without one "
        "give a RESET pulse, a further T1 a POWER sequence, after which the device waits "
        "for the next keep-alive. T1 of 0 or ~P1 stop the timer. ~T, ~M and ~D are not "
        "answered; a write of the record, short record or legacy ~W<digit><line feed> is "
        "answered with the stored record."));
    parser.addHelpOption();
    const QCommandLineOption linkOpt(QStringLiteral("link"),
        QStringLiteral("Path of the symbolic link to the port (default: %1).").arg(defaultLink()),
        QStringLiteral("path"), defaultLink());
    const QCommandLineOption typeOpt(QStringLiteral("type"),
        QStringLiteral("Type letter reported to \"~I\": U two channels (default), L one channel."),
        QStringLiteral("letter"), QStringLiteral("U"));
    // This takes the name that addVersionOption() would register, so the parser's built-in version
    // option cannot be used beside it.
    const QCommandLineOption versionOpt(QStringLiteral("version"),
        QStringLiteral("Three-character firmware version reported to \"~I\" (default 123)."),
        QStringLiteral("vvv"), QStringLiteral("123"));
    const QCommandLineOption shortOpt(QStringLiteral("short-record"),
        QStringLiteral("Report the 4-character configuration record (T1 and T2 only)."));
    const QCommandLineOption scaleOpt(QStringLiteral("time-scale"),
        QStringLiteral("Run the device's reset and power timers this many times faster (default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption tempOpt(QStringLiteral("temp"),
        QStringLiteral("Temperature in degrees reported to \"~G\" in TEMP mode (default 23.5)."),
        QStringLiteral("degrees"), QStringLiteral("23.5"));
    const QCommandLineOption recordOpt(QStringLiteral("record"),
        QStringLiteral("Initial configuration record: 11 hexadecimal digits, or 13 characters "
                       "starting with ~F (default ~F5355512033c)."),
        QStringLiteral("record"));
    const QCommandLineOption levelOpt(QStringLiteral("level"),
        QStringLiteral("Level (0 or 1, default 0) reported to \"~G\" in INPUT and OUTPUT mode."),
        QStringLiteral("level"), QStringLiteral("0"));
    const QCommandLineOption muteOpt(QStringLiteral("mute"),
        QStringLiteral("Command letters that are carried out but not answered (e.g. W)."),
        QStringLiteral("letters"));
    const QCommandLineOption delayOpt(QStringLiteral("delay"),
        QStringLiteral("Milliseconds to wait before answering."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption piecesOpt(QStringLiteral("pieces"),
        QStringLiteral("Answer in pieces, this many milliseconds apart: every reply is cut in the "
                       "middle and its second half sent with its line end (0, the default, "
                       "sends each answer in one write)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({linkOpt, typeOpt, versionOpt, shortOpt, scaleOpt, tempOpt, recordOpt,
                       levelOpt, muteOpt, delayOpt, piecesOpt});
    // parse() is used rather than process(), which would print its own message and exit. That is
    // also why --help has to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText(), 1);
    // Comes before the checks on values, so help is shown even beside a bad one. showHelp() ends
    // the program.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()), 1);

    WatchdogModel::Options opt;
    const QString type = parser.value(typeOpt);
    // Accepts 0x21 to 0x7e, the printable ASCII characters without the space, so the conversion to
    // one Latin-1 byte loses nothing.
    if (type.size() != 1 || type.at(0).unicode() <= 0x20 || type.at(0).unicode() >= 0x7f)
        return fail(QStringLiteral("--type takes one letter"), 1);
    opt.type = type.at(0).toLatin1();
    const QString version = parser.value(versionOpt);
    // A line feed inside the version would split the reply in two, since inPieces() takes it as
    // the end of a reply.
    if (version.size() != 3 || version.toLatin1().contains('~') || version.contains(QLatin1Char('\n')))
        return fail(QStringLiteral("--version takes three characters"), 1);
    opt.version = version.toLatin1();
    opt.shortRecord = parser.isSet(shortOpt);
    bool ok = false;
    opt.timeScale = parser.value(scaleOpt).toDouble(&ok);
    if (!ok || !(opt.timeScale > 0))
        return fail(QStringLiteral("--time-scale takes a number above 0"), 1);
    const double temp = parser.value(tempOpt).toDouble(&ok);
    // Both ends of the range take five characters with one decimal, -99.9 and 999.9.
    if (!ok || temp < -99.9 || temp > 999.9)
        return fail(QStringLiteral("--temp takes a number from -99.9 to 999.9"), 1);
    // Kept as whole tenths: 23.5 becomes 235. Rounding instead of cutting turns 23.46 into 235,
    // not 234.
    opt.tempTenths = int(qRound(temp * 10));
    // Without the option, the record that WatchdogModel::Options starts with stays in force. An
    // empty result from parseRecord() means the text was not a record.
    if (parser.isSet(recordOpt)) {
        opt.record = WatchdogModel::parseRecord(parser.value(recordOpt).toLatin1());
        if (opt.record.isEmpty())
            return fail(QStringLiteral("--record takes 11 hexadecimal digits or ~F and 11 digits"), 1);
    }
    const QString level = parser.value(levelOpt);
    if (level != QLatin1String("0") && level != QLatin1String("1"))
        return fail(QStringLiteral("--level takes 0 or 1"), 1);
    opt.level = level.at(0).toLatin1();
    opt.mute = parser.value(muteOpt).toLatin1();
    const int delay = parser.value(delayOpt).toInt(&ok);
    if (!ok || delay < 0)
        return fail(QStringLiteral("--delay takes a whole number of milliseconds"), 1);
    const int pieceGap = parser.value(piecesOpt).toInt(&ok);
    if (!ok || pieceGap < 0 || pieceGap > 10000)
        return fail(QStringLiteral("--pieces takes a whole number of milliseconds up to 10000"), 1);

    // Absolute, so the printed path also works for a reader in another working directory. Links
    // are not resolved here, which matters below: an old link must itself be replaced, not the
    // thing it points to.
    const QString link = QFileInfo(parser.value(linkOpt)).absoluteFilePath();

    PtyPort port;
    QString error;
    // Opened before the link is touched, so a failure here leaves an existing link as it was.
    if (!port.open(&error))
        return fail(error, 2);

    // A link left behind by an earlier run is replaced; anything else at that
    // path is somebody's file and stays.
    const QFileInfo existing(link);
    // Asked before exists(), which follows the link and says false when the target is gone, as it
    // is after a run that ended without cleaning up.
    if (existing.isSymLink()) {
        QFile::remove(link);
    } else if (existing.exists()) {
        return fail(QStringLiteral("%1 exists and is not a link").arg(link), 2);
    }
    // symlink() never overwrites, so a file that appears after the check above leads to an error
    // and is not lost.
    if (::symlink(QFile::encodeName(port.slavePath()).constData(), QFile::encodeName(link).constData()) != 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))), 2);

    // Printed once the link exists, so a script that reads this first line can open the port
    // straight away.
    std::fprintf(stdout, "%s\n", QFile::encodeName(link).constData());
    std::fflush(stdout);

    // If the reader of the log goes away, writing to it now fails instead of killing the program,
    // which can then still remove its link at the end.
    std::signal(SIGPIPE, SIG_IGN);
    // The handlers are installed only when there is a pipe for them to write to; otherwise the
    // signals keep their default action.
    if (::pipe(g_signalPipe) == 0) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &sa, nullptr);
        // The byte is never read, as the first activation already ends the loop. A signal that
        // arrives before exec() is not lost either: its byte waits in the pipe and fires the
        // notifier once the loop runs.
        auto *sn = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sn, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    }

    WatchdogModel device(opt);
    QObject::connect(&device, &WatchdogModel::event, [](const QString &t) { logLine("EVENT", t); });
    QObject::connect(&device, &WatchdogModel::info, [](const QString &t) { logLine("INFO", t); });

    auto send = [&port](const QByteArray &answer) {
        if (port.write(answer))
            logLine("TX", WatchdogModel::escape(answer));
        else
            logLine("INFO", QStringLiteral("port closed, answer dropped: %1").arg(WatchdogModel::escape(answer)));
    };
    // Each piece goes out on its own, so a host that has closed the port by
    // then loses the rest of the answer, as it would on a real line. Pieces
    // of answers that follow each other closely queue up behind each other,
    // never in between.
    QElapsedTimer clock;
    clock.start();
    // Clock time in milliseconds from which the next piece may go out. It outlives a single
    // answer, and that is what makes a later answer queue behind an earlier one.
    qint64 lineFreeAt = 0;
    auto answer = [&port, &clock, &lineFreeAt, send, pieceGap](const QByteArray &whole) {
        if (pieceGap == 0) {
            send(whole);
            return;
        }
        for (const QByteArray &piece : inPieces(whole)) {
            // With a gap of 50, a two-line answer at 1000 has its four pieces due at 1000, 1050,
            // 1100 and 1150 and leaves lineFreeAt at 1200. An answer that comes at 1020 therefore
            // starts at 1200, not between those pieces.
            const qint64 at = qMax(clock.elapsed(), lineFreeAt);
            lineFreeAt = at + pieceGap;
            const qint64 wait = at - clock.elapsed();
            if (wait <= 0)
                send(piece);
            else
                QTimer::singleShot(int(wait), Qt::PreciseTimer, &port, [send, piece] { send(piece); });
        }
    };
    // The write is logged before the model handles it, so events it sets off appear after their
    // cause in the log. Capturing by reference is possible because exec() runs inside main(),
    // while these locals are alive.
    QObject::connect(&port, &PtyPort::received, [&](const QByteArray &data) {
        logLine("RX", WatchdogModel::escape(data));
        const QByteArray reply = device.handle(data);
        if (reply.isEmpty())
            return;
        // The device has already acted on the command by now; the delay holds back the answer
        // alone. With --pieces as well, the delay runs first and the gaps follow it.
        if (delay > 0)
            QTimer::singleShot(delay, &port, [answer, reply] { answer(reply); });
        else
            answer(reply);
    });
    QObject::connect(&port, &PtyPort::hostOpened, [](int openers) {
        logLine("PORT", QStringLiteral("open %1").arg(openers));
    });
    QObject::connect(&port, &PtyPort::hostClosed, [](int openers) {
        logLine("PORT", QStringLiteral("close %1").arg(openers));
    });
    // What the host left unfinished before closing is not continued by the
    // next opener.
    QObject::connect(&port, &PtyPort::sessionBoundary, &device, &WatchdogModel::dropPartialInput);
    QObject::connect(&port, &PtyPort::discarded, [](int bytes) {
        logLine("INFO", QStringLiteral("port closed with %1 bytes of answer unread, dropped").arg(bytes));
    });

    logLine("INFO", QStringLiteral("watchdog type %1 version %2 on %3, record %4, time scale %5")
                        .arg(QString(QLatin1Char(opt.type)), QString::fromLatin1(opt.version), port.slavePath(),
                             QString::fromLatin1(device.recordReply()))
                        .arg(opt.timeScale));

    // Runs until a signal makes the notifier call quit(), so the clean-up below also happens after
    // Ctrl+C or a plain kill.
    const int rc = app.exec();

    // Leave a link that a newer run has taken over.
    if (readLink(link) == port.slavePath())
        QFile::remove(link);
    logLine("INFO", QStringLiteral("stopped"));
    return rc;
}
