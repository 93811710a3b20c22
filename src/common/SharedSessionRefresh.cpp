// Access-token renewal of the shared session: the drive process renews the
// access token with the stored refresh token, one request at a time per
// process, and writes the result back only when nobody changed the file
// meanwhile (the application's newer session wins).
#include "common/SharedSession.h"

#include "common/SharedSessionLog.h"
#include "platform/Async.h"
#include "platform/Http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <qcorosignal.h>

#include <memory>

namespace nuvaro::common {
namespace {

// One renewal under way; callers that arrive meanwhile wait for `finished`
// and share its result.
class RefreshFlight : public QObject {
    Q_OBJECT
public:
    std::optional<QString> result;
    bool done = false;
Q_SIGNALS:
    void finished();
};

std::shared_ptr<RefreshFlight>& inFlight()
{
    static std::shared_ptr<RefreshFlight> flight;
    return flight;
}

struct RefreshAnswer {
    QString accessToken;
    std::optional<QString> refreshToken;
};

std::optional<RefreshAnswer> parseRefreshResponse(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QJsonObject object;
    if (doc.isArray()) {
        const QJsonArray array = doc.array();
        if (array.isEmpty() || !array.first().isObject())
            return std::nullopt;
        object = array.first().toObject();
    } else if (doc.isObject()) {
        object = doc.object();
    } else {
        return std::nullopt;
    }
    const QJsonValue success = object.value(QStringLiteral("success"));
    if (!success.isBool() || !success.toBool())
        return std::nullopt;
    const QJsonValue access = object.value(QStringLiteral("access_token"));
    if (!access.isString() || access.toString().isEmpty())
        return std::nullopt;
    RefreshAnswer answer{access.toString(), std::nullopt};
    const QJsonValue refresh = object.value(QStringLiteral("refresh_token"));
    if (refresh.isString() && !refresh.toString().isEmpty())
        answer.refreshToken = refresh.toString();
    return answer;
}

QCoro::Task<std::optional<QString>> singleFlightRefresh(QCoro::Task<std::optional<QString>> (*perform)())
{
    if (std::shared_ptr<RefreshFlight> flight = inFlight()) {
        if (!flight->done)
            co_await qCoro(flight.get(), &RefreshFlight::finished);
        // A copy: QCoro moves from whatever co_return names, and every
        // joined caller needs the result.
        std::optional<QString> shared = flight->result;
        co_return shared;
    }
    auto flight = std::make_shared<RefreshFlight>();
    inFlight() = flight;
    const std::optional<QString> result = co_await perform();
    flight->result = result;
    flight->done = true;
    inFlight().reset();
    Q_EMIT flight->finished();
    co_return result;
}

} // namespace

std::optional<QDateTime> SharedSession::jwtExpiry(const QString& token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    QString payload = pieces.at(1);
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload.append(QLatin1Char('='));
    const QByteArray ascii = payload.toUtf8();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || ascii.size() != payload.size())
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    const QJsonValue exp = doc.object().value(QStringLiteral("exp"));
    if (!doc.isObject() || !exp.isDouble())
        return std::nullopt;
    const double seconds = exp.toDouble();
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
}

QCoro::Task<std::optional<QString>> SharedSession::validAccessToken(double leeway)
{
    const auto session = read();
    if (!session)
        co_return std::nullopt;
    const auto expiry = jwtExpiry(session->accessToken);
    if (!expiry)
        co_return session->accessToken;
    const qint64 msLeft = platform::Clock::current().now().msecsTo(*expiry);
    if (double(msLeft) >= leeway * 1000.0)
        co_return session->accessToken;
    if (!session->refreshToken)
        co_return session->accessToken;
    const auto renewed = co_await singleFlightRefresh(&SharedSession::performRefresh);
    if (renewed)
        co_return renewed;
    // The renewal failed: the stored token still serves while it lasts.
    if (platform::Clock::current().now().msecsTo(*expiry) > 0)
        co_return session->accessToken;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SharedSession::refreshed()
{
    co_return co_await singleFlightRefresh(&SharedSession::performRefresh);
}

QCoro::Task<std::optional<QString>> SharedSession::performRefresh()
{
    const auto expected = read();
    if (!expected)
        co_return std::nullopt;
    if (!expected->refreshToken || expected->refreshToken->isEmpty())
        co_return std::nullopt;

    platform::HttpRequest request;
    request.method = "POST";
    QUrl base = apiBase();
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    request.url = base.resolved(QUrl(QStringLiteral("rpc/refresh_token")));
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("p_refresh_token"), *expected->refreshToken}})
                       .toJson(QJsonDocument::Compact);
    request.idleTimeout = std::chrono::seconds(20);

    const platform::HttpResult result = co_await platform::HttpTransport::send(std::move(request));
    if (!result.ok()) {
        sessionLog().error(QStringLiteral("refresh failed: %1").arg(result.error().description()));
        co_return std::nullopt;
    }
    const platform::HttpResponse& response = result.value();
    if (!response.isSuccess()) {
        sessionLog().error(QStringLiteral("refresh HTTP %1").arg(response.status));
        co_return std::nullopt;
    }
    const auto answer = parseRefreshResponse(response.body);
    if (!answer) {
        sessionLog().error(QStringLiteral("refresh rejected by server"));
        co_return std::nullopt;
    }

    const Session renewed(answer->accessToken, answer->refreshToken ? answer->refreshToken : expected->refreshToken,
                          expected->userId, platform::Clock::current().now());
    bool saved = false;
    if (writeIfUnchanged(*expected, renewed, &saved)) {
        // A renewal whose write-back failed (already logged) is not reported
        // as saved; the caller may still use the new token for this call.
        if (saved)
            sessionLog().notice(QStringLiteral("access token refreshed"));
        co_return renewed.accessToken;
    }
    sessionLog().notice(QStringLiteral("session changed during refresh; using the app's copy"));
    const auto current = read();
    if (!current)
        co_return std::nullopt;
    co_return current->accessToken;
}

} // namespace nuvaro::common

#include "SharedSessionRefresh.moc"
