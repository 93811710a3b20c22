/*
 * Holds the drive domain's last known upload progress, so that a reader gets it at once without a
 * D-Bus call. The host's pushes and the answers to attachProgress() both write the same field, and
 * a counter decides whether an answer still counts when it arrives. A change in the host's domains
 * starts a new request.
 */
#include "status/HostStorageDrive.h"

#include "platform/fileprovider/DomainManager.h"
#include "status/DriveDomain.h"

#include <QPointer>

namespace nuvaro::status {

using platform::fp::DomainManager;
using platform::fp::DomainProgress;
using platform::fp::ManagerReply;

HostStorageDrive::HostStorageDrive(QObject* parent)
    : QObject(parent), events_(std::make_unique<platform::fp::DriveHostEvents>())
{
    connect(events_.get(), &platform::fp::DriveHostEvents::progressChanged, this,
            [this](const QString& domain, const DomainProgress& progress) {
                if (domain != DriveDomain::identifier())
                    return;
                // A push is newer than a request still in flight: counting up makes that request's
                // answer fail its comparison and be dropped.
                ++generation_;
                progress_ = progress;
            });
    connect(events_.get(), &platform::fp::DriveHostEvents::domainsChanged, this, &HostStorageDrive::attachProgress);
}

HostStorageDrive::~HostStorageDrive() = default;

std::optional<DomainProgress> HostStorageDrive::uploadProgress() { return progress_; }

void HostStorageDrive::attachProgress()
{
    const std::optional<DomainManager> manager = DomainManager::forDomain(DriveDomain::domain());
    if (!manager) {
        progress_.reset();
        return;
    }
    const quint64 generation = ++generation_;
    // The answer may arrive after this object is destroyed; the pointer is null then.
    QPointer<HostStorageDrive> self(this);
    manager->progress([self, generation](const ManagerReply& reply, const DomainProgress& progress) {
        if (!self || self->generation_ != generation)
            return;
        if (reply.outcome == ManagerReply::Outcome::Done)
            self->progress_ = progress;
        else
            self->progress_.reset();
    });
}

void HostStorageDrive::quotaResolved()
{
    if (const std::optional<DomainManager> manager = DomainManager::forDomain(DriveDomain::domain()))
        manager->signalErrorResolved(platform::fp::Error::fileProvider(platform::fp::ErrorCode::insufficientQuota));
}

} // namespace nuvaro::status
