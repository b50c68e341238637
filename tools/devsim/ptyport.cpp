#include "ptyport.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {
// How often a closed port is checked for the next opener. The host waits for
// an answer after opening, so this only adds a few milliseconds of latency.
constexpr int kClosedPollMs = 5;
}

PtyPort::PtyPort(QObject *parent)
    : QObject(parent)
{
}

PtyPort::~PtyPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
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

    // Raw mode, so the line discipline neither echoes what we send nor holds
    // back input until a line end. The setting outlives this descriptor.
    const int s = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_slavePath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    termios tio;
    ::tcgetattr(s, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(s, TCSANOW, &tio);
    ::close(s);

    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPort::readMaster);
    m_poll = new QTimer(this);
    m_poll->setInterval(kClosedPollMs);
    connect(m_poll, &QTimer::timeout, this, &PtyPort::pollHost);
    // Our own short open above left the master in the hung-up state.
    enterClosed();
    return true;
}

bool PtyPort::hostPresent() const
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return !(p.revents & POLLHUP);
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
    QByteArray data;
    char buf[4096];
    bool hungUp = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO (or end of file) means the last slave descriptor was closed.
        hungUp = (n == 0) || (errno != EAGAIN);
        break;
    }
    if (!data.isEmpty())
        emit received(data);
    if (hungUp && !m_closed)
        enterClosed();
}

void PtyPort::enterClosed()
{
    m_closed = true;
    m_notifier->setEnabled(false);
    discardUnread();
    m_poll->start();
    emit hostClosed();
}

void PtyPort::pollHost()
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return;
    if (p.revents & POLLHUP) {
        // The host may have opened, written and closed between two polls.
        if (p.revents & POLLIN) {
            readMaster();
            discardUnread();
        }
        return;
    }
    m_closed = false;
    m_poll->stop();
    m_notifier->setEnabled(true);
    emit hostOpened();
    readMaster();
}

void PtyPort::discardUnread()
{
    // A real tty drops what its reader never took when the reader closes; a
    // pseudo-terminal keeps it for the next opener, so drop it here.
    const int s = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s >= 0) {
        int unread = 0;
        if (::ioctl(s, FIONREAD, &unread) != 0)
            unread = 0;
        ::tcflush(s, TCIFLUSH);
        ::close(s);
        if (unread > 0)
            emit discarded(unread);
    }
}
