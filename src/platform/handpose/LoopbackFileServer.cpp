/*
 * Answers HTTP requests on the loopback address from a fixed table of files. A new connection goes
 * from the constructor's handler to serve(), which ties its lifetime to m_open and an idle timer
 * and gathers the request head; answer() then writes one response and closes. listen() has to
 * succeed before port(), origin() and baseUrl() give a usable address.
 */
#include "platform/handpose/LoopbackFileServer.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace nuvaro::platform::handpose {

namespace {

// A request line and its headers never need more.
constexpr qint64 kMaxRequestHead = 16 * 1024;

// The text serves both as the status line and as the body of an error answer.
QByteArray status(int code)
{
    switch (code) {
    case 200:
        return "200 OK";
    case 400:
        return "400 Bad Request";
    case 404:
        return "404 Not Found";
    case 405:
        return "405 Method Not Allowed";
    default:
        return "500 Internal Server Error";
    }
}

// 128 random bits in hex.
QString secret()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // fillRange() counts in 32-bit words: 16 bytes are 4 words, and their hex form has 32
    // characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

LoopbackFileServer::LoopbackFileServer(QHash<QString, File> files, QObject* parent)
    : QObject(parent), m_files(std::move(files)), m_server(new QTcpServer(this)),
      m_prefix(QLatin1Char('/') + secret())
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several pending connections, so the queue is
        // emptied each time.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // With eight sockets open, a ninth is aborted before serve() and so is never counted.
            if (m_open >= kMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            serve(socket);
        }
    });
}

LoopbackFileServer::~LoopbackFileServer() = default;

bool LoopbackFileServer::listen(QString* error)
{
    if (m_server->listen(QHostAddress::LocalHost, 0))
        return true;
    if (error)
        *error = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(m_server->errorString());
    return false;
}

quint16 LoopbackFileServer::port() const
{
    // This is 0 while the server is not listening.
    return m_server->serverPort();
}

QString LoopbackFileServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString LoopbackFileServer::baseUrl() const
{
    return origin() + m_prefix;
}

void LoopbackFileServer::serve(QTcpSocket* socket)
{
    socket->setParent(this);
    ++m_open;
    // Counted until the socket goes; the server's own end (its children go
    // after it) has nothing left to count.
    QPointer<LoopbackFileServer> self(this);
    connect(socket, &QObject::destroyed, [self] {
        if (self)
            --self->m_open;
    });
    // Deleting the socket is also what lowers m_open, through the destroyed handler above.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Closed when no byte moves either way for the idle time.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(kIdleTimeoutMs);
    connect(idle, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // The overload without arguments is chosen so that the signal's byte count does not become the
    // timer's interval.
    connect(socket, &QTcpSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
    idle->start();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, idle] {
        // Bytes after the answered request neither bring a second answer nor restart the idle
        // time.
        if (socket->property("answered").toBool())
            return;
        idle->start();
        // peek() leaves the bytes in the socket, so the next readyRead sees the head from its
        // start again. After 16384 bytes without a blank line the request is answered with 400.
        const QByteArray head = socket->peek(kMaxRequestHead);
        if (!head.contains("\r\n\r\n")) {
            if (head.size() >= kMaxRequestHead)
                answer(socket, {}, {});
            return;
        }
        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        const QList<QByteArray> parts = requestLine.split(' ');
        // "GET /a HTTP/1.1" splits into three parts; a space inside the target makes four and
        // gives 400.
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
            answer(socket, {}, {});
        else
            answer(socket, parts[0], parts[1]);
    });
}

// An empty method stands for a malformed request. The checks go in the order 400, 405, 404, then
// 500 if the source cannot be opened.
void LoopbackFileServer::answer(QTcpSocket* socket, const QByteArray& method, const QByteArray& target)
{
    socket->setProperty("answered", true);
    int code = 200;
    QByteArray body;
    QByteArray type = "text/plain; charset=utf-8";
    // The path alone, as sent, under the run's secret: a query, an encoded
    // character or a dot segment names no file of ours.
    const QString path = QString::fromLatin1(target);
    // mid() keeps the slash after the prefix, so "/<secret>/detector.js" looks up "/detector.js".
    // A wrong prefix and an unknown file both end as cend().
    const auto found = path.startsWith(m_prefix + QLatin1Char('/')) ? m_files.constFind(path.mid(m_prefix.size()))
                                                                    : m_files.cend();
    if (method.isEmpty()) {
        code = 400;
    } else if (method != "GET" && method != "HEAD") {
        code = 405;
    } else if (found == m_files.cend()) {
        code = 404;
    } else {
        QFile file(found->source);
        if (file.open(QIODevice::ReadOnly)) {
            body = file.readAll();
            type = found->contentType;
        } else {
            code = 500;
        }
    }
    // The type is still plain text here, since it changes only once a file was read.
    if (code != 200)
        body = status(code) + "\n";
    QByteArray response = "HTTP/1.1 " + status(code) + "\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    if (code == 405)
        response += "Allow: GET, HEAD\r\n";
    response += "\r\n";
    socket->write(response);
    // HEAD gets the same headers as GET, with the length of the body it leaves out.
    if (method != "HEAD")
        socket->write(body);
    // Closes after the pending bytes are written; the disconnected signal then deletes the socket.
    socket->disconnectFromHost();
}

} // namespace nuvaro::platform::handpose
