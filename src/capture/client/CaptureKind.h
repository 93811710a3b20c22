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
} // namespace nuvaro::capture
