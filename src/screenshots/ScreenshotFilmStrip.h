#pragma once

#include "screenshots/ScreenshotFilmStripModel.h"
#include "screenshots/ScreenshotLibrary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace nuvaro::screenshots {

// What the film strip lists and how it keeps itself current, without a
// widget: while running it watches the screenshot folder (rescanning 0.4 s
// after the last change, so a burst of files is one scan) and rescans at
// once on every capture. Scans run on a worker thread; a result is applied
// on the main thread only when no rescan or stop() came after it began
// (scanGeneration), never by cancellation.
//
// It also keeps the file open in the editor (current) and asks its view to
// highlight and reveal it: only a real change of current reveals, animated;
// the first applied scan reveals it without animation; later scans never
// scroll. Main thread only.
class ScreenshotFilmStrip : public QObject {
    Q_OBJECT
public:
    using Scanner = std::function<QList<ScreenshotLibrary::Shot>(const QString& folder, const QStringList& extra)>;

    explicit ScreenshotFilmStrip(QObject* parent = nullptr);
    ~ScreenshotFilmStrip() override;

    // Begins watching and listening and scans; does nothing while running.
    void start();
    // Stops watching and listening and drops scans in flight.
    void stop();
    // Rescans now; only while running.
    void reload();

    bool isRunning() const { return m_running; }
    // True from the first applied scan on, also across stop() and start().
    bool isLoaded() const { return m_loaded; }
    const QList<ScreenshotLibrary::Shot>& shots() const { return m_model.shots(); }
    ScreenshotFilmStripModel& model() { return m_model; }

    // The standardized path of the file open in the editor, if any.
    const std::optional<QString>& current() const { return m_current; }
    void setCurrent(const std::optional<QString>& path);

    // Run after every applied scan with the listed files, in display order
    // (also when none).
    std::function<void(const QStringList&)> onChange;

    // Where the strip looks; each has a working default (the screenshot
    // folder, the files of live sessions, ScreenshotLibrary::scan). The
    // scanner runs on a worker thread.
    std::function<QString()> folder;
    std::function<QStringList()> liveFiles;
    Scanner scanner;

    // The debounce of folder changes.
    static constexpr std::chrono::milliseconds kRescanDelay{400};
    // Raised by every reload() and stop(); a scan applies only if unchanged.
    int scanGeneration() const { return m_scanGeneration; }
    // True while the folder is watched.
    bool isWatching() const { return m_watcher != nullptr; }

Q_SIGNALS:
    // A scan was applied; `first` for the very first one.
    void applied(bool first);
    // The file open in the editor changed to `path` (empty: none); tiles
    // update their highlight, animated when `animated`.
    void currentChanged(const QString& path, bool animated);
    // Scroll so that the row of `path` is visible.
    void revealRequested(const QString& path, bool animated);

private:
    void watch(const QString& folder);
    void scheduleReload();
    void apply(const QList<ScreenshotLibrary::Shot>& shots);

    ScreenshotFilmStripModel m_model;
    std::optional<QString> m_current;
    bool m_running = false;
    bool m_loaded = false;
    int m_scanGeneration = 0;
    QTimer m_pendingScan;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::optional<QString> m_watchedFolder;
    QMetaObject::Connection m_captureObserver;
};

} // namespace nuvaro::screenshots
