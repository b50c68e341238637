#include "qjournal.h"
#include "safefile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QWaitCondition>

#include <deque>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the end waits for lines still queued: a disk that hangs must not
// keep a stopped program alive.
constexpr int kEndWaitMs = 5000;

Q_LOGGING_CATEGORY(lcJournal, "varnac3.journal", QtInfoMsg)

// Moves `from` to `to` only when nothing exists at `to`, and never by copying:
// QFile::rename falls back to copy-then-delete, which can drop the source after
// an incomplete copy (or write through a dangling link). Here a failure leaves
// both names exactly as they were.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without the no-replace flag: check, then rename.
    struct stat st;
    if (::lstat(dst.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(src.constData(), dst.constData()) == 0;
}

qulonglong boundSize(qulonglong bytes)
{
    return qBound(QJournal::MinSize, bytes, QJournal::MaxSize);
}

} // namespace

// Everything that touches the disk, in the order the journal was asked.
class QJournal::Writer : public QThread
{
public:
    enum class Kind { Line, File, Size, Backups, Touch, Stop };
    struct Command
    {
        Kind kind;
        QByteArray line;
        QString file;
        qulonglong number = 0;
    };

    Writer(QJournal *journal, const QString &file, qulonglong size, uint backups)
        : m_journal(journal)
        , m_file(file)
        , m_size(size)
        , m_backups(backups)
    {
        setObjectName(QStringLiteral("journal writer"));
    }

    void post(Command command)
    {
        QMutexLocker lock(&m_mutex);
        m_queue.push_back(std::move(command));
        ++m_queued;
        m_changed.wakeAll();
    }

    bool waitWritten(int ms)
    {
        QDeadlineTimer deadline(ms);
        QMutexLocker lock(&m_mutex);
        const quint64 target = m_queued;
        while (m_done < target) {
            if (!m_written.wait(&m_mutex, deadline))
                return m_done >= target;
        }
        return true;
    }

protected:
    void run() override
    {
        QMutexLocker lock(&m_mutex);
        for (;;) {
            while (m_queue.empty())
                m_changed.wait(&m_mutex);
            Command command = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const bool more = perform(command);
            lock.relock();
            ++m_done;
            m_written.wakeAll();
            if (!more)
                return;
        }
    }

private:
    bool perform(const Command &command)
    {
        switch (command.kind) {
        case Kind::Line:
            write(command.line);
            break;
        case Kind::Touch:
            // An empty write: the file is there from now on, for View log.
            if (!m_file.isEmpty())
                write(QByteArray());
            break;
        case Kind::File:
            m_file = command.file;
            break;
        case Kind::Size:
            m_size = command.number;
            checkFile();
            break;
        case Kind::Backups:
            m_backups = uint(command.number);
            checkFile();
            break;
        case Kind::Stop:
            return false;
        }
        return true;
    }

    void write(const QByteArray &line)
    {
        if (!checkFile()) {
            qWarning() << "File check failed!";
            report(m_checkProblem);
            return;
        }
        QString error;
        // A FIFO or a device at the name is refused at once, never waited on.
        const int fd = SafeFile::openRegular(m_file, O_WRONLY | O_APPEND | O_CREAT, 0666, &error);
        if (fd >= 0) {
            for (qsizetype done = 0; error.isEmpty() && done < line.size();) {
                const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
                if (n < 0 && errno != EINTR)
                    error = SafeFile::errnoText(errno);
                else if (n > 0)
                    done += n;
            }
            if (::close(fd) != 0 && error.isEmpty())
                error = SafeFile::errnoText(errno);
        }
        if (error.isEmpty()) {
            if (!m_problem.isEmpty())
                qCInfo(lcJournal).noquote() << "Journal file" << m_file << "written again";
            m_openError.clear();
            report(QString());
            return;
        }
        // Once per cause, not once per line.
        if (error != m_openError)
            qWarning().noquote() << "Cannot write the journal file" << m_file + ':' << error;
        m_openError = error;
        report(QJournal::tr("The journal %1 cannot be written: %2").arg(m_file, error));
    }

public:
    // The journal is gone while this thread still works: nothing is
    // reported to it any more.
    void orphan()
    {
        QMutexLocker lock(&m_mutex);
        m_journal = nullptr;
    }

private:
    // Handed to the journal's own thread, where its property lives.
    void report(const QString &problem)
    {
        if (problem == m_problem)
            return;
        m_problem = problem;
        QMutexLocker lock(&m_mutex);
        QJournal *journal = m_journal;
        if (!journal)
            return;
        QMetaObject::invokeMethod(journal, [journal, problem] { journal->setProblem(problem); },
                                  Qt::QueuedConnection);
    }

    QString backupName(qint64 index) const
    {
        return m_file + QLatin1Char('.') + QString::number(index);
    }

    bool checkFile();

    QJournal *m_journal; // guarded by m_mutex
    QString m_file;
    qulonglong m_size;
    uint m_backups;
    QString m_problem;      // as last reported to the journal
    QString m_checkProblem; // why the last check failed
    QString m_openError;    // the cause last warned about

    QMutex m_mutex;
    QWaitCondition m_changed;
    QWaitCondition m_written;
    std::deque<Command> m_queue;
    quint64 m_queued = 0;
    quint64 m_done = 0;
};

bool QJournal::Writer::checkFile()
{
    if (m_file.isEmpty()) {
        qWarning() << "Cannot check file - empty filename";
        m_checkProblem = QJournal::tr("No journal file is set");
        return false;
    }

    const QFileInfo info(m_file);
    const QString dir = info.absolutePath();
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        qWarning() << "Cannot log to " << m_file << " - directory " << dir << " cannot be created";
        m_checkProblem = QJournal::tr("The journal's folder %1 cannot be created").arg(dir);
        return false;
    }

    if (!info.exists())
        return true;
    if (static_cast<qulonglong>(info.size()) < m_size)
        return true;

    m_checkProblem = QJournal::tr("The full journal %1 cannot be moved aside to start a new one").arg(m_file);
    if (m_backups == 0)
        return QFile::remove(m_file);

    qint64 missing = 0;
    while (QFile::exists(backupName(missing)))
        ++missing;

    const qint64 keep = m_backups;
    qint64 start = missing;
    if (missing >= keep - 1) {
        for (qint64 i = missing; i >= keep - 1; --i)
            QFile::remove(backupName(i));
        start = keep - 2;
    }
    for (qint64 i = start; i >= 0; --i)
        renameNoReplace(backupName(i), backupName(i + 1));

    // Should backup 0 still be in the way, this fails and the current file
    // stays where it is, whole; the line is lost instead of the journal.
    return renameNoReplace(m_file, backupName(0));
}

QJournal::QJournal(QObject *parent, QString file)
    : QObject(parent)
    , m_file(file)
{
    m_writer = std::make_unique<Writer>(this, m_file, m_size, m_backups);
    m_writer->start();
}

QJournal::~QJournal()
{
    // Every line asked for is written, "application closed" included,
    // unless the disk hangs: then the thread is left to finish on its own.
    m_writer->post({Writer::Kind::Stop, {}, {}, 0});
    if (m_writer->wait(kEndWaitMs))
        return;
    qWarning().noquote() << "The journal" << m_file << "is still being written; the program ends without waiting";
    m_writer->orphan();
    Writer *writer = m_writer.release();
    QObject::connect(writer, &QThread::finished, writer, &QObject::deleteLater);
}

bool QJournal::waitWritten(int ms)
{
    return m_writer->waitWritten(ms);
}

void QJournal::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged(m_problem);
}

void QJournal::log(QString data)
{
    if (m_pause)
        return;
    QByteArray line;
    // Stamped now: the event happened now, whenever the disk takes the line.
    if (m_time) {
        line = QLocale::system()
                   .toString(QDateTime::currentDateTime(),
                             QStringLiteral("ddd MMM d hh:mm:ss t yyyy "))
                   .toUtf8();
    }
    line += data.toUtf8();
    line += '\n';
    m_writer->post({Writer::Kind::Line, line, {}, 0});
}

void QJournal::pause()
{
    setPaused(true);
}

void QJournal::resume()
{
    setPaused(false);
}

void QJournal::setup(QString logdir, QString fileName)
{
    const QString dir = mkdir(logdir);
    qCInfo(lcJournal).noquote() << "Logging to" << dir;
    setLogFile(dir + QLatin1Char('/') + fileName);
}

QString QJournal::getLogFile()
{
    return m_file;
}

void QJournal::setLogFile(QString file)
{
    m_file = file;
    m_writer->post({Writer::Kind::File, {}, m_file, 0});
    emit fileChanged(m_file);
}

bool QJournal::isPaused()
{
    return m_pause;
}

void QJournal::setPaused(bool on)
{
    // Switched on, the journal is written from then on: its file appears at
    // once, not with the first event.
    if (!on && (m_pause || !m_touched)) {
        m_touched = true;
        m_writer->post({Writer::Kind::Touch, {}, {}, 0});
    }
    m_pause = on;
    emit paused(on);
}

qulonglong QJournal::getMaxSize()
{
    return m_size;
}

void QJournal::setMaxSizeMB(qulonglong mb)
{
    // Bound before multiplying so that a huge count cannot wrap round to a
    // tiny limit.
    const qulonglong maxMB = MaxSize / 1048576ULL;
    setMaxSize(qMin(mb, maxMB + 1) * 1048576ULL);
}

void QJournal::setMaxSize(qulonglong ms)
{
    m_size = boundSize(ms);
    m_writer->post({Writer::Kind::Size, {}, {}, m_size});
}

bool QJournal::getWriteTimeStamp()
{
    return m_time;
}

void QJournal::setWriteTimeStamp(bool on)
{
    m_time = on;
}

uint QJournal::getBackupCount()
{
    return m_backups;
}

void QJournal::setBackupCount(uint cnt)
{
    m_backups = qMin(cnt, MaxBackups);
    m_writer->post({Writer::Kind::Backups, {}, {}, m_backups});
}

QString QJournal::mkdir(const QString &dir)
{
    QString chosen;
    if (!dir.isEmpty() && (QDir(dir).exists() || QDir().mkpath(dir)))
        chosen = dir;
    if (chosen.isEmpty()) {
        const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
        chosen = locations.value(0);
    }
    if (!QDir(chosen).exists())
        QDir().mkpath(chosen);
    return chosen;
}
