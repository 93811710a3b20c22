#pragma once

#include "platform/Deployment.h"
#include "platform/net/Http.h"

#include <QJsonValue>

#include <chrono>
#include <optional>

namespace nuvaro::platform {

// A JSON body as parsed by parseJsonBody().
struct ParsedJson {
    // The value: any JSON value, bare scalars included. Undefined for an empty
    // body, and for one that is not JSON.
    QJsonValue value = QJsonValue(QJsonValue::Undefined);
    // False when the body is not empty and not JSON.
    bool valid = true;
};

// Parses a JSON document that may be a bare scalar (`42`, `"x"`, `true`,
// `null`), which QJsonDocument rejects on its own. Integers up to 64 bits stay
// exact (read them with QJsonValue::toInteger()). An empty or all-blank body
// is an undefined value.
ParsedJson parseJsonBody(const QByteArray& body);

// The compact JSON text of any value, bare scalars included; undefined
// becomes `{}`.
QByteArray jsonBodyBytes(const QJsonValue& value);

// The service's answer to an RPC or table request.
struct JsonResponse {
    int status = 0;
    HttpHeaders headers;
    // The parsed body (see ParsedJson): undefined when empty or not JSON.
    QJsonValue json = QJsonValue(QJsonValue::Undefined);
    // True when the body was not empty and not JSON (an HTML error page...).
    bool notJson = false;
    // The body as received (empty when it was streamed to a file).
    QByteArray raw;

    bool isSuccess() const { return status >= 200 && status < 300; }
};

using JsonResult = Result<JsonResponse, HttpError>;

// The Nuvaro service's REST/RPC client. Requests go only to the base URL's
// origin; the bearer token, when given, goes in "Authorization: Bearer".
class ServiceClient {
public:
    // `baseUrl` is the service root (Deployment::apiBase() by default).
    explicit ServiceClient(QUrl baseUrl = Deployment::apiBase());

    const QUrl& baseUrl() const { return m_base; }

    // A header added to every request (an API key, the client version...).
    void setDefaultHeader(const QByteArray& name, const QByteArray& value);

    // POSTs `body` as JSON to <base>/rpc/<name>, with Content-Type and Accept
    // application/json. `timeout` is the idle time-out. A name that is not
    // [A-Za-z0-9_]+ is an InvalidRequest.
    QCoro::Task<JsonResult> rpc(QString name, QJsonValue body, std::optional<QString> bearerToken = std::nullopt,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                CancelToken cancel = {});

    // Sends any request (a table query "rest/v1/files?select=..." for
    // instance). A relative URL resolves under the base; a URL that ends up on
    // another origin is an InvalidRequest, so the token never leaves the
    // service. Adds Accept: application/json unless the request sets one.
    QCoro::Task<JsonResult> send(HttpRequest request, std::optional<QString> bearerToken = std::nullopt);

    // The absolute URL of `relative` under the base.
    QUrl resolve(const QUrl& relative) const;

private:
    QUrl m_base;
    HttpHeaders m_defaultHeaders;
};

} // namespace nuvaro::platform
