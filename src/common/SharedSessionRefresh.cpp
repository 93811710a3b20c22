// Access-token renewal of the shared session: the drive process renews the
// access token with the stored refresh token, one request at a time per
// process, and writes the result back only when nobody changed the file
// meanwhile (the application's newer session wins). A renewal the file could
// not take stays in memory until it can: the service has already spent the
// refresh token it replaced.
#include "common/SharedSession.h"

#include "common/SharedSessionLog.h"
#include "platform/Async.h"
#include "platform/net/Http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <qcorosignal.h>

#include <memory>

namespace nuvaro::common {
namespace {

using Session = SharedSession::Session;

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since 1970.
constexpr double kFirstSecond = -62135596800.0;
constexpr double kEndSecond = 253402300800.0;

// A renewed access token and the user whose session it belongs to.
struct Renewal {
    QString accessToken;
    QString userId;
};

// One renewal under way; callers that arrive meanwhile wait for `finished`
// and share its result.
class RefreshFlight : public QObject {
    Q_OBJECT
public:
    std::optional<Renewal> result;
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

// The renewal's token when it may go to a caller that asked for `forUser`.
std::optional<QString> tokenOf(const std::optional<Renewal>& renewal, const std::optional<QString>& forUser)
{
    if (!renewal || (forUser && renewal->userId != *forUser))
        return std::nullopt;
    return renewal->accessToken;
}

} // namespace

// The renewal itself, its single flight, and the renewal waiting to be
// written back.
class SessionRefresher {
public:
    // The session to work with, and the one the file holds: they differ only
    // while a renewal waits to be written back.
    struct Current {
        Session session;
        Session onFile;
    };

    // The current session, after one more try to write a waiting renewal.
    // A file that no longer holds the session that renewal replaced (the
    // application wrote or cleared it) wins, and the renewal is dropped.
    static std::optional<Current> current()
    {
        QMutexLocker lock(&unsavedLock());
        auto& pending = unsaved();
        if (pending) {
            switch (SharedSession::writeBack(pending->onFile, pending->renewed)) {
            case SharedSession::WriteBack::Written: {
                const Session renewed = pending->renewed;
                pending.reset();
                sessionLog().notice(QStringLiteral("refreshed session saved"));
                return Current{renewed, renewed};
            }
            case SharedSession::WriteBack::Failed:
                return Current{pending->renewed, pending->onFile};
            case SharedSession::WriteBack::Changed:
                pending.reset();
                sessionLog().notice(QStringLiteral("session changed before the refreshed one was saved; using the app's copy"));
                break;
            }
        }
        const auto stored = SharedSession::read();
        if (!stored)
            return std::nullopt;
        return Current{*stored, *stored};
    }

    // Joins the renewal under way, or starts one.
    static QCoro::Task<std::optional<Renewal>> refresh()
    {
        if (std::shared_ptr<RefreshFlight> flight = inFlight()) {
            if (!flight->done)
                co_await qCoro(flight.get(), &RefreshFlight::finished);
            // A copy: QCoro moves from whatever co_return names, and every
            // joined caller needs the result.
            std::optional<Renewal> shared = flight->result;
            co_return shared;
        }
        auto flight = std::make_shared<RefreshFlight>();
        inFlight() = flight;
        const std::optional<Renewal> result = co_await perform();
        flight->result = result;
        flight->done = true;
        inFlight().reset();
        Q_EMIT flight->finished();
        co_return result;
    }

private:
    struct Unsaved {
        Session onFile;
        Session renewed;
    };
    static std::optional<Unsaved>& unsaved()
    {
        static std::optional<Unsaved> pending;
        return pending;
    }
    static QMutex& unsavedLock()
    {
        static QMutex lock;
        return lock;
    }

    static QCoro::Task<std::optional<Renewal>> perform();
    // Writes `renewed` back over `onFile`; the renewal the caller gets.
    static std::optional<Renewal> keep(const Session& onFile, const Session& renewed);
};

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
    // Only dates of the years 1 to 9999 (UTC): anything beyond is no date we
    // can compare or write, and its milliseconds might not fit in 64 bits.
    const double seconds = exp.toDouble();
    if (!(seconds >= kFirstSecond && seconds < kEndSecond))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
}

QCoro::Task<std::optional<QString>> SharedSession::validAccessToken(double leeway, std::optional<QString> forUser)
{
    const auto current = SessionRefresher::current();
    if (!current)
        co_return std::nullopt;
    const Session session = current->session;
    if (forUser && session.userId != *forUser)
        co_return std::nullopt;
    const auto expiry = jwtExpiry(session.accessToken);
    if (!expiry)
        co_return session.accessToken;
    const qint64 msLeft = platform::Clock::current().now().msecsTo(*expiry);
    if (double(msLeft) >= leeway * 1000.0)
        co_return session.accessToken;
    if (session.refreshToken) {
        const std::optional<Renewal> renewed = co_await SessionRefresher::refresh();
        // A renewal of another user's session (the user changed meanwhile)
        // gives nothing, not even the stored token: its session is gone.
        if (renewed)
            co_return tokenOf(renewed, forUser);
    }
    // Not renewed: the stored token still serves while it lasts.
    if (platform::Clock::current().now().msecsTo(*expiry) > 0)
        co_return session.accessToken;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SharedSession::refreshed(std::optional<QString> forUser)
{
    if (forUser) {
        const auto current = SessionRefresher::current();
        if (!current || current->session.userId != *forUser)
            co_return std::nullopt;
    }
    const std::optional<Renewal> renewed = co_await SessionRefresher::refresh();
    co_return tokenOf(renewed, forUser);
}

QCoro::Task<std::optional<Renewal>> SessionRefresher::perform()
{
    const auto base = current();
    if (!base)
        co_return std::nullopt;
    const Session session = base->session;
    const Session onFile = base->onFile;
    if (!session.refreshToken || session.refreshToken->isEmpty())
        co_return std::nullopt;

    platform::HttpRequest request;
    request.method = "POST";
    QUrl apiBase = SharedSession::apiBase();
    if (!apiBase.path().endsWith(QLatin1Char('/')))
        apiBase.setPath(apiBase.path() + QLatin1Char('/'));
    request.url = apiBase.resolved(QUrl(QStringLiteral("rpc/refresh_token")));
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("p_refresh_token"), *session.refreshToken}})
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

    Session renewed(answer->accessToken, answer->refreshToken ? answer->refreshToken : session.refreshToken,
                    session.userId, platform::Clock::current().now());
    renewed.userId = session.userId; // as stored, not lower-cased again
    co_return keep(onFile, renewed);
}

std::optional<Renewal> SessionRefresher::keep(const Session& onFile, const Session& renewed)
{
    QMutexLocker lock(&unsavedLock());
    switch (SharedSession::writeBack(onFile, renewed)) {
    case SharedSession::WriteBack::Written:
        unsaved().reset();
        sessionLog().notice(QStringLiteral("access token refreshed"));
        return Renewal{renewed.accessToken, renewed.userId};
    case SharedSession::WriteBack::Failed:
        // The service has spent the old refresh token: the new session is
        // the only usable one, so it stays here until the file takes it.
        unsaved() = Unsaved{onFile, renewed};
        sessionLog().error(QStringLiteral("refreshed session not saved; kept until it can be"));
        return Renewal{renewed.accessToken, renewed.userId};
    case SharedSession::WriteBack::Changed:
        break;
    }
    unsaved().reset();
    sessionLog().notice(QStringLiteral("session changed during refresh; using the app's copy"));
    const auto stored = SharedSession::read();
    if (!stored)
        return std::nullopt;
    return Renewal{stored->accessToken, stored->userId};
}

} // namespace nuvaro::common

#include "SharedSessionRefresh.moc"
