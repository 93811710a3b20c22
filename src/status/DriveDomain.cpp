/*
 * Adds, removes and opens the application's one drive domain through calls that answer later.
 * Adding and removing go through withHost(), which sends the request once a host runs or else
 * reports the host as unavailable, and errorOf() turns each reply into an optional error for the
 * completion. Opening looks for the domain's manager first and falls back on registerDomain(),
 * whose completion calls open() again with one registration fewer. No state is kept between calls
 * apart from the constant domain: counts and callbacks travel inside the lambdas.
 */
#include "status/DriveDomain.h"

#include "common/DriveSignal.h"
#include "platform/AppLog.h"
#include "platform/desktop/FileManager.h"
#include "platform/fileprovider/DomainManager.h"
#include "platform/fileprovider/DriveHostLauncher.h"
#include "platform/fileprovider/ItemIdentifiers.h"

#include <QTimer>

namespace nuvaro::status {

using platform::fp::DomainManager;
using platform::fp::DriveHostLauncher;
using platform::fp::Error;
using platform::fp::ManagerReply;

namespace {

// The error a reply carries; a host that vanished meanwhile counts as one
// that could not be reached.
std::optional<Error> errorOf(const ManagerReply& reply)
{
    // Done gives no error and Failed hands on the host's own. NoManager leaves the switch and gets
    // the same error as a host that never started, so completions need not tell the two apart.
    switch (reply.outcome) {
    case ManagerReply::Outcome::Done:
        return std::nullopt;
    case ManagerReply::Outcome::Failed:
        return reply.error;
    case ManagerReply::Outcome::NoManager:
        break;
    }
    return DriveHostLauncher::unavailableError();
}

// Runs `request` once a host runs; otherwise calls `unavailable` (later).
void withHost(std::function<void()> request, std::function<void()> unavailable)
{
    // Exactly one of the two callbacks runs for each answer, which lets callers put their
    // completion in both without it being called twice.
    DriveHostLauncher::shared().ensureRunning(
        [request = std::move(request), unavailable = std::move(unavailable)](bool ready) {
            if (ready)
                request();
            else
                unavailable();
        });
}

} // namespace

QString DriveDomain::identifier() { return QString::fromLatin1(common::DriveSignal::domainIdentifier); }

const platform::fp::Domain& DriveDomain::domain()
{
    // Made once (thread-safe static), immutable afterwards.
    static const platform::fp::Domain value = common::DriveSignal::domain();
    return value;
}

QString DriveDomain::describe(const Error& error)
{
    return QStringLiteral("%1 %2: %3").arg(error.domain).arg(error.code).arg(error.description);
}

void DriveDomain::registerDomain(Completion completion)
{
    // Shared by the success and the failure path below, so the outcome is logged before the caller
    // hears of it. The completion may be empty, as it is by default, and calling an empty
    // std::function would throw.
    auto finish = [completion](const std::optional<Error>& error) {
        if (error)
            appLog(QStringLiteral("drive domain add failed: ") + describe(*error));
        else
            appLog(QStringLiteral("drive domain registered"));
        if (completion)
            completion(error);
    };
    withHost([finish] { DomainManager::add(domain(), [finish](const ManagerReply& reply) { finish(errorOf(reply)); }); },
             [finish] { finish(DriveHostLauncher::unavailableError()); });
}

void DriveDomain::remove(RemoveCompletion completion)
{
    // Works like the one in registerDomain(), but also passes on the recovery path, which is empty
    // when no host could be started.
    auto finish = [completion](const std::optional<Error>& error, const QString& recoveryPath) {
        if (error)
            appLog(QStringLiteral("drive domain remove failed: ") + describe(*error));
        else
            appLog(QStringLiteral("drive domain removed"));
        if (completion)
            completion(error, recoveryPath);
    };
    withHost(
        [finish] {
            DomainManager::remove(domain(), [finish](const ManagerReply& reply, const QString& recoveryPath) {
                finish(errorOf(reply), recoveryPath);
            });
        },
        [finish] { finish(DriveHostLauncher::unavailableError(), QString()); });
}

void DriveDomain::openInFinder(std::function<void()> unopened) { open(kOpenAttempts, std::move(unopened)); }

void DriveDomain::open(int registrationsLeft, std::function<void()> unopened)
{
    auto registerThenOpen = [registrationsLeft, unopened] {
        // Starting from 3, each successful registration leads to open(2), open(1) and open(0). If
        // the folder is still not served at 0, the attempt ends here with a log line and
        // `unopened` is not called.
        if (registrationsLeft <= 0) {
            appLog(QStringLiteral("drive: the drive folder is still unavailable after %1 registrations").arg(kOpenAttempts));
            return;
        }
        registerDomain([registrationsLeft, unopened](const std::optional<Error>& error) {
            // A failed registration was logged; nothing opens.
            if (!error)
                open(registrationsLeft - 1, unopened);
        });
    };
    const std::optional<DomainManager> manager = DomainManager::forDomain(domain());
    if (!manager) {
        registerThenOpen();
        return;
    }
    manager->userVisiblePath(QString::fromLatin1(platform::fp::ItemIdentifiers::rootContainer),
                             [registerThenOpen, unopened](const ManagerReply& reply, const QString& path) {
                                 // NoManager is the one outcome that leads to another
                                 // registration. A failure or an empty path is only logged below,
                                 // since the host did answer for the domain.
                                 if (reply.outcome == ManagerReply::Outcome::NoManager) {
                                     // The host does not serve the domain (yet).
                                     registerThenOpen();
                                     return;
                                 }
                                 if (reply.outcome == ManagerReply::Outcome::Done && !path.isEmpty()) {
                                     platform::FileManager::openFolder(path, unopened);
                                     return;
                                 }
                                 appLog(QStringLiteral("drive root URL unavailable: ")
                                        + (reply.outcome == ManagerReply::Outcome::Failed ? describe(reply.error)
                                                                                           : QStringLiteral("nil")));
                             });
}

} // namespace nuvaro::status
