/*
 * Receives datagrams on a Unix socket and counts those with a WATCHDOG=1 line. The notifier calls
 * readAll() from the event loop, and ticked() wakes waitForTicks(). If setup fails, m_fd stays -1
 * and isListening() is false.
 */
#include "ticklistener.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TickListener::TickListener(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // Leaves room for the closing zero byte; bind() would also fail on a leftover file, hence the
    // unlink.
    if (name.size() >= int(sizeof address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ::unlink(name.constData());
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return;
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(name.constData(), 0666) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TickListener::readAll);
}

TickListener::~TickListener()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

void TickListener::readAll()
{
    char buffer[4096];
    // The notifier may stand for several datagrams, so read until the non-blocking socket has none
    // left.
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0)
            return;
        const QList<QByteArray> lines = QByteArray(buffer, int(n)).split('\n');
        if (lines.contains("WATCHDOG=1")) {
            ++m_ticks;
            emit ticked();
        }
    }
}

// `count` is the total since construction, not further ticks: with 3 received, waiting for 3
// returns at once.
bool TickListener::waitForTicks(int count, int timeoutMs)
{
    if (m_ticks >= count)
        return true;
    if (m_fd < 0)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &TickListener::ticked, &loop, [this, count, &loop] {
        if (m_ticks >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return m_ticks >= count;
}
