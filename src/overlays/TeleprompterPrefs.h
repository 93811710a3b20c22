#pragma once

#include "platform/Defaults.h"
#include "platform/capture/ScreenRegistry.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <algorithm>
#include <optional>

namespace nuvaro::overlays {

// The teleprompter's memory in the preferences: its frame on each screen,
// its scroll speed and its text size, with their ranges and the place a new
// panel takes. The teleprompter reads the frame and text size when it is
// made and writes all three as the user moves, resizes and adjusts it; the
// recorder panel reads and writes the speed. Every read goes to the store
// afresh.
//
// Stored values (kept with their types, which the reads depend on):
//   "teleprompter.speed"    double, points per second; absent: no saved
//                           speed. Read and written unclamped (the readers
//                           clamp into speedRange).
//   "teleprompter.fontSize" double; reads clamped into fontRange, 26 when
//                           missing or not a number; written unclamped.
//   "teleprompter.frame"    dictionary screen key → "{{x, y}, {w, h}}"
//                           (bottom-left space), plus "last": the most
//                           recently saved frame on any screen.
// A frame dictionary holding anything but texts counts as empty, and the
// next save replaces it.
//
// Frames are in bottom-left space (platform::Geometry): a QRectF's top() is
// its lowest y and bottom() its highest.
class TeleprompterPrefs {
public:
    // A closed range of values, lower ≤ upper.
    struct Range {
        double lower;
        double upper;
        // `value` raised to at least lower, then lowered to at most upper
        // (a NaN comes back as lower).
        constexpr double clamp(double value) const { return std::min(upper, std::max(lower, value)); }
        constexpr bool contains(double value) const { return value >= lower && value <= upper; }
    };

    static inline const QString frameKey = QStringLiteral("teleprompter.frame");
    static inline const QString speedKey = QStringLiteral("teleprompter.speed");
    static inline const QString fontSizeKey = QStringLiteral("teleprompter.fontSize");
    // The "last" entry of the frame dictionary.
    static inline const QString lastKey = QStringLiteral("last");

    // Scroll speed in points per second.
    static constexpr Range speedRange{10, 200};
    // Base text size in points.
    static constexpr Range fontRange{16, 56};
    static constexpr double kDefaultFontSize = 26;
    // The smallest panel.
    static constexpr QSizeF minSize{360, 120};
    // The speed shown as 1× (by the teleprompter and the recorder panel).
    static constexpr double baseSpeed = 40;
    // A new panel's height, its widest default width, and the gap between
    // its top edge and the top of the visible frame.
    static constexpr double kDefaultHeight = 210;
    static constexpr double kMaxDefaultWidth = 760;
    static constexpr double kTopGap = 12;

    explicit TeleprompterPrefs(platform::Defaults& store = platform::Defaults::standard());

    // The stored speed as it is (no clamping); none when absent or not a
    // finite number.
    std::optional<double> speed() const;
    // Stores `speed` as it is; none removes the key.
    void setSpeed(std::optional<double> speed);

    // The stored text size clamped into fontRange; 26 when missing or not
    // a finite number.
    double fontSize() const;
    // Stores `size` as it is (the writers clamp); a size that is not a
    // finite number is not stored.
    void setFontSize(double size);

    // The frame a new teleprompter takes on `screen`: the one saved for it
    // (with a width and height above 0), fitted into the visible frame;
    // else the default placement with the size of "last" when that has
    // one; else the default placement.
    QRectF frame(const platform::capture::ScreenInfo& screen) const;

    // Remembers `frame` (made integral: origin rounded down, far edges
    // rounded up) under `screen`'s key and under "last", keeping the other
    // screens' entries. A frame that is not finite is not remembered. The
    // file is written within 250 ms (Defaults::setValueSoon); reads here
    // see the frame at once. Main thread only.
    void save(const QRectF& frame, const platform::capture::ScreenInfo& screen);

    // `rect` fitted into `bounds`: its size raised to minSize, then lowered
    // to the bounds' size (a visible area smaller than minSize wins), then
    // moved inside.
    static QRectF clamp(const QRectF& rect, const QRectF& bounds);

    // A panel of `size` (without one: the smaller of 60 % of the visible
    // width and 760, by 210) centred horizontally on `screen`'s visible
    // frame with its top edge 12 points below the frame's top, clamped.
    static QRectF defaultFrame(const platform::capture::ScreenInfo& screen, std::optional<QSizeF> size = {});

private:
    platform::Defaults& m_store;
};

} // namespace nuvaro::overlays
