#pragma once

#include "screenshots/ScreenshotThumbnailView.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QMimeData;

namespace nuvaro::library {

// The drag source over a recording's cell: the screenshot thumbnail's drag
// view, bare and without a picture of its own (the cell draws the poster),
// driven by the cell's five actions. A press runs onMouseDown (the model
// looks the drive location up then), a click onClick, and a drag asks
// writer for its contents (none: no drag) and shows dragImage's picture, or
// the MPEG-4 movie icon while the cell has no poster.
class RecordingsDragArea : public screenshots::ScreenshotThumbnailView {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onMouseDown;
        std::function<void()> onClick;
        std::function<std::unique_ptr<QMimeData>()> writer;
        std::function<std::optional<QImage>()> dragImage;
        std::function<std::unique_ptr<QMenu>()> menu;
    };

    explicit RecordingsDragArea(Actions actions = {}, QWidget* parent = nullptr);

    // Takes the cell's actions afresh (on every redraw of the cell).
    void setActions(Actions actions);

    // The picture dragged when the cell has no poster.
    static QImage movieIcon();
};

} // namespace nuvaro::library
