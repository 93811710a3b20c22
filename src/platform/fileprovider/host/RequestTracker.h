#pragma once

#include "platform/fileprovider/DomainStatus.h"
#include "platform/fileprovider/Progress.h"
#include "platform/fileprovider/host/ErrorPolicy.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace nuvaro::platform::fp::host {

// The requests the host has made of the extension for one domain and not
// seen end: the domain's upload progress is summed from them (counts start
// again from zero once every upload of a run has ended), and the host
// cancels them all when the domain is disconnected or removed. Thread-safe.
class RequestTracker {
public:
    using Ticket = quint64;

    // `changed` runs (on the thread that made the change) whenever the
    // domain's progress may have changed.
    explicit RequestTracker(std::function<void()> changed);
    ~RequestTracker();

    RequestTracker(const RequestTracker&) = delete;
    RequestTracker& operator=(const RequestTracker&) = delete;

    // Starts tracking a request's progress (a new one when none is given).
    Ticket begin(RequestKind kind, const QString& itemIdentifier, std::shared_ptr<Progress> progress);
    // Stops tracking it. True when the host cancelled it (the error policy
    // then drops the work instead of re-queueing it).
    bool end(Ticket ticket);

    // Cancels every tracked request, marked as cancelled by the host.
    void cancelAll();

    DomainProgress progress() const;
    int count() const;

private:
    struct Request {
        RequestKind kind;
        QString item;
        std::shared_ptr<Progress> progress;
        int observer = 0;
        bool cancelledByHost = false;
    };

    std::function<void()> m_changed;
    mutable QMutex m_lock;
    std::map<Ticket, Request> m_requests;
    Ticket m_next = 1;
    // Uploads among m_requests (thousands may wait while a folder is copied
    // in: the end of each does not look through the others).
    int m_uploads = 0;
    // The finished part of the current run of uploads.
    qint64 m_finishedFiles = 0;
    qint64 m_finishedUnits = 0;
};

} // namespace nuvaro::platform::fp::host
