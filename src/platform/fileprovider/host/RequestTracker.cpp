/*
 * Keeps a table of running requests under one lock and works out a domain's upload progress from
 * it. begin() enters a request and hands out a ticket, end() takes the entry out by that ticket,
 * and progress() adds the running uploads to the sums that end() left behind. Other kinds of
 * request are in the table only to be cancelled and counted. begin() and end() call the change
 * callback after releasing the lock, so it can call progress() without deadlock.
 */
#include "platform/fileprovider/host/RequestTracker.h"

#include <vector>

namespace nuvaro::platform::fp::host {

RequestTracker::RequestTracker(std::function<void()> changed) : m_changed(std::move(changed)) {}

RequestTracker::~RequestTracker()
{
    QMutexLocker lock(&m_lock);
    // The progress objects are shared and can outlive the tracker.
    for (auto& [ticket, request] : m_requests)
        request.progress->removeObserver(request.observer);
}

RequestTracker::Ticket RequestTracker::begin(RequestKind kind, const QString& itemIdentifier, std::shared_ptr<Progress> progress)
{
    if (!progress)
        progress = Progress::create();
    Ticket ticket = 0;
    {
        QMutexLocker lock(&m_lock);
        ticket = m_next++;
        Request& request = m_requests[ticket];
        request.kind = kind;
        request.item = itemIdentifier;
        request.progress = progress;
        if (isUpload(kind)) {
            request.observer = progress->addObserver(m_changed);
            ++m_uploads;
        }
    }
    if (isUpload(kind) && m_changed)
        m_changed();
    return ticket;
}

bool RequestTracker::end(Ticket ticket)
{
    bool cancelledByHost = false;
    bool upload = false;
    {
        QMutexLocker lock(&m_lock);
        const auto found = m_requests.find(ticket);
        // Tickets are not reused, so a second end() stops here and leaves the sums alone.
        if (found == m_requests.end())
            return false;
        Request request = std::move(found->second);
        m_requests.erase(found);
        request.progress->removeObserver(request.observer);
        cancelledByHost = request.cancelledByHost;
        upload = isUpload(request.kind);
        if (upload) {
            --m_uploads;
            // Failed and cancelled uploads count as finished too. With uploads of 100 and 50
            // units, the end of the first leaves 1 file and 100 units here; the end of the second
            // resets both to 0.
            ++m_finishedFiles;
            m_finishedUnits += std::max<qint64>(0, request.progress->totalUnitCount());
        }
        if (m_uploads == 0) {
            m_finishedFiles = 0;
            m_finishedUnits = 0;
        }
    }
    if (upload && m_changed)
        m_changed();
    return cancelledByHost;
}

void RequestTracker::cancelAll()
{
    std::vector<std::shared_ptr<Progress>> toCancel;
    {
        QMutexLocker lock(&m_lock);
        for (auto& [ticket, request] : m_requests) {
            // Set before any cancel() runs, so an end() called from a cancellation handler already
            // returns true.
            request.cancelledByHost = true;
            toCancel.push_back(request.progress);
        }
    }
    // Outside the lock: a cancellation handler may end its request at once.
    for (const auto& progress : toCancel)
        progress->cancel();
}

DomainProgress RequestTracker::progress() const
{
    QMutexLocker lock(&m_lock);
    DomainProgress p;
    p.fileTotalCount = m_finishedFiles;
    p.fileCompletedCount = m_finishedFiles;
    p.totalUnitCount = m_finishedUnits;
    p.completedUnitCount = m_finishedUnits;
    for (const auto& [ticket, request] : m_requests) {
        if (!isUpload(request.kind))
            continue;
        // A negative total counts as 0, which also keeps the clamp's bounds in order below: 120
        // done of 100 counts as 100.
        const qint64 total = std::max<qint64>(0, request.progress->totalUnitCount());
        ++p.fileTotalCount;
        p.totalUnitCount += total;
        p.completedUnitCount += std::clamp<qint64>(request.progress->completedUnitCount(), 0, total);
    }
    if (p.fileTotalCount == p.fileCompletedCount) {
        // Nothing is running: no run to show.
        return {};
    }
    return p;
}

int RequestTracker::count() const
{
    QMutexLocker lock(&m_lock);
    return int(m_requests.size());
}

} // namespace nuvaro::platform::fp::host
