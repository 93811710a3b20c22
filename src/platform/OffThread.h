#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace nuvaro::platform {

// Runs `work` on a thread of `pool` and resumes the awaiting coroutine on
// its own thread (through its event loop) with the result: disk work and
// child processes never stall the thread that waits. `work` must not touch
// objects of the awaiting thread, which may be gone when it ends.
template <typename T, typename Work>
QCoro::Task<T> offThread(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

} // namespace nuvaro::platform
