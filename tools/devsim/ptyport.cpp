#include "ptyport.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPort::PtyPort(QObject *parent)
    : QObject(parent)
{
}

PtyPort::~PtyPort()
{
    for (int fd : {m_inotify, m_hold, m_fd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool PtyPort::open(QString *error)
{
    m_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    const char *slave = ::ptsname(m_fd);
    if (!slave) {
        *error = QStringLiteral("cannot name the pseudo-terminal's slave");
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(slave);

    m_hold = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_hold < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_slavePath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Raw mode, so the line discipline neither echoes what we send nor holds
    // back input until a line end.
    termios tio;
    ::tcgetattr(m_hold, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_hold, TCSANOW, &tio);

    // Watching starts after our own open, so only the host's are counted.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0
        && ::inotify_add_watch(m_inotify, slave, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        ::close(m_inotify);
        m_inotify = -1;
    }
    if (m_inotify >= 0) {
        m_events = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_events, &QSocketNotifier::activated, this, &PtyPort::drainEvents);
    }

    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPort::readMaster);
    return true;
}

void PtyPort::drainEvents()
{
    if (m_inotify < 0)
        return;
    bool boundary = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
            if (e->mask & IN_OPEN) {
                ++m_openers;
                emit hostOpened(m_openers);
            }
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                m_openers = qMax(0, m_openers - 1);
                emit hostClosed(m_openers);
            }
            boundary = true;
            off += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    if (!boundary)
        return;
    // A real tty drops what its reader never took when the reader closes; a
    // pseudo-terminal keeps it for the next opener, so drop it here. Every
    // answer written so far belongs to an exchange that has ended.
    int unread = 0;
    if (::ioctl(m_hold, FIONREAD, &unread) != 0)
        unread = 0;
    ::tcflush(m_hold, TCIFLUSH);
    if (unread > 0)
        emit discarded(unread);
    emit sessionBoundary();
}

bool PtyPort::hostPresent()
{
    // Without open/close tracking, assume somebody listens.
    if (m_inotify < 0)
        return true;
    drainEvents();
    return m_openers > 0;
}

bool PtyPort::write(const QByteArray &data)
{
    if (!hostPresent())
        return false;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{m_fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

void PtyPort::readMaster()
{
    // Opens and closes that came before this data end the exchanges before it.
    drainEvents();
    QByteArray data;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!data.isEmpty())
        emit received(data);
}
