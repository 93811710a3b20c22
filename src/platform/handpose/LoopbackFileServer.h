#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace nuvaro::platform::handpose {

// A static HTTP server on 127.0.0.1 (a port the system picks) for the files of
// one web page that must load them with fetch(), which the web engine refuses
// for custom schemes and file:. It serves exactly the files it was given,
// read-only: GET and HEAD of a listed path, nothing else (no listing, no
// other path, no query tricks), one request per connection.
// Main thread (the socket's).
class LoopbackFileServer : public QObject {
    Q_OBJECT
public:
    struct File {
        // Where the content is (a resource path such as ":/handpose/x.js").
        QString source;
        QByteArray contentType;
    };

    // `files` by URL path ("/hands.js").
    explicit LoopbackFileServer(QHash<QString, File> files, QObject* parent = nullptr);
    ~LoopbackFileServer() override;

    // Starts listening; false with `error` when it cannot.
    bool listen(QString* error);
    // The port, once listening.
    quint16 port() const;
    // "http://127.0.0.1:<port>".
    QString origin() const;

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& method, const QByteArray& target);

    QHash<QString, File> m_files;
    QTcpServer* m_server;
};

} // namespace nuvaro::platform::handpose
