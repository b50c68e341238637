#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <memory>

class QThread;

// The program's settings as the running program sees them: read from memory,
// written to the file by a thread of their own. A settings file on a stalled
// disk or a network home must never hold up the keep-alive, and QSettings
// holds a lock on the file's contents while it writes it, so that even a
// read would wait. Every part of the program reads and writes through the one
// store; what it writes is in memory at once and reaches the file in order.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    // The store of this process, made (and read from the file) on first use.
    static SettingsStore *instance();
    // QSettings opens its files blocking: a FIFO or a device at one of the
    // user's settings files would hold the start (with the instance lock
    // taken) for good. Such a name is left alone: QSettings is sent to a
    // private empty folder for the rest of the run, and the program starts
    // with its defaults. Call it before the first QSettings, once the
    // application's names are set (the store does it too). Returns what was
    // found, empty when the files are fine.
    static QString keepFilesFromBlocking();

    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    bool contains(const QString &key) const;
    QStringList allKeys() const;
    void setValue(const QString &key, const QVariant &value);
    // The key and every key below it.
    void remove(const QString &key);
    // Asks for the file to be written now (it is soon anyway).
    void sync();

    // Reads the file again, once everything written so far is in it: for a
    // start-up, and after the file was changed from outside (an import, a test).
    void reload();
    // Whether everything written so far has reached the file within `ms`.
    bool waitWritten(int ms = 30000);
    // How the last write of the file went: NoError, or AccessError.
    QSettings::Status status() const;
    QString fileName() const { return m_fileName; }
    // Why the settings file is not used this run (something other than a
    // regular file holds its name), plain English; empty when it is.
    QString problem() const { return m_problem; }

private:
    SettingsStore();
    ~SettingsStore() override;

    struct Op;
    void enqueue(Op op);
    // Writes what is queued and ends the writer; later writes go straight
    // to the file.
    void stopWriter();
    void writerLoop();

    mutable QMutex m_mutex;
    QHash<QString, QVariant> m_values;
    QString m_fileName;
    QString m_problem;
    std::unique_ptr<QThread> m_thread;
    struct Queue;
    std::unique_ptr<Queue> m_queue;
};
