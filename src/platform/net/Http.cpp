/*
 * Validates a request, sends it through detail::performHop one hop at a time, and follows
 * redirects that stay within the first URL's origin. A response meant for a file streams into a
 * ResponseFile opened before the first hop; its target is replaced only by commit(), after the
 * last one. URL, method and whether the body goes along are the loop's state, rewritten between
 * hops.
 */
#include "platform/net/Http.h"

#include "platform/Files.h"
#include "platform/net/HttpHop.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>
#include <optional>

namespace nuvaro::platform {
namespace {

using Kind = HttpError::Kind;

constexpr int kMaxRedirects = 10;
// libcurl's code for too many redirects, kept for diagnostics.
constexpr int kTooManyRedirectsCode = 47;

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

// A line break would end the field and let the rest of the value start another one; a NUL would
// cut the C string libcurl gets.
bool isFieldValue(const QByteArray& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

HttpResult failure(Kind kind, int status = 0)
{
    return HttpError{kind, status};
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
    // A length of -1 means from the offset to the end of the file. Whether the slice fits the file
    // is checked when the body is opened.
    if (request.bodyFileOffset < 0 || request.bodyFileLength < -1)
        return false;
    for (const auto& [name, value] : request.headers.entries())
        if (!isToken(name) || !isFieldValue(value))
            return false;
    return true;
}

// Where a streamed body goes: written beside the target and renamed over it
// once complete, never left behind otherwise. Synced before the rename
// (QSaveFile) unless the caller syncs it itself.
class ResponseFile {
public:
    bool open(const QString& path, bool sync)
    {
        if (sync) {
            auto file = std::make_unique<QSaveFile>(path);
            m_saved = file.get();
            m_file = std::move(file);
            return m_file->open(QIODevice::WriteOnly);
        }
        m_path = path;
        auto file = std::make_unique<QTemporaryFile>(path + QStringLiteral(".XXXXXX"));
        m_temporary = file.get();
        m_file = std::move(file);
        return m_temporary->open();
    }

    QFileDevice* device() const { return m_file.get(); }

    bool commit()
    {
        if (m_saved)
            return m_saved->commit();
        if (!m_temporary->flush())
            return false;
        m_temporary->close();
        if (!Files::replaceFile(m_temporary->fileName(), m_path, nullptr, false))
            return false;
        // Left on until the replace has succeeded, so that a failed commit still deletes the
        // temporary file.
        m_temporary->setAutoRemove(false);
        return true;
    }

    // Drops what was written (also what the destructor does).
    void cancel()
    {
        if (m_saved)
            m_saved->cancelWriting();
        m_file.reset();
    }

private:
    std::unique_ptr<QFileDevice> m_file;
    // This and m_temporary point to the object m_file owns. open() sets just one of them, and that
    // tells commit() how to finish.
    QSaveFile* m_saved = nullptr;
    QTemporaryFile* m_temporary = nullptr;
    QString m_path;
};

} // namespace

bool HttpTransport::sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    // Using a's default port for b is right because the schemes are equal by then. An https URL
    // without a port matches one with port 443.
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

// Taken by value: the coroutine frame keeps the request alive while performHop, which holds a
// reference to it, is suspended.
QCoro::Task<HttpResult> HttpTransport::send(HttpRequest request)
{
    if (!isValidRequest(request))
        co_return failure(Kind::InvalidRequest);
    if (!request.bodyFile.isEmpty() && !QFileInfo(request.bodyFile).isReadable())
        co_return failure(Kind::File);
    std::optional<ResponseFile> download;
    if (!request.responseFile.isEmpty()) {
        download.emplace();
        // Opened before anything is sent, so a target that can't be written fails without reaching
        // the server.
        if (!download->open(request.responseFile, request.syncResponseFile))
            co_return failure(Kind::File);
    }

    // Redirects are followed here, hop by hop, so that each target's origin
    // is checked before anything is sent there.
    QUrl url = request.url;
    QByteArray method = request.method;
    bool withBody = true;
    // Counts the redirects already followed: at 0 to 9 one more is followed, at 10 the next is an
    // error, so at most eleven requests go out.
    for (int redirects = 0;; ++redirects) {
        if (request.cancel.isCancelled()) {
            if (download)
                download->cancel();
            co_return failure(Kind::Cancelled);
        }
        QFileDevice* const sink = download ? download->device() : nullptr;
        // Each hop gets the same sink. performHop drops the body of a redirect that has a
        // Location, so only the final reply's bytes land in it.
        detail::Hop hop = co_await detail::performHop(request, url, method, withBody, sink);
        if (!hop.error && hop.location) {
            if (!sameOrigin(request.url, *hop.location))
                hop.error = HttpError{Kind::RedirectRefused, hop.response.status};
            else if (redirects >= kMaxRedirects)
                hop.error = HttpError{Kind::Network, hop.response.status, kTooManyRedirectsCode, HttpError::Cause::Other};
        }
        if (hop.error) {
            if (download)
                download->cancel();
            co_return *hop.error;
        }
        if (!hop.location) {
            // Any status without a location to follow ends here, so the body of a 404 replaces the
            // target file just as that of a 200 does.
            if (download && !download->commit())
                co_return failure(Kind::File, hop.response.status);
            co_return std::move(hop.response);
        }
        // As browsers do: 303 turns any request but HEAD into a GET, 301 and
        // 302 turn a POST into one; 307 and 308 repeat it as it was.
        const int status = hop.response.status;
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            // Stays false for the hops that follow: a POST answered by 302 and then by 307 goes on
            // as a GET without a body.
            withBody = false;
        }
        url = *hop.location;
    }
}

} // namespace nuvaro::platform
