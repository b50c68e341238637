#include "sdnotify.h"

#include <QtGlobal>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The protocol is one datagram on an AF_UNIX socket; speaking it here keeps
// libsystemd, and the libraries it drags in, out of the process.
int notifyServiceManager(const QByteArray &message)
{
    const QByteArray address = qgetenv("NOTIFY_SOCKET");
    if (address.isEmpty())
        return 0;
    if (address.startsWith("vsock:"))
        return -EAFNOSUPPORT;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (address.size() < 2)
        return -EINVAL;
    if (address.at(0) == '/') {
        // Room is left for the terminating NUL the kernel expects of a path.
        if (size_t(address.size()) >= sizeof(addr.sun_path))
            return -EINVAL;
        std::memcpy(addr.sun_path, address.constData(), size_t(address.size()));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()) + 1);
    } else if (address.at(0) == '@') {
        // An abstract name is exactly its bytes, a leading NUL in place of
        // the '@' and nothing after it.
        if (size_t(address.size()) > sizeof(addr.sun_path))
            return -EINVAL;
        std::memcpy(addr.sun_path + 1, address.constData() + 1, size_t(address.size() - 1));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));
    } else {
        return -EINVAL;
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    ssize_t sent;
    do {
        // Never waits: a service manager that does not read must not hold a tick.
        sent = ::sendto(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr *>(&addr), length);
    } while (sent < 0 && errno == EINTR);
    const int error = sent < 0 ? errno : 0;
    ::close(fd);
    return error ? -error : 1;
}
