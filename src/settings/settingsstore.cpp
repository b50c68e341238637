#include "settingsstore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <deque>

#include <sys/stat.h>

struct SettingsStore::Op
{
    enum Kind { Set, Remove, Sync, Stop } kind;
    QString key;
    QVariant value;
};

struct SettingsStore::Queue
{
    QMutex mutex;
    QWaitCondition wake;
    QWaitCondition idle;
    std::deque<Op> ops;
    bool busy = false;
    // No more work for the writer: what comes later is written at once.
    bool stopped = false;
    quint64 queued = 0;
    quint64 done = 0;
    QSettings::Status status = QSettings::NoError;
};

namespace {

bool isBelow(const QString &key, const QString &group)
{
    return key == group || key.startsWith(group + QLatin1Char('/'));
}

// The user's files QSettings reads for this program, the fallback for the
// whole organization included.
QStringList userSettingsFiles()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/');
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty())
        organization = QStringLiteral("Unknown Organization");
    return {base + organization + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".conf"),
            base + organization + QStringLiteral(".conf")};
}

} // namespace

QString SettingsStore::keepFilesFromBlocking()
{
    // Once sent elsewhere, QSettings stays there for the run.
    static QString found;
    if (!found.isEmpty())
        return found;
    for (const QString &file : userSettingsFiles()) {
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) != 0 || S_ISREG(st.st_mode))
            continue;
        static QTemporaryDir elsewhere;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, elsewhere.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, elsewhere.path());
        found = QStringLiteral("The settings file %1 is not a regular file; the settings are neither read from it "
                               "nor written to it")
                    .arg(file);
        break;
    }
    return found;
}

SettingsStore *SettingsStore::instance()
{
    // Made on first use and kept to the end: its writer must outlive every
    // part of the program that writes.
    static SettingsStore *store = [] {
        auto *made = new SettingsStore();
        // The writer must be finished before the program's statics go: a
        // write still running at exit would use QSettings' torn-down cache.
        qAddPostRoutine([] { instance()->stopWriter(); });
        return made;
    }();
    return store;
}

void SettingsStore::stopWriter()
{
    {
        QMutexLocker lock(&m_queue->mutex);
        if (!m_queue->stopped) {
            m_queue->stopped = true;
            m_queue->ops.push_back({Op::Stop, QString(), QVariant()});
            ++m_queue->queued;
            m_queue->wake.wakeOne();
        }
    }
    // A disk that hangs for good must not hold the exit for good.
    if (!m_thread->wait(30000))
        qWarning().noquote() << "Settings could not be written to" << m_fileName << "before the end";
}

SettingsStore::SettingsStore()
    : m_queue(std::make_unique<Queue>())
{
    m_problem = keepFilesFromBlocking();
    if (!m_problem.isEmpty())
        qWarning().noquote() << m_problem;
    {
        QSettings settings;
        m_fileName = m_problem.isEmpty() ? settings.fileName() : userSettingsFiles().constFirst();
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys)
            m_values.insert(key, settings.value(key));
    }
    m_thread.reset(QThread::create([this] { writerLoop(); }));
    m_thread->setObjectName(QStringLiteral("settings writer"));
    m_thread->start();
    // What was written before the end reaches the file before the program ends.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { waitWritten(); });
}

SettingsStore::~SettingsStore()
{
    stopWriter();
}

QVariant SettingsStore::value(const QString &key, const QVariant &fallback) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key, fallback);
}

bool SettingsStore::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList SettingsStore::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys = m_values.keys();
    keys.sort();
    return keys;
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, value);
    }
    enqueue({Op::Set, key, value});
}

void SettingsStore::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (key.isEmpty() || isBelow(it.key(), key))
                it = m_values.erase(it);
            else
                ++it;
        }
    }
    enqueue({Op::Remove, key, QVariant()});
}

void SettingsStore::sync()
{
    enqueue({Op::Sync, QString(), QVariant()});
}

void SettingsStore::enqueue(Op op)
{
    QMutexLocker lock(&m_queue->mutex);
    if (m_queue->stopped) {
        // Past the end of the writer (late in the program's exit): written
        // here and now, so that nothing is lost and nobody waits for it.
        lock.unlock();
        QSettings settings;
        if (op.kind == Op::Set)
            settings.setValue(op.key, op.value);
        else if (op.kind == Op::Remove)
            settings.remove(op.key);
        return;
    }
    m_queue->ops.push_back(std::move(op));
    ++m_queue->queued;
    m_queue->wake.wakeOne();
}

bool SettingsStore::waitWritten(int ms)
{
    QMutexLocker lock(&m_queue->mutex);
    const quint64 target = m_queue->queued;
    QDeadlineTimer deadline(ms);
    while (m_queue->done < target) {
        if (!m_queue->idle.wait(&m_queue->mutex, deadline))
            return m_queue->done >= target;
    }
    return true;
}

void SettingsStore::reload()
{
    if (!waitWritten())
        qWarning().noquote() << "Settings are still being written to" << m_fileName << "; reading what is there";
    if (m_problem.isEmpty()) {
        m_problem = keepFilesFromBlocking();
        if (!m_problem.isEmpty())
            qWarning().noquote() << m_problem;
    }
    QSettings settings;
    settings.sync();
    QHash<QString, QVariant> values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    QMutexLocker lock(&m_mutex);
    m_values = values;
}

QSettings::Status SettingsStore::status() const
{
    QMutexLocker lock(&m_queue->mutex);
    return m_queue->status;
}

void SettingsStore::writerLoop()
{
    QSettings settings;
    QString lastWarning;
    bool dirty = false;
    for (;;) {
        Op op;
        {
            QMutexLocker lock(&m_queue->mutex);
            while (m_queue->ops.empty())
                m_queue->wake.wait(&m_queue->mutex);
            op = std::move(m_queue->ops.front());
            m_queue->ops.pop_front();
        }
        switch (op.kind) {
        case Op::Set:
            settings.setValue(op.key, op.value);
            dirty = true;
            break;
        case Op::Remove:
            settings.remove(op.key);
            dirty = true;
            break;
        case Op::Sync:
        case Op::Stop:
            break;
        }
        bool more;
        {
            QMutexLocker lock(&m_queue->mutex);
            more = !m_queue->ops.empty();
        }
        // Written once the queue runs dry: a burst of changes is one write.
        // The end writes only what is left: a store that wrote nothing has
        // nothing to say about a file it never needed.
        if ((!more || op.kind == Op::Stop) && (dirty || op.kind == Op::Sync)) {
            dirty = false;
            settings.sync();
            const QSettings::Status status = settings.status();
            const QString warning = status == QSettings::AccessError
                ? QStringLiteral("Cannot write settings to %1").arg(settings.fileName()) : QString();
            if (warning != lastWarning && !warning.isEmpty())
                qWarning().noquote() << warning;
            lastWarning = warning;
            QMutexLocker lock(&m_queue->mutex);
            m_queue->status = status;
        }
        {
            QMutexLocker lock(&m_queue->mutex);
            ++m_queue->done;
            m_queue->idle.wakeAll();
        }
        if (op.kind == Op::Stop)
            return;
    }
}
