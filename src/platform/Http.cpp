#include "platform/Http.h"

#include "platform/Deployment.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadStorage>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>

namespace nuvaro::platform {
namespace {

using Kind = HttpError::Kind;

// Memory held for a body being streamed to a file: Qt stops reading the
// socket when this much is waiting, and we write it out in chunks of the same
// size.
constexpr qint64 kStreamBufferSize = 1 << 20;

constexpr int kMaxRedirects = 10;

// A jar that never hands out or keeps a cookie: the service authenticates with
// bearer tokens only, and a presigned URL's host must never learn anything.
class NoCookieJar final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

// The reply is deleted through the event loop (it may be finishing inside one
// of its own signals). Anything still connected is cut first, and a reply
// still running is aborted.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};

int defaultPort(const QString& scheme) { return scheme == QLatin1String("https") ? 443 : 80; }

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isFieldValue(const QByteArray& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool methodCarriesBody(const QByteArray& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// Errors of the transport itself. Qt also turns HTTP statuses into errors
// (401 into AuthenticationRequiredError, 500 into InternalServerError...);
// those replies carry a status and are responses. A transport error with a
// status means the connection failed after the headers: the body is short.
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    const int n = code;
    return (n >= 1 && n <= 99) || (n >= 101 && n <= 199) || code == QNetworkReply::ContentReSendError
        || code == QNetworkReply::ProtocolFailure;
}

// The TLS configuration trusting NUVARO_EXTRA_CA_FILE on top of the system's
// certificates, or none when the variable is unset or the file holds no
// certificate. Loaded once per file name.
std::optional<QSslConfiguration> extraCaConfiguration()
{
    const QString path = Deployment::extraCaFile();
    if (path.isEmpty())
        return std::nullopt;
    static std::mutex mutex;
    static QString loadedPath;
    static std::optional<QSslConfiguration> loaded;
    std::lock_guard lock(mutex);
    if (path != loadedPath) {
        loadedPath = path;
        loaded.reset();
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
        if (!extra.isEmpty()) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
            loaded = config;
        }
    }
    return loaded;
}

// A read-only window of `length` bytes from `offset` of a file, so Qt sends a
// slice with the right Content-Length and never more.
class FileSlice final : public QIODevice {
public:
    FileSlice(const QString& path, qint64 offset, qint64 length) : m_file(path), m_offset(offset), m_length(length) {}

    // False when the file cannot be read or is shorter than the slice.
    bool openSlice()
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        const qint64 size = m_file.size();
        if (m_length < 0)
            m_length = size - m_offset;
        if (m_offset > size || m_length < 0 || m_offset + m_length > size)
            return false;
        return open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 left = m_length - pos();
        if (left <= 0)
            return -1;
        if (!m_file.seek(m_offset + pos()))
            return -1;
        return m_file.read(data, std::min(left, maxSize));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};

HttpResult failure(Kind kind, int status = 0, int networkCode = 0)
{
    return HttpError{kind, status, networkCode};
}

bool isValidRequest(const HttpRequest& request)
{
    const QUrl& url = request.url;
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (!isToken(request.method))
        return false;
    if (!request.body.isEmpty() && !request.bodyFile.isEmpty())
        return false;
    if (request.bodyFileOffset < 0 || request.bodyFileLength < -1)
        return false;
    for (const auto& [name, value] : request.headers.entries())
        if (!isToken(name) || !isFieldValue(value))
            return false;
    return true;
}

// One hop of an exchange: the request as it goes to `url` with `method`.
QNetworkRequest makeNetworkRequest(const HttpRequest& request, const QUrl& url, bool withBody)
{
    QNetworkRequest qreq(url);
    for (const auto& [name, value] : request.headers.entries()) {
        // A redirect that turns the request into a GET drops the body and
        // the fields describing it.
        if (!withBody && (name.compare("Content-Type", Qt::CaseInsensitive) == 0
                          || name.compare("Content-Length", Qt::CaseInsensitive) == 0))
            continue;
        qreq.setRawHeader(name, value);
    }
    qreq.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qreq.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qreq.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    qreq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qreq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed by send() itself (see there).
    qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const qint64 timeout = std::max<qint64>(0, request.idleTimeout.count());
    qreq.setTransferTimeout(int(std::min<qint64>(timeout, INT_MAX)));
    if (auto ssl = extraCaConfiguration())
        qreq.setSslConfiguration(*ssl);
    return qreq;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The outcome of one hop.
struct Hop {
    std::optional<HttpError> error;
    HttpResponse response;
    // Set when the response is a redirect: where it points (resolved).
    std::optional<QUrl> location;
};

// Performs one request/response without following redirects. The body of a
// final response goes to `download` when given; a redirect's is dropped.
QCoro::Task<Hop> performHop(const HttpRequest& request, QUrl url, QByteArray method, bool withBody,
                            QSaveFile* download)
{
    Hop hop;
    std::unique_ptr<FileSlice> upload;
    if (withBody && !request.bodyFile.isEmpty()) {
        upload = std::make_unique<FileSlice>(request.bodyFile, request.bodyFileOffset, request.bodyFileLength);
        if (!upload->openSlice()) {
            hop.error = HttpError{Kind::File};
            co_return hop;
        }
    }

    QNetworkAccessManager& manager = HttpTransport::threadManager();
    const QNetworkRequest qreq = makeNetworkRequest(request, url, withBody);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (upload) {
        reply.reset(manager.sendCustomRequest(qreq, method, upload.get()));
        upload.release()->setParent(reply.get()); // lives as long as the reply reads it
    } else if (withBody && (!request.body.isEmpty() || methodCarriesBody(method))) {
        reply.reset(manager.sendCustomRequest(qreq, method, request.body));
    } else {
        reply.reset(manager.sendCustomRequest(qreq, method));
    }
    QNetworkReply* r = reply.get();
    if (download)
        r->setReadBufferSize(kStreamBufferSize);

    bool cancelled = false;
    bool fileFailed = false;
    qint64 received = 0;
    QByteArray memoryBody;
    std::optional<bool> isRedirect; // known once the headers are in

    auto drain = [&] {
        if (!isRedirect) {
            const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            isRedirect = status.isValid() && isRedirectStatus(status.toInt()) && r->hasRawHeader("Location");
        }
        while (!fileFailed && r->bytesAvailable() > 0) {
            const QByteArray chunk = r->read(std::min(r->bytesAvailable(), kStreamBufferSize));
            if (chunk.isEmpty())
                break;
            if (*isRedirect)
                continue;
            received += chunk.size();
            if (!download) {
                memoryBody += chunk;
            } else if (download->write(chunk) != chunk.size()) {
                fileFailed = true;
                r->abort();
            }
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, drain);
    if (request.uploadProgress)
        QObject::connect(r, &QNetworkReply::uploadProgress, r, request.uploadProgress);
    if (request.downloadProgress)
        QObject::connect(r, &QNetworkReply::downloadProgress, r, request.downloadProgress);
    // Declared after the reply: ends before the reply is released.
    CancelGuard cancelGuard = request.cancel.watch(r, [&] {
        cancelled = true;
        r->abort();
    });

    co_await r;
    drain();
    cancelGuard.reset();

    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QNetworkReply::NetworkError code = r->error();
    // A reply with a status is a response, whatever Qt thinks of the status.
    const bool isResponse = status > 0 && !isTransportFailure(code);
    if (cancelled) {
        hop.error = HttpError{Kind::Cancelled, status, code};
    } else if (fileFailed) {
        hop.error = HttpError{Kind::File, status, code};
    } else if (!isResponse) {
        // An abort we did not ask for is the transfer time-out firing.
        const bool timedOut = code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError;
        hop.error = HttpError{timedOut ? Kind::Timeout : Kind::Network, status, code};
    }
    if (hop.error)
        co_return hop;

    hop.response.status = status;
    for (const auto& [name, value] : r->rawHeaderPairs())
        hop.response.headers.add(name, value);
    if (isRedirect.value_or(false))
        hop.location = url.resolved(QUrl::fromEncoded(r->rawHeader("Location")));
    hop.response.body = std::move(memoryBody);
    hop.response.bytesReceived = received;
    co_return hop;
}

QThreadStorage<QNetworkAccessManager*>& threadManagers()
{
    static QThreadStorage<QNetworkAccessManager*> managers;
    return managers;
}

// The main thread's manager goes while the application object is still whole:
// closing its TLS connections needs it.
void deleteMainThreadManager() { threadManagers().setLocalData(nullptr); }

} // namespace

QNetworkAccessManager& HttpTransport::threadManager()
{
    QThreadStorage<QNetworkAccessManager*>& managers = threadManagers();
    if (!managers.hasLocalData() || !managers.localData()) {
        auto* manager = new QNetworkAccessManager;
        manager->setCookieJar(new NoCookieJar);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager->setAutoDeleteReplies(false);
        managers.setLocalData(manager);
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            qAddPostRoutine(deleteMainThreadManager);
    }
    return *managers.localData();
}

bool HttpTransport::sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

QCoro::Task<HttpResult> HttpTransport::send(HttpRequest request)
{
    if (!isValidRequest(request))
        co_return failure(Kind::InvalidRequest);
    if (!request.bodyFile.isEmpty() && !QFileInfo(request.bodyFile).isReadable())
        co_return failure(Kind::File);
    std::unique_ptr<QSaveFile> download;
    if (!request.responseFile.isEmpty()) {
        download = std::make_unique<QSaveFile>(request.responseFile);
        if (!download->open(QIODevice::WriteOnly))
            co_return failure(Kind::File);
    }

    // Redirects are followed here rather than by Qt, whose own following
    // fails now and then when it re-sends a body (307/308) in Qt 6.4.
    QUrl url = request.url;
    QByteArray method = request.method;
    bool withBody = true;
    for (int redirects = 0;; ++redirects) {
        if (request.cancel.isCancelled()) {
            if (download)
                download->cancelWriting();
            co_return failure(Kind::Cancelled);
        }
        Hop hop = co_await performHop(request, url, method, withBody, download.get());
        if (!hop.error && hop.location) {
            if (!sameOrigin(request.url, *hop.location))
                hop.error = HttpError{Kind::RedirectRefused, hop.response.status};
            else if (redirects >= kMaxRedirects)
                hop.error = HttpError{Kind::Network, hop.response.status, QNetworkReply::TooManyRedirectsError};
        }
        if (hop.error) {
            if (download)
                download->cancelWriting();
            co_return *hop.error;
        }
        if (!hop.location) {
            if (download && !download->commit())
                co_return failure(Kind::File, hop.response.status);
            co_return std::move(hop.response);
        }
        // As browsers do: 303 turns any request but HEAD into a GET, 301 and
        // 302 turn a POST into one; 307 and 308 repeat it as it was.
        const int status = hop.response.status;
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            withBody = false;
        }
        url = *hop.location;
    }
}

} // namespace nuvaro::platform
