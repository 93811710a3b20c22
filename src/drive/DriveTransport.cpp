/*
 * Carries calls to the service and turns their failures into DriveError values. object() goes
 * through rpc(), which fetches a token, sends the request and sorts the answer: a transport
 * failure goes to networkError(), a JSON object with a string under "error" goes to mapError(),
 * and a failing HTTP status becomes an error on the spot. The wording of server errors matters
 * beyond display, because the upload rules choose retries and resumes by matching texts such as
 * "network:" and "HTTP 5". Text that comes from the service is passed through Redaction before it
 * enters a message.
 */
#include "drive/DriveApi.h"

#include "common/StorageSignal.h"
#include "drive/DriveRows.h"
#include "platform/Redaction.h"

#include <QStringDecoder>

namespace nuvaro::drive {
namespace {

using platform::HttpError;
using platform::fp::CocoaErrorCode;
using platform::fp::ErrorDomain;

// The start of an error body for DriveError: its first 4 KiB as UTF-8 (a
// character cut at the end left out, byte-order marks too), cleaned of
// anything secret (the service may echo a signed URL or a token, escaped or
// not), then cut to 500 characters. Cleaned before it is cut, so that no secret is cut to a piece
// the cleaning no longer recognises. Nothing when the bytes are not UTF-8.
QString bodyExcerpt(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy proxy, and the conversion to QString is what runs the decoder. With
    // auto here, hasError() below would be asked before anything was decoded.
    const QString text = decoder.decode(body.left(4096));
    if (decoder.hasError())
        return {};
    QString excerpt = platform::Redaction::foreignText(text);
    // The decoder drops a leading byte-order mark; any other is no text.
    excerpt.remove(QChar(0xFEFF));
    if (excerpt.size() > 500) {
        excerpt.truncate(500);
        // QString counts UTF-16 units, so unit 500 may be the first half of a pair. The excerpt
        // then shrinks to 499 units instead of ending in a lone surrogate.
        if (excerpt.back().isHighSurrogate())
            excerpt.chop(1);
    }
    return excerpt;
}

} // namespace

DriveApi::DriveApi(TokenProvider token, TokenProvider refresh, QUrl baseUrl)
    : m_token(std::move(token))
    , m_refresh(std::move(refresh))
    , m_service(std::move(baseUrl))
    , m_log(QString::fromLatin1(common::SharedSession::logSubsystem), QStringLiteral("upload"))
{
}

// The kind chosen here decides whether an upload call is repeated: offline() and "network:" texts
// count as transient, the other results do not.
DriveError DriveApi::networkError(const HttpError& error)
{
    switch (error.kind) {
    case HttpError::Kind::Cancelled:
        return DriveError::cancelled();
    case HttpError::Kind::Timeout:
        return DriveError::offline();
    case HttpError::Kind::Network:
        switch (error.cause) {
        case HttpError::Cause::Unreachable:
        case HttpError::Cause::ConnectionLost:
        case HttpError::Cause::Tls:
            return DriveError::offline();
        case HttpError::Cause::None:
        case HttpError::Cause::Other:
            break;
        }
        return DriveError::server(QStringLiteral("network: %1").arg(error.networkCode));
    case HttpError::Kind::RedirectRefused:
        // The service sent us elsewhere: not a connection failure, so not
        // "network:" (which the retry rules repeat).
        return DriveError::server(QStringLiteral("redirect refused"));
    case HttpError::Kind::File:
        // Kept as a local file error, so that neither the retry rule nor the resume rule takes it
        // for trouble with the service.
        return DriveError::foreign(platform::fp::Error(QString::fromLatin1(ErrorDomain::cocoa),
                                                       CocoaErrorCode::fileWriteUnknown,
                                                       QStringLiteral("a transfer's local file failed")));
    case HttpError::Kind::InvalidRequest:
        break;
    }
    return DriveError::server(QStringLiteral("invalid request"));
}

// Turns an error code from the service's answer into a DriveError. `body` is the whole answer,
// needed for the extra fields of two codes. A code not listed becomes "<function>: <code>", and
// callers match on it: commitCall() looks for the ending "r2_object_missing".
DriveError DriveApi::mapError(const QString& function, const QString& code, const QJsonObject& body)
{
    static const QStringList notFound{
        QStringLiteral("not_found"),        QStringLiteral("file_not_found"), QStringLiteral("folder_not_found"),
        QStringLiteral("parent_not_found"), QStringLiteral("dest_not_found"), QStringLiteral("staged_not_found"),
    };
    static const QStringList unauthorized{QStringLiteral("not_authorized"), QStringLiteral("forbidden"),
                                          QStringLiteral("scope_forbidden")};
    if (notFound.contains(code))
        return DriveError::notFound();
    if (code == QLatin1String("version_conflict")) {
        // A missing or unreadable row still gives a conflict, only without a current item. Callers
        // must test current() before using it.
        std::optional<DriveItem> current;
        const QJsonValue row = body.value(QLatin1String("item"));
        if (row.isObject()) {
            DriveResult<DriveItem> parsed = DriveRows::item(row);
            if (parsed.ok())
                current = std::move(parsed).value();
        }
        return DriveError::conflict(std::move(current));
    }
    if (code == QLatin1String("name_conflict"))
        return DriveError::nameCollision();
    if (code == QLatin1String("quota_exceeded")) {
        // A side effect besides the returned error: the two byte counts go to the shared storage
        // signal.
        common::StorageSignal::reportQuotaExceeded(DriveRows::int64(body.value(QLatin1String("used_bytes"))),
                                                   DriveRows::int64(body.value(QLatin1String("quota_bytes"))));
        return DriveError::quotaExceeded();
    }
    if (code == QLatin1String("cursor_expired"))
        return DriveError::cursorExpired();
    if (unauthorized.contains(code))
        return DriveError::unauthorized();
    return DriveError::server(function + QStringLiteral(": ") + platform::Redaction::foreignText(code));
}

// Parameters are taken by value because the coroutine outlives the caller's temporaries once it
// suspends.
QCoro::Task<DriveResult<QJsonValue>> DriveApi::rpc(QString function, QJsonObject params, platform::CancelToken cancel)
{
    // The provider is copied: whatever it captures lives as long as this call.
    const TokenProvider provider = m_token;
    std::optional<QString> token;
    if (provider)
        token = co_await provider();
    // No provider, no token and an empty token end alike, before anything is sent.
    if (!token || token->isEmpty())
        co_return DriveError::unauthorized();
    // Fetching the token may have taken a while, so a call cancelled meanwhile is stopped before
    // it reaches the service.
    if (cancel.isCancelled())
        co_return DriveError::cancelled();

    const QJsonValue body(params);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
    platform::JsonResult result = co_await m_service.rpc(function, body, *token, timeout, cancel);
    if (!result.ok())
        co_return networkError(result.error());
    const platform::JsonResponse& response = result.value();

    if (response.isSuccess()) {
        if (response.notJson)
            co_return DriveError::foreign(platform::fp::Error(QString::fromLatin1(ErrorDomain::cocoa),
                                                              CocoaErrorCode::readCorrupt,
                                                              function + QStringLiteral(": the answer is not JSON")));
        if (response.json.isUndefined())
            co_return QJsonValue(QJsonValue::Null);
        if (response.json.isObject()) {
            const QJsonObject answer = response.json.toObject();
            // A success status is not yet success, since the service reports its own errors in the
            // body. Only a string counts; any other value under "error" is passed on as data.
            const QJsonValue code = answer.value(QLatin1String("error"));
            if (code.isString())
                co_return mapError(function, code.toString(), answer);
        }
        QJsonValue value = response.json;
        co_return value;
    }
    if (response.status == 401 || response.status == 403)
        co_return DriveError::unauthorized();
    // Deliberately not notFound(): that kind means a missing drive row, and replaceContents()
    // answers it by uploading the file anew.
    if (response.status == 404)
        co_return DriveError::server(function + QStringLiteral(" HTTP 404 (RPC not deployed?)"));
    // A status of 503 gives "<function> HTTP 503: ...", which contains the "HTTP 5" that the retry
    // rule looks for.
    co_return DriveError::server(function + QStringLiteral(" HTTP ") + QString::number(response.status)
                                 + QStringLiteral(": ") + bodyExcerpt(response.raw));
}

QCoro::Task<DriveResult<QJsonObject>> DriveApi::object(QString function, QJsonObject params,
                                                       platform::CancelToken cancel)
{
    DriveResult<QJsonValue> answer = co_await rpc(function, std::move(params), std::move(cancel));
    if (!answer.ok())
        co_return std::move(answer).error();
    // Null, arrays and plain values are refused here, so callers can read fields without checking
    // the type again.
    if (!answer.value().isObject())
        co_return DriveError::server(function + QStringLiteral(" returned no object"));
    QJsonObject object = answer.value().toObject();
    co_return object;
}

} // namespace nuvaro::drive
