#pragma once

#include "platform/Result.h"
#include "recording/RecorderError.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace nuvaro::recording {

// A screenshot written to disk.
struct Screenshot {
    QString path;
    int width = 0;
    int height = 0;
};

// Takes one still picture of a display, or of a rectangle of it, and writes
// it as a PNG into the per-user private temporary folder, named
// "nuvaro_shot_" + milliseconds since 1970 + ".png" (with "_1", "_2"… added
// when another screenshot took that name in the same millisecond), created
// with mode 0600 and never over an existing file.
//
// The picture has no pointer. It leaves out only the windows registered
// with CaptureExclusion (our overlays); the application's ordinary windows
// are in it.
class ScreenshotCapturer {
public:
    using Completion = std::function<void(platform::Result<Screenshot, RecorderError> result)>;

    // `displayId` as ScreenRegistry gives it; `rect` in points relative to
    // the display's top-left corner, y downwards (none: the whole display).
    // The output is the rectangle times the display's scale, each side
    // truncated. Returns at once; `completion` runs exactly once, on the main
    // thread. Grabbing and writing happen on a worker thread.
    static void capture(std::uint32_t displayId, std::optional<QRectF> rect, Completion completion);

    // The pixel rectangle of `rect` (points, relative to the display) on a
    // display of `frameSize` points at `scale`: origin and size times the
    // scale, truncated.
    static QRect pixelRect(const QSizeF& frameSize, double scale, std::optional<QRectF> rect);
};

} // namespace nuvaro::recording
