#pragma once

#include "screenshots/MarkupCanvasView.h"
#include "screenshots/MarkupModel.h"
#include "screenshots/ScreenshotEditorStrip.h"
#include "screenshots/ScreenshotEditorToolBar.h"
#include "screenshots/ScreenshotPresenter.h"
#include "screenshots/ScreenshotSaveQueue.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace nuvaro::screenshots {

class ScreenshotSession;

// The mark-up editor of the library window. It owns three views for the
// window to embed: the tool column (toolBar()), a host that shows the
// canvas of the file being edited (canvasHost()) and the film strip
// (strip()). One file is presented at a time: its session comes from the
// screenshot library, its private unmarked original is decoded on a
// process-wide worker, and a new canvas is laid over it.
//
// Every change is written back into the screenshot file in place, as a
// PNG, 0.5 s after the last one (a burst is one write), on this editor's
// own worker, keeping the file's mode and creation time. Each write that
// succeeded is reported once to the session (ScreenshotSession::edited()),
// which brings the drive copy up to date; a failed write is never reported
// as saved. Switching files, dragging the file out of the strip, revealing
// it, flushSave() and leaving it write a waiting change first and wait for
// it. Each file's marks and undo lists are kept while the editor lives, so
// coming back to a file keeps its marks editable.
//
// Main thread only, apart from its workers.
class ScreenshotEditorController : public ScreenshotPresenter {
    Q_OBJECT
public:
    // The debounce of saves.
    static constexpr std::chrono::milliseconds kSaveDelay{500};

    // With the film strip of the screenshot folder (FilmStripEditorStrip).
    explicit ScreenshotEditorController(QObject* parent = nullptr);
    explicit ScreenshotEditorController(std::unique_ptr<ScreenshotEditorStrip> strip, QObject* parent = nullptr);
    // Shuts down (a waiting change is written) and deletes the views that
    // nobody else took.
    ~ScreenshotEditorController() override;

    // Starts the film strip; nothing after shutdown().
    void start();
    // Presents the file at `path`: the one already presented keeps its
    // canvas and selection; another is decoded and replaces it when ready
    // (only the newest request is presented). A file that can't be opened
    // gives onFailure "Couldn't open “<name>”." and keeps what is shown.
    void open(const QString& path);
    // Leaves the presented file (its change is written) and shows nothing.
    void close();
    // Ends the editor for good: leaves the presented file, lets go of every
    // session and history, stops the strip and runs the library's
    // onEditorClosed. open() and start() do nothing afterwards.
    void shutdown();

    // Writes a waiting change now and returns once it is on disk.
    void flushSave();
    // Puts the marked-up picture on the clipboard.
    void copyImage();
    // Writes a waiting change, then shows the file in the file manager.
    void showInFinder();
    // Gives the canvas the keyboard focus.
    void focusCanvas();
    // The newest file of the strip that has not failed to open.
    std::optional<QString> newestReadable() const;

    // The status line of the presented file: "Saving…", "Saved to <folder>",
    // "Could not save the edit" or the session's own lines. Equal text is
    // not news; other text runs onChange.
    void setStatus(const QString& text) override;
    const QString& status() const { return m_status; }

    // The name of the folder holding `path` (its last path component), as
    // the "Saved to <folder>" lines show it.
    static QString folderName(const QString& path);

    std::optional<QString> currentFile() const;
    std::shared_ptr<ScreenshotSession> currentSession() const;
    bool isLoading() const { return m_loadingKey.has_value(); }
    bool isBusy() const { return m_shot != nullptr || m_loadingKey.has_value(); }
    QSize toolBarSize() const;
    bool isClosed() const { return m_closed; }

    // The three views to embed.
    QWidget* canvasHost() const { return m_canvasHost; }
    QWidget* toolBar() const;
    ScreenshotEditorStrip& strip() const { return *m_strip; }
    // The canvas of the presented file, if any.
    MarkupCanvasView* canvas() const;
    ScreenshotEditorToolBar* toolBarView() const { return m_toolBar; }

    // The tool and style the next file starts with.
    MarkupTool tool() const { return m_tool; }
    const MarkupStyle& style() const { return m_style; }

    // Run when the presented file, the loading state, the status or the
    // strip's list changes.
    std::function<void()> onChange;
    // Run with a message for the user when a file can't be opened.
    std::function<void(const QString&)> onFailure;

    // What the editor asks of the desktop; each has a working default (the
    // desktop's reduce-motion setting, the file manager).
    std::function<bool()> reduceMotion;
    std::function<void(const QString& path)> revealFile;

    // Tool bar actions: a tool button (its object name is the tool's raw
    // value), the two style buttons and their menus' items. Without a
    // presented file they do nothing.
    void toolTapped(QObject* sender);
    void colorTapped();
    void fillTapped();
    void pickColor(const QAction* item);
    void pickFill(const QAction* item);
    void pickWidth(const QAction* item);

    // The style menus as colorTapped() and fillTapped() open them; none
    // without a presented file.
    std::unique_ptr<QMenu> colorMenu();
    std::unique_ptr<QMenu> fillMenu();

private:
    struct OpenShot;
    struct Kept {
        qint64 generation = 0;
        MarkupCanvasView::History history;
    };

    void decoded(const QString& path, int token, qint64 generation,
                 std::shared_ptr<const MarkupRenderer> renderer);
    void present(std::shared_ptr<OpenShot> shot);
    void retire(const std::shared_ptr<OpenShot>& shot);
    void scheduleSave(const std::shared_ptr<OpenShot>& shot);
    void save(const std::shared_ptr<OpenShot>& shot, bool sync);
    void saveWaiting(const std::shared_ptr<OpenShot>& shot);
    void written(const std::shared_ptr<OpenShot>& shot, qint64 version);
    void reportSaved(const std::shared_ptr<OpenShot>& shot);
    void couldNotOpen(const QString& path);
    void paintStyle(std::optional<MarkupStyle> style = std::nullopt);
    void highlight(MarkupTool tool);
    void fadeIn(QWidget* canvas);
    void changed();

    std::shared_ptr<OpenShot> m_shot;
    MarkupTool m_tool = MarkupTool::Arrow;
    MarkupStyle m_style = MarkupStyle::defaultStyle();
    QHash<QString, std::shared_ptr<ScreenshotSession>> m_sessions;
    QHash<QString, Kept> m_histories;
    int m_loadToken = 0;
    std::optional<QString> m_loadingKey;
    QSet<QString> m_unreadable;
    bool m_closed = false;
    QPointer<QWidget> m_canvasHost;
    QPointer<ScreenshotEditorToolBar> m_toolBar;
    std::unique_ptr<ScreenshotEditorStrip> m_strip;
    QString m_status;
    // Declared last: destroyed first, so its running write finishes while
    // everything it reports to still exists.
    std::unique_ptr<ScreenshotSaveQueue> m_saveQueue;
};

} // namespace nuvaro::screenshots
