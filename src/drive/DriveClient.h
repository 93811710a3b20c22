#pragma once

#include "common/SharedSession.h"
#include "drive/DomainState.h"
#include "drive/DriveApi.h"
#include "platform/fileprovider/DomainManager.h"

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace nuvaro::drive {

// Ties one drive domain to the signed-in user's shared session and is the
// only road from the extension's operations to the service: it owns the
// domain's DriveApi, whose token comes fresh from the shared session on every
// request, and its call() deals once with a refused sign-in.
//
// Which sessions a domain serves:
// - "nuvaro-drive-<user id>": only that user's (the id lower-cased, then
//   compared exactly with the session's user id).
// - the application's domain "nuvaro-drive": the first user it serves, bound
//   in the domain's state (DomainState); any other user's session is refused
//   as not authenticated, so one account's files never reach another's
//   drive.
// A refused session yields no token: the request is never sent. Nor does a
// session that changes to another user while its token is renewed.
//
// Threading: used on the main thread (the token refresh it awaits runs
// there). Cheap to copy: copies share the API and the binding. A running
// call keeps what it needs alive by itself.
class DriveClient {
public:
    // The prefix of a domain identifier that names its user.
    static constexpr const char* userDomainPrefix = "nuvaro-drive-";
    // At most one fresh-session request per domain in this time.
    static constexpr std::chrono::seconds kFreshTokenInterval{60};

    template <typename T>
    using Operation = std::function<QCoro::Task<DriveResult<T>>(DriveApi&)>;

    explicit DriveClient(const platform::fp::Domain& domain, QUrl baseUrl = common::SharedSession::apiBase());

    DriveApi& api() const { return *m_api; }
    const std::shared_ptr<DriveApi>& sharedApi() const { return m_api; }
    const QString& domainIdentifier() const;

    // The user a domain identifier names (lower-cased), or none.
    static std::optional<QString> expectedUserId(const QString& domainIdentifier);
    // This domain's: the identifier's user, or none.
    const std::optional<QString>& expectedUserId() const;

    // Whether the stored session may be served by this domain: false without
    // a session or with an empty user id; else whether its user is the
    // expected or bound one (any user while the application's domain is not
    // bound yet). Binds nothing.
    bool sessionMatches() const;

    // Runs `operation` with the API. When it fails with unauthorized: a
    // session this domain may not serve, or one that cannot be refreshed,
    // ends in requestFreshToken() and unauthorized; otherwise the token is
    // refreshed once and the operation runs a second time, whose result is
    // returned (after requestFreshToken() if it is unauthorized again). Any
    // other outcome is returned unchanged. So an operation runs at most
    // twice, with at most one forced refresh per call.
    template <typename T>
    QCoro::Task<DriveResult<T>> call(Operation<T> operation) const;

    // call() for any callable taking the API and returning a drive call's
    // task: client.call([id](DriveApi& api) { return api.item(id); }).
    template <typename F>
        requires std::invocable<F&, DriveApi&>
    auto call(F operation) const
    {
        using Value = typename TaskValue<std::invoke_result_t<F&, DriveApi&>>::type;
        return call<Value>(Operation<Value>(std::move(operation)));
    }

    // Asks the application for a fresh session (the session-needed notice),
    // unless this domain already asked within kFreshTokenInterval (by
    // Clock::current()): a domain whose user is not signed in must not make
    // the two processes ping-pong.
    void requestFreshToken() const;

private:
    template <typename>
    struct TaskValue;
    template <typename T>
    struct TaskValue<QCoro::Task<DriveResult<T>>> {
        using type = T;
    };

    struct Binding;
    // The token for a request of `binding`'s domain (refreshed first when
    // `forceRefresh`): none unless the stored session is one it serves.
    static QCoro::Task<std::optional<QString>> tokenFor(std::shared_ptr<const Binding> binding, bool forceRefresh);

    std::shared_ptr<Binding> m_binding;
    std::shared_ptr<DriveApi> m_api;
};

template <typename T>
QCoro::Task<DriveResult<T>> DriveClient::call(Operation<T> operation) const
{
    // Taken before the first suspension: the call does not need this object
    // to live on.
    const DriveClient self = *this;
    DriveResult<T> first = co_await operation(*self.m_api);
    if (first.ok() || !first.error().is(DriveError::Kind::Unauthorized))
        co_return first;
    if (!self.sessionMatches()) {
        self.requestFreshToken();
        co_return DriveError::unauthorized();
    }
    const std::optional<QString> refreshed = co_await tokenFor(self.m_binding, true);
    if (!refreshed) {
        self.requestFreshToken();
        co_return DriveError::unauthorized();
    }
    DriveResult<T> second = co_await operation(*self.m_api);
    if (!second.ok() && second.error().is(DriveError::Kind::Unauthorized))
        self.requestFreshToken();
    co_return second;
}

} // namespace nuvaro::drive
