/*
 * Fetches a document in two steps: view() asks the service for the document's description, and
 * download() gets the PDF that description links to. Both return either a value or a
 * SpatialDocLoadError, which the helpers at the top turn into a user's message or an assistant
 * result status. The loader stores nothing between calls, so a caller passes the PDF record from
 * view() on to download() itself. PDF bytes are handed back only after status, size and SHA-256
 * have been checked.
 */
#include "spatial/documents/SpatialDocumentLoader.h"

#include "spatial/data/SpatialDataError.h"
#include "spatial/documents/SpatialDocWire.h"

#include "platform/AppLog.h"
#include "platform/Digest.h"
#include "platform/net/ServiceClient.h"
#include "platform/net/StorageClient.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <chrono>
#include <memory>

namespace nuvaro::spatial {

using platform::HttpError;
using Error = SpatialDocLoadError;

QString SpatialDocLoadErrors::message(SpatialDocLoadError error)
{
    switch (error) {
    case Error::SignedOut: return SpatialDataError::signedOut().userText();
    case Error::NoAccess: return QCoreApplication::translate("SpatialDocLoadError", "You can't open this document.");
    case Error::SourceUnavailable:
        return QCoreApplication::translate("SpatialDocLoadError",
                                           "The original of this document is no longer available.");
    case Error::TooLarge:
        return QCoreApplication::translate("SpatialDocLoadError",
                                           "This document is too large to open here (over 50 MB or 500 pages).");
    case Error::Encrypted:
        return QCoreApplication::translate("SpatialDocLoadError",
                                           "This PDF is password-protected, so it can't be shown here.");
    case Error::Invalid:
        return QCoreApplication::translate("SpatialDocLoadError", "This file isn't a PDF that can be shown here.");
    case Error::RateLimited:
        return QCoreApplication::translate("SpatialDocLoadError",
                                           "Too many documents opened in a minute. Try again shortly.");
    case Error::Offline: return SpatialDataError::offline().userText();
    // An expired link reads like a general failure to the user; the separate value matters only to
    // callers, which can ask for a new link.
    case Error::Failed:
    case Error::LinkExpired: return QCoreApplication::translate("SpatialDocLoadError", "Couldn't open the document.");
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when a new error has no text.
    return {};
}

SpatialDocResult::Status SpatialDocLoadErrors::resultStatus(SpatialDocLoadError error)
{
    // Only a refusal is told apart; being signed out, offline or over the size limit all count as
    // LoadFailed.
    return error == Error::NoAccess ? SpatialDocResult::Status::NoAccess : SpatialDocResult::Status::LoadFailed;
}

SpatialDocumentLoader::SpatialDocumentLoader(TokenProvider token, QUrl base)
    : m_token(std::move(token)), m_base(std::move(base))
{
}

// For failures of the transfer itself. Only an unreachable host or a lost connection counts as
// Offline; a network error with another cause becomes Failed.
SpatialDocLoadError SpatialDocumentLoader::map(const HttpError& error)
{
    const bool lost = error.kind == HttpError::Kind::Network
        && (error.cause == HttpError::Cause::Unreachable || error.cause == HttpError::Cause::ConnectionLost);
    return lost ? Error::Offline : Error::Failed;
}

qint64 SpatialDocumentLoader::cap(const SpatialDocView::PDF& pdf)
{
    // The declared size plus 1 KiB of slack, but never above maxBytes. A PDF declared as 2,000,000
    // bytes may reach 2,001,024, while one declared at maxBytes gets no slack.
    return std::min(SpatialDocView::maxBytes, pdf.bytes + 1024);
}

// The strings are taken by value because the coroutine suspends: references could dangle by the
// time it resumes.
QCoro::Task<platform::Result<SpatialDocView, SpatialDocLoadError>> SpatialDocumentLoader::view(QString id,
                                                                                               QString source) const
{
    // Only a lower-case UUID may become a path segment next to the token.
    if (SpatialDocWire::uuid(id) != id)
        co_return Error::Failed;
    std::optional<QString> token;
    if (m_token)
        token = co_await m_token();
    // No provider, no token and an empty token all end here, before any request is sent.
    if (!token || token->isEmpty())
        co_return Error::SignedOut;

    const QByteArray segment = QUrl::toPercentEncoding(id);
    // Any source other than "template" is looked up as a submission.
    const QByteArray collection = source == QLatin1String("template") ? "submissions/templates/" : "submissions/";
    platform::HttpRequest request;
    request.url = QUrl::fromEncoded(collection + segment + "/view", QUrl::StrictMode);
    request.idleTimeout = std::chrono::seconds(20);
    request.headers.set("Accept", "application/json");
    platform::ServiceClient client(m_base);
    const platform::JsonResult result = co_await client.send(std::move(request), token);
    // Ends here when the request itself failed; the switch below needs a response with a status.
    if (!result.ok())
        co_return map(result.error());

    const platform::JsonResponse& response = result.value();
    appLog(QStringLiteral("spatial doc: view %1 → %2").arg(source).arg(response.status));
    switch (response.status) {
    case 200: {
        const auto parsed = SpatialDocView::parse(response.json);
        if (parsed.ok())
            co_return parsed.value();
        // Even a 200 can be refused: the payload's own limits are checked while parsing, and only
        // TooLarge keeps its meaning.
        co_return parsed.error() == SpatialDocView::Problem::TooLarge ? Error::TooLarge : Error::Failed;
    }
    case 401: co_return Error::SignedOut;
    case 403:
    // A missing document is reported like a forbidden one, so the user sees the same message for
    // both.
    case 404: co_return Error::NoAccess;
    case 409: co_return Error::SourceUnavailable;
    case 413: co_return Error::TooLarge;
    case 422: {
        // The 422 body decides: an object whose error is "pdf_encrypted" means Encrypted, and any
        // other body, including one that isn't an object, means Invalid.
        const bool encrypted = response.json.isObject()
            && response.json.toObject().value(QLatin1String("error")) == QJsonValue(QLatin1String("pdf_encrypted"));
        co_return encrypted ? Error::Encrypted : Error::Invalid;
    }
    case 429: co_return Error::RateLimited;
    default: co_return Error::Failed;
    }
}

QCoro::Task<platform::Result<QByteArray, SpatialDocLoadError>> SpatialDocumentLoader::download(
    SpatialDocView::PDF pdf) const
{
    const qint64 limit = cap(pdf);
    // Set when the transfer is stopped for passing the cap, to tell that
    // stop from any other cancellation.
    auto overCap = std::make_shared<bool>(false);
    platform::StorageOptions options;
    options.idleTimeout = std::chrono::seconds(60);
    // The cancel handle is captured before `options` is moved into get(), so the callback can
    // still stop the transfer.
    options.progress = [overCap, limit, cancel = options.cancel](qint64 received, qint64 total) {
        // An announced total over the limit stops the transfer early; the received count catches a
        // total that is unknown or too low. The flag makes the cancellation happen once.
        if (!*overCap && (total > limit || received > limit)) {
            *overCap = true;
            cancel.cancel();
        }
    };
    const platform::HttpResult result = co_await platform::StorageClient::get(pdf.url, std::move(options));

    // A status other than 200 wins over the cap: its body is no PDF.
    const int status = result.ok() ? result.value().status : result.error().status;
    // A stopped transfer comes back as an error, so its status is consulted too when the cap
    // caused the stop. A 403 with an oversized body therefore still gives LinkExpired, not
    // TooLarge.
    if (status != 200 && (result.ok() || *overCap)) {
        appLog(QStringLiteral("spatial doc: pdf download → %1").arg(status));
        co_return status == 403 ? Error::LinkExpired : Error::Failed;
    }
    // Tested before the general error, since map() would see only a cancelled transfer and lose
    // the reason.
    if (*overCap)
        co_return Error::TooLarge;
    if (!result.ok())
        co_return map(result.error());

    const QByteArray& body = result.value().body;
    // Checks the finished body as well, so the limit doesn't depend on the progress callback
    // having reported the last bytes.
    if (body.size() > limit)
        co_return Error::TooLarge;
    const QByteArray digest = platform::Digest::hexOf(platform::Digest::Algorithm::Sha256, body);
    // The comparison is case-sensitive and covers the whole body, so truncated or altered bytes
    // give Failed rather than a damaged document.
    if (QString::fromLatin1(digest) != pdf.sha256) {
        appLog(QStringLiteral("spatial doc: pdf sha256 mismatch"));
        co_return Error::Failed;
    }
    co_return body;
}

} // namespace nuvaro::spatial
