#pragma once

#include "status/StorageStatus.h"

#include <QObject>

#include <memory>
#include <optional>

namespace nuvaro::platform::fp {
class DriveHostEvents;
}

namespace nuvaro::status {

// Storage status's link to the drive host over D-Bus: the drive domain's
// upload progress, pushed by the host as it changes (and asked afresh by
// attachProgress()), and the quota-resolved signal. Main thread only.
class HostStorageDrive : public QObject, public StorageDrive {
    Q_OBJECT
public:
    explicit HostStorageDrive(QObject* parent = nullptr);
    ~HostStorageDrive() override;

    // The last progress the host reported for the drive domain; none until
    // it reported one, and again once the host left the bus.
    std::optional<platform::fp::DomainProgress> uploadProgress() override;
    // Asks the host for the progress now (the answer arrives later).
    void attachProgress() override;
    // Tells the host that the insufficient-quota error is resolved; nothing
    // when no host serves the domain.
    void quotaResolved() override;

private:
    std::unique_ptr<platform::fp::DriveHostEvents> events_;
    std::optional<platform::fp::DomainProgress> progress_;
    // Answers to attachProgress() older than the last one are dropped.
    quint64 generation_ = 0;
};

} // namespace nuvaro::status
