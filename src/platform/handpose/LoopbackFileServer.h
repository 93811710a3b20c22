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
// read-only: GET and HEAD of a listed path under a secret of this run
// (baseUrl(), which only our page is given), nothing else (no listing, no
// other path, no query tricks), one request per connection. Any local user
// can connect, so connections are bounded: at most kMaxConnections at once
// (more are closed at once), and one that moves no byte for kIdleTimeout
// (a request that never ends, an answer that is never read) is closed.
// Main thread (the socket's).
class LoopbackFileServer : public QObject {
    Q_OBJECT
public:
    struct File {
        // Where the content is (a resource path such as ":/handpose/x.js").
        QString source;
        QByteArray contentType;
    };

    static constexpr int kMaxConnections = 8;
    static constexpr int kIdleTimeoutMs = 5000;

    // `files` by URL path under baseUrl() ("/detector.js").
    explicit LoopbackFileServer(QHash<QString, File> files, QObject* parent = nullptr);
    ~LoopbackFileServer() override;

    // Starts listening; false with `error` when it cannot.
    bool listen(QString* error);
    // The port, once listening.
    quint16 port() const;
    // "http://127.0.0.1:<port>".
    QString origin() const;
    // The origin and the run's secret path ("http://127.0.0.1:<port>/<secret>"),
    // the files' paths following it. Never logged.
    QString baseUrl() const;

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& method, const QByteArray& target);

    QHash<QString, File> m_files;
    QTcpServer* m_server;
    // "/<secret>", the prefix of every path served.
    QString m_prefix;
    int m_open = 0;
};

} // namespace nuvaro::platform::handpose
