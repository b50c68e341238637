#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// The master side of a pseudo-terminal whose slave plays the watchdog's serial
// port. The host opens and closes the slave for every exchange; while nobody
// holds it the master reports a hang-up, so reading pauses and a short poll
// watches for the next opener instead.
class PtyPort : public QObject
{
    Q_OBJECT

public:
    explicit PtyPort(QObject *parent = nullptr);
    ~PtyPort() override;

    bool open(QString *error);
    QString slavePath() const { return m_slavePath; }

    // False when the host has no descriptor of the slave open right now.
    bool hostPresent() const;
    // Writes all of `data` in one go; false (and nothing written) when the
    // host has gone, so a late reply never waits for the next opener.
    bool write(const QByteArray &data);

signals:
    void received(const QByteArray &data);
    void hostOpened();
    void hostClosed();
    // The host closed the port without reading `bytes` bytes of answer.
    void discarded(int bytes);

private:
    void readMaster();
    void pollHost();
    void enterClosed();
    void discardUnread();

    int m_fd = -1;
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_poll = nullptr;
    bool m_closed = false;
};
