#pragma once

#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/host/Replica.h"

#include <chrono>

namespace nuvaro::platform::fp::host {

// The kinds of request the host makes of the extension.
enum class RequestKind { Lookup, Enumerate, FetchContents, Create, ModifyContents, ModifyMetadata, Delete };

// Requests that send a file's bytes to the service (a full quota stops them).
bool isUpload(RequestKind kind);

// What the host does after a request failed: the same answer for the same
// error everywhere, and nothing the extension decides (conflicts, trash,
// versions) is decided here.
struct FailurePlan {
    enum class DomainEffect {
        None,
        // Not authenticated: nothing is sent until that error is resolved.
        PauseDomain,
        // Quota full: uploads wait until that error is resolved.
        PauseUploads,
    };
    enum class ItemEffect {
        // Retried when the application signals the error resolved.
        RetryWhenResolved,
        // Retried after `delay`, with the same base version.
        RetryLater,
        // Retried at once (work cancelled by someone else).
        RetryNow,
        // The service has no such item: forgotten if it has no local changes,
        // else kept and marked with the reason.
        RemoveIfClean,
        // The deletion is done (the item was already gone on the service).
        Forget,
        // Marked with the reason; waits for the user or a resolved error.
        MarkBlocked,
        // Stays local, never sent again.
        Exclude,
        // The service refused the deletion: the item comes back.
        RestoreDeleted,
        // Nothing: the host cancelled the work itself and knows why.
        Drop,
    };

    DomainEffect domain = DomainEffect::None;
    ItemEffect item = ItemEffect::RetryLater;
    std::chrono::milliseconds delay{0};
    // What the item records as its last failure (none for Drop, Forget).
    std::optional<ItemFailure> failure;
};

class ErrorPolicy {
public:
    // The first retry after an unreachable service waits this long, each
    // next one twice as long, up to kMaxBackoff.
    static constexpr std::chrono::seconds kFirstBackoff{2};
    static constexpr std::chrono::seconds kMaxBackoff{300};

    // The plan for `error` from a request of `kind` that has now failed
    // `attempts` times (1 for the first failure). `cancelledByHost`: the host
    // cancelled the request's progress itself.
    static FailurePlan plan(const Error& error, RequestKind kind, int attempts, bool cancelledByHost);

    // The wait before retry number `attempt` (1-based).
    static std::chrono::milliseconds backoff(int attempt);

    // The text an item shows for `error`, in words: the extension's
    // user-facing description when it set one, else the standard text of
    // its code, else (an unknown code) the error's description.
    static QString reasonFor(const Error& error);
};

} // namespace nuvaro::platform::fp::host
