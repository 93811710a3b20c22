#pragma once

#include "spatial/overlay/SpatialOverlayController.h"

#include <QImage>
#include <QSizeF>

#include <optional>
#include <vector>

namespace nuvaro::test {

// A desktop of one screen of `size` at the origin for the overlay on Qt's
// offscreen platform: the pointer on it, this application active, no other
// window, no picture behind the panel.
inline spatial::SpatialOverlayController::Desktop offscreenDesktop(QSizeF size = QSizeF(1920, 1080))
{
    spatial::SpatialOverlayController::Desktop desktop;
    const QRectF frame(QPointF(), size);
    desktop.screens = [frame] {
        platform::capture::ScreenInfo screen;
        screen.frame = screen.visibleFrame = frame;
        screen.nativeGeometry = frame.toRect();
        return std::vector<platform::capture::ScreenInfo>{screen};
    };
    desktop.geometry = [frame] { return platform::Geometry(frame); };
    desktop.pointer = [] { return QPointF(100, 100); };
    desktop.isAppActive = [] { return true; };
    desktop.activeWindow = [] { return std::optional<std::uint32_t>(); };
    desktop.isOwnWindow = [](std::uint32_t) { return false; };
    desktop.windowExists = [](std::uint32_t) { return false; };
    desktop.activate = [](std::uint32_t) {};
    desktop.grabBackdrop = [](const platform::capture::ScreenInfo&) { return QImage(); };
    return desktop;
}

} // namespace nuvaro::test
