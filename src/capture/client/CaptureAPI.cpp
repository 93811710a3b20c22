// The capture client's transport: RPCs, presigned PUTs and the permanence
// rule. The capture file upload is in CaptureUpload.cpp.
#include "capture/client/CaptureAPI.h"

#include "platform/Redaction.h"
#include "platform/net/PresignedPut.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace nuvaro::capture {
namespace {

using platform::CancelToken;

// A text the service sent, as an error may keep it.
QString serviceText(const QString& text) { return platform::Redaction::foreignText(text); }

// The body as UTF-8, or empty text when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray& body)
{
    // decode() works lazily: the bytes are converted when the QString is made, so hasError() has
    // to be asked afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    return decoder.hasError() ? QString() : text;
}

} // namespace

CaptureAPI::CaptureAPI(TokenProvider token, QUrl base) : m_token(std::move(token)), m_service(std::move(base)) {}

QCoro::Task<CaptureResult<QJsonValue>> CaptureAPI::rpc(QString name, QJsonObject params, CancelToken cancel) const
{
    // Copies first: the object may go away while this call waits.
    const TokenProvider provider = m_token;
    platform::ServiceClient service = m_service;

    std::optional<QString> token;
    if (provider)
        token = co_await provider();
    if (!token)
        co_return CaptureError::signedOut();
    // Waiting for the token can take a while; a call cancelled meanwhile sends nothing.
    if (cancel.isCancelled())
        co_return CaptureError::cancelled();

    const std::chrono::milliseconds timeout = kRpcTimeout;
    const QJsonValue body(params);
    platform::JsonResult result = co_await service.rpc(name, body, *token, timeout, cancel);
    if (!result.ok())
        co_return CaptureError::network(result.error(), service.resolve(QUrl(QStringLiteral("rpc/") + name)));
    const platform::JsonResponse& response = result.value();

    // Reported as signed out and not by its number, the same as having no token.
    if (response.status == 401)
        co_return CaptureError::signedOut();
    // isPermanentError() reads the status back from this text, so "HTTP " and the number must stay
    // together and ahead of the body, which could hold the same word.
    if (!response.isSuccess())
        co_return CaptureError::server(name + QStringLiteral(" HTTP ") + QString::number(response.status)
                                   + QStringLiteral(": ") + serviceText(utf8OrEmpty(response.raw)));
    if (response.notJson)
        co_return CaptureError::invalidReply(name);
    if (response.json.isUndefined())
        co_return QJsonValue(QJsonValue::Null);
    if (response.json.isObject()) {
        const QJsonValue error = response.json.toObject().value(QLatin1String("error"));
        // This message has no status, so isPermanentError() counts it as permanent, unless the
        // service's own text holds "HTTP " and the characters after it decide.
        if (error.isString())
            co_return CaptureError::server(name + QStringLiteral(": ") + serviceText(error.toString()));
    }
    QJsonValue answer = response.json;
    co_return answer;
}

QCoro::Task<CaptureResult<QJsonObject>> CaptureAPI::object(QString name, QJsonObject params, CancelToken cancel) const
{
    CaptureResult<QJsonValue> answer = co_await rpc(name, std::move(params), std::move(cancel));
    if (!answer.ok())
        co_return std::move(answer).error();
    // The null that rpc() gives for an empty body fails here as well.
    if (!answer.value().isObject())
        co_return CaptureError::server(name + QStringLiteral(" returned no object"));
    QJsonObject object = answer.value().toObject();
    co_return object;
}

QCoro::Task<CaptureResult<QString>> CaptureAPI::putWithRetry(QUrl url, QString contentType, Send send,
                                                             CancelToken cancel)
{
    // Any network failure is tried again; the local file failing is not the
    // network's doing (trying again reads the same file).
    platform::PresignedPutPolicy policy{
        .attempts = kPutAttempts,
        .idleTimeout = kPutTimeout,
        .retriesTransferError =
            [](const platform::HttpError& error) {
                return error.kind != platform::HttpError::Kind::Cancelled &&
                       error.kind != platform::HttpError::Kind::File;
            },
    };
    const platform::PresignedPutOutcome outcome =
        co_await platform::putPresignedWithRetry(send, contentType, policy, cancel);
    if (outcome.cancelled)
        co_return CaptureError::cancelled();
    // An ETag that is present marks success even when its text is empty, which is why the optional
    // is tested and not the string.
    if (outcome.etag) {
        QString etag = QString::fromLatin1(*outcome.etag);
        co_return etag;
    }
    if (const std::optional<platform::HttpError>& error = outcome.transferError) {
        if (error->kind == platform::HttpError::Kind::Cancelled)
            co_return CaptureError::cancelled();
        // A failure of the local file is reported as a file error with the general EIO code, not
        // as a network error with the URL.
        if (error->kind == platform::HttpError::Kind::File)
            co_return CaptureError::file(QStringLiteral("cannot read the bytes to upload"), EIO);
        co_return CaptureError::network(*error, url);
    }
    // Neither a status nor a transfer error was recorded. isPermanentError() compares with this
    // exact text to leave it open to another try, so the two must match.
    if (outcome.status == 0)
        co_return CaptureError::server(QStringLiteral("PUT failed"));
    co_return CaptureError::server(QStringLiteral("PUT HTTP ") + QString::number(outcome.status));
}

QCoro::Task<CaptureResult<QString>> CaptureAPI::putPart(QUrl url, QByteArray data, QString contentType,
                                                        CancelToken cancel) const
{
    // Named, never a temporary of the co_await expression: GCC 12 destroys
    // such temporaries twice.
    Send send = [url, data](platform::StorageOptions options) {
        // The URL and bytes are held by value, so each attempt can send them again; copies of a
        // QByteArray share their data.
        return platform::StorageClient::put(url, data, std::move(options));
    };
    co_return co_await putWithRetry(url, contentType, send, cancel);
}

bool CaptureAPI::isPermanentError(const CaptureError& error)
{
    const APIError* api = error.api();
    if (!api)
        return false;
    if (api->isSignedOut())
        return true;
    const QString& message = api->message();
    const qsizetype at = message.indexOf(QLatin1String("HTTP "));
    if (at < 0)
        return message != QLatin1String("PUT failed");
    // The anchors cover the whole string, and \z, unlike $, does not accept a line break at the
    // end. Short or mixed text such as "4x" fails the match and counts as not permanent.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    // Skips the five characters of "HTTP " and takes up to three more: "PUT HTTP 404" gives 404,
    // which is permanent, while 503 is not.
    const QString digits = message.mid(at + 5, 3);
    if (!decimal.match(digits).hasMatch())
        return false;
    const int status = digits.toInt();
    // 408 (timeout) and 429 (too many requests) can pass with time, so they stay open to another
    // try.
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

} // namespace nuvaro::capture
