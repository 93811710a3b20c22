#pragma once

#include "overlays/HUDPanel.h"

#include <QRect>

namespace nuvaro::screenshots {

// The floating window that carries the screenshot thumbnail: a head-up
// display panel (override-redirect, on every workspace, shown without
// taking the focus, never focused, kept out of captures) that does not move
// when dragged, since a drag on it carries the screenshot out. Its corners
// are cut round where no compositing manager makes them transparent.
class ThumbnailPanel : public overlays::HUDPanel {
    Q_OBJECT
public:
    // `frame` is in Qt's global (top-left) space.
    explicit ThumbnailPanel(const QRect& frame);
    ~ThumbnailPanel() override;

    // The corner radius of the picture's frame and of the window's shape.
    static constexpr int kCornerRadius = 8;
};

} // namespace nuvaro::screenshots
