#pragma once

#include "spatial/data/SpatialDataError.h"

#include "platform/Async.h"
#include "platform/Deployment.h"
#include "platform/net/ServiceClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvaro::spatial {

// Spatial Mode's client of the service: procedure calls, table reads with
// filter queries and the chat-message insert, each with the user's current
// access token. Every failure is a `SpatialDataError` with its user text.
//
// The transport sends no cookies, caches nothing and follows redirects only
// within the service's origin. The token provider is asked before every
// request (a token refreshed meanwhile is used at once); none or an empty
// token is `signedOut` and nothing is sent. The token is never logged.
//
// The client holds nothing that changes: any number of its operations may run
// at once, and copies of it are independent. Cancelling the caller's token
// aborts its request and gives `cancelled`.
class SpatialAPI {
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    using QueryPairs = QList<QPair<QString, QString>>;

    // The idle time-out of every request but the AI writer's.
    static constexpr std::chrono::milliseconds kTimeout{20000};
    // The AI writer's.
    static constexpr std::chrono::milliseconds kWriterTimeout{45000};

    // What an insert answered: any status but 401, with the body.
    struct Answer {
        int status = 0;
        QByteArray body;
    };

    explicit SpatialAPI(TokenProvider token, QUrl base = platform::Deployment::apiBase());

    // The current access token (never empty), else `signedOut`.
    QCoro::Task<SpatialResult<QString>> jwt() const;

    // POSTs `params` to the procedure "rpc/<name>"; the parsed answer (null
    // for an empty body, bare scalars as they are).
    QCoro::Task<SpatialResult<QJsonValue>> rpc(QString name, QJsonObject params,
                                               std::chrono::milliseconds timeout = kTimeout,
                                               platform::CancelToken cancel = {}) const;

    // GETs the table with the pairs as its query, in order, each key and
    // value percent-encoded (encode()); the parsed answer.
    QCoro::Task<SpatialResult<QJsonValue>> get(QString table, QueryPairs query,
                                               std::chrono::milliseconds timeout = kTimeout,
                                               platform::CancelToken cancel = {}) const;

    // POSTs one row to the table with the given "Prefer" header. 401 is
    // `signedOut`; an outcome that leaves open whether the row was stored (a
    // lost connection, a time-out, a gateway's 502, 504, 520 or 524) is
    // `maybeSent("message")`; any other status comes back with its body.
    // Callers keep the time-out's default.
    QCoro::Task<SpatialResult<Answer>> insert(QString table, QJsonObject row, QString prefer,
                                              platform::CancelToken cancel = {},
                                              std::chrono::milliseconds timeout = kTimeout) const;

    // The error of a failed exchange. With `sending` (what a send was
    // sending), a failure after the connection was made is `maybeSent`.
    static SpatialDataError transportError(const platform::HttpError& error,
                                           const std::optional<QString>& sending = std::nullopt);
    // True for a gateway's answer (502, 504, 520, 524) that leaves open
    // whether the request went through.
    static bool isUncertain(int status);
    // The error of a status outside 200 to 299 when reading `what` (a label).
    static SpatialDataError httpError(int status, const QByteArray& body, const QString& what);
    // The user's words for a procedure or table ("your contacts"); "that"
    // for a name it does not know.
    static QString label(const QString& name);
    // `text` percent-encoded as a query key or value: UTF-8, upper-case hex,
    // everything but A-Z a-z 0-9 - . _ ~ ! $ ' ( ) * , ; : @ / encoded (so
    // "&", "=", "+", "?" and "#" always are).
    static QString encode(const QString& text);
    // A user phrase made safe inside a filter value: the filter syntax's and
    // LIKE's characters * % _ , ( ) " \ : ; { } [ ] removed, white space
    // collapsed, the ends trimmed, at most 80 characters. May be empty: the
    // caller then skips its request.
    static QString term(const QString& text);

private:
    // Sends `request` (relative to the service's base) with the token; the
    // answer, whatever its status. See insert() for `sending`.
    QCoro::Task<SpatialResult<platform::JsonResponse>> exchange(platform::HttpRequest request,
                                                                std::optional<QString> sending) const;
    // exchange() for a read: the parsed JSON of a success, else the error
    // that the status or body means for `what`.
    QCoro::Task<SpatialResult<QJsonValue>> exchangeJson(platform::HttpRequest request, QString what) const;

    TokenProvider m_token;
    platform::ServiceClient m_service;
};

namespace SpatialJWT {

// The signed-in user's id from an access token's payload: "user_id", or
// "sub" only when "user_id" is absent, when it is a UUID; in lower case.
// None for anything else.
std::optional<QString> userId(const QString& token);

} // namespace SpatialJWT

namespace SpatialMap {

// The error to show when the service refused a chat message (`status`
// outside 200 to 299, `body` its answer) sent to `recipient` (the chat's
// display name): a breach of the terms of service, the recipient's privacy
// settings, no right to post, or else the general status mapping.
SpatialDataError chatSendError(int status, const QByteArray& body, const QString& recipient);

} // namespace SpatialMap

} // namespace nuvaro::spatial
