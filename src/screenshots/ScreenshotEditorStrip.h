#pragma once

#include "screenshots/ScreenshotLibrary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QPointer>

#include <functional>
#include <memory>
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
    // True once the first scan was applied (shots() is the folder's, not
    // an empty list that stands for "not looked yet").
    virtual bool isLoaded() const = 0;

    // A file was chosen to edit.
    std::function<void(const QString& path)> onSelect;
    // A file is about to be dragged out or copied.
    std::function<void(const QString& path)> onWillDrag;
    // A scan was applied: the listed files, in order.
    std::function<void(const QStringList& paths)> onChange;
};

class ScreenshotFilmStripView;

// The editor's film strip: a ScreenshotFilmStripView, its hooks passed on.
class FilmStripEditorStrip : public ScreenshotEditorStrip {
public:
    FilmStripEditorStrip();
    // Deletes the view unless a window took it.
    ~FilmStripEditorStrip() override;

    QWidget* view() override;
    ScreenshotFilmStripView* filmStrip() const;
    void start() override;
    void stop() override;
    void reload() override;
    void setCurrent(const std::optional<QString>& path) override;
    QList<ScreenshotLibrary::Shot> shots() const override;
    bool isLoaded() const override;

private:
    ScreenshotFilmStripView* m_view = nullptr;
    // Whether m_view still lives (a window that took it may delete it).
    QPointer<QWidget> m_alive;
};

} // namespace nuvaro::screenshots
