#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nuvaro::drive {

// What the drive remembers about one of its domains between runs: the user
// the application's un-suffixed domain is bound to, and when the drive last
// asked the application for a fresh session. Kept in the app group's shared
// defaults under "drive.domain.<identifier>.<name>" (the identifier is data
// in a key, never a path). Without an app-group container nothing is kept:
// then there is no session to serve either. Main thread (like its client);
// the store itself is thread-safe.
class DomainState {
public:
    explicit DomainState(QString domainIdentifier);

    const QString& domainIdentifier() const { return m_identifier; }

    // The user this domain serves, once bound.
    std::optional<QString> boundUserId() const;
    // Binds the domain to `userId` when it serves nobody yet. True when the
    // domain is (now or already) bound to exactly `userId`.
    bool bindUser(const QString& userId);

    // When a fresh session was last requested for this domain.
    std::optional<QDateTime> freshTokenRequestedAt() const;
    void setFreshTokenRequestedAt(const QDateTime& when);

    // Forgets everything kept for the domain (the domain was removed).
    void clear();

private:
    QString key(const char* name) const;

    QString m_identifier;
};

} // namespace nuvaro::drive
