#pragma once

#include <QString>

#include <array>
#include <optional>

namespace nuvaro::capture {

// What a capture is. The raw value names the capture folder on the drive and
// the capture outbox's sub-folders; the prefix and extension make capture
// file names ("<prefix> <time>.<ext>"), by which screenshots are recognised
// again.
enum class CaptureKind { Recording, Screenshot };

namespace CaptureKinds {

// Every kind, in declaration order.
inline constexpr std::array<CaptureKind, 2> all{CaptureKind::Recording, CaptureKind::Screenshot};

// "recording", "screenshot".
QString rawValue(CaptureKind kind);
// "video/mp4", "image/png".
QString mime(CaptureKind kind);
// "Screen recording", "Screenshot".
QString prefix(CaptureKind kind);
// "mp4", "png".
QString ext(CaptureKind kind);
// The kind whose raw value is exactly `raw`; none for any other text.
std::optional<CaptureKind> fromRawValue(const QString& raw);

} // namespace CaptureKinds

// The capture outbox: "$XDG_DATA_HOME/nuvaro-desktop/capture_outbox", with a
// sub-folder per kind (its raw value) for captures whose upload failed and
// "replace" for full-quality recordings still to be swapped in. Read afresh
// on every call and never created here: the moves into it create what they
// need. The library window reads it to tell the user what waits.
QString outboxRoot();

} // namespace nuvaro::capture
