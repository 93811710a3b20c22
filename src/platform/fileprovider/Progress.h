#pragma once

#include "platform/Async.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace nuvaro::platform::fp {

// The progress of one request the host made of the extension, shared between
// the code doing the work and the host, which reads it and may cancel it.
// Counts are in units of the worker's choosing (bytes, steps). Thread-safe:
// every member may be called from any thread. Always held by shared_ptr
// (create()).
//
// Children: a child added with a pending unit count stands for that many of
// the parent's units. Until it finishes, the parent's fraction counts the
// child's fraction of them; once it finishes, they join the parent's
// completed count. Cancelling a parent cancels its children, and a child
// added to a cancelled parent is cancelled at once.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    static std::shared_ptr<Progress> create(qint64 totalUnitCount = 0);

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    qint64 totalUnitCount() const;
    void setTotalUnitCount(qint64 total);

    qint64 completedUnitCount() const;
    void setCompletedUnitCount(qint64 completed);

    // Adds `units` (which may come from several threads at once) to the
    // completed count, keeping it between 0 and the total. Returns the new
    // count.
    qint64 addCompletedUnits(qint64 units);

    // Completed units plus the finished share of the children, over the
    // total, between 0 and 1; 0 while the total is 0 or less.
    double fractionCompleted() const;

    // True once the total is positive and fully completed.
    bool isFinished() const;

    // Makes `child` stand for `pendingUnitCount` of this progress's units.
    void addChild(std::shared_ptr<Progress> child, qint64 pendingUnitCount);

    // Cancels the work: the token, the children, then the handler, each once.
    // Later calls do nothing.
    void cancel();
    bool isCancelled() const;

    // Cancelled together with this progress: hand it to the requests the
    // work makes.
    CancelToken cancelToken() const;

    // Runs `handler` once when the progress is cancelled, on the cancelling
    // thread (at once on this thread when it already is). Replaces an earlier
    // handler that has not run.
    void setCancellationHandler(std::function<void()> handler);

    // Called, outside any lock, on the thread that made the change, whenever
    // the counts of this progress or of one of its children change.
    int addObserver(std::function<void()> observer);
    void removeObserver(int id);

private:
    explicit Progress(qint64 totalUnitCount);

    struct State;
    std::unique_ptr<State> d;

    // A child changed: folds it in when finished, tells observers.
    void childChanged();
    void notify();
};

} // namespace nuvaro::platform::fp
