#pragma once

#include "platform/Geometry.h"

#include <QObject>

class QScreen;
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::platform::capture {

// One monitor as the capture code and the overlays see it.
struct ScreenInfo {
    // A stable 32-bit id: a hash of the output name, equal across processes
    // and runs for the same output; 0 when the name is unknown.
    std::uint32_t displayId = 0;
    // The output (or RandR monitor) name, as "DP-1".
    QString outputName;
    // A name to show: the model when the monitor reports one, else the
    // output name.
    QString localizedName;
    // In points, bottom-left space (see Geometry).
    QRectF frame;
    // The frame less the docks and panels on this monitor, bottom-left space.
    QRectF visibleFrame;
    // Pixels per point (Qt's device pixel ratio).
    double scale = 1.0;
    // The monitor in X pixels, in the root window's coordinates (top-left):
    // what a grabber reads.
    QRect nativeGeometry;
};

// The monitors, from Qt's screen list (RandR under X11), primary first.
// Lives on the main thread; needs a QGuiApplication.
class ScreenRegistry final : public QObject {
    Q_OBJECT
public:
    explicit ScreenRegistry(QObject* parent = nullptr);
    ~ScreenRegistry() override;

    // The monitors now, the primary one first; empty without a display.
    std::vector<ScreenInfo> screens() const;
    std::optional<ScreenInfo> screen(std::uint32_t displayId) const;
    // The first monitor whose frame holds `point` (bottom-left space).
    std::optional<ScreenInfo> screenAt(const QPointF& point) const;
    // The primary monitor, if any.
    std::optional<ScreenInfo> primary() const;

    // The conversion between bottom-left and top-left space for the current
    // primary screen.
    Geometry geometry() const;

    // The id of an output name: FNV-1a over its UTF-8 bytes, never 0 for a
    // name (0 is kept for "unknown").
    static std::uint32_t displayIdFor(const QString& outputName);

    // The part of `monitor` (root pixels) that windows may use, given the
    // struts docks reserve at the root window's edges
    // (_NET_WM_STRUT_PARTIAL: left, right, top, bottom, then the start and
    // end of each along its edge) on a root of `rootSize`. A strut cuts a
    // monitor only where its band crosses it.
    static QRect workArea(const QRect& monitor, const std::vector<std::vector<std::uint32_t>>& struts,
                          const QSize& rootSize);

Q_SIGNALS:
    // A monitor came or went, moved, changed its scale or its visible frame,
    // or another one became primary.
    void changed();

private:
    void watch(QScreen* screen);
};

} // namespace nuvaro::platform::capture
