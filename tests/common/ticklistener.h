#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Stands in for the service manager of a run of the real program: a datagram
// socket the program is pointed at through NOTIFY_SOCKET. The program sends
// WATCHDOG=1 on every supervision tick, so a test can wait for the program's
// own ticks instead of for the clock.
class TickListener : public QObject
{
    Q_OBJECT

public:
    // Binds a socket at `path` that every user may send to.
    explicit TickListener(const QString &path, QObject *parent = nullptr);
    ~TickListener() override;

    bool isListening() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Ticks received so far.
    int ticks() const { return m_ticks; }
    // Runs the event loop until ticks() reaches `count` or `timeoutMs` has
    // passed; true when it was reached.
    bool waitForTicks(int count, int timeoutMs);

signals:
    void ticked();

private:
    void readAll();

    QString m_path;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    int m_ticks = 0;
};
