#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP/1.1 server on 127.0.0.1 serving one canned response to every
// request. Lives on the test's thread: the test must spin the event loop
// (QSignalSpy::wait, QTRY_*) for it to answer.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    enum Mode { Answer, Silent };

    explicit LocalHttpServer(QObject *parent = nullptr);
    bool start();

    QString url(const QString &path = QStringLiteral("/appcast.json")) const;
    void setResponse(int status, const QByteArray &body,
                     const QByteArray &contentType = "application/json");
    // Silent: accept and read the request, never answer.
    void setMode(Mode mode) { m_mode = mode; }
    // Answer only after this many milliseconds.
    void setDelay(int ms) { m_delayMs = ms; }

    int requestCount() const { return m_requests.size(); }
    QList<QByteArray> requests() const { return m_requests; }

signals:
    void requestReceived(const QByteArray &requestLine);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer m_server;
    Mode m_mode = Answer;
    int m_delayMs = 0;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType = "application/json";
    QList<QByteArray> m_requests;
};
