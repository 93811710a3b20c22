#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

namespace nuvaro::platform {
class Defaults;
}

namespace nuvaro::common {

// "Free up space after upload": the switch and size threshold that the
// application's settings write and the drive process reads, shared through
// the app group's defaults. Nothing is cached: each read sees the other
// process's latest write.
class UploadSettings {
public:
    static constexpr const char* freeUpSpaceKey = "uploads.freeUpSpaceAfterUpload";
    static constexpr const char* thresholdKey = "uploads.freeUpThresholdBytes";
    static constexpr qint64 defaultThreshold = 100'000'000;

    // The sizes the uploads pane offers, in this order (50 MB … 1 GB).
    static QList<qint64> thresholds();

    // The app group's suite; null when it cannot be opened (then reads give
    // their defaults and writes are dropped).
    static platform::Defaults* defaults();

    // The switch; false when never set.
    static bool freeUpSpace();
    static void setFreeUpSpace(bool on);

    // The threshold in bytes; a missing value, one that is not a number, or
    // one below 1 reads as defaultThreshold. Any positive value is kept.
    static qint64 thresholdBytes();
    static void setThresholdBytes(qint64 bytes);

    // The size above which an uploaded file's local copy is evicted; none
    // when the switch is off or there is no suite.
    static std::optional<qint64> evictionThreshold();
};

} // namespace nuvaro::common
