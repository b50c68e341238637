/*
 * Runs the simulator as a child process and turns its standard output into lists and signals.
 * readOutput() cuts the output into lines and parseLine() sorts them: the announcement of the port
 * makes the fixture ready, and later lines are filed by their kind. start() blocks until that
 * announcement, and waitForReceived() runs an event loop over the same stream. The lists survive
 * stop() and start() and are emptied only by clear().
 */
#include "devsimfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QtDebug>

#include <sys/stat.h>
#include <unistd.h>

// m_link is built from m_dir's path, so m_dir must stay declared before it.
DevSimFixture::DevSimFixture(QObject *parent)
    : QObject(parent)
    , m_dir(QDir::tempPath() + QStringLiteral("/varnac3-devsim-XXXXXX"))
    , m_link(m_dir.path() + QStringLiteral("/ttyWDG0"))
{
}

DevSimFixture::~DevSimFixture()
{
    stop();
}

QString DevSimFixture::linkPath() const
{
    return m_link;
}

bool DevSimFixture::start(const QStringList &extraArgs)
{
    stop();
    // Back to expecting an announcement. A partial line left by the previous process would
    // otherwise be glued to the front of it.
    m_ready = false;
    m_pending.clear();
    m_hostOpenCount = 0;

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before the start, because waitForReadyRead() below emits this signal and so lets
    // readOutput() set m_ready without an event loop.
    connect(m_process, &QProcess::readyReadStandardOutput, this, &DevSimFixture::readOutput);
    m_process->start(QStringLiteral(VARNAC3_DEVSIM_PATH),
                     QStringList(extraArgs) << QStringLiteral("--link") << m_link);
    if (!m_process->waitForStarted(5000)) {
        qWarning() << "device simulator did not start:" << m_process->errorString();
        stop();
        return false;
    }
    // One deadline covers all rounds of the loop. A process that exits ends it early.
    const QDeadlineTimer deadline(10000);
    while (!m_ready && m_process->state() == QProcess::Running && !deadline.hasExpired())
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    if (!m_ready) {
        qWarning() << "device simulator did not announce its port";
        stop();
    }
    return m_ready;
}

void DevSimFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Collects what was logged during the shutdown before the process object goes.
    readOutput();
    delete m_process;
    m_process = nullptr;
    m_ready = false;
    // A simulator that had to be killed leaves its link behind.
    if (QFileInfo(m_link).isSymLink())
        QFile::remove(m_link);
}

QString DevSimFixture::devicePath() const
{
    // Empty when the link or its target does not exist, which giveTo() relies on.
    return QFileInfo(m_link).canonicalFilePath();
}

bool DevSimFixture::giveTo(uint uid, uint gid, uint mode)
{
    const QByteArray device = QFile::encodeName(devicePath());
    // Stops at the first step that fails and does not undo the earlier ones. The folder needs 0755
    // because QTemporaryDir creates it for its owner alone.
    return isRunning() && !device.isEmpty()
        && ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0
        && ::chown(device.constData(), uid, gid) == 0
        && ::chmod(device.constData(), mode) == 0;
}

bool DevSimFixture::isRunning() const
{
    return m_process && m_ready && m_process->state() == QProcess::Running;
}

QStringList DevSimFixture::received() const
{
    return m_received;
}

QStringList DevSimFixture::sent() const
{
    return m_sent;
}

QStringList DevSimFixture::events() const
{
    return m_events;
}

QStringList DevSimFixture::infos() const
{
    return m_infos;
}

QStringList DevSimFixture::portEvents() const
{
    return m_portEvents;
}

int DevSimFixture::hostOpenCount() const
{
    return m_hostOpenCount;
}

void DevSimFixture::clear()
{
    // Both port lists are emptied together so that their indexes keep matching. m_hostOpenCount
    // stays, being the port's state and not a record.
    m_portEvents.clear();
    m_portEventCounts.clear();
    m_received.clear();
    m_keepAliveTimes.clear();
    m_sent.clear();
    m_events.clear();
    m_infos.clear();
}

bool DevSimFixture::waitForReceived(const QString &data, int timeoutMs)
{
    // An earlier write counts too, even if the simulator has ended since.
    if (m_received.contains(data))
        return true;
    if (!isRunning())
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &DevSimFixture::commandReceived, &loop, [&loop, &data](const QString &d) {
        if (d == data)
            loop.quit();
    });
    // No more writes can come from a process that has ended, so the wait need not last until the
    // timeout.
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    // The list decides, whichever of the three signals ended the loop.
    return m_received.contains(data);
}

QString DevSimFixture::unescape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone backslash at the end is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar e = text.at(++i);
        if (e == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (e == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else if (e == QLatin1Char('x') && i + 2 < text.size()) {
            bool ok = false;
            // `i` stands on the x here, so `\x7E` yields "~" and skips two digits. With `\xZZ` the
            // conversion fails, `\x` is put back and the Zs follow as plain text.
            const int code = text.midRef(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
            } else {
                out += QLatin1String("\\x");
            }
        } else {
            out += e;
        }
    }
    return out;
}

void DevSimFixture::readOutput()
{
    if (!m_process)
        return;
    m_pending += m_process->readAllStandardOutput();
    int nl;
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(nl);
        // Removed before parsing, since a slot reached from parseLine() may call stop(), which
        // reads the buffer again. An unfinished line waits for its newline.
        m_pending.remove(0, nl + 1);
        parseLine(line);
    }
}

void DevSimFixture::parseLine(const QByteArray &line)
{
    if (!m_ready) {
        // The first line is the port's path alone.
        m_ready = (QFile::decodeName(line) == m_link);
        if (!m_ready)
            qWarning() << "device simulator announced" << line << "instead of" << m_link;
        return;
    }
    // Only the first two spaces separate fields, so the text may hold more. In "12:00:00.000 RX
    // ~U", a is 12 and b is 15, giving kind "RX" and rest "~U".
    const int a = line.indexOf(' ');
    const int b = a < 0 ? -1 : line.indexOf(' ', a + 1);
    if (b < 0)
        return;
    const QByteArray kind = line.mid(a + 1, b - a - 1);
    const QString rest = QString::fromUtf8(line.mid(b + 1));
    if (kind == "RX") {
        const QString data = unescape(rest);
        m_received.append(data);
        if (data == QLatin1String("~U") || data == QLatin1String("~U~G"))
            m_keepAliveTimes.append(QString::fromLatin1(line.left(a)));
        emit commandReceived(data);
    } else if (kind == "TX") {
        const QString data = unescape(rest);
        m_sent.append(data);
        emit answerSent(data);
    } else if (kind == "EVENT") {
        m_events.append(rest);
        emit eventLogged(rest);
    } else if (kind == "INFO") {
        m_infos.append(rest);
    } else if (kind == "PORT") {
        const QStringList parts = rest.split(QLatin1Char(' '));
        if (parts.size() == 2 && (parts.at(0) == QLatin1String("open") || parts.at(0) == QLatin1String("close"))) {
            // "open 2" stores 2 and appends to both lists. This comes before the signal, so a slot
            // already sees the new count.
            m_hostOpenCount = parts.at(1).toInt();
            m_portEvents.append(parts.at(0));
            m_portEventCounts.append(m_hostOpenCount);
            emit portEvent(parts.at(0));
        }
    }
}
