#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <optional>

namespace nuvaro::common {

// The quota-exceeded event, carried from the drive process (which sees the
// service refuse an upload) to the application: the last event in
// "quota-exceeded.json" in the app group's container, plus a notice.
class StorageSignal {
public:
    static constexpr const char* quotaExceededNotification = "com.corby.works.nuvarodesktop.quota-exceeded";
    static constexpr const char* fileName = "quota-exceeded.json";

    struct Event {
        std::optional<qint64> usedBytes;
        std::optional<qint64> quotaBytes;
        QDateTime at;
        bool operator==(const Event&) const = default;
    };

    // Logs the event, replaces the quota file with it (skipped without a
    // container; a failed write is ignored) and always posts the notice.
    static void reportQuotaExceeded(std::optional<qint64> usedBytes, std::optional<qint64> quotaBytes);

    // The event in the quota file; none when there is no readable file.
    static std::optional<Event> lastEvent();
};

} // namespace nuvaro::common
