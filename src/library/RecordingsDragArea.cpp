#include "library/RecordingsDragArea.h"

#include "platform/desktop/Symbols.h"

#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>

namespace nuvaro::library {

RecordingsDragArea::RecordingsDragArea(Actions actions, QWidget* parent)
    // The file is never dragged: the writer always decides.
    : ScreenshotThumbnailView(std::nullopt, QStringLiteral("/"), false, parent)
{
    // The cell carries the accessible name and role; this layer stays out
    // of keyboard focus and of the accessibility tree's text.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tr("Click to play · Drag into another app to share the file"));
    setActions(std::move(actions));
}

void RecordingsDragArea::setActions(Actions actions)
{
    onMouseDown = std::move(actions.onMouseDown);
    onClick = std::move(actions.onClick);
    dragWriter = std::move(actions.writer);
    menuProvider = std::move(actions.menu);
    dragImage = [poster = std::move(actions.dragImage)] {
        if (poster) {
            if (std::optional<QImage> image = poster(); image && !image->isNull())
                return *image;
        }
        return movieIcon();
    };
}

QImage RecordingsDragArea::movieIcon()
{
    const QMimeType mp4 = QMimeDatabase().mimeTypeForName(QStringLiteral("video/mp4"));
    const QIcon themed = QIcon::fromTheme(mp4.iconName(), QIcon::fromTheme(mp4.genericIconName()));
    if (!themed.isNull())
        return themed.pixmap(64, 64).toImage();
    // No icon theme (a bare session): our own film symbol.
    return platform::symbolImage(QStringLiteral("video.fill"), 64, Qt::darkGray);
}

} // namespace nuvaro::library
