#pragma once

#include "capture/client/CaptureError.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/fileprovider/DomainStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform {
class Defaults;
} // namespace nuvaro::platform

namespace nuvaro::status {

// The drive host as storage status sees it: the drive's upload progress
// and the one signal storage status sends it. Wired to the drive host by
// its owner; without one there is no drive progress and nothing to signal.
class StorageDrive {
public:
    virtual ~StorageDrive() = default;
    // The drive's upload progress as last known; none when no drive host
    // serves the drive domain.
    virtual std::optional<platform::fp::DomainProgress> uploadProgress() = 0;
    // Takes the drive's progress afresh (the status menu opened).
    virtual void attachProgress() = 0;
    // The quota has room again: the host's insufficient-quota error
    // (fp::ErrorCode::insufficientQuota) is resolved, so it retries the
    // uploads it parked.
    virtual void quotaResolved() = 0;
};

// The application's one view of the user's cloud storage: the quota's use,
// the uploads under way (the drive's and the application's own), and the
// storage-full notification, shown at most once per kFullNoticeInterval.
//
// Sources: the service's "files_user_quota_status" (at start, whenever
// the status menu or the sync-status window opens, and when an upload of
// the application's own ends), quota errors (the drive process's quota notice,
// and uploads of the capture hub and the library that fail with
// isQuotaError()), and upload progress.
//
// Preferences (standard suite): "storage.lastQuota" holds the last quota as
// the JSON object {"used": n, "total": n} (removed when the quota becomes
// none); "storage.fullNotifiedAt" the time of the last full-storage report
// that passed the guard (ISO 8601, UTC), so the guard survives restarts.
//
// Main thread only.
class StorageStatus : public QObject {
    Q_OBJECT
public:
    // The quota's use, in bytes.
    struct Quota {
        qint64 used = 0;
        qint64 total = 0;

        // used / total clamped to 0..1; 0 when total is below 1.
        double fraction() const;
        // total above 0 and used at least total.
        bool isFull() const;

        // {"used": n, "total": n}.
        QByteArray encoded() const;
        // An object whose "used" and "total" are both integers; none for
        // anything else.
        static std::optional<Quota> decoded(const QByteArray& json);

        bool operator==(const Quota&) const = default;
    };

    // The uploads under way: how many files, and the bytes done over the
    // bytes in total (none when no byte total is known).
    struct Uploads {
        int files = 0;
        std::optional<double> fraction;
        bool operator==(const Uploads&) const = default;
    };

    // Asks the service: an RPC name and its parameters to the parsed answer.
    using Rpc = std::function<QCoro::Task<capture::CaptureResult<QJsonValue>>(QString name, QJsonObject params)>;

    static constexpr const char* kQuotaRpc = "files_user_quota_status";
    static constexpr const char* kLastQuotaKey = "storage.lastQuota";
    static constexpr const char* kFullNotifiedAtKey = "storage.fullNotifiedAt";
    // The storage-full notification: its identifier (a later one replaces
    // it), its category and its one action.
    static constexpr const char* notificationIdentifier = "nuvaro-storage-full";
    static constexpr const char* notificationCategory = "nuvaro.storage-full";
    static constexpr const char* getMoreStorageAction = "nuvaro.get-more-storage";
    static constexpr qint64 kFullNoticeInterval = 1800; // seconds

    // The process's instance, on the standard defaults; created on first
    // use, with the quota saved under kLastQuotaKey.
    static StorageStatus& shared();

    // An instance on `defaults` (tests; the application uses shared()).
    explicit StorageStatus(platform::Defaults& defaults, QObject* parent = nullptr);
    ~StorageStatus() override;

    // How the quota is asked of the service; unset, nothing is asked.
    void setRpc(Rpc rpc) { rpc_ = std::move(rpc); }
    // Opens the web app's storage page (the notification's action).
    void setOnOpenStoragePage(std::function<void()> open) { onOpenStoragePage_ = std::move(open); }
    // Where the storage-full notification is posted; without one it counts
    // as notifications being off.
    void setNotifications(platform::DesktopNotifications* center) { center_ = center; }
    // The drive host link.
    void setDrive(std::shared_ptr<StorageDrive> drive) { drive_ = std::move(drive); }

    // Once: observes the drive process's quota notice and asks for the
    // quota as refresh() does. Call after setRpc().
    void start();
    bool started() const { return started_; }
    // Asks the service for the quota, unless a request of refresh() or
    // start() is under way or there is no rpc. On success the quota is
    // stored; signed out empties it; any other failure (a malformed answer
    // is "files_user_quota_status: bad response") is logged and keeps it.
    void refresh();
    bool refreshing() const { return refreshing_; }

    // The storage is full. Dropped silently (no request, no notification,
    // the saved time kept) within kFullNoticeInterval of the last report
    // that passed; otherwise the time is saved, the quota is asked afresh
    // (stored on success) and the notification is posted with it, or, when
    // that fails, with used/total when both are given, else with the
    // current quota.
    void quotaExceeded(std::optional<qint64> used, std::optional<qint64> total);

    // True when the error's printed form holds "quota_exceeded".
    static bool isQuotaError(const capture::CaptureError& error) { return isQuotaError(error.description()); }
    static bool isQuotaError(const QString& printed);

    // "Storage" without a quota, else "<used> of <total> used".
    static QString usageText(const std::optional<Quota>& quota);
    // binaryByteCount(): binary, MB/GB/TB, negative counts as 0.
    static QString bytes(qint64 count);
    // "Uploading 1 file…", "Uploading 3 files · 42%" (the fraction × 100
    // rounded down).
    static QString uploadsText(const Uploads& uploads);
    // "1 file", "3 files".
    static QString filesPhrase(int files);
    // The storage-full notification for `quota` (its numbers in the title
    // when known), with a click and "Get More Storage" as its actions.
    static platform::Notification fullNotification(const std::optional<Quota>& quota);

    const std::optional<Quota>& quota() const { return quota_; }
    // The drive's active uploads plus the application's own; none when
    // nothing uploads.
    std::optional<Uploads> uploads() const;
    // Takes the drive's upload progress afresh.
    void attachDriveProgress();

    // The application's own uploads: began (its size; negative counts as 0)
    // returns its id; progressed adds `bytes` (an increment); ended drops
    // it and asks for the quota as refresh() does. Unknown ids are ignored.
    QUuid recorderUploadBegan(qint64 bytes);
    void recorderUploadProgressed(const QUuid& id, qint64 bytes);
    void recorderUploadEnded(const QUuid& id);

    // The user acted on one of the application's own notifications: false
    // unless it is the storage-full one; a click or "Get More Storage"
    // opens the storage page; any action on it (a dismissal too) is
    // handled.
    bool handleNotificationResponse(const QString& identifier, const QString& action);

Q_SIGNALS:
    // The quota changed (stored).
    void quotaChanged();

private:
    struct RecorderUpload {
        qint64 total = 0;
        qint64 done = 0;
    };

    QCoro::Task<> runRefresh();
    QCoro::Task<> runQuotaExceeded(std::optional<qint64> used, std::optional<qint64> total);
    QCoro::Task<> postFullNotification(std::optional<Quota> quota);
    static QCoro::Task<capture::CaptureResult<Quota>> fetch(Rpc rpc);
    void store(const std::optional<Quota>& quota);
    void quotaNoticeArrived();

    platform::Defaults& defaults_;
    Rpc rpc_;
    std::function<void()> onOpenStoragePage_;
    QPointer<platform::DesktopNotifications> center_;
    std::shared_ptr<StorageDrive> drive_;
    std::optional<Quota> quota_;
    bool refreshing_ = false;
    QHash<QUuid, RecorderUpload> recorderUploads_;
    std::optional<QDateTime> resolvedEventAt_;
    bool started_ = false;
    // Alive while this object is: the quota notice's handler, which lives
    // for the process, checks it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The quota answer's numbers: a JSON number as its 64-bit integer value
// (fractions truncated; none outside 64 bits), a text of an optional sign
// and decimal digits that fits 64 bits; anything else none.
std::optional<qint64> quotaInteger(const QJsonValue& value);

} // namespace nuvaro::status
