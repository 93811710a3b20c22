#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace nuvaro::platform::fp::host {

// Runs `work` on a thread of `pool`, then `then` with its result on the
// thread of `context`, unless `context` is gone by then. For disk work
// (syncs, copies) that would stall the file system's thread, which every
// open and lookup waits for. `work` must not touch `context`: it may outlive
// it, unless the pool is `context`'s own.
template <typename T>
void runOffThread(QObject* context, std::function<T()> work, std::function<void(T)> then,
                  QThreadPool* pool = QThreadPool::globalInstance())
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    // A child of `context`: dropped with it, and `then` with it.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
        then(watcher->future().result());
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}

} // namespace nuvaro::platform::fp::host
