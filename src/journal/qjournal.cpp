#include "qjournal.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

QJournal::QJournal(QObject *parent, QString file)
    : QObject(parent)
    , m_file(file)
{
}

void QJournal::log(QString data)
{
    if (m_pause)
        return;
    if (!checkFile()) {
        qWarning() << "File check failed!";
        return;
    }
    QFile f(m_file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray line;
    if (m_time) {
        line = QLocale::system()
                   .toString(QDateTime::currentDateTime(),
                             QStringLiteral("ddd MMM d hh:mm:ss t yyyy "))
                   .toUtf8();
    }
    line += data.toUtf8();
    line += '\n';
    f.write(line);
    f.flush();
    f.close();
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
    qWarning() << "Logging to " << dir;
    m_file = dir + QLatin1Char('/') + fileName;
    emit fileChanged(m_file);
}

QString QJournal::getLogFile()
{
    return m_file;
}

void QJournal::setLogFile(QString file)
{
    m_file = file;
    emit fileChanged(m_file);
}

bool QJournal::isPaused()
{
    return m_pause;
}

void QJournal::setPaused(bool on)
{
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
    m_size = boundSize(qMin(mb, maxMB + 1) * 1048576ULL);
    checkFile();
}

void QJournal::setMaxSize(qulonglong ms)
{
    m_size = boundSize(ms);
    checkFile();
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
    checkFile();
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

QString QJournal::backupName(qint64 index) const
{
    return m_file + QLatin1Char('.') + QString::number(index);
}

bool QJournal::checkFile()
{
    if (m_file.isEmpty()) {
        qWarning() << "Cannot check file - empty filename";
        return false;
    }

    const QFileInfo info(m_file);
    const QString dir = info.absolutePath();
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        qWarning() << "Cannot log to " << m_file << " - directory " << dir << " cannot be created";
        return false;
    }

    if (!info.exists())
        return true;
    if (static_cast<qulonglong>(info.size()) < m_size)
        return true;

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
