/*
 * Keeps two values per domain in the app group's shared defaults. Each access looks the store up
 * again and builds its key from the identifier, so nothing is cached and objects with the same
 * identifier see the same data. Without a store, reads give nothing, binding reports false and the
 * other writes do nothing.
 */
#include "drive/DomainState.h"

#include "common/SharedSession.h"
#include "platform/Defaults.h"

namespace nuvaro::drive {
namespace {

platform::Defaults* store() { return platform::Defaults::appGroup(QString::fromLatin1(common::SharedSession::appGroup)); }

constexpr const char* kBoundUser = "boundUserId";
constexpr const char* kFreshTokenRequested = "freshTokenRequestedAtMs";

} // namespace

DomainState::DomainState(QString domainIdentifier) : m_identifier(std::move(domainIdentifier)) {}

QString DomainState::key(const char* name) const
{
    // Identifier "nuvaro-drive" with name "boundUserId" gives
    // "drive.domain.nuvaro-drive.boundUserId".
    return QStringLiteral("drive.domain.") + m_identifier + QLatin1Char('.') + QLatin1String(name);
}

std::optional<QString> DomainState::boundUserId() const
{
    platform::Defaults* defaults = store();
    if (!defaults)
        return std::nullopt;
    const auto user = defaults->string(key(kBoundUser));
    // An empty stored id counts as unbound, so bindUser() may still write over it.
    if (!user || user->isEmpty())
        return std::nullopt;
    return user;
}

bool DomainState::bindUser(const QString& userId)
{
    if (userId.isEmpty())
        return false;
    // An existing binding is compared and left as it is, so another user gets false until clear()
    // has removed it.
    if (const auto bound = boundUserId())
        return *bound == userId;
    platform::Defaults* defaults = store();
    return defaults && defaults->setValue(key(kBoundUser), userId);
}

std::optional<QDateTime> DomainState::freshTokenRequestedAt() const
{
    platform::Defaults* defaults = store();
    if (!defaults)
        return std::nullopt;
    const auto ms = defaults->integer(key(kFreshTokenRequested));
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

void DomainState::setFreshTokenRequestedAt(const QDateTime& when)
{
    if (platform::Defaults* defaults = store())
        defaults->setValue(key(kFreshTokenRequested), when.toMSecsSinceEpoch());
}

void DomainState::clear()
{
    if (platform::Defaults* defaults = store()) {
        defaults->remove(key(kBoundUser));
        defaults->remove(key(kFreshTokenRequested));
    }
}

} // namespace nuvaro::drive
