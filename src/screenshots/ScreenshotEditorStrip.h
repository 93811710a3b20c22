#pragma once

#include "screenshots/ScreenshotLibrary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace nuvaro::screenshots {

// What the screenshot editor needs of the film strip under it: a view to
// embed, the listing (newest first) and the mark of the file being edited.
// The strip calls the editor back through the three hooks.
class ScreenshotEditorStrip {
public:
    virtual ~ScreenshotEditorStrip() = default;

    // The strip's view; the editor hands it to whoever embeds the editor.
    virtual QWidget* view() = 0;
    // Begins and ends watching the screenshot folder; reload() rescans now.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    // Marks the file being edited (standardized path), or none.
    virtual void setCurrent(const std::optional<QString>& path) = 0;
    // The listed files, in the strip's order.
    virtual QList<ScreenshotLibrary::Shot> shots() const = 0;

    // A file was chosen to edit.
    std::function<void(const QString& path)> onSelect;
    // A file is about to be dragged out or copied.
    std::function<void(const QString& path)> onWillDrag;
    // A scan was applied: the listed files, in order.
    std::function<void(const QStringList& paths)> onChange;
};

} // namespace nuvaro::screenshots
