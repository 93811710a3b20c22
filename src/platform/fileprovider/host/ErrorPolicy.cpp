#include "platform/fileprovider/host/ErrorPolicy.h"

#include <algorithm>

namespace nuvaro::platform::fp::host {

bool isUpload(RequestKind kind) { return kind == RequestKind::Create || kind == RequestKind::ModifyContents; }

std::chrono::milliseconds ErrorPolicy::backoff(int attempt)
{
    using namespace std::chrono;
    milliseconds wait = kFirstBackoff;
    for (int i = 1; i < attempt && wait < kMaxBackoff; ++i)
        wait *= 2;
    return std::min<milliseconds>(wait, kMaxBackoff);
}

QString ErrorPolicy::reasonFor(const Error& error)
{
    const QString shown = error.info(UserInfoKey::localizedDescription);
    return shown.isEmpty() ? error.description : shown;
}

FailurePlan ErrorPolicy::plan(const Error& error, RequestKind kind, int attempts, bool cancelledByHost)
{
    using Item = FailurePlan::ItemEffect;
    using Domain = FailurePlan::DomainEffect;
    FailurePlan plan;
    plan.failure = ItemFailure{error.domain, error.code, reasonFor(error), false};
    const auto retryLater = [&] {
        plan.item = Item::RetryLater;
        plan.delay = backoff(std::max(1, attempts));
    };

    if (error.isCancelled()) {
        plan.item = cancelledByHost ? Item::Drop : Item::RetryNow;
        if (cancelledByHost)
            plan.failure.reset();
        return plan;
    }
    if (error.domain != QLatin1String(ErrorDomain::fileProvider)) {
        // A passing failure of the extension or the system (a write that may
        // be tried again, a bad answer): retried, patiently.
        retryLater();
        return plan;
    }
    switch (error.code) {
    case ErrorCode::notAuthenticated:
        plan.domain = Domain::PauseDomain;
        plan.item = Item::RetryWhenResolved;
        break;
    case ErrorCode::insufficientQuota:
        if (isUpload(kind)) {
            plan.domain = Domain::PauseUploads;
            plan.item = Item::RetryWhenResolved;
        } else {
            retryLater();
        }
        break;
    case ErrorCode::serverUnreachable:
        retryLater();
        break;
    case ErrorCode::noSuchItem:
        if (kind == RequestKind::Delete) {
            plan.item = Item::Forget;
            plan.failure.reset();
        } else {
            plan.item = Item::RemoveIfClean;
            plan.failure->blocking = true;
        }
        break;
    case ErrorCode::filenameCollision:
    case ErrorCode::cannotSynchronize:
    case ErrorCode::directoryNotEmpty:
        plan.item = Item::MarkBlocked;
        plan.failure->blocking = true;
        break;
    case ErrorCode::excludedFromSync:
        plan.item = Item::Exclude;
        break;
    case ErrorCode::deletionRejected:
        plan.item = Item::RestoreDeleted;
        break;
    case ErrorCode::domainDisabled:
        plan.item = Item::RetryWhenResolved;
        break;
    default:
        retryLater();
        break;
    }
    return plan;
}

} // namespace nuvaro::platform::fp::host
