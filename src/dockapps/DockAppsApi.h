#pragma once

#include "platform/net/ServiceClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

// The service calls of the dock apps' sign-in handoff: the runner redeems a
// code without a token ("desktop_app_handoff_redeem"); the host begins and
// revokes handoffs with its own ("desktop_app_handoff_begin",
// "desktop_app_handoff_revoke").
namespace nuvaro::dockapps::api {

// An answer of the service, whatever its status.
struct Response {
    // The HTTP status.
    int status = 0;
    // The parsed body (a bare JSON scalar too); none when the body was empty
    // or not JSON.
    std::optional<QJsonValue> json;

    bool operator==(const Response&) const = default;
};

using RpcResult = platform::Result<Response, platform::HttpError>;

inline constexpr std::chrono::seconds kRpcTimeout{20};

// POSTs `body` as compact JSON to <API base>/rpc/<name>
// (platform::Deployment::apiBase()), with "Authorization: Bearer <token>"
// when `bearer` is given and no such header otherwise, asking every cache on
// the way to answer afresh. Every HTTP answer, 4xx and 5xx included, is a
// Response; only a failed transport (no connection, nothing for `timeout`)
// is an error. Awaited on the caller's thread's event loop.
QCoro::Task<RpcResult> rpc(QString name, QJsonObject body, std::optional<QString> bearer = std::nullopt,
                           std::chrono::milliseconds timeout = kRpcTimeout);

// The sign-in value the runner stores, from the `json` of a redeem answer:
// compact UTF-8 JSON of {"accessToken", "refreshToken", "userData"}. The
// answer must be an object (an array holding one is not taken), not have
// "success" false (the Boolean; other types are ignored), and hold non-empty
// text tokens under "accessToken" / "access_token" and "refreshToken" /
// "refresh_token", and an object with an "id" under "userData" /
// "user_data"; the camel-case name wins whenever it is present, whatever it
// holds. None otherwise.
std::optional<QByteArray> sessionJson(const std::optional<QJsonValue>& redeem);

} // namespace nuvaro::dockapps::api
