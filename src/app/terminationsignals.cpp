/*
 * Carries signals into the Qt event loop: a handler writes one byte to a socket pair, and a
 * notifier on the other end runs the real work as ordinary code. Termination and hang-up have a
 * pair each, so a reload is not taken for a quit.
 */
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Varnac3 {

namespace {
// Stays at -1 until the first installation; a later call finds it set and returns, its callback
// unused.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

int hangupPipe[2] = {-1, -1};

void onHangupSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(hangupPipe[1], &c, 1);
}
} // namespace

void quitOnTerminationSignals(QCoreApplication *app)
{
    onTerminationSignals(app, nullptr);
}

void onTerminationSignals(QCoreApplication *app, std::function<void()> stop)
{
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);

    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [stop, seen = false]() mutable {
        // One read takes up to 16 waiting bytes, so signals that arrive close together may count
        // as one.
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], buf, sizeof buf);
        if (stop && !seen) {
            // Set before the call, so that the next activation quits even if `stop` has not
            // finished its work.
            seen = true;
            stop();
            return;
        }
        QCoreApplication::quit();
    });

    // Handlers are installed last, when the pair they write to and its notifier exist.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

void onHangup(QObject *context, std::function<void()> then)
{
    if (hangupPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hangupPipe) != 0)
        return;
    ::fcntl(hangupPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(hangupPipe[0], QSocketNotifier::Read, context);
    // The notifier belongs to `context`, so `then` is no longer called once that object is gone.
    QObject::connect(notifier, &QSocketNotifier::activated, context, [then] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(hangupPipe[0], buf, sizeof buf);
        then();
    });
    struct sigaction sa = {};
    sa.sa_handler = onHangupSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &sa, nullptr);
}

} // namespace Varnac3
