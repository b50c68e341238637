/*
 * Answers HTTP requests with one canned response, driven by the event loop: a new connection feeds
 * onReadyRead(), which gathers bytes until the header is complete, records the request line and
 * then answers at once, after the delay, or not at all. Call start() before url(), which needs the
 * port.
 */
#include "localhttpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
} // namespace

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

bool LocalHttpServer::start()
{
    // Port 0 lets the system pick a free one.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void LocalHttpServer::setResponse(int status, const QByteArray &body, const QByteArray &contentType)
{
    m_status = status;
    m_body = body;
    m_contentType = contentType;
}

void LocalHttpServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting sockets.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    // The header may come in pieces and ends with an empty line; seen keeps later bytes from being
    // answered again.
    if (socket->property("seen").toBool() || !buffer.contains("\r\n\r\n"))
        return;
    socket->setProperty("seen", true);

    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    m_requests.append(requestLine);
    emit requestReceived(requestLine);

    if (m_mode == Silent)
        return;
    if (m_delayMs > 0) {
        // The client may hang up during the delay and the socket be deleted.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(m_delayMs, this, [this, guard] {
            if (guard)
                answer(guard);
        });
    } else {
        answer(socket);
    }
}

void LocalHttpServer::answer(QTcpSocket *socket)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason(m_status) + "\r\n";
    response += "Content-Type: " + m_contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += m_body;
    socket->write(response);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}
