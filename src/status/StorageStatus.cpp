/*
 * Keeps the last known storage quota, announces when storage is full and describes running uploads
 * in words. Quota values come from an RPC or from saved defaults; store() is where fetched ones
 * are recorded, saved and signalled. A quota notice from another thread is moved to the main
 * thread, held back if one was handled recently, and ends in a desktop notification. The
 * coroutines that use members take a weak copy of alive_ and check it after a suspension before
 * touching the object again. Upload figures merge the drive's progress with the recorder uploads
 * registered here.
 */
#include "status/StorageStatus.h"

#include "common/SharedSession.h"
#include "common/StorageSignal.h"
#include "platform/AppLog.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/desktop/DesktopNotifications.h"
#include "status/ByteCount.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace nuvaro::status {
namespace {

// a + b, held at the ends of the 64-bit range.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Only operands of the same sign can overflow, so the sign of b tells which end was passed:
    // the maximum plus 1 stays the maximum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

std::optional<qint64> integralMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() answers its default for a number that is not integral.
    const qint64 a = value.toInteger(0);
    // A 0 may be the real value or the default, and a second default tells them apart: 0 answers 0
    // both times, while 1.5 answers 0 and then 1 and is refused.
    if (a == 0 && value.toInteger(1) != 0)
        return std::nullopt;
    return a;
}

} // namespace

// ---- Quota ----

double StorageStatus::Quota::fraction() const
{
    if (total < 1)
        return 0;
    // Usage can exceed the total, as with 12 of 10, which is held at 1.
    return std::clamp(double(used) / double(total), 0.0, 1.0);
}

bool StorageStatus::Quota::isFull() const
{
    return total > 0 && used >= total;
}

QByteArray StorageStatus::Quota::encoded() const
{
    // decoded() looks for these same two keys, so a renamed key makes saved quotas unreadable.
    return QJsonDocument(QJsonObject{{QStringLiteral("used"), used}, {QStringLiteral("total"), total}})
        .toJson(QJsonDocument::Compact);
}

std::optional<StorageStatus::Quota> StorageStatus::Quota::decoded(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const auto used = integralMember(document.object(), "used");
    const auto total = integralMember(document.object(), "total");
    // One missing or fractional member rejects the whole quota, so no half-filled value gets out.
    if (!used || !total)
        return std::nullopt;
    return Quota{*used, *total};
}

// More lenient than integralMember(), as it reads server answers: fractions are cut towards zero
// (1.9 gives 1, -1.9 gives -1) and decimal strings are accepted. Other JSON types give no value.
std::optional<qint64> quotaInteger(const QJsonValue& value)
{
    if (value.isDouble()) {
        const qint64 exact = value.toInteger(0);
        // The same pair of defaults as in integralMember() separates a true 0 from a number that
        // is not integral.
        if (exact != 0 || value.toInteger(1) == 0)
            return exact;
        // The range is tested before the cast because converting a double outside the 64-bit range
        // is undefined. The lower bound is included, since -2^63 does fit.
        const double truncated = std::trunc(value.toDouble());
        // 2^63 itself does not fit.
        if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(truncated);
    }
    if (value.isString()) {
        // toLongLong() alone would also take text with spaces around it, which this pattern
        // refuses.
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        QString text = value.toString();
        if (!digits.match(text).hasMatch())
            return std::nullopt;
        if (text.startsWith(QLatin1Char('+')))
            text.remove(0, 1);
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        // Digits beyond the 64-bit range clear ok and give no value instead of a wrapped one.
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

// ---- the object ----

StorageStatus& StorageStatus::shared()
{
    // Allocated once and not deleted, so no destructor runs for it at process exit.
    static StorageStatus* instance = new StorageStatus(platform::Defaults::standard());
    return *instance;
}

StorageStatus::StorageStatus(platform::Defaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults)
{
    // Gives a quota to show before the first refresh answers. Data that does not decode leaves it
    // empty.
    if (const auto data = defaults_.data(QLatin1String(kLastQuotaKey)))
        quota_ = Quota::decoded(*data);
}

StorageStatus::~StorageStatus() = default;

void StorageStatus::start()
{
    if (started_)
        return;
    started_ = true;
    // The handler lives for the process and runs on the notice thread: it
    // reaches this object only on the main thread, and only while it lives.
    std::weak_ptr<int> alive = alive_;
    common::SharedSession::observe(QString::fromLatin1(common::StorageSignal::quotaExceededNotification),
                                   [this, alive] {
                                       // Queued on the application object and not on this one,
                                       // which could already be gone when the notice thread gets
                                       // here. The liveness check then runs on the main thread.
                                       QMetaObject::invokeMethod(
                                           QCoreApplication::instance(),
                                           [this, alive] {
                                               if (alive.lock())
                                                   quotaNoticeArrived();
                                           },
                                           Qt::QueuedConnection);
                                   });
    // The notification's action goes with each notification on Linux: no
    // category to register.
    refresh();
}

void StorageStatus::quotaNoticeArrived()
{
    // The notice itself brings no numbers; they are read from the last recorded event, and without
    // one the sizes stay unknown.
    const auto event = common::StorageSignal::lastEvent();
    if (event)
        quotaExceeded(event->usedBytes, event->quotaBytes);
    else
        quotaExceeded(std::nullopt, std::nullopt);
}

void StorageStatus::refresh()
{
    // One refresh runs at a time. A call made meanwhile is dropped, not queued.
    if (refreshing_ || !rpc_)
        return;
    refreshing_ = true;
    runRefresh();
}

QCoro::Task<> StorageStatus::runRefresh()
{
    // Taken before the first suspension: once the await returns the object may be gone, and then
    // even refreshing_ must not be touched.
    const std::weak_ptr<int> alive = alive_;
    const auto result = co_await fetch(rpc_);
    if (!alive.lock())
        co_return;
    if (result) {
        // A fresh answer replaces the quota and being signed out clears it, while other errors
        // keep the last known one. The three outcomes meet below, where the next refresh is
        // allowed again.
        store(result.value());
    } else if (result.error().isSignedOut()) {
        store(std::nullopt);
    } else {
        appLog(QStringLiteral("storage: quota status failed: ") + result.error().description());
    }
    refreshing_ = false;
}

// Takes the callable by value, so the coroutine holds its own copy while it waits, and uses no
// member state. An answer lacking either number counts as a server error.
QCoro::Task<capture::CaptureResult<StorageStatus::Quota>> StorageStatus::fetch(Rpc rpc)
{
    const QJsonObject noParams;
    auto answer = co_await rpc(QString::fromLatin1(kQuotaRpc), noParams);
    if (!answer)
        co_return answer.error();
    const QJsonValue value = answer.value();
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const auto used = quotaInteger(object.value(QStringLiteral("used_bytes")));
        const auto total = quotaInteger(object.value(QStringLiteral("quota_bytes")));
        if (used && total)
            co_return Quota{*used, *total};
    }
    co_return capture::CaptureError::server(QString::fromLatin1(kQuotaRpc) + QStringLiteral(": bad response"));
}

void StorageStatus::store(const std::optional<Quota>& quota)
{
    // Compared before the assignment, and signalled after both memory and defaults hold the new
    // value, so a slot reads the current quota.
    const bool changed = quota_ != quota;
    quota_ = quota;
    if (quota)
        defaults_.setValue(QLatin1String(kLastQuotaKey), quota->encoded());
    else
        defaults_.remove(QLatin1String(kLastQuotaKey));
    if (changed)
        Q_EMIT quotaChanged();
    if (!quota || quota->isFull())
        return;
    // Room again: the drive's parked uploads may go, once per event of the
    // drive process.
    const auto event = common::StorageSignal::lastEvent();
    // The event's time serves as its identity. A second store with room for the same event stops
    // here, while a newer event passes once more.
    if (!event || (resolvedEventAt_ && *resolvedEventAt_ == event->at))
        return;
    resolvedEventAt_ = event->at;
    if (drive_)
        drive_->quotaResolved();
}

void StorageStatus::quotaExceeded(std::optional<qint64> used, std::optional<qint64> total)
{
    const QDateTime now = platform::Clock::current().now();
    if (const auto last = defaults_.string(QLatin1String(kFullNotifiedAtKey))) {
        // A stamp that does not parse is ignored and the notice goes ahead.
        const QDateTime at = QDateTime::fromString(*last, Qt::ISODateWithMs);
        // A time in the future (the clock went back) holds the guard too.
        if (at.isValid() && at.secsTo(now) < kFullNoticeInterval)
            return;
    }
    // Written before the asynchronous work starts, so a second notice that arrives while the first
    // is still fetching is held back.
    defaults_.setValue(QLatin1String(kFullNotifiedAtKey), now.toUTC().toString(Qt::ISODateWithMs));
    runQuotaExceeded(used, total);
}

QCoro::Task<> StorageStatus::runQuotaExceeded(std::optional<qint64> used, std::optional<qint64> total)
{
    const std::weak_ptr<int> alive = alive_;
    if (rpc_) {
        const auto result = co_await fetch(rpc_);
        if (!alive.lock())
            co_return;
        if (result) {
            // Fresh numbers win, for the saved quota as well as for the notification.
            store(result.value());
            co_await postFullNotification(result.value());
            co_return;
        }
    }
    // Without a fresh answer the notice's own pair is shown, else the last known quota. One number
    // alone is not enough to replace that quota.
    std::optional<Quota> shown = quota_;
    if (used && total)
        shown = Quota{*used, *total};
    co_await postFullNotification(shown);
}

QCoro::Task<> StorageStatus::postFullNotification(std::optional<Quota> quota)
{
    const std::weak_ptr<int> alive = alive_;
    // Linux asks nobody for notification rights: they are on while a
    // notification server answers.
    QPointer<platform::DesktopNotifications> center = center_;
    QStringList capabilities;
    if (center)
        capabilities = co_await center->capabilities();
    if (!alive.lock())
        co_return;
    if (!center || capabilities.isEmpty()) {
        appLog(QStringLiteral("storage: full, but notifications are off"));
        co_return;
    }
    // Nothing after this await touches the object, so no further liveness check is needed.
    const platform::NotifyResult shown = co_await center->notify(fullNotification(quota));
    if (shown)
        appLog(QStringLiteral("storage: full notification shown"));
    else
        appLog(QStringLiteral("storage: notification failed: ") + shown.error());
}

platform::Notification StorageStatus::fullNotification(const std::optional<Quota>& quota)
{
    platform::Notification notification;
    notification.identifier = QString::fromLatin1(notificationIdentifier);
    notification.title = quota ? tr("Your Nuvaro storage is full — %1 of %2 used")
                                     .arg(bytes(quota->used), bytes(quota->total))
                               : tr("Your Nuvaro storage is full");
    notification.body = tr("Uploads to Nuvaro Drive are paused until there is space. Get more storage to keep syncing.");
    // In the desktop notification protocol "default" is the action of clicking the notification
    // itself; the second entry is a visible button. handleNotificationResponse() treats both
    // alike.
    notification.actions = {{QStringLiteral("default"), tr("Get More Storage")},
                            {QString::fromLatin1(getMoreStorageAction), tr("Get More Storage")}};
    notification.sound = true;
    return notification;
}

bool StorageStatus::handleNotificationResponse(const QString& identifier, const QString& action)
{
    // False tells the caller that the notification belongs to someone else. For this one the
    // answer is true even if the action is another or no callback is set.
    if (identifier != QLatin1String(notificationIdentifier))
        return false;
    if ((action == QLatin1String("default") || action == QLatin1String(getMoreStorageAction)) && onOpenStoragePage_)
        onOpenStoragePage_();
    return true;
}

// ---- texts ----

bool StorageStatus::isQuotaError(const QString& printed)
{
    return printed.contains(QLatin1String("quota_exceeded"));
}

QString StorageStatus::bytes(qint64 count)
{
    return binaryByteCount(count);
}

QString StorageStatus::usageText(const std::optional<Quota>& quota)
{
    if (!quota)
        return tr("Storage");
    return tr("%1 of %2 used").arg(bytes(quota->used), bytes(quota->total));
}

QString StorageStatus::filesPhrase(int files)
{
    return files == 1 ? tr("1 file") : tr("%1 files").arg(files);
}

QString StorageStatus::uploadsText(const Uploads& uploads)
{
    const QString files = tr("Uploading %1").arg(filesPhrase(uploads.files));
    // Without a known fraction an ellipsis stands in for the percentage.
    if (!uploads.fraction)
        return files + QChar(0x2026);
    // Rounded down so that 100% is not shown early: 0.999 gives 99.
    const double percent = std::floor(std::clamp(*uploads.fraction, 0.0, 1.0) * 100);
    return files + QStringLiteral(" \u00B7 %1%").arg(qint64(percent));
}

// ---- uploads ----

void StorageStatus::attachDriveProgress()
{
    if (drive_)
        drive_->attachProgress();
}

std::optional<StorageStatus::Uploads> StorageStatus::uploads() const
{
    qint64 files = 0;
    qint64 done = 0;
    qint64 total = 0;
    if (const auto progress = drive_ ? drive_->uploadProgress() : std::nullopt) {
        const qint64 remaining = progress->fileTotalCount - progress->fileCompletedCount;
        // Either kind of open work counts. With all 5 of 5 files complete but 80 of 100 units
        // done, the drive is still active and is counted as one file.
        const bool active = remaining > 0 ||
                            (progress->totalUnitCount >= 1 && progress->completedUnitCount < progress->totalUnitCount);
        if (active) {
            files = std::max<qint64>(remaining, 1);
            total = std::max<qint64>(progress->totalUnitCount, 0);
            done = std::clamp<qint64>(progress->completedUnitCount, 0, total);
        }
    }
    for (const RecorderUpload& upload : recorderUploads_) {
        files += 1;
        total = saturatingAdd(total, upload.total);
        // Capped per upload, so one that reports 120 of 100 does not lend its surplus to the
        // others.
        done = saturatingAdd(done, std::min(upload.done, upload.total));
    }
    if (files < 1)
        return std::nullopt;
    Uploads result;
    result.files = int(std::min<qint64>(files, std::numeric_limits<int>::max()));
    // Drive work of 3 files at 40 of 100 plus one recorder upload at 60 of 100 gives 4 files and
    // 100 of 200, a fraction of 0.5. With no known size the fraction stays empty.
    if (total >= 1)
        result.fraction = double(done) / double(total);
    return result;
}

QUuid StorageStatus::recorderUploadBegan(qint64 bytes)
{
    const QUuid id = QUuid::createUuid();
    // The returned id is the handle for the two calls below. A negative size is kept as 0, which
    // adds a file but no bytes to the sum.
    recorderUploads_.insert(id, RecorderUpload{std::max<qint64>(bytes, 0), 0});
    return id;
}

void StorageStatus::recorderUploadProgressed(const QUuid& id, qint64 bytes)
{
    const auto it = recorderUploads_.find(id);
    // `bytes` is the amount added since the last call, not a running total: 30 and then 20 make
    // 50. An unknown or ended id is ignored.
    if (it != recorderUploads_.end())
        it->done = saturatingAdd(it->done, bytes);
}

// Removal reports whether the id was still present, so ending an upload twice asks for just one
// refresh.
void StorageStatus::recorderUploadEnded(const QUuid& id)
{
    // What the upload added to the drive shows in the quota at once.
    if (recorderUploads_.remove(id) > 0)
        refresh();
}

} // namespace nuvaro::status
