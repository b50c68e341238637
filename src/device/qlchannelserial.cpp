#include "qlchannelserial.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// More than this waiting to go out means the device has stopped reading.
const int UnsentLimit = 64 * 1024;

} // namespace

QlChannelSerial::QlChannelSerial(QObject *parent)
    : QlChannel(parent)
    , m_open(false)
    , m_answer(new AnswerAssembler(AnswerQuietMs, AnswerLimitMs, this))
{
    connect(m_answer, &AnswerAssembler::answerReady, this, &QlChannelSerial::answerReady);
}

QlChannelSerial::~QlChannelSerial()
{
    close();
}

QStringList QlChannelSerial::watchdogPorts(const QVector<PortDescription> &ports)
{
    QStringList kept;
    for (const PortDescription &p : ports) {
        if (p.hasVendorIdentifier && p.vendorIdentifier == WatchdogVendorId)
            kept.append(p.systemLocation);
    }
    return kept;
}

QStringList QlChannelSerial::extraPorts(const QStringList &known)
{
    const QString list = QString::fromLocal8Bit(qgetenv("VARNAC3_EXTRA_PORTS"));
    // Compare resolved paths so that a link to a port already listed does not
    // show the same device twice.
    QSet<QString> seen;
    for (const QString &k : known) {
        seen.insert(k);
        const QString canonical = QFileInfo(k).canonicalFilePath();
        if (!canonical.isEmpty())
            seen.insert(canonical);
    }
    QStringList extra;
    const QStringList entries = list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &path : entries) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QString canonical = info.canonicalFilePath();
        if (seen.contains(path) || seen.contains(canonical))
            continue;
        seen.insert(path);
        seen.insert(canonical);
        extra.append(path);
    }
    return extra;
}

QStringList QlChannelSerial::channels()
{
    QVector<PortDescription> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    ports.reserve(infos.size());
    for (const QSerialPortInfo &info : infos)
        ports.append({info.systemLocation(), info.hasVendorIdentifier(), info.vendorIdentifier()});
    QStringList result = watchdogPorts(ports);
    result += extraPorts(result);
    return result;
}

namespace {

// Said by the core and by each view in its own language.
Message msg(const char *source)
{
    return Message("QlChannelSerial", source);
}

} // namespace

bool QlChannelSerial::open(const QString &name)
{
    close();
    m_open = false;
    m_name.clear();
    // An empty name would make the port try the bare device folder. No port
    // chosen, no device used: another copy may have it.
    if (name.isEmpty()) {
        m_lock.release();
        setFailure(NoFailure, Message());
        return false;
    }
    // Short names ("ttyACM0") live in /dev, as the serial library has them.
    const QString location = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    // A FIFO or a plain file is never a watchdog, whoever may open it.
    struct stat st;
    if (::stat(QFile::encodeName(location).constData(), &st) == 0 && !S_ISCHR(st.st_mode)) {
        notSerialPort(name);
        return false;
    }
    switch (m_lock.acquire(location)) {
    case DeviceLock::HeldElsewhere: {
        const Message text = m_lock.holderPid() > 0 && !m_lock.holderUser().isEmpty()
            ? msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 is held by another copy of this program (user %2, pid %3); "
                 "this copy sends nothing to it.")).arg(name, m_lock.holderUser()).arg(m_lock.holderPid())
            : msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 is held by another copy of this program; this copy sends nothing to it."))
                  .arg(name);
        setFailure(HeldByOtherCopy, text);
        return false;
    }
    case DeviceLock::Ignored:
        tellIgnoredClaim(name);
        break;
    case DeviceLock::Acquired:
    case DeviceLock::NotNeeded:
        m_lockWarning.clear();
        break;
    }
    const int fd = openTerminal(QFile::encodeName(location));
    if (fd < 0) {
        if (fd == -ENOTTY) {
            notSerialPort(name);
            return false;
        }
        explainFailure(name, location, -fd);
        return false;
    }
    m_fd = fd;
    m_open = true;
    m_unsent.clear();
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &QlChannelSerial::portReadyRead);
    m_name = name;
    setFailure(NoFailure, Message());
    return true;
}

void QlChannelSerial::tellIgnoredClaim(const QString &name)
{
    if (m_lock.error() == m_lockWarning)
        return;
    m_lockWarning = m_lock.error();
    qWarning().noquote() << "Cannot claim" << name << ":" << m_lock.error();
    emit claimIgnored(tr("The watchdog port %1 cannot be claimed (%2); this copy feeds it without a claim.")
                          .arg(name, m_lock.error()));
}

// The terminal at `path`, open and set up as the watchdog's line: raw, 9600
// baud, eight data bits, no parity, one stop bit, no flow control, reading
// whatever is there without waiting. Minus the system's error on failure.
int QlChannelSerial::openTerminal(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // Exclusive use, as the serial library had it: other unprivileged
    // openers get EBUSY while this copy talks to the device.
    termios tio;
    if (::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    // The claim keeps the device open between exchanges, so the terminal no
    // longer drops unread input at each close: whatever is there now belongs
    // to an exchange that has ended.
    ::tcflush(fd, TCIFLUSH);
    m_fd = fd;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK);
    tio.c_iflag |= IGNPAR;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    const bool set = setLineAttributes(tio);
    const int error = errno;
    m_fd = -1;
    if (!set) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return -(error ? error : EIO);
    }
    return fd;
}

void QlChannelSerial::notSerialPort(const QString &name)
{
    // Nothing to claim there, and nothing kept of a claim on what the name
    // led to before.
    m_lock.release();
    setFailure(NotSerialPort, msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 is not a serial port.")).arg(name));
}

void QlChannelSerial::setFailure(OpenFailure failure, const Message &text)
{
    if (failure == m_failure && text == m_failureText)
        return;
    m_failure = failure;
    m_failureText = text;
    emit openFailureChanged();
}

void QlChannelSerial::explainFailure(const QString &name, const QString &location, int error)
{
    const QByteArray path = QFile::encodeName(location);
    struct stat st;
    const bool found = ::stat(path.constData(), &st) == 0;
    const int statError = errno;
    if ((!found && statError != EACCES) || error == ENOENT || error == ENXIO || error == ENODEV || error == EIO) {
        setFailure(Vanished, msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 has vanished.")).arg(name));
        return;
    }
    // A folder on the way that may not be passed counts as a refusal too.
    if (!found || error == EACCES || error == EPERM) {
        const passwd *pw = ::getpwuid(::geteuid());
        const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
        setFailure(PermissionDenied,
                   msg(QT_TRANSLATE_NOOP("QlChannelSerial", "No permission to open the watchdog port %1. Install the udev rule 70-varnac3.rules, "
                      "or add the user %2 to the group dialout and log in again.")).arg(name, user));
        return;
    }
    if (error == EBUSY) {
        const QStringList holders = holdersOf(location);
        setFailure(Busy, holders.isEmpty()
                             ? msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 is busy or held by another program.")).arg(name)
                             : msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 is busy: %2 has it open."))
                                   .arg(name, holders.join(QStringLiteral(", "))));
        return;
    }
    setFailure(OtherFailure, msg(QT_TRANSLATE_NOOP("QlChannelSerial", "The watchdog port %1 cannot be opened: %2"))
                                 .arg(name, QString::fromLocal8Bit(std::strerror(error))));
}

QStringList QlChannelSerial::holdersOf(const QString &path)
{
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const QByteArray wanted = QFile::encodeName(device);
    QList<qint64> pids;

    // Open files of every process this user may look into.
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *p = ::readdir(proc)) {
            bool isPid = false;
            const qint64 pid = QByteArray(p->d_name).toLongLong(&isPid);
            if (!isPid || pid == ::getpid())
                continue;
            const QByteArray fdPath = "/proc/" + QByteArray(p->d_name) + "/fd";
            DIR *fds = ::opendir(fdPath.constData());
            if (!fds)
                continue;
            while (const dirent *f = ::readdir(fds)) {
                char target[4096];
                const QByteArray link = fdPath + '/' + f->d_name;
                const ssize_t n = ::readlink(link.constData(), target, sizeof target);
                if (n > 0 && QByteArray(target, int(n)) == wanted) {
                    pids.append(pid);
                    break;
                }
            }
            ::closedir(fds);
        }
        ::closedir(proc);
    }

    // A program using the serial library marks the port in a lock file that
    // everyone may read, even when its process cannot be looked into.
    for (const QString &name : {path, device}) {
        QString port = name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name;
        port.replace(QLatin1Char('/'), QLatin1Char('_'));
        for (const char *folder : {"/var/lock", "/run/lock", "/tmp"}) {
            // Anybody may have put anything there: a FIFO must not block, a
            // link must not lead elsewhere, a huge file must not be read.
            const QByteArray lockName = QByteArray(folder) + "/LCK.." + QFile::encodeName(port);
            const int fd = ::open(lockName.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st;
            char start[64];
            ssize_t n = -1;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                n = ::read(fd, start, sizeof start);
            ::close(fd);
            if (n <= 0)
                continue;
            const qint64 pid = QByteArray(start, int(n)).split('\n').at(0).trimmed().toLongLong();
            if (pid > 0 && pid != ::getpid() && !pids.contains(pid)
                && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
                pids.append(pid);
        }
    }

    QStringList holders;
    for (qint64 pid : pids) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString program = comm.open(QIODevice::ReadOnly)
            ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
        holders.append(program.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                                         : QStringLiteral("%1 (pid %2)").arg(program).arg(pid));
    }
    return holders;
}

void QlChannelSerial::close()
{
    // What was gathered of an answer belongs to the exchange that ends here.
    m_answer->reset();
    if (!isOpen())
        return;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    // Output the device has stopped taking would hold up the close for as
    // long as the driver waits for it to drain; it is stale by now anyway.
    if (!m_unsent.isEmpty())
        ::tcflush(m_fd, TCOFLUSH);
    m_unsent.clear();
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
    m_open = false;
}

bool QlChannelSerial::isOpen()
{
    return m_open;
}

QString QlChannelSerial::name()
{
    return m_name;
}

bool QlChannelSerial::setLineAttributes(const termios &tio)
{
    return m_fd >= 0 && ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

QString QlChannelSerial::decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    const int zero = bytes.indexOf('\0');
    return QString::fromLatin1(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

// Everything the terminal has for us now. With no minimum to wait for, an
// empty terminal reads as nothing rather than as an error; one that was
// reported readable, has nothing and shows a hang-up has lost its device:
// it is no longer watched (it would be reported readable without end), and
// writing tells the caller.
QByteArray QlChannelSerial::readAvailable()
{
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
        bool hungUp = n < 0 && errno != EAGAIN;
        if (n == 0 && data.isEmpty()) {
            pollfd p{m_fd, POLLIN, 0};
            hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
        }
        if (hungUp && m_readNotifier)
            m_readNotifier->setEnabled(false);
        return data;
    }
}

bool QlChannelSerial::writeString(const QString &s)
{
    if (!isOpen())
        return false;
    const QByteArray bytes = s.toLocal8Bit();
    bool ok = m_unsent.size() + bytes.size() <= UnsentLimit;
    if (ok) {
        m_unsent += bytes;
        ok = sendPending();
    }
    m_answer->expect();
    return ok;
}

// Writes what the line takes now; the rest waits until it can take more.
// False when the line refused (the device gone).
bool QlChannelSerial::sendPending()
{
    bool ok = true;
    while (!m_unsent.isEmpty()) {
        const ssize_t n = ::write(m_fd, m_unsent.constData(), size_t(m_unsent.size()));
        if (n > 0) {
            m_unsent.remove(0, int(n));
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else if (!(n < 0 && errno == EINTR)) {
            m_unsent.clear(); // lost with the device
            ok = false;
        }
    }
    if (m_unsent.isEmpty()) {
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        return ok;
    }
    if (!m_writeNotifier) {
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { sendPending(); });
    }
    m_writeNotifier->setEnabled(true);
    return ok;
}

bool QlChannelSerial::answerPending() const
{
    return m_answer->isPending();
}

void QlChannelSerial::portReadyRead()
{
    if (!isOpen())
        return;
    const QByteArray bytes = readAvailable();
    if (bytes.isEmpty())
        return;
    const QString data = decode(bytes);
    emit dataReady(data);
    // A receiver of dataReady may have closed the port.
    if (isOpen())
        m_answer->feed(data);
}
