/*
 * Keeps a tree of progress counts in which a change travels upward and a cancellation travels
 * downward. Each setter updates its own state under the lock, releases it, then calls notify(),
 * which runs the observers and hands over to the parent's childChanged(); that folds in finished
 * children and notifies in turn, up to the root. A parent owns its children while a child refers
 * back weakly, so the tree forms no ownership cycle. Callbacks run with no lock held here, so they
 * may call back into the same object.
 */
#include "platform/fileprovider/Progress.h"

#include <QMutex>

#include <algorithm>
#include <map>
#include <vector>

namespace nuvaro::platform::fp {

struct Progress::State {
    mutable QMutex lock;
    qint64 total = 0;
    qint64 completed = 0;
    struct Child {
        std::shared_ptr<Progress> progress;
        qint64 pending = 0;
    };
    // Only unfinished children stay here after childChanged(); a finished one lives on as units in
    // `completed`.
    std::vector<Child> children;
    std::weak_ptr<Progress> parent;
    bool cancelled = false;
    CancelToken token;
    std::function<void()> cancellationHandler;
    std::map<int, std::function<void()>> observers;
    int nextObserver = 1;
};

namespace {

// With a total of 0 or less there is no upper bound: clamp(7, 5) is 5, clamp(7, 0) is 7, and
// clamp(-2, 5) is 0.
qint64 clamp(qint64 value, qint64 total) { return std::max<qint64>(0, total > 0 ? std::min(value, total) : value); }

} // namespace

std::shared_ptr<Progress> Progress::create(qint64 totalUnitCount)
{
    return std::shared_ptr<Progress>(new Progress(totalUnitCount));
}

Progress::Progress(qint64 totalUnitCount) : d(std::make_unique<State>()) { d->total = totalUnitCount; }

qint64 Progress::totalUnitCount() const
{
    QMutexLocker lock(&d->lock);
    return d->total;
}

void Progress::setTotalUnitCount(qint64 total)
{
    {
        QMutexLocker lock(&d->lock);
        d->total = total;
    }
    notify();
}

qint64 Progress::completedUnitCount() const
{
    QMutexLocker lock(&d->lock);
    return d->completed;
}

void Progress::setCompletedUnitCount(qint64 completed)
{
    {
        QMutexLocker lock(&d->lock);
        // Only the lower bound is applied here, so the count may exceed the total;
        // fractionCompleted() still stops at 1.
        d->completed = std::max<qint64>(0, completed);
    }
    notify();
}

qint64 Progress::addCompletedUnits(qint64 units)
{
    qint64 now = 0;
    {
        QMutexLocker lock(&d->lock);
        d->completed = clamp(d->completed + units, d->total);
        now = d->completed;
    }
    notify();
    return now;
}

double Progress::fractionCompleted() const
{
    // Lock order: a parent's lock, then its children's (children never take
    // their parent's lock while holding their own).
    QMutexLocker lock(&d->lock);
    if (d->total <= 0)
        return 0.0;
    // With a total of 100, 20 units completed and a half-done child standing for 50, this gives
    // (20 + 25) / 100 = 0.45.
    double done = static_cast<double>(d->completed);
    for (const State::Child& child : d->children)
        done += static_cast<double>(child.pending) * child.progress->fractionCompleted();
    return std::clamp(done / static_cast<double>(d->total), 0.0, 1.0);
}

bool Progress::isFinished() const
{
    QMutexLocker lock(&d->lock);
    return d->total > 0 && d->completed >= d->total;
}

void Progress::addChild(std::shared_ptr<Progress> child, qint64 pendingUnitCount)
{
    if (!child || child.get() == this)
        return;
    bool cancelChild = false;
    {
        QMutexLocker lock(&d->lock);
        d->children.push_back({child, std::max<qint64>(0, pendingUnitCount)});
        // Read under the same lock as the insertion: a concurrent cancel() either finds the child
        // in the list or has set the flag seen here, so no child is missed.
        cancelChild = d->cancelled;
    }
    {
        QMutexLocker lock(&child->d->lock);
        child->d->parent = weak_from_this();
    }
    if (cancelChild)
        child->cancel();
    // The child may have finished before its parent pointer was set, when its own notify() could
    // not reach this progress; this call folds it in.
    childChanged();
}

void Progress::childChanged()
{
    std::vector<State::Child> finished;
    {
        QMutexLocker lock(&d->lock);
        // Moves the finished children to the back. Removing them and adding their units under one
        // lock keeps a reader from counting a child twice or not at all.
        auto it = std::stable_partition(d->children.begin(), d->children.end(),
                                        [](const State::Child& c) { return !c.progress->isFinished(); });
        finished.assign(it, d->children.end());
        d->children.erase(it, d->children.end());
        for (const State::Child& child : finished)
            d->completed = clamp(d->completed + child.pending, d->total);
    }
    notify();
}

void Progress::notify()
{
    // Copied so that observers can add or remove observers without deadlock; one removed after the
    // copy still runs in this round.
    std::vector<std::function<void()>> observers;
    std::shared_ptr<Progress> parent;
    {
        QMutexLocker lock(&d->lock);
        for (const auto& [id, observer] : d->observers)
            observers.push_back(observer);
        parent = d->parent.lock();
    }
    for (const auto& observer : observers)
        observer();
    if (parent)
        parent->childChanged();
}

void Progress::cancel()
{
    std::vector<std::shared_ptr<Progress>> children;
    std::function<void()> handler;
    {
        QMutexLocker lock(&d->lock);
        if (d->cancelled)
            return;
        d->cancelled = true;
        for (const State::Child& child : d->children)
            children.push_back(child.progress);
        // Moving the handler out under the lock makes it run once and lets it call this object's
        // members.
        handler = std::move(d->cancellationHandler);
        d->cancellationHandler = nullptr;
    }
    d->token.cancel();
    for (const auto& child : children)
        child->cancel();
    if (handler)
        handler();
}

bool Progress::isCancelled() const
{
    QMutexLocker lock(&d->lock);
    return d->cancelled;
}

// No lock is needed for the member itself, as it is never reassigned after construction.
CancelToken Progress::cancelToken() const { return d->token; }

void Progress::setCancellationHandler(std::function<void()> handler)
{
    {
        QMutexLocker lock(&d->lock);
        if (!d->cancelled) {
            d->cancellationHandler = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

int Progress::addObserver(std::function<void()> observer)
{
    QMutexLocker lock(&d->lock);
    const int id = d->nextObserver++;
    d->observers.emplace(id, std::move(observer));
    return id;
}

void Progress::removeObserver(int id)
{
    QMutexLocker lock(&d->lock);
    d->observers.erase(id);
}

} // namespace nuvaro::platform::fp
