/*
 * Brings every reason to rescan together in reload(): the start, a capture notice, and a folder
 * change once the timer has run out. reload() numbers the scan, runs it on the global thread pool
 * and posts the result back to the main thread, where apply() passes it to the model, then to the
 * signals, then to onChange. The number is the only link between a scan and the strip's present
 * state, so whatever makes running scans outdated must raise it.
 */
#include "screenshots/ScreenshotFilmStrip.h"

#include "screenshots/ScreenshotSession.h"

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QThreadPool>

namespace nuvaro::screenshots {

ScreenshotFilmStrip::ScreenshotFilmStrip(QObject* parent) : QObject(parent)
{
    folder = [] { return ScreenshotSession::screenshotsFolder(); };
    liveFiles = [] { return ScreenshotSession::liveFiles(); };
    scanner = [](const QString& where, const QStringList& extra) { return ScreenshotLibrary::scan(where, extra); };
    m_pendingScan.setSingleShot(true);
    m_pendingScan.setInterval(kRescanDelay);
    connect(&m_pendingScan, &QTimer::timeout, this, &ScreenshotFilmStrip::reload);
}

ScreenshotFilmStrip::~ScreenshotFilmStrip()
{
    stop();
}

void ScreenshotFilmStrip::start()
{
    // A second connection to the capture notices would overwrite the handle of the first, and
    // stop() could then disconnect only one.
    if (m_running)
        return;
    // Must come before reload(), which does nothing while this is false.
    m_running = true;
    // New captures are listed at once, not after the folder's debounce.
    m_captureObserver = connect(&ScreenshotNotices::instance(), &ScreenshotNotices::didCapture, this,
                                &ScreenshotFilmStrip::reload);
    reload();
}

void ScreenshotFilmStrip::stop()
{
    m_running = false;
    // Needed besides m_running: if scan 3 is in flight, stop() makes the number 4 and a quick
    // start() makes it 5, so the result of scan 3 is still dropped.
    ++m_scanGeneration;
    m_pendingScan.stop();
    m_watcher.reset();
    // Forgetting the folder lets the next start() watch it again.
    m_watchedFolder.reset();
    disconnect(m_captureObserver);
}

void ScreenshotFilmStrip::reload()
{
    if (!m_running)
        return;
    // This scan covers the change the timer was waiting for.
    m_pendingScan.stop();
    const int generation = ++m_scanGeneration;
    const QString where = folder();
    const QStringList extra = liveFiles();
    watch(where);

    // The worker gets copies of all it needs and never looks into the strip; the pointer is tested
    // only on the main thread.
    QPointer<ScreenshotFilmStrip> self(this);
    QThreadPool::globalInstance()->start([self, generation, where, extra, scan = scanner] {
        QList<ScreenshotLibrary::Shot> shots = scan(where, extra);
        // The application object outlives every strip; the strip may not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, shots = std::move(shots)] {
                if (self && self->m_running && self->m_scanGeneration == generation)
                    self->apply(shots);
            },
            Qt::QueuedConnection);
    });
}

void ScreenshotFilmStrip::watch(const QString& where)
{
    if (m_watchedFolder == where)
        return;
    m_watcher.reset();
    // Set first: a folder that can't be watched is not tried again until the
    // folder changes or the strip starts again.
    m_watchedFolder = where;
    auto watcher = std::make_unique<QFileSystemWatcher>();
    if (!watcher->addPath(where))
        return;
    connect(watcher.get(), &QFileSystemWatcher::directoryChanged, this, &ScreenshotFilmStrip::scheduleReload);
    m_watcher = std::move(watcher);
}

void ScreenshotFilmStrip::scheduleReload()
{
    // Starting a running timer begins its wait anew: changes at 0, 300 and 600 ms give one scan at
    // 1000 ms.
    m_pendingScan.start();
}

void ScreenshotFilmStrip::apply(const QList<ScreenshotLibrary::Shot>& shots)
{
    const bool first = !m_loaded;
    // The model and m_loaded are updated before the signals, so that slots already see the new
    // rows.
    m_model.apply(shots);
    m_loaded = true;
    Q_EMIT applied(first);
    if (first && m_current)
        Q_EMIT revealRequested(*m_current, false);
    if (onChange) {
        QStringList files;
        // Read from the model, which has dropped duplicate paths.
        for (const ScreenshotLibrary::Shot& shot : m_model.shots())
            files.append(shot.path);
        onChange(files);
    }
}

void ScreenshotFilmStrip::setCurrent(const std::optional<QString>& path)
{
    std::optional<QString> next;
    // Standardized before the comparison, so another spelling of the same path is no change.
    if (path && !path->isEmpty())
        next = ScreenshotSession::standardizedPath(*path);
    if (next == m_current)
        return;
    m_current = next;
    Q_EMIT currentChanged(next.value_or(QString()), true);
    // A file not listed yet has no row to scroll to.
    if (next && m_model.rowOf(*next) >= 0)
        Q_EMIT revealRequested(*next, true);
}

} // namespace nuvaro::screenshots
