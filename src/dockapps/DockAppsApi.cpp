/*
 * Turns service calls into plain results and a redeem answer into the session text to store. rpc()
 * sends one request through a fresh ServiceClient and passes on whatever status came back, so
 * callers must check Response::status themselves. sessionJson() takes the parsed body, checks it
 * member by member and rebuilds it under fixed names; it never sees the status.
 */
#include "dockapps/DockAppsApi.h"

#include <QJsonDocument>

namespace nuvaro::dockapps::api {
namespace {

// The member `camel`, else `snake`; undefined when neither is present.
QJsonValue memberOf(const QJsonObject& object, const char* camel, const char* snake)
{
    // Presence decides, not content: {"accessToken": null, "access_token": "t"} yields null, which
    // sessionJson() then rejects.
    const auto it = object.constFind(QLatin1String(camel));
    if (it != object.constEnd())
        return *it;
    return object.value(QLatin1String(snake));
}

std::optional<QString> nonEmptyText(const QJsonValue& value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

QCoro::Task<RpcResult> rpc(QString name, QJsonObject body, std::optional<QString> bearer,
                           std::chrono::milliseconds timeout)
{
    platform::ServiceClient service;
    service.setDefaultHeader("Cache-Control", "no-cache");
    const QJsonValue json(body);
    platform::JsonResult result = co_await service.rpc(name, json, bearer, timeout);
    if (!result.ok())
        co_return std::move(result).error();
    const platform::JsonResponse& answer = result.value();
    Response response;
    response.status = answer.status;
    // Undefined means there was no JSON, so `json` stays empty; a JSON null is a value and is
    // kept.
    if (!answer.json.isUndefined())
        response.json = answer.json;
    co_return response;
}

std::optional<QByteArray> sessionJson(const std::optional<QJsonValue>& redeem)
{
    if (!redeem || !redeem->isObject())
        return std::nullopt;
    const QJsonObject answer = redeem->toObject();
    const QJsonValue success = answer.value(QLatin1String("success"));
    // A missing "success", or one such as 0 or "false", falls through to the token checks.
    if (success.isBool() && !success.toBool())
        return std::nullopt;
    const std::optional<QString> access = nonEmptyText(memberOf(answer, "accessToken", "access_token"));
    const std::optional<QString> refresh = nonEmptyText(memberOf(answer, "refreshToken", "refresh_token"));
    const QJsonValue user = memberOf(answer, "userData", "user_data");
    if (!access || !refresh || !user.isObject() || !user.toObject().contains(QLatin1String("id")))
        return std::nullopt;
    // Built afresh, so snake-case names become camel-case and other members of the answer are
    // dropped.
    const QJsonObject session{
        {QStringLiteral("accessToken"), *access},
        {QStringLiteral("refreshToken"), *refresh},
        {QStringLiteral("userData"), user},
    };
    return QJsonDocument(session).toJson(QJsonDocument::Compact);
}

} // namespace nuvaro::dockapps::api
