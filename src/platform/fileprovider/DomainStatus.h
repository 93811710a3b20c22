#pragma once

#include "platform/fileprovider/Domain.h"

#include <QString>

namespace nuvaro::platform::fp {

// The upload progress of one domain, as the application shows it: how many
// files the current run of uploads holds and how many are done, and their
// bytes. All zero when nothing is uploading.
struct DomainProgress {
    qint64 fileTotalCount = 0;
    qint64 fileCompletedCount = 0;
    qint64 totalUnitCount = 0;
    qint64 completedUnitCount = 0;

    bool operator==(const DomainProgress&) const = default;
};

// One domain as the drive host reports it to the application.
struct DomainStatus {
    Domain domain;
    // Whether the user has switched the domain on. Linux has no such switch:
    // a domain the host serves is on.
    bool userEnabled = true;
    // False while disconnected (paused) by the application.
    bool connected = true;
    QString disconnectReason;
    bool disconnectTemporary = false;
    // Sync waits for a new sign-in.
    bool notAuthenticated = false;
    // Uploads wait for free quota.
    bool uploadsPaused = false;
    // Where its files show on this machine.
    QString mountPath;
    // Items with changes the service has not seen.
    int pendingItems = 0;

    bool operator==(const DomainStatus&) const = default;
};

} // namespace nuvaro::platform::fp
