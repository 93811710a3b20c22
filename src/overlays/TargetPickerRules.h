#pragma once

#include "platform/Geometry.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/capture/WindowList.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The decisions of the window and display picker, free of windows and
// timers: which window or display is under the pointer, what it is called,
// where its outline, name and select button go. Coordinates are points.
namespace nuvaro::overlays::picker {

enum class Mode { Window, Display };

// What a pick returns: type "window" (id = the client window's X id) or
// "display" (id = the display id), and the name shown in its pill.
struct Pick {
    QString type;
    std::int64_t id = 0;
    QString name;
    friend bool operator==(const Pick&, const Pick&) = default;
};

// The candidate under the pointer; `frame` in bottom-left global space.
struct Target {
    QString type;
    std::int64_t id = 0;
    QString name;
    QRectF frame;
    friend bool operator==(const Target&, const Target&) = default;
    Pick pick() const { return {type, id, name}; }
};

// Owners whose windows are never offered (system furniture, by the names
// other desktops give theirs).
const QStringList& skippedOwners();

// The name of a window: the owner alone when the title is empty or equals
// it, else "owner — title", or the title alone without an owner. Always
// one line: control characters and line breaks become spaces.
QString windowName(const QString& owner, const QString& title);

// What the window-mode search needs to know of this process.
struct OwnWindows {
    std::int64_t pid = 0;
    // True for our head-up display and overlay windows (never offered);
    // our ordinary windows, such as the main window, may be picked.
    std::function<bool(std::uint32_t id)> isPanel;
};

// The first window of `windows` (front to back) under `pointer` (top-left
// global points) that is on the ordinary layer (WindowInfo::isLayerZero),
// not fully transparent, at least 80 × 80, not of a skipped owner and not
// one of our panels. `pixelsPerPoint` turns the list's X pixels into
// points; `geometry` gives the target's frame in bottom-left space.
std::optional<Target> windowTargetAt(const std::vector<platform::capture::WindowInfo>& windows,
                                     const QPointF& pointer, const OwnWindows& own, const platform::Geometry& geometry,
                                     double pixelsPerPoint = 1.0);

// The monitor holding `pointer` (bottom-left global space), named by its
// localized name.
std::optional<Target> displayTargetAt(const std::vector<platform::capture::ScreenInfo>& screens,
                                      const QPointF& pointer);

// Whether a change of candidate is a new target (the button springs in
// again) rather than the same one moved, resized or renamed. Only called
// when the two differ.
bool isNewTarget(const std::optional<Target>& previous, const std::optional<Target>& candidate);

// What one monitor's overlay shows for a target: the outline (in the
// view's bottom-left coordinates) or nothing, and whether it carries the
// name pill and the select button.
struct OverlayShow {
    std::optional<QRectF> highlight;
    bool label = false;
    bool button = false;
    friend bool operator==(const OverlayShow&, const OverlayShow&) = default;
};

// One entry per screen, in order. A display is outlined only on its own
// monitor (inset by 3); a window on every monitor it reaches (grown by 2).
// The name goes on the monitor holding the target's top centre (else the
// one with most of it), the button on the monitor with most of it (the
// first on ties).
std::vector<OverlayShow> planOverlays(const Target& target, const std::vector<platform::capture::ScreenInfo>& screens);

// The geometry of one overlay view, in its own bottom-left coordinates.
namespace layout {

constexpr qreal kPillHeight = 28;
constexpr qreal kHintHeight = 40;
constexpr qreal kButtonHeight = 44;

// 16 for a highlight at least as wide as the view less 8, else 12.
qreal highlightRadius(const QRectF& highlight, qreal viewWidth);

// The hint pill for a label `labelWidth` wide, 20 under the top of the
// visible frame, centred.
QRectF hintFrame(qreal viewWidth, qreal labelWidth, const QRectF& visibleFrame);

// The name pill for a label `labelWidth` wide over `highlight`, kept off
// the hint pill when that is visible.
QRectF namePillFrame(qreal labelWidth, const QRectF& highlight, const QRectF& bounds,
                     const std::optional<QRectF>& visibleHint);

// The select button of `size` in the visible part of `target`, under the
// name pill when they would overlap; `previous` when no part is visible.
QRectF buttonFrame(const QRectF& target, const QSizeF& size, const QRectF& bounds, const QRectF& previous,
                   const std::optional<QRectF>& namePill);

} // namespace layout

} // namespace nuvaro::overlays::picker
