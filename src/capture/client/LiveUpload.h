#pragma once

#include "capture/client/CaptureError.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace nuvaro::platform {
class Defaults;
}

namespace nuvaro::capture {

// A screen recording streamed to the drive while it is recorded. This part
// holds the rules the streaming upload shares with the full-quality replace
// and the library window: its constants, how numbers and service error codes
// are read from answers, and the measured throughput that chooses the live
// preview's bit rate. All of them may run on any thread.
class LiveUpload {
public:
    // The content type of the streamed file.
    static inline const QString mime = QStringLiteral("video/mp4");
    // Attempts of one live part.
    static constexpr int maxAttempts = 6;
    // The measured upload throughput in the standard defaults: a double, in
    // bytes per second; absent means no estimate.
    static inline const QString throughputKey = QStringLiteral("capture.liveUploadBytesPerSec");

    // A number from a JSON answer:
    // - a JSON number: its value, a fraction cut toward zero; nothing when
    //   it is not finite or does not fit in 64 bits (integers are read
    //   exactly);
    // - true / false: 1 / 0;
    // - a text of an optional "+" or "-" and one or more digits 0-9, nothing
    //   else, whose value fits in 64 bits: that value;
    // - anything else (undefined, null, other text, an object, an array):
    //   nothing.
    static std::optional<qint64> int64(const QJsonValue& value);

    // The service's error code in an error's printed form: the text after
    // the last ": ", with double quotes, closing parentheses and spaces
    // trimmed from both ends, when every remaining character is a letter,
    // a digit or "_" (it may be empty). Nothing when there is no ": " or
    // another character remains. server("files_mpu_part_url: busy") gives
    // "busy".
    static std::optional<QString> errorCode(const QString& printed);
    static std::optional<QString> errorCode(const CaptureError& error) { return errorCode(error.description()); }

    // Folds one stored part into the throughput estimate: nothing unless
    // `bytes` >= 262,144 and `seconds` > 0.05; otherwise the rate
    // bytes / seconds is stored, blended as 0.4 * rate + 0.6 * old when an
    // estimate exists. The read and the write are separate calls: two
    // uploads storing at the same moment may lose one update.
    static void recordThroughput(qint64 bytes, double seconds, platform::Defaults& defaults);
    static void recordThroughput(qint64 bytes, double seconds);

    // The live preview's video bit rate from the estimate: 1,200,000 bits/s
    // when an estimate exists and is below 468,750 bytes/s, else 2,500,000.
    static int previewBitrate(platform::Defaults& defaults);
    static int previewBitrate();
};

} // namespace nuvaro::capture
