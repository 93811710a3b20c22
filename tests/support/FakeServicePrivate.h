#pragma once

// Internals of FakeService shared by its source files.

#include "support/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nuvaro::test {

// Makes a CA and a server certificate it signs (CN 127.0.0.1, SAN
// IP:127.0.0.1 and DNS:localhost), writes the CA to <tlsDir>/ca.pem and
// returns an HTTPS server using the pair; nullptr on failure.
std::unique_ptr<httplib::Server> makeHttpsServer(const QString& tlsDir, const QStringList& hostNames, QString* caPath);

// The connections one fake server accepted (FakeServiceSockets.cpp). Each is
// held through a descriptor of our own while the server works on it, so
// ending one never touches a socket that is not the server's. Ending shuts a
// connection down without closing it; the server's threads then see it end
// and close it themselves. Thread-safe.
class AcceptedSockets {
public:
    // The task queue to give the server: it tracks what the accept loop
    // running in listen() accepts.
    httplib::TaskQueue* newTaskQueue(size_t threads);
    // Runs the server's accept loop (listen_after_bind) on this thread.
    void listen(httplib::Server& server);

    // Ends every connection.
    void endAll();
    // Ends the connection whose client port is `peerPort`.
    void end(int peerPort);
    // Our descriptor of the connection whose client port is `peerPort`, or
    // -1. It stays open while the server works on that connection, so a
    // handler may read its own request's bytes from it.
    int descriptorOf(int peerPort);

    void add(int socket);
    void release(int socket);
    // Connections accepted since the server started.
    int acceptedCount() const { return accepted_.load(); }

private:
    std::mutex mutex_;
    std::set<int> sockets_;
    std::atomic<int> accepted_{0};
};

// Lower-case hex MD5 of a stream fed in pieces.
class Md5 {
public:
    Md5();
    ~Md5();
    void add(const char* data, size_t length);
    QByteArray hex();

private:
    void* m_ctx;
};

// Lower-case hex HMAC-SHA256.
QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& message);

struct FakeService::Impl {
    struct Route {
        QByteArray method;
        QRegularExpression pattern;
        Handler handler;
    };
    struct PendingFault {
        Fault fault;
        int remaining;
    };
    struct ObjectInfo {
        qint64 size = 0;
        QByteArray etag;
        bool discarded = false; // bench mode: no bytes were kept
    };
    // Where an upload's body goes while it is read.
    struct BodySink {
        QString file;    // streamed here when set
        QByteArray etag; // quoted MD5 of what was written to `file`
        bool discard = false; // read and dropped (bench mode); `file` unused
        qint64 size = 0;
        bool failed = false;
    };

    Options options;
    std::unique_ptr<QTemporaryDir> tempDir;
    QString dataDir;
    QString caPath;
    QByteArray signingKey;
    std::unique_ptr<httplib::Server> server;
    AcceptedSockets accepted;
    std::thread thread;
    std::atomic<bool> listenDone{false};
    std::atomic<bool> running{false};
    int port = 0;

    // Faults wait on this so that stopping interrupts them.
    std::mutex stopMutex;
    std::condition_variable stopWake;
    bool stopping = false;

    mutable std::mutex mutex;
    mutable std::condition_variable logChanged;
    QList<FakeRequest> log;
    QHash<QString, Handler> rpcs;
    QList<Route> routes;
    std::optional<QString> globalBearer;
    QHash<QString, std::optional<QString>> pathBearers;
    QHash<QString, QList<PendingFault>> faults;
    QHash<QString, ObjectInfo> objects;
    std::vector<std::shared_ptr<FakeModule>> modules;
    std::atomic<quint64> incomingCounter{0};
    // How far the test moved the fake's clock past the real one.
    std::atomic<qint64> clockOffsetSeconds{0};
    // The storage rate cap (0: none) and when the shared link is next free.
    std::atomic<qint64> storageRate{0};
    std::mutex rateMutex;
    std::chrono::steady_clock::time_point rateFreeAt{};
    // Body bytes storage GETs have sent, all objects together.
    std::atomic<qint64> bytesServed{0};

    bool start();
    void shutdown();
    // Sleeps `duration`; false when the fake is stopping.
    bool pause(std::chrono::milliseconds duration);

    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    FakeRequest describe(const httplib::Request& req) const;
    std::optional<Fault> takeFault(const QString& path);
    void record(const FakeRequest& request);
    bool readBody(const httplib::Request& req, const httplib::ContentReader& reader, FakeRequest& request,
                  BodySink* sink);
    // Reads an upload's body into `consume`. cpp-httplib reads bodies 4 KiB
    // at a time with a poll() before each read, which would hold the fake
    // near the rate of the clients it measures; over plain HTTP the body is
    // read here straight from the connection in large blocks instead.
    bool readInLargeBlocks(const httplib::Request& req, const httplib::ContentReader& reader,
                           const std::function<void(const char*, qint64)>& consume);
    // Waits until `bytes` more of an upload's body fit under the storage
    // rate cap; false when the fake is stopping.
    bool throttle(qint64 bytes);
    void applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res);
    void answer(FakeRequest& request, httplib::Response& res);

    // Storage (FakeServiceStorage.cpp).
    static bool isValidKey(const QString& key);
    QString objectFilePath(const QString& key) const;
    QDateTime now() const;
    QByteArray signature(const QByteArray& method, const QString& key, const QByteArray& date,
                         const QByteArray& expires) const;
    QUrl presign(const QByteArray& method, const QString& key, std::chrono::seconds lifetime) const;
    // Null when the request may proceed, else the error answer.
    std::optional<FakeReply> checkStorageRequest(const FakeRequest& request, const QString& key) const;
    void storeUpload(const QString& key, BodySink& sink, httplib::Response& res);
    // Answers a GET of the object, or of one byte range of it (206, or 416
    // for a range that starts past the end); several ranges go out as
    // multipart/byteranges.
    void serveObject(const QString& key, const httplib::Request& req, httplib::Response& res);
    void loadSeedObjects();
    QString newIncomingFile();
};

void setReply(httplib::Response& res, const FakeReply& reply);

} // namespace nuvaro::test
