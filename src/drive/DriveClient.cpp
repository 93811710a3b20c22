/*
 * Decides which stored session a domain may use and hands out access tokens on that basis. The
 * constructor makes one binding and shares it with the two token providers given to the API; each
 * provider reads the session anew, checks it against the binding and then asks for a token.
 * sessionMatches() checks without binding, and requestFreshToken() spaces out its notices by a
 * time kept in the domain's state.
 */
#include "drive/DriveClient.h"

#include "platform/Async.h"
#include "platform/SystemLog.h"

namespace nuvaro::drive {

using common::SharedSession;

struct DriveClient::Binding {
    QString identifier;
    std::optional<QString> expected;
    // Mutable because the token path holds the binding as const but must still record the first
    // user served.
    mutable DomainState state;

    // Whether the domain may serve `session`, binding the application's
    // domain to the first user it serves.
    bool bindOrMatch(const SharedSession::Session& session) const
    {
        if (session.userId.isEmpty())
            return false;
        if (expected)
            return session.userId == *expected;
        // False also when the binding could not be stored, and then no token is given out.
        return state.bindUser(session.userId);
    }

    bool matches(const SharedSession::Session& session) const
    {
        if (session.userId.isEmpty())
            return false;
        if (expected)
            return session.userId == *expected;
        const auto bound = state.boundUserId();
        // An unbound domain accepts any non-empty user here; the next token request does the
        // binding.
        return !bound || *bound == session.userId;
    }
};

namespace {

const platform::SystemLogger& clientLog()
{
    static const platform::SystemLogger logger(QString::fromLatin1(SharedSession::logSubsystem),
                                               QStringLiteral("client"));
    return logger;
}

} // namespace

// Parameters by value: they live in the coroutine's frame.
QCoro::Task<std::optional<QString>> DriveClient::tokenFor(std::shared_ptr<const Binding> binding, bool forceRefresh)
{
    const auto session = SharedSession::read();
    if (!session || !binding->bindOrMatch(*session))
        co_return std::nullopt;
    // The token must be of the user just checked: the application may switch
    // users while the token is renewed, and then this domain gets nothing.
    const QString userId = session->userId;
    if (forceRefresh)
        co_return co_await SharedSession::refreshed(userId);
    co_return co_await SharedSession::validAccessToken(SharedSession::defaultLeeway, userId);
}

DriveClient::DriveClient(const platform::fp::Domain& domain, QUrl baseUrl)
    : m_binding(std::make_shared<Binding>(
        Binding{domain.identifier, expectedUserId(domain.identifier), DomainState(domain.identifier)}))
{
    // The providers capture the binding and not `this`, so they still work for a running call
    // after this client is gone.
    std::shared_ptr<const Binding> binding = m_binding;
    m_api = std::make_shared<DriveApi>([binding] { return tokenFor(binding, false); },
                                       [binding] { return tokenFor(binding, true); }, std::move(baseUrl));
}

const QString& DriveClient::domainIdentifier() const { return m_binding->identifier; }

std::optional<QString> DriveClient::expectedUserId(const QString& domainIdentifier)
{
    const QLatin1String prefix(userDomainPrefix);
    if (!domainIdentifier.startsWith(prefix))
        return std::nullopt;
    // "nuvaro-drive-AB12" gives "ab12", while "nuvaro-drive" lacks the final hyphen and names
    // nobody.
    return domainIdentifier.mid(prefix.size()).toLower();
}

const std::optional<QString>& DriveClient::expectedUserId() const { return m_binding->expected; }

bool DriveClient::sessionMatches() const
{
    const auto session = SharedSession::read();
    return session && m_binding->matches(*session);
}

void DriveClient::requestFreshToken() const
{
    const QDateTime now = platform::Clock::current().now();
    const std::optional<QDateTime> last = m_binding->state.freshTokenRequestedAt();
    const qint64 interval = std::chrono::duration_cast<std::chrono::milliseconds>(kFreshTokenInterval).count();
    // A request 59 s old holds this one back, one 60 s old does not. A stored time later than now,
    // as after the clock was set back, is ignored; otherwise it would block requests until the
    // clock caught up.
    if (last && *last <= now && last->msecsTo(now) < interval) {
        clientLog().debug(QStringLiteral("fresh session requested less than %1 s ago: not asking again")
                              .arg(kFreshTokenInterval.count()));
        return;
    }
    m_binding->state.setFreshTokenRequestedAt(now);
    SharedSession::requestFreshToken();
}

} // namespace nuvaro::drive
