#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// One running process: its resolved executable, memory share and state.
// An object class only for its enumeration; records are passed by value.
class SystemProcess : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Running = 1,
        Waiting = 2,
        IO = 4,
        Stopped = 8,
        Debugged = 16,
        Dead = 32,
        Zombie = 64,
        Foreground = 128,
        HighPriority = 256,
        LowPriority = 512,
    };
    Q_ENUM(Status)

    explicit SystemProcess(QObject *parent = nullptr);
    SystemProcess(const SystemProcess &other);
    SystemProcess &operator=(const SystemProcess &other);

    // The processes of every user but root, in the order ps lists them.
    // Blocks; meant for a worker thread.
    static QList<SystemProcess> systemProcesses();

    QString name;
    QString path;
    double memory = 0;
    qint32 status = 0;
};

Q_DECLARE_METATYPE(SystemProcess)

QList<SystemProcess> systemProcesses_linux();
