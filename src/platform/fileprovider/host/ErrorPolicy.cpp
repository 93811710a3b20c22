#include "platform/fileprovider/host/ErrorPolicy.h"

#include <QCoreApplication>

#include <algorithm>
#include <system_error>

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

namespace {

QString text(const char* source) { return QCoreApplication::translate("nuvaro::platform::fp::host::ErrorPolicy", source); }

// The standard text of a code the host knows, or empty. The errors come
// without one (the system would add it), and their own description is a
// log line: "FileProviderErrorDomain -2010".
QString messageFor(const Error& error)
{
    if (error.domain == QLatin1String(ErrorDomain::posix) && error.code > 0 && error.code < 4096)
        return QString::fromStdString(std::generic_category().message(int(error.code)));
    if (error.domain == QLatin1String(ErrorDomain::cocoa)) {
        switch (error.code) {
        case CocoaErrorCode::fileReadUnknown:
            return text("The file couldn't be read.");
        case CocoaErrorCode::fileWriteUnknown:
            return text("The file couldn't be saved.");
        case CocoaErrorCode::userCancelled:
            return text("Cancelled.");
        case CocoaErrorCode::readCorrupt:
            return text("The drive's answer couldn't be read.");
        }
        return {};
    }
    if (error.domain != QLatin1String(ErrorDomain::fileProvider))
        return {};
    switch (error.code) {
    case ErrorCode::notAuthenticated:
        return text("Sign in to sync this item.");
    case ErrorCode::filenameCollision:
        return text("An item with this name already exists.");
    case ErrorCode::syncAnchorExpired:
        return text("The drive's list of changes has to be read again.");
    case ErrorCode::insufficientQuota:
        return text("There isn't enough space on the drive.");
    case ErrorCode::serverUnreachable:
        return text("The drive can't be reached.");
    case ErrorCode::noSuchItem:
        return text("The item no longer exists on the drive.");
    case ErrorCode::deletionRejected:
        return text("The drive kept this item instead of deleting it.");
    case ErrorCode::directoryNotEmpty:
        return text("The folder isn't empty.");
    case ErrorCode::cannotSynchronize:
        return text("The item can't be synced.");
    case ErrorCode::excludedFromSync:
        return text("The item is excluded from sync.");
    case ErrorCode::domainDisabled:
        return text("The drive is turned off.");
    }
    return {};
}

} // namespace

QString ErrorPolicy::reasonFor(const Error& error)
{
    const QString shown = error.info(UserInfoKey::localizedDescription);
    if (!shown.isEmpty())
        return shown;
    const QString message = messageFor(error);
    return message.isEmpty() ? error.description : message;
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
