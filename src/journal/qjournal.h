#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The program's event log: one UTF-8 text file, one line per event, rotated
// by size into numbered backups ("<file>.0" newest ... "<file>.<n-1>" oldest).
// The file is opened and closed for every line; nothing stays open.
//
// log() never waits for the disk: lines (stamped when logged) and setting
// changes go, in order, to a writer thread of the journal's own, which opens,
// rotates and writes. Destruction waits until everything queued is written.
class QJournal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString file READ getLogFile WRITE setLogFile NOTIFY fileChanged)
    // Why lines are being lost, translated; empty while writing works.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(bool pause READ isPaused WRITE setPaused NOTIFY paused)
    Q_PROPERTY(qulonglong size READ getMaxSize WRITE setMaxSize)
    Q_PROPERTY(bool time READ getWriteTimeStamp WRITE setWriteTimeStamp)
    Q_PROPERTY(uint backups READ getBackupCount WRITE setBackupCount)

public:
    static constexpr qulonglong MinSize = 131072ULL;        // 128 KiB
    static constexpr qulonglong MaxSize = 2147483648ULL;    // 2 GiB
    static constexpr uint MaxBackups = 128;

    explicit QJournal(QObject *parent = nullptr, QString file = QString());
    ~QJournal() override;

    QString problem() const { return m_problem; }
    // Waits until everything queued so far is written (or given up on);
    // false when that takes longer than `ms`.
    Q_INVOKABLE bool waitWritten(int ms);

signals:
    void fileChanged(QString file);
    void paused(bool on);
    void problemChanged(QString problem);

public slots:
    void log(QString data);
    void pause();
    void resume();

public:
    Q_INVOKABLE void setup(QString logdir, QString fileName);
    Q_INVOKABLE QString getLogFile();
    Q_INVOKABLE void setLogFile(QString file);
    Q_INVOKABLE bool isPaused();
    Q_INVOKABLE void setPaused(bool on);
    Q_INVOKABLE qulonglong getMaxSize();
    Q_INVOKABLE void setMaxSizeMB(qulonglong mb);
    Q_INVOKABLE void setMaxSize(qulonglong ms);
    Q_INVOKABLE bool getWriteTimeStamp();
    Q_INVOKABLE void setWriteTimeStamp(bool on);
    Q_INVOKABLE uint getBackupCount();
    Q_INVOKABLE void setBackupCount(uint cnt);

private:
    class Writer;

    QString mkdir(const QString &dir);
    void setProblem(const QString &problem);

    std::unique_ptr<Writer> m_writer;
    QString m_problem;
    QString m_file;
    bool m_pause = false;
    // The file was made to appear since the journal was built.
    bool m_touched = false;
    qulonglong m_size = 67108864ULL;   // 64 MiB
    bool m_time = true;
    uint m_backups = 3;
};
