/*
 * Gathers what the supervision reports and passes it on in two ways: as state and status messages
 * to the service manager, and as a metrics file in the text exposition format. The report calls
 * mostly store values; tick() then ages the check results, sends the watchdog message and hands a
 * finished text to MetricsWriter, whose thread does the slow disk work. A write error travels back
 * the other way: it is picked up at the next writeMetrics() or waitWritten() and joined into the
 * status line that setStatus() builds. Check results for a tick have to arrive before that tick().
 */
#include "servicereport.h"
#include "devicemodel.h"
#include "sdnotify.h"
#include "safefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include "settingsstore.h"
#include <QThread>
#include <QWaitCondition>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Label values as the exposition format wants them.
QByteArray escapeLabel(const QString &value)
{
    // Going byte by byte is enough: in UTF-8 the bytes of a multibyte character are 0x80 or above,
    // so none can be taken for one of the three escaped ones. A name a"b comes out as a\"b.
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

// One status line: the service manager's protocol separates assignments by
// line feeds, so a name carrying one must not end the line early.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Writes the two header lines of a metric, which go before its samples. `help` is copied
// unescaped, so it must hold no line feed or backslash.
void family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Writes `text` to `path`, perhaps in a folder other users may write to as
// well (node_exporter's textfile folder). The new file is made beside the old
// under a random name that nobody can have prepared and renamed over it; a
// link is never written through. What someone else put at the name is
// replaced only where they could have replaced ours anyway: in a folder that
// others may write to and that has no sticky bit. Returns why it was not
// written, empty once it is.
QString writeReplacing(const QString &path, const QByteArray &text)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat st;
    // lstat() looks at a link itself instead of following it.
    if (::lstat(target.constData(), &st) == 0) {
        // Kept for now instead of returned, because the folder's permissions may still allow a
        // replacement. A directory is refused at once: rename() cannot put a file over it.
        QString refusal;
        if (S_ISLNK(st.st_mode))
            refusal = QStringLiteral("it is a symbolic link, not a regular file; left as it is");
        else if (S_ISDIR(st.st_mode))
            return QStringLiteral("it is a directory, not a regular file; left as it is");
        else if (!S_ISREG(st.st_mode))
            refusal = QStringLiteral("it is not a regular file; left as it is");
        else if (st.st_uid != ::geteuid())
            refusal = QStringLiteral("it belongs to another user (uid %1); left as it is").arg(st.st_uid);
        if (!refusal.isEmpty()) {
            struct stat folder;
            const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
            // A folder owned by someone else counts as writable by others, since its owner can
            // change the mode. If stat() fails the answer is no, and the refusal stands.
            const bool othersWrite = ::stat(dir.constData(), &folder) == 0
                && ((folder.st_mode & (S_IWGRP | S_IWOTH)) || folder.st_uid != ::geteuid());
            // In a sticky folder others cannot swap a file that is ours, so what they put there is
            // left alone. With mode 1777 a foreign file is refused, with 0777 it is replaced.
            if (!othersWrite || (folder.st_mode & S_ISVTX))
                return refusal;
        }
    } else if (errno != ENOENT) {
        return SafeFile::errnoText(errno);
    }
    // Readable by a collector running as another user, whatever our umask.
    return SafeFile::writeAtomically(path, text, 0644);
}

} // namespace

// The metrics file's own thread. Only the newest text waits: a tick that
// comes while the disk hangs replaces the text not yet written.
class ServiceReport::MetricsWriter
{
public:
    MetricsWriter()
        : m_state(std::make_shared<State>())
    {
        // The thread's function captures this copy and so holds a share of its own: the state
        // outlives the MetricsWriter when the destructor gives up waiting.
        std::shared_ptr<State> state = m_state;
        m_thread = QThread::create([state] { state->run(); });
        m_thread->setObjectName(QStringLiteral("metrics writer"));
        m_thread->start(QThread::LowPriority);
    }

    // Asks the thread to stop and waits up to two seconds. A text still waiting is written first,
    // as run() looks at `pending` before it obeys `stop`.
    ~MetricsWriter()
    {
        {
            QMutexLocker lock(&m_state->mutex);
            m_state->stop = true;
            m_state->changed.wakeAll();
        }
        // A hanging disk must not hold the exit either: the thread then
        // finishes its write on its own and cleans up after itself.
        if (m_thread->wait(2000)) {
            delete m_thread;
        } else {
            // A QThread must not be deleted while it still runs, so its deletion is tied to its
            // end.
            QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
            m_thread->setParent(nullptr);
        }
    }

    void submit(const QString &path, const QByteArray &text)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->path = path;
        m_state->text = text;
        // Numbers start at 1, which leaves 0 free for "none". If jobs 5 and 6 come while 4 is
        // being written, 5 is dropped and `written` goes from 4 to 6.
        m_state->pending = ++m_state->queued;
        m_state->changed.wakeAll();
    }

    // No file any more: no problem with it either.
    void forget()
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->problem.clear();
    }

    // Why the last write failed, empty once one worked.
    QString problem() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->problem;
    }

    // Waits until the jobs queued before this call are finished, whether written, failed or
    // replaced by a newer one. True at once when nothing is outstanding.
    bool wait(int ms)
    {
        QDeadlineTimer deadline(ms);
        QMutexLocker lock(&m_state->mutex);
        // Fixed here, so that texts submitted during the wait do not prolong it.
        const quint64 target = m_state->queued;
        while (m_state->written < target) {
            // The mutex is held again after a timeout, so the count is compared once more in case
            // the job finished at the last moment.
            if (!m_state->done.wait(&m_state->mutex, deadline))
                return m_state->written >= target;
        }
        return true;
    }

private:
    // What the owner and the thread share. The mutex guards the members down to `problem`.
    struct State
    {
        QMutex mutex;
        // Wakes the thread for a new job or the stop; `done` wakes those in wait().
        QWaitCondition changed;
        QWaitCondition done;
        bool stop = false;
        QString path;
        QByteArray text;
        quint64 queued = 0;
        quint64 pending = 0;  // the job waiting, 0 for none
        quint64 written = 0;  // every job up to this one is finished
        QString problem;      // the last write's, full sentence

        // Touched by the thread alone.
        QString lastPath;
        QString lastError;  // the cause last warned about, empty while writing works

        void run()
        {
            QMutexLocker lock(&mutex);
            for (;;) {
                // Checked in a loop because a condition variable may wake without cause.
                while (!pending && !stop)
                    changed.wait(&mutex);
                if (!pending)
                    return;
                const quint64 job = pending;
                const QString file = path;
                const QByteArray content = text;
                // Cleared before the mutex is released: a submit() during the write sets it anew,
                // and the next round finds that job.
                pending = 0;
                // The write runs unlocked, so submit() and problem() do not wait for the disk.
                lock.unlock();
                const QString error = write(file, content);
                lock.relock();
                problem = error.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(file, error);
                // A failed write counts as finished too; its cause is in `problem`.
                written = job;
                done.wakeAll();
            }
        }

        QString write(const QString &file, const QByteArray &content)
        {
            // A new path starts with a clean record: its first failure is logged even if the old
            // file failed for the same cause, and its first success is not called "written again".
            if (file != lastPath) {
                lastPath = file;
                lastError.clear();
            }
            const QString error = writeReplacing(file, content);
            // Only a change of outcome is logged. Three writes failing alike give one warning, and
            // the next one that works gives one info line.
            if (error == lastError)
                return error;
            if (!error.isEmpty())
                qWarning().noquote() << "Cannot write the metrics file" << file + ':' << error;
            else
                qInfo().noquote() << "Metrics file" << file << "written again";
            lastError = error;
            return error;
        }
    };

    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
};

// Whether there is a service manager is settled here once: without NOTIFY_SOCKET at this point
// notify() stays silent for the life of the object.
ServiceReport::ServiceReport(QObject *parent)
    : QObject(parent)
    , m_notifyEnabled(!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
{
    m_metricsFile = SettingsStore::instance()->value(QStringLiteral("metrics/file")).toString();
    // The service manager learns of the stop before the window and the
    // device link are torn down.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ServiceReport::stopping);
}

ServiceReport::~ServiceReport()
{
    // For an object destroyed without aboutToQuit; after a stop already told, this does nothing.
    stopping();
}

void ServiceReport::setMetricsFile(const QString &path)
{
    if (path == m_metricsFile)
        return;
    m_metricsFile = path;
    // With the path emptied no further write would clear an old error, so it is dropped here.
    // forget() has to come first, as takeMetricsProblem() reads what it leaves. A change to
    // another path keeps the old error until a write there has finished.
    if (path.isEmpty() && m_writer) {
        m_writer->forget();
        takeMetricsProblem();
    }
    emit metricsFileChanged();
}

void ServiceReport::ready()
{
    // A ready() that comes after the stop is ignored, so the service manager is not told READY
    // after STOPPING.
    if (m_ready || m_stopping)
        return;
    m_ready = true;
    notify("READY=1");
}

void ServiceReport::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    notify("STOPPING=1");
}

void ServiceReport::notify(const QByteArray &message)
{
    if (!m_notifyEnabled)
        return;
    const int rc = notifyServiceManager(message);
    // Warns once for a run of failures, until a message gets through. A result of 0 means nothing
    // was sent and leaves the flag as it is.
    if (rc < 0) {
        if (!m_notifyFailed)
            qWarning().noquote() << "Cannot notify the service manager:" << QString::fromLocal8Bit(std::strerror(-rc));
        m_notifyFailed = true;
    } else if (rc > 0) {
        m_notifyFailed = false;
    }
}

void ServiceReport::handedOver()
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    // Before any translator is installed, so in English.
    const QString status = QStringLiteral("Another copy of the program already runs; handed over to it");
    // Both assignments travel in one datagram, split by the line feed. READY is included because
    // this copy, too, may be one whose start the service manager waits for.
    const QByteArray message = "READY=1\nSTATUS=" + oneLine(status).toUtf8();
    const int rc = notifyServiceManager(message);
    if (rc < 0)
        qWarning().noquote() << "Cannot notify the service manager:" << QString::fromLocal8Bit(std::strerror(-rc));
}

void ServiceReport::reportProblem(const QString &text)
{
    // Stays in the status line until the next call; an empty text takes it out. Passing the stored
    // cycle status again rebuilds the line around it.
    m_problem = oneLine(text);
    setStatus(m_cycleStatus);
}

void ServiceReport::setNotice(const QString &text)
{
    m_notice = oneLine(text);
    setStatus(m_cycleStatus);
}

void ServiceReport::setStatus(const QString &status)
{
    // Kept without the additions, so that reportProblem(), setNotice() and takeMetricsProblem()
    // can rebuild the line without joining their parts twice.
    m_cycleStatus = status;
    QStringList parts;
    // Empty parts are skipped: "No watchdog found" with a notice "N" and nothing else gives "No
    // watchdog found; N".
    for (const QString &part : {oneLine(status), m_problem, m_notice, oneLine(m_metricsProblem)}) {
        if (!part.isEmpty())
            parts << part;
    }
    const QString line = parts.join(QStringLiteral("; "));
    // An unchanged line costs neither a message nor a signal, so callers may repeat a status on
    // each tick.
    if (line == m_status)
        return;
    m_status = line;
    notify("STATUS=" + line.toUtf8());
    emit statusChanged();
}

void ServiceReport::tick(bool networkOn, bool processOn)
{
    // A check that is off loses its varnac3_check_ok sample, while its withheld count stays.
    if (!networkOn)
        m_network.known = false;
    if (!processOn)
        m_process.known = false;
    // A series stays visible for a tick if it was reported since the one before. Reported before
    // tick 5 and then no more, it is shown after tick 5 and gone after tick 6.
    for (Series &series : m_series) {
        series.shown = series.reported;
        series.reported = false;
    }
    // Sent before the metrics are put together, and after the ageing above, which only touches
    // memory.
    notify("WATCHDOG=1");
    writeMetrics();
}

void ServiceReport::checkResult(const QString &check, const QString &target, bool ok)
{
    // The short form takes each failure as a withheld keep-alive.
    checkResult(check, target, ok, !ok, false);
}

void ServiceReport::checkResult(const QString &check, const QString &target, bool ok, bool withheld,
                                bool wouldWithhold)
{
    Check *c = nullptr;
    QString why;
    QString would;
    if (check == QLatin1String("network")) {
        c = &m_network;
        why = tr("Keep-alive withheld: %1 does not answer ping").arg(target);
        would = tr("Keep-alive would be withheld: %1 does not answer ping").arg(target);
    } else if (check == QLatin1String("process")) {
        c = &m_process;
        why = tr("Keep-alive withheld: process %1 is not running normally").arg(target);
        would = tr("Keep-alive would be withheld: process %1 is not running normally").arg(target);
    } else if (check == QLatin1String("command")) {
        // Its series is checkSeries()'s; only the status is told here.
        if (!ok && withheld)
            setStatus(tr("Keep-alive withheld: check command %1 failed").arg(target));
        else if (!ok && wouldWithhold)
            setStatus(tr("Keep-alive would be withheld: check command %1 failed").arg(target));
        // Leaves before the counting below; checkSeries() counts for commands, and doing it here
        // as well would need a third Check.
        return;
    } else {
        qWarning().noquote() << "Unknown check" << check;
        return;
    }
    // Set for a failure as well: it says that there is a result, not that it is good.
    c->known = true;
    c->ok = ok;
    if (ok)
        return;
    // A failure that neither withholds nor would withhold changes the gauge but not the status or
    // the count.
    if (withheld) {
        ++c->withheld;
        setStatus(why);
    } else if (wouldWithhold) {
        setStatus(would);
    }
}

void ServiceReport::checkSeries(const QString &name, bool ok, bool withheld)
{
    // The old series' names would give two samples with the same labels,
    // which a collector refuses along with the whole file.
    if (name.isEmpty() || name == QLatin1String("network") || name == QLatin1String("process")) {
        qWarning().noquote() << "A check series cannot be named" << ('"' + name + '"') << "- left out of the metrics";
        return;
    }
    // The first report of a name creates its entry. tick() hides entries but does not remove them,
    // so a series that comes back goes on counting from its old value.
    Series &series = m_series[name];
    series.reported = true;
    series.shown = true;
    series.ok = ok;
    if (withheld)
        ++series.withheld;
}

void ServiceReport::setObserveOnly(bool on)
{
    m_observeOnly = on;
}

void ServiceReport::setGraceActive(bool on)
{
    m_graceActive = on;
}

void ServiceReport::setResets(quint64 total, const QDateTime &last)
{
    // The total replaces the old one instead of being added; the caller does the counting.
    m_resets = total;
    // 0 is what the metrics give for "no reset", so an invalid date maps to it.
    m_lastResetMs = last.isValid() ? last.toMSecsSinceEpoch() : 0;
}

void ServiceReport::setGuardTripped(bool on)
{
    m_guardTripped = on;
}

void ServiceReport::keepAliveSent(const QString &port, const QString &type, const QString &version)
{
    ++m_sent;
    m_connected = true;
    m_port = port;
    // The version is only the device's once a type letter came with it.
    const bool identified = type.size() == 1 && version.size() == 3;
    // With type "U" and version "123" the model is "Tarn2" and the firmware "123U". An unknown
    // letter "X" still gives the firmware "123X", but no model, and the status takes the plain
    // form below.
    m_model = identified ? deviceModel(type) : QString();
    m_firmware = identified ? version + type : QString();
    if (!m_model.isEmpty())
        setStatus(tr("Feeding %1 (firmware %2) on %3").arg(m_model, m_firmware, port));
    else
        setStatus(tr("Feeding the watchdog on %1").arg(port));
}

void ServiceReport::acknowledged()
{
    ++m_acknowledged;
    // Wall-clock time, because the metric is a Unix timestamp.
    m_lastAcknowledgedMs = QDateTime::currentMSecsSinceEpoch();
}

void ServiceReport::deviceNotFound(const QString &port)
{
    m_connected = false;
    m_port = port;
    // The labels are built from these, so a lost device must not leave its old model and firmware
    // beside a 0.
    m_model.clear();
    m_firmware.clear();
    if (port.isEmpty())
        setStatus(tr("No watchdog found"));
    else
        setStatus(tr("No watchdog found at %1").arg(port));
}

// Builds the whole text on the caller's thread, so the writer gets a finished copy and the members
// read here need no lock.
QByteArray ServiceReport::metricsText() const
{
    QByteArray out;
    family(out, "varnac3_info", "gauge", "The running varnac3 version.");
    out += "varnac3_info{version=\"" + escapeLabel(QCoreApplication::applicationVersion()) + "\"} 1\n";

    family(out, "varnac3_device_connected", "gauge",
           "1 while the watchdog's port opens for the keep-alive, 0 when no device is found.");
    out += "varnac3_device_connected{port=\"" + escapeLabel(m_port) + "\",model=\"" + escapeLabel(m_model)
           + "\",firmware=\"" + escapeLabel(m_firmware) + "\"} " + (m_connected ? "1" : "0") + '\n';

    family(out, "varnac3_keepalive_sent_total", "counter", "Keep-alives written to the watchdog since start.");
    out += "varnac3_keepalive_sent_total " + QByteArray::number(m_sent) + '\n';

    family(out, "varnac3_keepalive_acknowledged_total", "counter",
           "Keep-alive acknowledgements received from the watchdog since start.");
    out += "varnac3_keepalive_acknowledged_total " + QByteArray::number(m_acknowledged) + '\n';

    family(out, "varnac3_keepalive_last_acknowledged_timestamp_seconds", "gauge",
           "Unix time of the last acknowledgement, 0 before the first.");
    // Milliseconds become seconds with three decimals: 1500 is written as 1.500. The reset time
    // further down uses a whole-number division, so 1500 gives 1 there.
    out += "varnac3_keepalive_last_acknowledged_timestamp_seconds "
           + QByteArray::number(m_lastAcknowledgedMs / 1000.0, 'f', 3) + '\n';

    family(out, "varnac3_observe_only", "gauge", "1 while the program runs in observe-only mode, 0 otherwise.");
    out += QByteArray("varnac3_observe_only ") + (m_observeOnly ? "1" : "0") + '\n';

    family(out, "varnac3_grace_active", "gauge", "1 while a grace period is active, 0 otherwise.");
    out += QByteArray("varnac3_grace_active ") + (m_graceActive ? "1" : "0") + '\n';

    family(out, "varnac3_resets_total", "counter",
           "Restarts of the machine that followed a withheld keep-alive.");
    out += "varnac3_resets_total " + QByteArray::number(m_resets) + '\n';

    family(out, "varnac3_last_reset_timestamp_seconds", "gauge",
           "Unix time of the last restart that followed a withheld keep-alive, 0 if none.");
    out += "varnac3_last_reset_timestamp_seconds " + QByteArray::number(m_lastResetMs / 1000) + '\n';

    family(out, "varnac3_reset_guard_tripped", "gauge",
           "1 while the reset-loop guard holds the program in observe-only mode, 0 otherwise.");
    out += QByteArray("varnac3_reset_guard_tripped ") + (m_guardTripped ? "1" : "0") + '\n';

    family(out, "varnac3_check_ok", "gauge", "1 while the health check passes, 0 while it fails; absent while it is off.");
    if (m_network.known)
        out += QByteArray("varnac3_check_ok{check=\"network\"} ") + (m_network.ok ? "1" : "0") + '\n';
    if (m_process.known)
        out += QByteArray("varnac3_check_ok{check=\"process\"} ") + (m_process.ok ? "1" : "0") + '\n';
    for (auto it = m_series.cbegin(); it != m_series.cend(); ++it) {
        if (it->shown)
            out += "varnac3_check_ok{check=\"" + escapeLabel(it.key()) + "\"} " + (it->ok ? "1" : "0") + '\n';
    }

    family(out, "varnac3_keepalive_withheld_total", "counter",
           "Supervision ticks on which the health check withheld the keep-alive.");
    out += "varnac3_keepalive_withheld_total{check=\"network\"} " + QByteArray::number(m_network.withheld) + '\n';
    out += "varnac3_keepalive_withheld_total{check=\"process\"} " + QByteArray::number(m_process.withheld) + '\n';
    // Hidden series are listed too, unlike in the gauge above: a counter that vanished and came
    // back would look like a gap to a collector.
    for (auto it = m_series.cbegin(); it != m_series.cend(); ++it)
        out += "varnac3_keepalive_withheld_total{check=\"" + escapeLabel(it.key()) + "\"} "
               + QByteArray::number(it->withheld) + '\n';
    return out;
}

void ServiceReport::writeMetrics()
{
    if (m_metricsFile.isEmpty())
        return;
    // Made at the first write, so a program without a metrics file starts no thread.
    if (!m_writer)
        m_writer = std::make_unique<MetricsWriter>();
    // This is the outcome of an earlier write, as the one submitted next is still to run; an error
    // therefore reaches the status at a later call.
    takeMetricsProblem();
    m_writer->submit(m_metricsFile, metricsText());
}

bool ServiceReport::waitWritten(int ms)
{
    // Without a writer nothing was submitted, which counts as written.
    const bool written = !m_writer || m_writer->wait(ms);
    takeMetricsProblem();
    return written;
}

void ServiceReport::takeMetricsProblem()
{
    const QString problem = m_writer ? m_writer->problem() : QString();
    // Compares the writer's own text, not the translated sentence, so the signal goes out once per
    // change of cause.
    if (problem == m_metricsProblemCause)
        return;
    m_metricsProblemCause = problem;
    m_metricsProblem = problem.isEmpty() ? QString() : tr("Cannot write the metrics file %1").arg(problem);
    // Comes after m_metricsProblem is set, because setStatus() reads it for the line.
    setStatus(m_cycleStatus);
    emit metricsProblemChanged(m_metricsProblem);
}
