/*
 * Builds JSON requests against one base URL and turns the answers into parsed JSON. An RPC call is
 * checked and shaped into a POST, then takes the same path as any other request: resolve the URL,
 * check its origin, fill in headers, send, parse. The default headers are shared by all requests
 * of a client. Parsing and writing both wrap a bare scalar in an array, since QJsonDocument holds
 * only arrays and objects at the top.
 */
#include "platform/net/ServiceClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace nuvaro::platform {
namespace {

// URL resolution replaces everything after the last slash of the base path. With base path /api,
// "rpc/x" would give /rpc/x; with /api/ it gives /api/rpc/x.
QUrl withTrailingSlash(QUrl url)
{
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

// The name goes into a URL path, so a slash, dot or question mark must fail here, before it could
// point the request at another path or add a query.
bool isRpcName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+$"));
    return pattern.match(name).hasMatch();
}

JsonResponse toJsonResponse(HttpResponse response)
{
    JsonResponse json;
    json.status = response.status;
    json.headers = std::move(response.headers);
    // Parsing reads the body, so it has to come before the body is moved into raw below.
    const ParsedJson parsed = parseJsonBody(response.body);
    json.json = parsed.value;
    json.notJson = !parsed.valid;
    json.raw = std::move(response.body);
    return json;
}

} // namespace

ParsedJson parseJsonBody(const QByteArray& body)
{
    ParsedJson parsed;
    if (body.trimmed().isEmpty())
        return parsed;
    // Wrapped in an array, a bare scalar is a valid document. The element count
    // check refuses bodies such as `1,2` that only parse once wrapped.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    // The body 42 becomes [42] with one element and passes; 1,2 becomes [1,2] with two and is
    // refused.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        parsed.valid = false;
        return parsed;
    }
    parsed.value = document.array().at(0);
    return parsed;
}

QByteArray jsonBodyBytes(const QJsonValue& value)
{
    if (value.isUndefined())
        return QByteArrayLiteral("{}");
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // The number 42 is written as [42], and dropping the first and last byte leaves 42.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2); // strip the brackets
}

ServiceClient::ServiceClient(QUrl baseUrl) : m_base(withTrailingSlash(std::move(baseUrl))) {}

void ServiceClient::setDefaultHeader(const QByteArray& name, const QByteArray& value)
{
    m_defaultHeaders.set(name, value);
}

QUrl ServiceClient::resolve(const QUrl& relative) const { return m_base.resolved(relative); }

QCoro::Task<JsonResult> ServiceClient::rpc(QString name, QJsonValue body, std::optional<QString> bearerToken,
                                           std::chrono::milliseconds timeout, CancelToken cancel)
{
    if (!isRpcName(name))
        co_return HttpError{HttpError::Kind::InvalidRequest};
    HttpRequest request;
    request.method = "POST";
    request.url = resolve(QUrl(QStringLiteral("rpc/") + name));
    request.headers.set("Content-Type", "application/json");
    request.body = jsonBodyBytes(body);
    request.idleTimeout = timeout;
    request.cancel = std::move(cancel);
    co_return co_await send(std::move(request), std::move(bearerToken));
}

QCoro::Task<JsonResult> ServiceClient::send(HttpRequest request, std::optional<QString> bearerToken)
{
    // An RPC URL arrives here already absolute, and resolving it again leaves it as it is.
    request.url = resolve(request.url);
    // Must follow the resolving and precede the headers: only a final URL has an origin to
    // compare, and the token is added after the check.
    if (!HttpTransport::sameOrigin(request.url, m_base))
        co_return HttpError{HttpError::Kind::InvalidRequest};
    // A header already on the request wins over the default of the same name.
    for (const auto& [name, value] : m_defaultHeaders.entries())
        if (!request.headers.contains(name))
            request.headers.set(name, value);
    if (!request.headers.contains("Accept"))
        request.headers.set("Accept", "application/json");
    if (bearerToken)
        request.headers.set("Authorization", "Bearer " + bearerToken->toUtf8());
    HttpResult result = co_await HttpTransport::send(std::move(request));
    if (!result.ok())
        co_return std::move(result).error();
    // The status is not judged here: a response with status 404 is still a value, so callers need
    // isSuccess() besides the result's own check.
    co_return toJsonResponse(std::move(result).value());
}

} // namespace nuvaro::platform
