// One HTTP exchange on libcurl, driven from the calling thread's Qt event
// loop: a curl multi handle per thread, watched through QSocketNotifiers and
// one QTimer, so transfers, their callbacks and the coroutines awaiting them
// all run on that thread.
#include "platform/net/HttpHop.h"

#include "platform/net/HttpTrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDevice>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <coroutine>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace nuvaro::platform::detail {
namespace {

using Kind = HttpError::Kind;
using Cause = HttpError::Cause;
using SteadyClock = std::chrono::steady_clock;

// The largest receive buffer libcurl takes; fewer, larger writes to a
// response file.
constexpr long kReceiveBufferSize = 512 * 1024;
// A kept connection idle this long (seconds) is not reused. Servers close
// idle connections, many after 5 s, and a TLS server's close arrives as a
// close_notify record: libcurl's check before reuse sees readable bytes, takes
// the connection for alive, and the request on it gets no answer. Nothing is
// sent twice (the service may have acted), so such a request would fail.
constexpr long kMaxIdleSecondsBeforeReuse = 4;
// The largest upload buffer libcurl takes: each refill is one read() from the
// body file, and the socket gets large writes.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;
// Connections the thread's cache keeps, busy or idle, when fewer
// transfers run (with more, one per transfer). libcurl's own rule keeps one
// per running transfer: work that sends many requests a few at a time (a
// copy of many small files to the drive) dips below its usual count between
// two requests, and the cache then closed connections only to open new ones
// for the next requests.
constexpr qsizetype kKeptConnections = 16;
// A file being downloaded is handed to the disk every this many bytes while
// more arrive, so that a sync at its end finds little left to write and
// the page cache does not fill with it.
constexpr qint64 kDownloadWritebackStep = 4 * 1024 * 1024;
// The most a response held in memory reserves ahead of its bytes, whatever
// length it announces.
constexpr curl_off_t kMaxReservedResponse = 256 * 1024 * 1024;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool methodCarriesBody(const QByteArray& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// What a libcurl failure means. `status` is the status of headers that
// arrived before it, 0 when none.
HttpError errorFor(CURLcode code, int status)
{
    HttpError error{Kind::Network, status, int(code), Cause::Other};
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        error.kind = Kind::Timeout;
        error.cause = Cause::None;
        break;
    case CURLE_URL_MALFORMAT:
        error.kind = Kind::InvalidRequest;
        error.cause = Cause::None;
        break;
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
        error.kind = Kind::File;
        error.cause = Cause::None;
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: // refused, host or network unreachable
        error.cause = Cause::Unreachable;
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        error.cause = Cause::ConnectionLost;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        error.cause = Cause::Tls;
        break;
    default:
        break;
    }
    return error;
}

// True when libcurl reads `encoded` as the same scheme, host and port as
// QUrl reads `url`. The origin checks (same-origin redirects, the service's
// own origin for the bearer token) are made on QUrl's reading, so a URL the
// two parsers read differently must never go out.
bool curlSeesTheSameOrigin(const QUrl& url, const QByteArray& encoded)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    bool same = false;
    if (curl_url_set(parsed, CURLUPART_URL, encoded.constData(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
            && curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK
            && curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            const QString urlScheme = url.scheme().toLower();
            QString urlHost = url.host(QUrl::FullyEncoded);
            if (urlHost.contains(QLatin1Char(':')))
                urlHost = QLatin1Char('[') + urlHost + QLatin1Char(']'); // IPv6, as libcurl writes it
            same = QString::fromUtf8(scheme).compare(urlScheme, Qt::CaseInsensitive) == 0
                && QString::fromUtf8(host).compare(urlHost, Qt::CaseInsensitive) == 0
                && QByteArray(port).toInt() == url.port(urlScheme == QLatin1String("https") ? 443 : 80);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return same;
}

class Engine;

// One request/response in flight, and all that its libcurl callbacks touch.
// Lives in the coroutine frame of performHop().
struct Transfer {
    explicit Transfer(Engine& owner);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Opens the request body; false when the file or its slice can't be read.
    bool openBody(const HttpRequest& request);
    void touch() { lastActivity = SteadyClock::now(); }
    // Ends the transfer with `error` from outside libcurl (cancellation,
    // the idle time-out).
    void abandon(HttpError error);

    Engine& engine;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    bool attached = false;
    // The certificates it trusts (see sharedTrustStore()), held while it
    // may still connect.
    std::shared_ptr<x509_store_st> trustStore;

    // The request body: bytes in memory, or a slice of a file read in order.
    QByteArray memoryBody;
    std::unique_ptr<QFile> bodyFile;
    qint64 bodySize = 0;
    qint64 bodySent = 0;

    // The response.
    QFileDevice* download = nullptr;
    qint64 writebackFrom = -1; // where the bytes not yet handed to the disk start
    int status = 0;
    bool headersComplete = false; // the final (non-1xx) header block is in
    bool isRedirect = false;
    HttpHeaders headers;
    QByteArray memoryResponse;
    qint64 received = 0;

    // Progress: libcurl's counters, and what the caller last heard.
    std::function<void(qint64, qint64)> uploadProgress;
    std::function<void(qint64, qint64)> downloadProgress;
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 reportedUploaded = -1;
    qint64 reportedDownloaded = -1;

    std::chrono::milliseconds idleTimeout{0};
    SteadyClock::time_point lastActivity = SteadyClock::now();
    QTimer idleTimer; // also the context of the cancellation watch

    int requestsStarted = 0;
    // A failure decided here rather than by libcurl.
    std::optional<HttpError> failure;
    CURLcode code = CURLE_OK;
    bool done = false;
    std::coroutine_handle<> waiter;
};

// The calling thread's libcurl multi handle and what drives it.
class Engine final : public QObject {
public:
    Engine();
    ~Engine() override;

    static Engine& forThisThread();

    // Starts `transfer`; its completion resumes its waiter.
    void attach(Transfer* transfer);
    // Takes `transfer` out of libcurl (its connection is closed if the
    // exchange was not complete).
    void detach(Transfer* transfer);
    // Marks `transfer` done and resumes its waiter.
    void complete(Transfer* transfer);

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* engine);
    void watch(curl_socket_t socket, int what);
    static void retire(QSocketNotifier*& notifier);
    void act(curl_socket_t socket, int events);
    void reportProgress(Transfer* transfer);
    // Sizes the connection cache for the transfers now running.
    void sizeCache();

    CURLM* m_multi = nullptr;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watch> m_watches;
    QList<Transfer*> m_active;
    bool m_closing = false;
};

// ---- libcurl callbacks (they only record; nothing here calls back out) ----

size_t onHeader(char* data, size_t size, size_t count, void* userData)
{
    auto* t = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    t->touch();
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new header block: an interim 1xx answer's fields are forgotten.
        const QList<QByteArray> parts = line.split(' ');
        t->status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        t->headers = HttpHeaders();
        t->headersComplete = false;
    } else if (line.isEmpty()) {
        if (t->status >= 200) {
            t->headersComplete = true;
            t->isRedirect = isRedirectStatus(t->status) && t->headers.contains("Location");
        }
    } else if ((line.startsWith(' ') || line.startsWith('\t')) && !t->headers.isEmpty()) {
        // An obsolete folded continuation of the previous field.
        HttpHeaders::Entry last = t->headers.entries().constLast();
        t->headers.remove(last.first);
        t->headers.add(last.first, last.second + ' ' + line.trimmed());
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            t->headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userData)
{
    auto* t = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    t->touch();
    if (t->isRedirect)
        return length;
    t->received += qint64(length);
    if (!t->download) {
        if (t->memoryResponse.capacity() == 0) {
            // Grown piece by piece, a large body is copied at every growth
            // and briefly held twice: take the announced length at once,
            // within a bound a lying server can't push past.
            curl_off_t announced = -1;
            if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
                t->memoryResponse.reserve(qsizetype(std::min<curl_off_t>(announced, kMaxReservedResponse)));
        }
        t->memoryResponse.append(data, qsizetype(length));
        return length;
    }
    if (t->download->write(data, qint64(length)) != qint64(length)) {
        t->failure = HttpError{Kind::File, t->status};
        return 0; // libcurl stops with a write error
    }
    const qint64 end = t->download->pos();
    if (t->writebackFrom < 0 || t->writebackFrom > end)
        t->writebackFrom = 0;
    if (end - t->writebackFrom >= kDownloadWritebackStep && t->download->flush()) {
        // Starts the writing without waiting for it.
        ::sync_file_range(t->download->handle(), t->writebackFrom, end - t->writebackFrom, SYNC_FILE_RANGE_WRITE);
        t->writebackFrom = end;
    }
    return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* userData)
{
    auto* t = static_cast<Transfer*>(userData);
    const qint64 wanted = std::min(qint64(size * count), t->bodySize - t->bodySent);
    if (wanted <= 0)
        return 0;
    qint64 got = 0;
    if (t->bodyFile) {
        got = t->bodyFile->read(buffer, wanted);
        if (got <= 0) {
            // The file shrank or failed under us.
            t->failure = HttpError{Kind::File};
            return CURL_READFUNC_ABORT;
        }
    } else {
        got = wanted;
        std::memcpy(buffer, t->memoryBody.constData() + t->bodySent, size_t(got));
    }
    t->bodySent += got;
    return size_t(got);
}

int onProgress(void* userData, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* t = static_cast<Transfer*>(userData);
    if (qint64(uploaded) != t->uploaded || qint64(downloaded) != t->downloaded) {
        t->uploaded = qint64(uploaded);
        t->downloaded = qint64(downloaded);
        t->touch();
    }
    return 0;
}

// Called each time libcurl is about to send the request. libcurl repeats a
// request on a fresh connection when a kept-alive one died before any
// answer, POST included; the request may have been processed, so a second
// call stops the exchange instead.
int onRequestStart(void* userData, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(userData);
    if (++t->requestsStarted == 1)
        return CURL_PREREQFUNC_OK;
    t->failure = HttpError{Kind::Network, 0, int(CURLE_GOT_NOTHING), Cause::ConnectionLost};
    return CURL_PREREQFUNC_ABORT;
}

// ---- Transfer ----

Transfer::Transfer(Engine& owner) : engine(owner)
{
    easy = curl_easy_init();
    idleTimer.setSingleShot(true);
}

Transfer::~Transfer()
{
    if (attached)
        engine.detach(this);
    if (easy)
        curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
}

bool Transfer::openBody(const HttpRequest& request)
{
    if (request.bodyFile.isEmpty()) {
        memoryBody = request.body;
        bodySize = memoryBody.size();
        return true;
    }
    bodyFile = std::make_unique<QFile>(request.bodyFile);
    // Unbuffered: each refill of libcurl's buffer is one read() into it.
    if (!bodyFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 fileSize = bodyFile->size();
    const qint64 offset = request.bodyFileOffset;
    const qint64 length = request.bodyFileLength < 0 ? fileSize - offset : request.bodyFileLength;
    if (offset > fileSize || length < 0 || offset + length > fileSize || !bodyFile->seek(offset))
        return false;
    bodySize = length;
    return true;
}

void Transfer::abandon(HttpError error)
{
    if (done || !attached)
        return;
    if (headersComplete)
        error.status = status;
    failure = error;
    engine.detach(this);
    // Resumed from the event loop, not from inside the timer or the
    // cancellation callback that got us here (the waiter destroys both). The
    // timer is the context: a transfer destroyed meanwhile drops the call.
    QMetaObject::invokeMethod(&idleTimer, [this] { engine.complete(this); }, Qt::QueuedConnection);
}

// ---- Engine ----

QThreadStorage<Engine*>& engines()
{
    static QThreadStorage<Engine*> storage;
    return storage;
}

// The main thread's engine goes with the application object.
void deleteMainThreadEngine() { engines().setLocalData(nullptr); }

Engine::Engine()
{
    initCurlOnce();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

Engine::~Engine()
{
    m_closing = true;
    for (Transfer* t : std::as_const(m_active)) {
        curl_multi_remove_handle(m_multi, t->easy);
        t->attached = false;
    }
    m_active.clear();
    curl_multi_cleanup(m_multi); // closes the kept connections
    // The notifiers are children and go with the object.
}

Engine& Engine::forThisThread()
{
    QThreadStorage<Engine*>& storage = engines();
    if (!storage.hasLocalData() || !storage.localData()) {
        storage.setLocalData(new Engine);
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            qAddPostRoutine(deleteMainThreadEngine);
    }
    return *storage.localData();
}

void Engine::attach(Transfer* transfer)
{
    transfer->attached = true;
    m_active.append(transfer);
    sizeCache();
    curl_multi_add_handle(m_multi, transfer->easy); // schedules a timer to start it
}

void Engine::sizeCache()
{
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(std::max(kKeptConnections, m_active.size())));
}

void Engine::detach(Transfer* transfer)
{
    if (!transfer->attached)
        return;
    transfer->attached = false;
    m_active.removeOne(transfer);
    curl_multi_remove_handle(m_multi, transfer->easy);
    sizeCache();
}

void Engine::complete(Transfer* transfer)
{
    if (transfer->done)
        return;
    detach(transfer);
    reportProgress(transfer);
    transfer->done = true;
    transfer->idleTimer.stop();
    if (std::coroutine_handle<> waiter = std::exchange(transfer->waiter, {}))
        waiter.resume();
}

int Engine::onSocket(CURL*, curl_socket_t socket, int what, void* engine, void*)
{
    static_cast<Engine*>(engine)->watch(socket, what);
    return 0;
}

int Engine::onTimer(CURLM*, long timeoutMs, void* engine)
{
    auto* self = static_cast<Engine*>(engine);
    if (self->m_closing)
        return 0;
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
    return 0;
}

void Engine::retire(QSocketNotifier*& notifier)
{
    if (!notifier)
        return;
    // It may be the notifier whose signal is running: deleted later.
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

void Engine::watch(curl_socket_t socket, int what)
{
    if (m_closing)
        return;
    if (what == CURL_POLL_REMOVE) {
        auto it = m_watches.find(socket);
        if (it != m_watches.end()) {
            retire(it->second.read);
            retire(it->second.write);
            m_watches.erase(it);
        }
        return;
    }
    Watch& w = m_watches[socket];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
        QObject::connect(w.read, &QSocketNotifier::activated, this,
                         [this, socket] { act(socket, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
        QObject::connect(w.write, &QSocketNotifier::activated, this,
                         [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    if (w.read)
        w.read->setEnabled(wantRead);
    if (w.write)
        w.write->setEnabled(wantWrite);
}

void Engine::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);

    // Progress and completions reach callers here, outside libcurl: what they
    // run may start or end other transfers.
    const QList<Transfer*> active = m_active;
    for (Transfer* t : active)
        if (m_active.contains(t))
            reportProgress(t);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        char* data = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &data);
        auto* t = reinterpret_cast<Transfer*>(data);
        const CURLcode code = message->data.result;
        if (!t || !m_active.contains(t))
            continue;
        t->code = code;
        complete(t);
    }
}

void Engine::reportProgress(Transfer* t)
{
    if (t->uploadProgress && t->uploaded != t->reportedUploaded) {
        t->reportedUploaded = t->uploaded;
        t->uploadProgress(t->uploaded, t->bodySize);
    }
    if (t->downloadProgress && !t->isRedirect && t->received != t->reportedDownloaded) {
        t->reportedDownloaded = t->received;
        curl_off_t total = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        t->downloadProgress(t->received, qint64(total));
    }
}

// Resumes the awaiting coroutine when the transfer is done.
struct Completion {
    Transfer& transfer;
    bool await_ready() const noexcept { return transfer.done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { transfer.waiter = waiter; }
    void await_resume() const noexcept {}
};

// Sets up `t` for one request; false when libcurl refuses an option.
bool configure(Transfer& t, const HttpRequest& request, const QUrl& url, const QByteArray& method, bool sendsBody)
{
    CURL* e = t.easy;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };

    const QByteArray encodedUrl = url.toEncoded();
    if (!curlSeesTheSameOrigin(url, encodedUrl))
        return false;
    set(CURLOPT_URL, encodedUrl.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    // Like the Qt stack before, no proxy from the environment: requests go
    // where their URL says.
    set(CURLOPT_PROXY, "");
    // One exchange per connection at a time; parallel transfers use parallel
    // connections, which keeps a large upload off a shared flow-control window.
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_MAXAGE_CONN, kMaxIdleSecondsBeforeReuse);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));

    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    set(CURLOPT_PREREQFUNCTION, &onRequestStart);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&t));

    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        // The upload mode streams the body from onRead with a Content-Length;
        // the method is set apart from it.
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        set(CURLOPT_INFILESIZE_LARGE, curl_off_t(t.bodySize));
        set(CURLOPT_READFUNCTION, &onRead);
        set(CURLOPT_READDATA, static_cast<void*>(&t));
        if (method != "PUT")
            set(CURLOPT_CUSTOMREQUEST, method.constData());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        if (method != "GET")
            set(CURLOPT_CUSTOMREQUEST, method.constData());
    }

    bool hasExpect = false;
    for (const auto& [name, value] : request.headers.entries()) {
        // libcurl writes Content-Length itself; a body dropped by a redirect
        // takes its Content-Type along.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        if (!sendsBody && name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            continue;
        hasExpect = hasExpect || name.compare("Expect", Qt::CaseInsensitive) == 0;
        // "Name;" is libcurl's way to send a field with an empty value.
        const QByteArray field = value.isEmpty() ? name + ';' : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, field.constData());
    }
    // No "Expect: 100-continue" round trip before a large body.
    if (!hasExpect)
        t.headerList = curl_slist_append(t.headerList, "Expect:");
    set(CURLOPT_HTTPHEADER, t.headerList);

    // Our shared store replaces libcurl's, which then loads nothing. libcurl
    // must not cache a store of its own either: it would hand the first
    // connection's store to later ones, whatever they were set to trust.
    if (url.scheme() == QLatin1String("https"))
        t.trustStore = sharedTrustStore();
    if (t.trustStore) {
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
        set(CURLOPT_SSL_CTX_FUNCTION, curl_ssl_ctx_callback(&useTrustStore));
        set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(t.trustStore.get()));
    }
    return ok && t.headerList;
}

} // namespace

QCoro::Task<Hop> performHop(const HttpRequest& request, QUrl url, QByteArray method, bool withBody,
                            QFileDevice* download)
{
    Hop hop;
    Engine& engine = Engine::forThisThread();
    Transfer t(engine);
    if (!t.easy) {
        hop.error = HttpError{Kind::Network, 0, int(CURLE_OUT_OF_MEMORY), Cause::Other};
        co_return hop;
    }
    const bool sendsBody =
        withBody && (!request.bodyFile.isEmpty() || !request.body.isEmpty() || methodCarriesBody(method));
    if (sendsBody && !t.openBody(request)) {
        hop.error = HttpError{Kind::File};
        co_return hop;
    }
    if (!configure(t, request, url, method, sendsBody)) {
        hop.error = HttpError{Kind::InvalidRequest};
        co_return hop;
    }
    t.download = download;
    t.uploadProgress = request.uploadProgress;
    t.downloadProgress = request.downloadProgress;

    // The idle time-out: nothing sent or received for that long, connecting
    // included. The timer wakes at the earliest possible expiry and looks at
    // when bytes last moved, so moving bytes costs no timer work.
    t.idleTimeout = std::clamp(request.idleTimeout, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX));
    if (t.idleTimeout.count() > 0) {
        QObject::connect(&t.idleTimer, &QTimer::timeout, &t.idleTimer, [&t] {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t.lastActivity);
            if (idle >= t.idleTimeout)
                t.abandon(HttpError{Kind::Timeout});
            else
                t.idleTimer.start(t.idleTimeout - idle);
        });
        t.idleTimer.start(t.idleTimeout);
    }
    // Declared after the transfer: ends before it.
    CancelGuard cancelGuard = request.cancel.watch(&t.idleTimer, [&t] { t.abandon(HttpError{Kind::Cancelled}); });

    t.touch();
    engine.attach(&t);
    Completion completion{t};
    co_await completion;
    cancelGuard.reset();

    if (t.failure) {
        hop.error = *t.failure;
        if (t.headersComplete)
            hop.error->status = t.status;
        co_return hop;
    }
    if (t.code != CURLE_OK || !t.headersComplete) {
        hop.error = errorFor(t.code == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : t.code, t.headersComplete ? t.status : 0);
        co_return hop;
    }
    hop.response.status = t.status;
    hop.response.headers = std::move(t.headers);
    if (t.isRedirect)
        hop.location = url.resolved(QUrl::fromEncoded(hop.response.headers.value("Location")));
    hop.response.body = std::move(t.memoryResponse);
    hop.response.bytesReceived = t.received;
    co_return hop;
}

} // namespace nuvaro::platform::detail
