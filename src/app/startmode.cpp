/*
 * Scans the arguments for one that settles the mode and, failing that, tests the display by really
 * connecting to it. The environment names the display; Wayland is tried before X11, and each name
 * is turned into a socket path or, for a remote X server, a host and port. A connection is closed
 * as soon as it succeeds, since only the fact that something listens counts.
 */
#include "startmode.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Varnac3 {

namespace {

// A stream connection to a local socket, the path given or (with a leading
// '@') in the abstract namespace.
bool connectsLocal(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Keeps one byte for the terminating null, which the zeroed structure supplies; a longer path
    // counts as unreachable rather than being cut short.
    if (path.size() >= int(sizeof addr.sun_path))
        return false;
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // An abstract name starts with a null byte and is measured by its length alone, while a file
    // path also counts its terminator. With a family field of 2 bytes, /tmp/.X11-unix/X0 gives 2 +
    // 17 + 1 = 20 and its '@' form 2 + 18 = 20.
    if (path.startsWith('@'))
        addr.sun_path[0] = '\0';
    else
        ++len;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// A TCP connection within a second: an X server behind ssh's forwarding.
bool connectsTcp(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo *a = found; a && !ok; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and the poll below sets the limit: up to
        // 1000 ms for each address the name resolves to.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            // The socket also turns writable when the connection is refused, so SO_ERROR must tell
            // success from failure.
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// The screen is dropped: ":0.0" leads to the local socket X0, and "localhost:10.0" to TCP port
// 6000 + 10 = 6010.
bool x11Reachable(const QByteArray &display)
{
    // [host]:number[.screen]
    const int colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    QByteArray host = display.left(colon);
    const QByteArray rest = display.mid(colon + 1);
    bool ok = false;
    const int number = rest.left(rest.indexOf('.') < 0 ? rest.size() : rest.indexOf('.')).toInt(&ok);
    if (!ok)
        return false;
    if (host.startsWith("unix/"))
        host = host.mid(5);
    if (host.isEmpty() || host == "unix") {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
        return connectsLocal(path) || connectsLocal('@' + path);
    }
    if (host.startsWith('/')) // a socket path given outright (macOS-style launchd)
        return connectsLocal(host + ':' + rest);
    return connectsTcp(host, 6000 + number);
}

bool waylandReachable(const QByteArray &display)
{
    if (display.startsWith('/'))
        return connectsLocal(display);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && connectsLocal(runtime + '/' + display);
}

} // namespace

bool displayReachable(QString *why)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    // Platforms that draw without a display server (offscreen, vnc, eglfs...).
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    // With no platform named, either display will do; a named one rules out the other, so with
    // "xcb" a running Wayland server does not count.
    const bool wantX = platform.isEmpty() || platform.startsWith("xcb");
    const bool wantWayland = platform.isEmpty() || platform.startsWith("wayland");
    if (wantWayland && !wayland.isEmpty() && waylandReachable(wayland))
        return true;
    if (wantX && !x11.isEmpty() && x11Reachable(x11))
        return true;
    if (why) {
        if (x11.isEmpty() && wayland.isEmpty())
            *why = QStringLiteral("no display is set (DISPLAY and WAYLAND_DISPLAY are empty)");
        else
            *why = QStringLiteral("the display %1 cannot be reached")
                       .arg(QString::fromLocal8Bit(!x11.isEmpty() && wantX ? x11 : wayland));
    }
    return false;
}

StartMode chooseStartMode(int argc, char *argv[])
{
    StartMode mode;
    // The first argument that matches decides and ends the scan, so `why` names that one even if
    // others follow.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--headless") {
            mode.headless = true;
            mode.why = QStringLiteral("--headless");
            return mode;
        }
        if (a == "--help" || a == "-h" || a == "--help-all" || a == "-?" || a == "--version" || a == "-v"
            || a == "--status" || a == "--json" || a == "--observe" || a.startsWith("--observe=")
            || a == "--dismiss-reset" || a == "--reload") {
            mode.headless = true;
            mode.why = QStringLiteral("no window is needed to answer %1").arg(QString::fromLocal8Bit(a));
            return mode;
        }
    }
    // The display is tested only when no argument has decided, so a start that needs no window
    // never waits for a slow server.
    QString why;
    if (!displayReachable(&why)) {
        mode.headless = true;
        mode.automatic = true;
        mode.why = why;
    }
    return mode;
}

} // namespace Varnac3
