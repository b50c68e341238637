#pragma once

#include <QObject>
#include <QString>

class ChildRun;

// Runs the system ping once per start() and reports its end through finished().
// Exit code 0 means the address answered.
class PingProcess : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)

public:
    explicit PingProcess(QObject *parent = nullptr);
    ~PingProcess() override;

signals:
    void finished();

private slots:
    void runner_finished(int code, bool crashed);

public:
    Q_INVOKABLE int timeout();
    Q_INVOKABLE void setTimeout(int ms);
    Q_INVOKABLE void start(QString address);
    Q_INVOKABLE QString output();
    Q_INVOKABLE int exitCode();

private:
    ChildRun *m_runner;
    int m_exitCode = 255;
    QString m_output = QStringLiteral("Not Running");
    int m_timeout = 1000;
};
