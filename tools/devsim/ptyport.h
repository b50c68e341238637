#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The master side of a pseudo-terminal whose slave plays the watchdog's serial
// port. The host opens and closes the slave for every exchange. We hold a
// descriptor of the slave ourselves, so the master never hangs up in between,
// and watch the slave's opens and closes (inotify) to behave like a real
// serial line: an answer the host did not read is gone once it closes.
class PtyPort : public QObject
{
    Q_OBJECT

public:
    explicit PtyPort(QObject *parent = nullptr);
    ~PtyPort() override;

    bool open(QString *error);
    QString slavePath() const { return m_slavePath; }

    // False when the host has no descriptor of the slave open right now.
    bool hostPresent();
    // Writes all of `data` in one go. False, and nothing written, when no
    // host has the port open: a serial line drops what arrives while it is
    // closed, so a late answer must not wait for the next opener.
    bool write(const QByteArray &data);

signals:
    void received(const QByteArray &data);
    // The host opened or closed the port: a new exchange begins.
    void sessionBoundary();
    // The host closed the port without reading `bytes` bytes of answer.
    void discarded(int bytes);
    // The host opened or closed one descriptor of the port; `openers` is the
    // number it holds afterwards.
    void hostOpened(int openers);
    void hostClosed(int openers);

private:
    void readMaster();
    void drainEvents();

    int m_fd = -1;
    int m_hold = -1;
    int m_inotify = -1;
    int m_openers = 0;
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_events = nullptr;
};
