#pragma once

#include <QObject>
#include <QString>

// The program's event log: one UTF-8 text file, one line per event, rotated
// by size into numbered backups ("<file>.0" newest ... "<file>.<n-1>" oldest).
// The file is opened and closed for every line; nothing stays open.
class QJournal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString file READ getLogFile WRITE setLogFile NOTIFY fileChanged)
    Q_PROPERTY(bool pause READ isPaused WRITE setPaused NOTIFY paused)
    Q_PROPERTY(qulonglong size READ getMaxSize WRITE setMaxSize)
    Q_PROPERTY(bool time READ getWriteTimeStamp WRITE setWriteTimeStamp)
    Q_PROPERTY(uint backups READ getBackupCount WRITE setBackupCount)

public:
    static constexpr qulonglong MinSize = 131072ULL;        // 128 KiB
    static constexpr qulonglong MaxSize = 2147483648ULL;    // 2 GiB
    static constexpr uint MaxBackups = 128;

    explicit QJournal(QObject *parent = nullptr, QString file = QString());

signals:
    void fileChanged(QString file);
    void paused(bool on);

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
    QString mkdir(const QString &dir);
    bool checkFile();
    QString backupName(qint64 index) const;

    QString m_file;
    bool m_pause = false;
    qulonglong m_size = 67108864ULL;   // 64 MiB
    bool m_time = true;
    uint m_backups = 3;
};
