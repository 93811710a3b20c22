/*
 * Runs an upload through a caller-supplied send function until an answer or a failure settles it.
 * Each pass overwrites the transfer error and status, so the outcome describes the last attempt
 * made, not a history. With zero attempts the send is not called and the default outcome comes
 * back.
 */
#include "platform/net/PresignedPut.h"

#include "platform/Async.h"

namespace nuvaro::platform {

QCoro::Task<PresignedPutOutcome> putPresignedWithRetry(PresignedPutSend send, QString contentType,
                                                       PresignedPutPolicy policy, CancelToken cancel)
{
    PresignedPutOutcome outcome;
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        if (attempt > 0) {
            const std::chrono::seconds wait(attempt);
            if (!co_await Clock::current().sleep(wait, cancel)) {
                outcome.cancelled = true;
                co_return outcome;
            }
        }
        // Built afresh in each pass because the send consumes the options by move.
        StorageOptions options;
        options.headers.set("Content-Type", contentType.toUtf8());
        options.idleTimeout = policy.idleTimeout;
        options.cancel = cancel;
        StoragePutResult result = co_await send(std::move(options));
        if (!result.ok()) {
            outcome.transferError = result.error();
            outcome.status = 0;
            // An empty policy function counts as no: the first transfer failure then ends the
            // loop.
            if (!policy.retriesTransferError || !policy.retriesTransferError(result.error()))
                co_return outcome;
            continue;
        }
        outcome.transferError.reset();
        outcome.status = result.value().status;
        if (outcome.status >= 200 && outcome.status < 300) {
            outcome.etag = result.value().etag;
            co_return outcome;
        }
        // What falls through, such as 503, goes round again; after the last attempt it is returned
        // with its status.
        if (outcome.status >= 400 && outcome.status < 500)
            co_return outcome;
    }
    co_return outcome;
}

} // namespace nuvaro::platform
