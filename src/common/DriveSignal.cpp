/*
 * Tells the file provider that a drive domain needs another look. Each call finds the domain's
 * manager first and does nothing when there is none. A failed enumerator signal is reported
 * through its reply callback and logged there, so callers learn nothing of it.
 */
#include "common/DriveSignal.h"

#include "common/SharedSessionLog.h"
#include "platform/fileprovider/ItemIdentifiers.h"

namespace nuvaro::common {

using platform::fp::DomainManager;
using platform::fp::ErrorCode;
using platform::fp::ManagerReply;

platform::fp::Domain DriveSignal::domain()
{
    return {QString::fromLatin1(domainIdentifier), QString::fromLatin1(displayName)};
}

void DriveSignal::signalWorkingSet(const platform::fp::Domain& domain)
{
    const auto manager = DomainManager::forDomain(domain);
    if (!manager)
        return;
    manager->signalEnumerator(QString::fromLatin1(platform::fp::ItemIdentifiers::workingSet),
                              [](const ManagerReply& reply) {
                                  if (reply.outcome != ManagerReply::Outcome::Failed)
                                      return;
                                  // A disabled domain is left out of the log; other failures are
                                  // written with their domain and code.
                                  if (reply.error.code == ErrorCode::domainDisabled)
                                      return;
                                  signalLog().error(QStringLiteral("signalEnumerator: %1 %2")
                                                        .arg(reply.error.domain)
                                                        .arg(reply.error.code));
                              });
}

void DriveSignal::sessionChanged(const platform::fp::Domain& domain)
{
    const auto manager = DomainManager::forDomain(domain);
    if (!manager)
        return;
    // The sign-in error is declared resolved before the working set is signalled, so the new
    // enumeration is asked for after it.
    manager->signalErrorResolved({QString::fromLatin1(ErrorCode::domain), ErrorCode::notAuthenticated, {}});
    signalWorkingSet(domain);
}

} // namespace nuvaro::common
