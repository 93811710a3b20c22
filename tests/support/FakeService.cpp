/*
 * Runs an HTTP or HTTPS server on the loopback address that plays object storage, named RPCs and
 * pattern routes for tests, and fails on demand. The constructor binds the port and moves the
 * accept loop to its own thread, after which worker threads pass requests to handle(). That takes
 * a queued fault, reads and logs the request, and lets the fault, the storage code or answer()
 * reply. Handlers, faults, tokens and the log are shared with the test's threads under one mutex.
 * A separate stop flag ends waits early, so shutdown needn't sit out a delay.
 */
#include "support/FakeServicePrivate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/socket.h>

namespace nuvaro::test {
namespace {

constexpr const char* kHost = "127.0.0.1";
// Bodies of RPCs and routes are kept whole up to this size (the rest is read
// and counted, not kept).
constexpr qint64 kMemoryBodyLimit = 64 * 1024 * 1024;
// Generated bodies are made in pieces of this size, so a fault can send gigabytes without holding
// them in memory.
constexpr qint64 kGeneratedChunk = 64 * 1024;
// Uploads to storage over plain HTTP are read in blocks of this size; a read
// that waits longer than the server's read time-out ends the request.
constexpr size_t kLargeRead = 1 << 20;
// Matches the 30 seconds given to set_read_timeout in start(); change both together.
constexpr int kBodyReadTimeoutMs = 30000;

// HTTP header names don't depend on case, so content-length finds Content-Length.
bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Wraps the value in an array because QJsonDocument holds only an array or object at its top, then
// cuts the brackets off: true is written as [true] and comes back as true.
QByteArray jsonBytes(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Uses the same array trick to accept bare values such as 5 or null. An empty body is valid and
// gives undefined; broken JSON also gives undefined, with ok set to false.
QJsonValue parseJson(const QByteArray& body, bool* ok)
{
    *ok = true;
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    // The size check catches a body like 1,2, which is valid inside the added brackets but isn't
    // one JSON value.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        *ok = false;
        return QJsonValue(QJsonValue::Undefined);
    }
    return document.array().at(0);
}

// The name becomes part of a file path in answer(), so dots and slashes are ruled out: ../x
// doesn't reach a seed file.
bool isRpcName(const QString& name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

// Pseudo-headers cpp-httplib adds to every request.
bool isPseudoHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

} // namespace

// ---- FakeRequest / FakeReply / Fault ----

QByteArray FakeRequest::header(const QByteArray& name) const
{
    // The first match wins when a header was sent twice. A missing header gives the same empty
    // result as an empty one; hasHeader tells them apart.
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

bool FakeRequest::hasHeader(const QByteArray& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

FakeReply FakeReply::json(const QJsonValue& value, int status)
{
    FakeReply reply;
    reply.status = status;
    // Undefined gives an empty body, while a JSON null is sent as the text null.
    reply.body = value.isUndefined() ? QByteArray() : jsonBytes(value);
    return reply;
}

FakeReply FakeReply::error(int status, const QString& code, const QString& message)
{
    return json(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}, status);
}

FakeReply FakeReply::raw(QByteArray body, QByteArray contentType, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

FakeReply FakeReply::redirect(int status, const QString& location)
{
    FakeReply reply = raw({}, "text/plain", status);
    return reply.withHeader("Location", location.toUtf8());
}

// Appends without looking for the same name, so a header given twice is kept twice. Returning the
// reply itself lets calls be chained.
FakeReply& FakeReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

Fault Fault::delayed(std::chrono::milliseconds delay)
{
    Fault f;
    f.kind = Kind::Delay;
    f.delay = delay;
    return f;
}

// An undefined body is replaced by a stock JSON error; a null body is sent as null.
Fault Fault::withStatus(int status, const QJsonValue& body)
{
    Fault f;
    f.kind = Kind::Status;
    f.status = status;
    f.body = body.isUndefined()
        ? jsonBytes(QJsonObject{{QStringLiteral("code"), QStringLiteral("injected")},
                                {QStringLiteral("message"), QStringLiteral("injected failure")}})
        : jsonBytes(body);
    return f;
}

Fault Fault::cut()
{
    Fault f;
    f.kind = Kind::Cut;
    return f;
}

Fault Fault::answerLost()
{
    Fault f;
    f.kind = Kind::AnswerLost;
    return f;
}

Fault Fault::truncatedBody(qint64 declaredSize, qint64 sentBytes)
{
    Fault f;
    f.kind = Kind::TruncatedBody;
    f.size = declaredSize;
    // Capped so that no more is sent than was declared. With 1000 declared and 400 sent, the
    // client is promised 1000 bytes and loses the connection after 400.
    f.sentBytes = std::min(sentBytes, declaredSize);
    return f;
}

Fault Fault::slowBody(QByteArray body, qint64 chunk, std::chrono::milliseconds pause)
{
    Fault f;
    f.kind = Kind::SlowBody;
    f.body = std::move(body);
    // At least one byte per step: with 0 the body would not move forward.
    f.chunk = std::max<qint64>(1, chunk);
    f.pause = pause;
    return f;
}

Fault Fault::largeBody(qint64 size)
{
    Fault f;
    f.kind = Kind::LargeBody;
    f.size = size;
    return f;
}

Fault Fault::redirect(int status, const QString& location)
{
    Fault f;
    f.kind = Kind::Redirect;
    f.status = status;
    f.location = location;
    return f;
}

// ---- server life cycle ----

void setReply(httplib::Response& res, const FakeReply& reply)
{
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    if (!reply.chunked) {
        res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
        return;
    }
    // The provider runs after this function has returned, so it captures its own copy of the body
    // instead of a reference into the reply.
    const QByteArray body = reply.body;
    res.set_chunked_content_provider(reply.contentType.toStdString(),
                                     [body](size_t offset, httplib::DataSink& sink) {
                                         if (qint64(offset) >= body.size()) {
                                             sink.done();
                                             return true;
                                         }
                                         // Pieces of at most 4096 bytes: a body of 10000 goes out
                                         // as 4096, 4096 and 1808, and the next call finds the end
                                         // and closes the chunked answer.
                                         const qint64 n = std::min<qint64>(body.size() - qint64(offset), 4096);
                                         return sink.write(body.constData() + offset, size_t(n));
                                     });
}

// Prepares the folders, key and server, binds the port and waits until the accept loop runs. A
// false result can leave part of this done, which is why the constructor then calls shutdown().
bool FakeService::Impl::start()
{
    // cpp-httplib writes without MSG_NOSIGNAL: a client that went away must
    // not kill the process.
    struct sigaction current {};
    // Only the default action is replaced; a handler the program has set itself stays in place.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);

    if (options.dataDir.isEmpty()) {
        tempDir = std::make_unique<QTemporaryDir>();
        if (!tempDir->isValid())
            return false;
        dataDir = tempDir->path();
    } else {
        dataDir = QDir(options.dataDir).absolutePath();
    }
    // Made before the seed objects are loaded and the certificate is written, since both come
    // later in this method. Existing folders are fine, so a given data folder can be used again.
    for (const char* sub : {"objects", "rpc", "incoming", "tls"})
        if (!QDir().mkpath(dataDir + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    signingKey = options.signingKey;
    // Without a given key each run makes its own 32 random bytes, so a program that needs the same
    // key across runs must pass one.
    if (signingKey.isEmpty()) {
        signingKey.resize(32);
        QRandomGenerator::system()->generate(signingKey.begin(), signingKey.end());
    }
    loadSeedObjects();

    if (options.scheme == Scheme::Https)
        server = makeHttpsServer(dataDir + QStringLiteral("/tls"), options.hostNames, &caPath);
    else
        server = std::make_unique<httplib::Server>();
    if (!server || !server->is_valid())
        return false;

    // The queue comes from accepted, the same object that handle() and shutdown() use to end
    // connections.
    server->new_task_queue = [this] { return accepted.newTaskQueue(16); };
    server->set_read_timeout(30, 0);
    server->set_write_timeout(60, 0);
    // Answers go out as written, as real services send them: without it an
    // answer's body waits behind its headers for the client's delayed ACK
    // (40 ms on a kept-alive connection), which made every request on a
    // reused connection cost that much.
    server->set_tcp_nodelay(true);
    // A kept-alive connection serves as many requests as a real service's
    // would (nginx closes after 1000): cpp-httplib's default closes after 5,
    // which made every fifth request of a long upload open a new connection,
    // a cost real storage never charges, and hid faults of reused connections.
    server->set_keep_alive_max_count(1000);
    // A limit of 1 TiB keeps big test uploads from being refused for their length.
    server->set_payload_max_length(size_t(1) << 40);
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
    // With a content reader httplib leaves the body unread, so readBody can send a large upload to
    // a file instead of holding it in memory.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle(req, res, &reader);
    };
    server->Get(".*", plain);
    server->Options(".*", plain);
    server->Post(".*", withBody);
    server->Put(".*", withBody);
    server->Patch(".*", withBody);
    server->Delete(".*", withBody);

    // A positive port is taken as given and fails when it is in use. Otherwise the system picks a
    // free one, which lets several servers run side by side.
    if (options.port > 0) {
        if (!server->bind_to_port(kHost, options.port))
            return false;
        port = options.port;
    } else {
        port = server->bind_to_any_port(kHost);
        if (port <= 0)
            return false;
    }
    thread = std::thread([this] {
        accepted.listen(*server);
        // Also set when listening fails, so the wait below ends early instead of using up its 500
        // steps of 2 ms, about a second.
        listenDone = true;
    });
    // stop() is a no-op until the accept loop runs: wait for it.
    for (int i = 0; i < 500 && !server->is_running() && !listenDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running = server->is_running();
    return running;
}

// May be called more than once: stop() followed by the destructor, or after a start that failed
// before the thread existed. In both cases the thread isn't joinable and the method ends early.
void FakeService::Impl::shutdown()
{
    {
        // Set under the lock so that a thread about to sleep in pause() can't miss the change and
        // wait its full time.
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopWake.notify_all();
    if (!thread.joinable())
        return;
    server->stop();
    // Connections idling in keep-alive (ours or the client's) would hold the
    // worker threads for seconds: end them until the server is done.
    while (!listenDone) {
        // Repeated, because a connection may have been accepted since the last round.
        accepted.endAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.join();
    running = false;
}

// Holds the caller until the configured storage rate allows the bytes; false means the server is
// stopping. The rate is shared by all uploads: at 1,000,000 bytes a second, two blocks of 100,000
// arriving together are released after 100 ms and 200 ms.
bool FakeService::Impl::throttle(qint64 bytes)
{
    const qint64 rate = storageRate.load();
    if (rate <= 0 || bytes <= 0)
        return true;
    using Clock = std::chrono::steady_clock;
    Clock::time_point until;
    {
        // The lock covers only the booking of a time slot. Waiting happens outside it, so other
        // uploads can book theirs meanwhile.
        std::lock_guard lock(rateMutex);
        const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bytes) / rate));
        // Starting from now at the earliest means an idle spell saves up no credit for a later
        // burst.
        rateFreeAt = std::max(rateFreeAt, Clock::now()) + cost;
        until = rateFreeAt;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return wait.count() <= 0 || pause(wait);
}

// True when the full time has passed, false when the server is stopping, at once if it already is.
// Callers take false as the sign to give up on the request.
bool FakeService::Impl::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(stopMutex);
    return !stopWake.wait_for(lock, duration, [this] { return stopping; });
}

// ---- request handling ----

FakeRequest FakeService::Impl::describe(const httplib::Request& req) const
{
    FakeRequest request;
    request.method = QByteArray::fromStdString(req.method);
    request.path = QString::fromStdString(req.path);
    request.clientPort = req.remote_port;
    // Taken from the raw target, so the query keeps its percent-encoding.
    const auto q = req.target.find('?');
    if (q != std::string::npos)
        request.query = QString::fromStdString(req.target.substr(q + 1));
    for (const auto& [name, value] : req.headers)
        if (!isPseudoHeader(name))
            request.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    const QByteArray authorization = request.header("Authorization");
    // The scheme name and its space take 7 characters, so the header must be longer to hold a
    // token. Otherwise the bearer stays empty.
    if (authorization.size() > 7 && authorization.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        request.bearer = QString::fromUtf8(authorization.mid(7).trimmed());
    return request;
}

// Takes the front of the path's queue, so faults strike in the order they were injected. One
// injected twice goes from 2 to 1, then to 0 and is removed, and the next request meets the one
// behind it.
std::optional<Fault> FakeService::Impl::takeFault(const QString& path)
{
    std::lock_guard lock(mutex);
    auto it = faults.find(path);
    if (it == faults.end() || it->isEmpty())
        return std::nullopt;
    PendingFault& pending = it->first();
    // Copied because removing the entry below would leave the reference pointing at nothing.
    const Fault fault = pending.fault;
    if (pending.remaining > 0 && --pending.remaining == 0)
        it->removeFirst();
    return fault;
}

// Only the logged copy is shortened; the handler still gets the request with the body that was
// read.
void FakeService::Impl::record(const FakeRequest& request)
{
    FakeRequest logged = request;
    if (logged.body.size() > FakeRequest::kLoggedBodyLimit)
        logged.body.truncate(FakeRequest::kLoggedBodyLimit);
    {
        std::lock_guard lock(mutex);
        log.append(std::move(logged));
    }
    // Wakes threads sleeping in waitForRequests, after the lock is released so that they can take
    // it straight away.
    logChanged.notify_all();
}

// Reads a body to memory, or to a file when a sink is given. The result says whether the body
// arrived whole; trouble with storing it is reported apart in sink->failed. The body is read on
// after a write error, so that the connection stays in step.
bool FakeService::Impl::readBody(const httplib::Request& req, const httplib::ContentReader& reader,
                                 FakeRequest& request, BodySink* sink)
{
    std::unique_ptr<QFile> file;
    Md5 md5;
    if (sink && !sink->discard) {
        file = std::make_unique<QFile>(sink->file);
        if (!file->open(QIODevice::WriteOnly)) {
            sink->failed = true;
            sink = nullptr; // still read (and drop) the body
        }
    }
    bool stopped = false;
    auto consume = [&](const char* data, qint64 n) {
        // Once the server is stopping, the remaining blocks are taken without waiting, and the
        // upload is marked failed at the end.
        if (sink && !stopped && !throttle(n))
            stopped = true;
        if (sink) {
            if (file) {
                if (file->write(data, n) != n)
                    sink->failed = true;
                // Hashed while it is written, so the ETag is ready without reading the file again.
                md5.add(data, size_t(n));
            }
            // A stored upload keeps only its beginning in the request, enough for the log.
            const qint64 room = FakeRequest::kLoggedBodyLimit - request.body.size();
            if (room > 0)
                request.body.append(data, std::min(room, n));
        } else if (request.bodySize + n <= kMemoryBodyLimit) {
            request.body.append(data, n);
        }
        // Counts dropped bytes too, so bodySize is the length that arrived and not the length that
        // was kept.
        request.bodySize += n;
    };
    const bool ok = sink ? readInLargeBlocks(req, reader, consume)
                         : reader([&](const char* data, size_t length) {
                               consume(data, qint64(length));
                               return true;
                           });
    if (sink) {
        sink->size = request.bodySize;
        if (stopped)
            sink->failed = true;
        if (file) {
            file->close();
            // Quoted lower-level MD5 text as S3 gives for a single PUT; the upload code strips the
            // quotes when it compares.
            sink->etag = '"' + md5.hex() + '"';
        }
        if (!ok)
            sink->failed = true;
    }
    return ok;
}

// Lets httplib hand over what it has already buffered, then reads the rest from the socket itself
// in large blocks. Where that can't work, because of TLS, chunked transfer or no usable length or
// socket, httplib reads everything.
bool FakeService::Impl::readInLargeBlocks(const httplib::Request& req, const httplib::ContentReader& reader,
                                          const std::function<void(const char*, qint64)>& consume)
{
    auto everything = [&] {
        return reader([&](const char* data, size_t length) {
            consume(data, qint64(length));
            return true;
        });
    };
    // Over TLS the bytes are only httplib's to decrypt.
    if (options.scheme != Scheme::Http || req.has_header("Transfer-Encoding"))
        return everything();
    bool declared = false;
    const qint64 length = QByteArray::fromStdString(req.get_header_value("Content-Length")).toLongLong(&declared);
    const int socket = declared && length > 0 ? accepted.descriptorOf(req.remote_port) : -1;
    if (socket < 0)
        return everything();

    // httplib's reader first hands over what it read along with the headers
    // (or one read of its own), and stops there when told to.
    qint64 got = 0;
    bool handedOver = false;
    // Stopping the reader makes it report failure, so its result counts only if nothing is left to
    // read. Of 100 bytes with 30 already buffered, got is 30 and the other 70 come from the socket
    // below. With all 100 buffered the reader's own result is returned.
    const bool whole = reader([&](const char* data, size_t n) {
        consume(data, qint64(n));
        got += qint64(n);
        handedOver = got < length;
        return !handedOver;
    });
    if (!handedOver)
        return whole;
    std::vector<char> block(kLargeRead);
    // A throttled body goes in pieces of a twentieth of a second.
    const qint64 rate = storageRate.load();
    // At 2,000,000 bytes a second a piece is 100,000 bytes. The limits of 4096 bytes and 1 MiB
    // keep very low rates from crawling in tiny reads and high ones within the block.
    const qint64 piece = rate > 0 ? std::clamp<qint64>(rate / 20, 4096, qint64(kLargeRead)) : qint64(kLargeRead);
    while (got < length) {
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kBodyReadTimeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        // Zero means nothing came within the time-out; either way the body is incomplete.
        if (polled <= 0)
            return false;
        // Asks for no more than the body still lacks: on a kept-alive connection the bytes after
        // it belong to the next request.
        const ssize_t n = ::recv(socket, block.data(), size_t(std::min<qint64>(piece, length - got)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the client closed the connection before sending all it had declared.
        if (n <= 0)
            return false;
        consume(block.data(), qint64(n));
        got += qint64(n);
    }
    return true;
}

void FakeService::Impl::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    FakeRequest request = describe(req);
    // Taken before anything else, so a request uses up its fault even if its body then fails to
    // arrive.
    const std::optional<Fault> fault = takeFault(request.path);

    if (fault && fault->kind == Fault::Kind::Cut) {
        // Logged without its body, which is not read, since the connection ends first.
        record(request);
        pause(fault->delay);
        accepted.end(req.remote_port);
        res.status = 500; // never reaches the client
        return;
    }

    const QString objectPrefix = QStringLiteral("/objects/");
    const bool isObject = request.path.startsWith(objectPrefix);
    const QString key = isObject ? request.path.mid(objectPrefix.size()) : QString();
    std::optional<FakeReply> storageError;
    // Checked before the body is read, so a refused upload doesn't get a file.
    if (isObject)
        storageError = checkStorageRequest(request, key);

    BodySink sink;
    // Only a delay or a lost answer still does the real work; the other kinds replace the answer,
    // so their upload isn't stored.
    const bool answersNormally =
        !fault || fault->kind == Fault::Kind::Delay || fault->kind == Fault::Kind::AnswerLost;
    const bool streamToFile = answersNormally && isObject && !storageError && request.method == "PUT";
    sink.discard = streamToFile && options.discardObjectBodies;
    if (streamToFile && !sink.discard)
        sink.file = newIncomingFile();
    // A body is read even when a fault or a storage error will answer, so that the client can
    // finish sending and then see the answer.
    if (reader && !readBody(req, *reader, request, streamToFile ? &sink : nullptr)) {
        record(request);
        // Takes away the partial file of an upload that broke off.
        if (streamToFile)
            QFile::remove(sink.file);
        res.status = 400;
        return;
    }
    if (request.method == "POST" && request.path.startsWith(QLatin1String("/rpc/"))) {
        bool valid = false;
        request.json = parseJson(request.body, &valid); // undefined when not JSON
    }
    // Logged before any delay and before the handler runs, so a test can wait for a request while
    // its answer is still held back.
    record(request);

    if (fault) {
        // False means the server is stopping, so no answer is worked out.
        if (!pause(fault->delay))
            return;
        if (fault->kind != Fault::Kind::Delay && fault->kind != Fault::Kind::AnswerLost) {
            applyFault(*fault, req, res);
            return;
        }
    }
    if (!isObject) {
        // A handler's body is its whole answer: cpp-httplib would cut it
        // again to a Range the request asked for.
        const_cast<httplib::Request&>(req).ranges.clear();
        answer(request, res);
    } else if (storageError)
        setReply(res, *storageError);
    else if (request.method == "PUT")
        storeUpload(key, sink, res);
    else
        serveObject(key, req, res);
    // The handler or the storage has already done its work, so the client sees a failure although
    // the change was made. This is how a test checks that a repeated call is harmless.
    if (fault && fault->kind == Fault::Kind::AnswerLost)
        accepted.end(req.remote_port); // done, but nobody hears of it
}

void FakeService::Impl::applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res)
{
    switch (fault.kind) {
    case Fault::Kind::Delay:
    case Fault::Kind::Cut:
    case Fault::Kind::AnswerLost:
        // handle() deals with these three kinds itself and doesn't pass them here.
        accepted.end(req.remote_port);
        return;
    case Fault::Kind::Status:
        setReply(res, FakeReply::raw(fault.body, "application/json", fault.status));
        return;
    case Fault::Kind::Redirect:
        setReply(res, FakeReply::redirect(fault.status, fault.location));
        return;
    case Fault::Kind::TruncatedBody: {
        const qint64 sent = fault.sentBytes;
        res.set_content_provider(size_t(fault.size), "application/octet-stream",
                                 [sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (qint64(offset) >= sent)
                                         return false; // the connection is dropped here
                                     // With 100000 bytes to send, the pieces are 65536 and 34464;
                                     // the next call then drops the connection short of the
                                     // declared size.
                                     const qint64 n = std::min({qint64(length), sent - qint64(offset), kGeneratedChunk});
                                     std::vector<char> buffer(static_cast<size_t>(n));
                                     fillPattern(buffer.data(), qint64(offset), n);
                                     return sink.write(buffer.data(), buffer.size());
                                 });
        return;
    }
    case Fault::Kind::LargeBody:
        // The whole body, as a server that ignores Range sends it
        // (cpp-httplib would cut it to the range asked for).
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content_provider(size_t(fault.size), "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const qint64 n = std::min(qint64(length), kGeneratedChunk);
                                     std::vector<char> buffer(static_cast<size_t>(n));
                                     // The bytes depend on their offset alone, so a client can
                                     // check what it received with patternByte.
                                     fillPattern(buffer.data(), qint64(offset), n);
                                     return sink.write(buffer.data(), buffer.size());
                                 });
        return;
    case Fault::Kind::SlowBody: {
        // Copied because the provider runs after handle() has returned and its fault is gone.
        const QByteArray body = fault.body;
        const qint64 chunk = fault.chunk;
        const auto pauseTime = fault.pause;
        res.set_content_provider(size_t(body.size()), "application/octet-stream",
                                 [this, body, chunk, pauseTime](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const qint64 n = std::min(qint64(length), chunk);
                                     if (!sink.write(body.constData() + offset, size_t(n)))
                                         return false;
                                     // No pause follows the last piece: 10 bytes in chunks of 4 go
                                     // out as 4, 4 and 2 with two pauses. A pause ended by
                                     // shutdown returns false and breaks the body off.
                                     return qint64(offset) + n >= body.size() || pause(pauseTime);
                                 });
        return;
    }
    }
}

// Finds the handler under the lock, then checks the token, the JSON and the seed files, and calls
// the handler with the lock released. That lets a handler call back into the service, as the fake
// drive does when it injects faults.
void FakeService::Impl::answer(FakeRequest& request, httplib::Response& res)
{
    Handler handler;
    std::optional<QString> requiredBearer;
    bool isRpc = false;
    QString rpcName;
    {
        std::lock_guard lock(mutex);
        // An entry for the path wins even when it holds no token, so one path can be left open
        // while the others need the global token.
        requiredBearer = pathBearers.contains(request.path) ? pathBearers.value(request.path) : globalBearer;
        const QString rpcPrefix = QStringLiteral("/rpc/");
        if (request.method == "POST" && request.path.startsWith(rpcPrefix)) {
            isRpc = true;
            rpcName = request.path.mid(rpcPrefix.size());
            handler = rpcs.value(rpcName);
        } else {
            // Later routes win.
            for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
                // A HEAD request may use a GET route.
                if (it->method != request.method && !(request.method == "HEAD" && it->method == "GET"))
                    continue;
                const QRegularExpressionMatch match = it->pattern.match(request.path);
                if (!match.hasMatch())
                    continue;
                // The first captured text is the whole match; dropping it leaves the pattern's own
                // groups starting at index 0.
                request.captures = match.capturedTexts().mid(1);
                handler = it->handler;
                break;
            }
        }
    }

    if (request.method == "GET" && request.path == QLatin1String("/_fake/presign")) {
        // Lets a test driving the standalone program mint storage URLs.
        const QUrlQuery query = request.queryItems();
        const QString key = query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
        const QByteArray method = query.queryItemValue(QStringLiteral("method")).toUtf8();
        if (!isValidKey(key) || (method != "GET" && method != "PUT")) {
            setReply(res, FakeReply::error(400, QStringLiteral("bad_request")));
            return;
        }
        setReply(res, FakeReply::json(QJsonObject{{QStringLiteral("url"), presign(method, key, kPresignLifetime).toString()}}));
        return;
    }

    if (requiredBearer && request.bearer != requiredBearer) {
        setReply(res, FakeReply::error(401, QStringLiteral("unauthorized"), QStringLiteral("missing or invalid bearer token"))
                          .withHeader("WWW-Authenticate", "Bearer"));
        return;
    }

    if (isRpc) {
        // An undefined value with a body that isn't blank means broken JSON. An empty body is let
        // through, so an RPC can be called without parameters.
        if (request.json.isUndefined() && !request.body.trimmed().isEmpty()) {
            setReply(res, FakeReply::error(400, QStringLiteral("invalid_json")));
            return;
        }
        // A registered handler goes before a seed file. The file is read at each call, so editing
        // it changes the next answer.
        if (!handler && isRpcName(rpcName)) {
            QFile seed(dataDir + QStringLiteral("/rpc/") + rpcName + QStringLiteral(".json"));
            if (seed.open(QIODevice::ReadOnly)) {
                setReply(res, FakeReply::raw(seed.readAll(), "application/json"));
                return;
            }
        }
    }
    if (!handler) {
        setReply(res, FakeReply::error(404, QStringLiteral("not_found"), QStringLiteral("no such route")));
        return;
    }
    setReply(res, handler(request));
}

// ---- public interface ----

FakeService::FakeService(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    // A failed start doesn't throw; it is cleaned up here, and isRunning() then gives false.
    if (!d->start())
        d->shutdown();
}

FakeService::~FakeService() { d->shutdown(); }

bool FakeService::isRunning() const { return d->running; }
void FakeService::stop() { d->shutdown(); }
int FakeService::port() const { return d->port; }

int FakeService::connectionsAccepted() const { return d->accepted.acceptedCount(); }
QString FakeService::dataDir() const { return d->dataDir; }
QString FakeService::caCertificatePath() const { return d->caPath; }

QUrl FakeService::baseUrl() const
{
    const QString scheme = d->options.scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://%2:%3/").arg(scheme, QLatin1String(kHost)).arg(d->port));
}

// Registering a name again replaces its handler. This works while the server runs, and calls
// already in progress keep the handler they copied.
void FakeService::onRpc(const QString& name, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->rpcs.insert(name, std::move(handler));
}

void FakeService::onRpc(const QString& name, FakeReply reply)
{
    onRpc(name, [reply](const FakeRequest&) { return reply; });
}

void FakeService::on(const QByteArray& method, const QString& pathPattern, Handler handler)
{
    std::lock_guard lock(d->mutex);
    // Anchored, so the pattern has to match the whole path: /a doesn't match /a/b.
    d->routes.append({method, QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)), std::move(handler)});
}

// Passing no token turns the global check off again.
void FakeService::requireBearer(std::optional<QString> token)
{
    std::lock_guard lock(d->mutex);
    d->globalBearer = std::move(token);
}

void FakeService::requireBearerFor(const QString& path, std::optional<QString> token)
{
    std::lock_guard lock(d->mutex);
    d->pathBearers.insert(path, std::move(token));
}

// Adds the fault behind those already waiting for the path. Zero times does nothing, and a
// negative count means it stays in force.
void FakeService::injectFault(const QString& path, Fault fault, int times)
{
    if (times == 0)
        return;
    std::lock_guard lock(d->mutex);
    d->faults[path].append({std::move(fault), times < 0 ? kAlways : times});
}

void FakeService::injectRpcFault(const QString& name, Fault fault, int times)
{
    injectFault(QStringLiteral("/rpc/") + name, std::move(fault), times);
}

// Removes standing faults as well, including those that closeParts sets on the part paths of ended
// uploads.
void FakeService::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

// Copies made element by element under the lock: a list sharing the log's
// buffer would be read outside the lock while the server's next append
// moves the elements out of that buffer.
QList<FakeRequest> FakeService::requests() const
{
    std::lock_guard lock(d->mutex);
    return QList<FakeRequest>(d->log.cbegin(), d->log.cend());
}

QList<FakeRequest> FakeService::requestsTo(const QString& path) const
{
    std::lock_guard lock(d->mutex);
    QList<FakeRequest> matching;
    for (const FakeRequest& request : d->log)
        if (request.path == path)
            matching.append(request);
    return matching;
}

// Waits until the log holds at least count requests in total, counted since the last clearLog(),
// and returns false once the time is up. The count is checked before the deadline, so a zero
// time-out still works as a plain test.
bool FakeService::waitForRequests(int count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A client living in this thread needs its events processed to send anything; blocking here
    // would keep the awaited request from being made.
    const bool pumpEvents = QCoreApplication::instance() && QThread::currentThread()->eventDispatcher();
    for (;;) {
        // Run before the lock is taken, because code called by an event may itself use the service
        // and need the same mutex.
        if (pumpEvents)
            QCoreApplication::processEvents();
        std::unique_lock lock(d->mutex);
        const auto now = std::chrono::steady_clock::now();
        if (d->log.size() >= count)
            return true;
        if (now >= deadline)
            return false;
        // With an event loop to run, come back to it often.
        const auto until = pumpEvents ? std::min(deadline, now + std::chrono::milliseconds(5)) : deadline;
        // The lock is given up while waiting, so workers can add to the log, and the count is
        // tested again at each wake-up.
        d->logChanged.wait_until(lock, until, [&] { return d->log.size() >= count; });
    }
}

void FakeService::clearLog()
{
    std::lock_guard lock(d->mutex);
    d->log.clear();
}

void FakeService::addModule(std::shared_ptr<FakeModule> module)
{
    // Installed before the lock is taken, since a module registers its handlers through onRpc or
    // on, which lock the same mutex.
    module->install(*this);
    std::lock_guard lock(d->mutex);
    d->modules.push_back(std::move(module));
}

// Offset 0 gives 13. Offset 4096 gives 20, because the first term is a multiple of 256 there and
// only the block number adds 7; without that term the two blocks would be alike.
char FakeService::patternByte(qint64 offset)
{
    // Varies within and across 4 KiB blocks, so a misplaced block shows.
    return char((offset * 131 + (offset >> 12) * 7 + 13) & 0xff);
}

// Uses the absolute offset in the body, so pieces of different sizes join up to the same bytes.
void FakeService::fillPattern(char* buffer, qint64 offset, qint64 length)
{
    for (qint64 i = 0; i < length; ++i)
        buffer[i] = patternByte(offset + i);
}

} // namespace nuvaro::test
