#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace nuvaro::platform {

// Starts `work` on a thread of `pool`; its result comes through the future.
template <typename T, typename Work>
QFuture<T> startOffThread(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Runs `work` on a thread of `pool` and resumes the awaiting coroutine on
// its own thread (through its event loop) with the result: disk work and
// child processes never stall the thread that waits. `work` must not touch
// objects of the awaiting thread, which may be gone when it ends.
template <typename T, typename Work>
QCoro::Task<T> offThread(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    QFuture<T> future = startOffThread<T>(std::move(work), pool);
    co_await future;
    co_return future.result();
}

// Runs `work` on a thread of `pool`, then `then` with its result on the
// thread of `context`, unless `context` is gone by then. For disk work
// (syncs, copies) that would stall a thread others wait for, such as the
// drive's file system thread, which every open and lookup waits for. `work`
// must not touch `context`: it may outlive it, unless the pool is
// `context`'s own.
template <typename T>
void runOffThread(QObject* context, std::function<T()> work, std::function<void(T)> then,
                  QThreadPool* pool = QThreadPool::globalInstance())
{
    QFuture<T> future = startOffThread<T>(std::move(work), pool);
    // A child of `context`: dropped with it, and `then` with it.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
        then(watcher->future().result());
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}

} // namespace nuvaro::platform
