#pragma once

#include "platform/net/StorageClient.h"

#include <chrono>
#include <functional>
#include <optional>

namespace nuvaro::platform {

// The retry loop every PUT to a presigned storage URL runs through. Each
// caller brings its own policy (how many attempts, which transfer failures
// are worth another one) and reads the outcome into its own error type.
//
// The rules the loop itself keeps: a 2xx ends it with the answer's ETag; a
// 4xx ends it at once (the URL or the request is wrong, and stays so);
// another status, or a transfer failure the policy retries, waits n seconds
// before the n-th retry (1 s, 2 s...) on Clock::current(). A cancelled wait
// ends it as cancelled.
struct PresignedPutPolicy {
    int attempts = 3;
    // The idle timeout of each attempt.
    std::chrono::milliseconds idleTimeout{60000};
    // True when a failure to get any answer is worth another attempt.
    std::function<bool(const HttpError& error)> retriesTransferError;
};

// How the loop ended.
struct PresignedPutOutcome {
    // The ETag as sent, quotes included (empty when none): set after a 2xx.
    std::optional<QByteArray> etag;
    // The last attempt's failure to get an answer, when it had none.
    std::optional<HttpError> transferError;
    // The last attempt's status, when it had an answer.
    int status = 0;
    // A wait before a retry was cancelled.
    bool cancelled = false;
};

// One attempt: sends the PUT with `options` and answers what storage said.
using PresignedPutSend = std::function<QCoro::Task<StoragePutResult>(StorageOptions options)>;

// PUTs through `send`, once per attempt, with `contentType` and the policy's
// idle timeout, until done or out of attempts.
QCoro::Task<PresignedPutOutcome> putPresignedWithRetry(PresignedPutSend send, QString contentType,
                                                       PresignedPutPolicy policy, CancelToken cancel = {});

} // namespace nuvaro::platform
