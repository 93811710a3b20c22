#pragma once

#include "screenshots/ScreenshotFilmStrip.h"

#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QScrollBar;

namespace nuvaro::screenshots {

class ScreenshotThumbnailView;

// One tile of the strip: a rounded frame, marked with the accent colour and
// a wider border while its file is open in the editor, around the file's
// picture.
class FilmStripTile : public QWidget {
    Q_OBJECT
public:
    explicit FilmStripTile(QWidget* parent = nullptr);
    ~FilmStripTile() override;

    bool isCurrent() const { return m_current; }
    // Changes the mark, easing the border over 0.18 s when `animated`.
    void setCurrent(bool current, bool animated);
    ScreenshotThumbnailView* picture() const { return m_picture; }
    // The path of the shot shown; empty before the first.
    const QString& shotID() const { return m_shotID; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ScreenshotFilmStripView;

    ScreenshotThumbnailView* m_picture = nullptr;
    std::shared_ptr<ScreenshotLibrary::ThumbnailLoad> m_loading;
    QString m_shotID;
    bool m_current = false;
    // 0: plain border, 1: the current mark; between during the animation.
    qreal m_mark = 0;
};

// The horizontal row of screenshot tiles under the editor: newest first, the
// file open in the editor marked, a click opens a tile's file (onSelect), a
// drag carries it into another program (onWillDrag first, so that a pending
// edit is written), and a tile's context menu offers "Edit", "Copy" and
// "Show in File Manager". It follows its ScreenshotFilmStrip (strip()),
// which the owner starts and stops: rows come and go as the model reports
// them, so tiles that stay keep their pictures. A classic mouse wheel
// scrolls it sideways, 10 points per notch. With reduce motion on nothing
// animates. Main thread only.
class ScreenshotFilmStripView : public QWidget {
    Q_OBJECT
public:
    // The height the strip wants: a 66-point tile and 9 points above and below.
    static constexpr int kHeight = 84;
    static constexpr QSize kTileSize{104, 66};
    static constexpr int kSpacing = 8;
    static constexpr int kInsetTop = 9;
    static constexpr int kInsetLeft = 16;

    explicit ScreenshotFilmStripView(QWidget* parent = nullptr);
    ~ScreenshotFilmStripView() override;

    ScreenshotFilmStrip& strip() { return m_strip; }
    // Shortcuts to strip().
    void start() { m_strip.start(); }
    void stop() { m_strip.stop(); }
    void reload() { m_strip.reload(); }
    void setCurrent(const std::optional<QString>& path) { m_strip.setCurrent(path); }
    const QList<ScreenshotLibrary::Shot>& shots() const { return m_strip.shots(); }
    bool isLoaded() const { return m_strip.isLoaded(); }

    // A tile was clicked or "Edit" chosen.
    std::function<void(const QString&)> onSelect;
    // A tile's file is about to be dragged out or copied.
    std::function<void(const QString&)> onWillDrag;

    // What the strip asks of its surroundings; each has a working default.
    std::function<bool()> reduceMotion;
    std::function<void(const QString&)> revealFile;
    std::function<void(const QString&)> copyFile;

    // The tiles in row order, and the empty label (for tests and the owner).
    const QList<FilmStripTile*>& tiles() const { return m_tiles; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The context menu of the tile of `path`.
    std::unique_ptr<QMenu> contextMenu(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    FilmStripTile* makeTile();
    void configure(FilmStripTile* tile, const ScreenshotLibrary::Shot& shot);
    void layoutTiles(bool animated);
    void onApplied(bool first);
    void highlight(const QString& path, bool animated);
    void reveal(const QString& path, bool animated);
    bool motion() const { return !reduceMotion(); }
    void syncScrollBar();

    ScreenshotFilmStrip m_strip;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QScrollBar* m_bar = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QList<FilmStripTile*> m_tiles;
    bool m_rowsMoved = false;
};

} // namespace nuvaro::screenshots
