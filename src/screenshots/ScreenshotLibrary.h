#pragma once

#include <QCache>
#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::screenshots {

class ScreenshotSession;

// The one process-wide object behind everything that deals with screenshot
// files rather than one capture: sessions for any screenshot file, the
// screenshot index (pixel scale and drive copy of each file, kept in the
// standard defaults under "screenshotDriveIndex.v1"), the film strip's
// listing, and thumbnails decoded two at a time into a memory cache.
class ScreenshotLibrary {
public:
    // One listed screenshot file.
    struct Shot {
        // The standardized path (ScreenshotSession::standardizedPath).
        QString path;
        // When the file was made (platform::readFileTimes), else `modified`.
        QDateTime created;
        // When its content last changed; the distant past when unknown.
        QDateTime modified;

        // The row's identity in the film strip, unique within one scan.
        const QString& id() const { return path; }
        bool operator==(const Shot&) const = default;
    };

    // A queued thumbnail decode. cancel() (main thread) makes sure its
    // completion never runs; a picture already decoded stays cached.
    class ThumbnailLoad {
    public:
        void cancel() { m_cancelled = true; }
        bool isCancelled() const { return m_cancelled; }

    private:
        std::atomic_bool m_cancelled{false};
    };

    // Made on first use, from any thread; lives as long as the process.
    static ScreenshotLibrary& shared();

    // Run (main thread) when a reopened screenshot's session saved an edit,
    // with that session, after its edit version grew; and by whoever else
    // learns of an edit the drive copy must follow.
    std::function<void(const std::shared_ptr<ScreenshotSession>&)> onEdited;
    // Run by the editor once it has shut down and let go of its sessions.
    std::function<void()> onEditorClosed;

    // A session for the file: the live one when a session still holds it
    // (its original made again when missing: null when that fails); else a
    // new one whose scale and drive copy come from the index, or the scale
    // from the resolution the picture states (100 to 1152 dpi, over 72,
    // rounded), or the primary screen's scale (2 without a screen). The
    // caller owns it; edits it reports run onEdited. Null when no session
    // can be made. Main thread.
    std::shared_ptr<ScreenshotSession> session(const QString& path);

    // Writes the session's index entry whole ("scale", "at", and "id" and
    // "link" when it has them), keeping at most 500 entries (the oldest
    // writes go first). Main thread.
    void remember(const ScreenshotSession& session);

    // The screenshots to list, newest first: the regular, non-hidden files of
    // `folder` named "screenshot…" with the extension "png" (case aside),
    // then `extra` files whatever their names, each path once; files that are
    // gone or not regular (folders, symbolic links) are left out. Equal creation times put the greater
    // name (numeric, case-insensitive: "Screenshot 10" after "Screenshot 9")
    // first. Never fails: an unreadable folder adds nothing. Reads only the
    // file system; any thread.
    static QList<Shot> scan(const QString& folder, const QStringList& extra);

    // The cached thumbnail of the shot as it is now (its path and
    // modification time), or none. Main thread.
    std::optional<QImage> cachedThumbnail(const Shot& shot) const;

    // Decodes a thumbnail of at most 320 pixels on the longer side, oriented
    // as the picture says, caches it, and then calls `done` on the main
    // thread with it, or with none when the file can't be decoded (nothing is
    // cached then). A cancelled load never calls `done`. Main thread.
    std::shared_ptr<ThumbnailLoad> loadThumbnail(const Shot& shot,
                                                 std::function<void(std::optional<QImage>)> done);

    // The cache key of a shot's thumbnail: path, "|", modification time.
    static QString thumbnailKey(const Shot& shot);

private:
    struct Entry {
        std::optional<QString> fileId;
        std::optional<QUrl> link;
        double pixelsPerPoint = 1;
    };

    ScreenshotLibrary();
    std::optional<Entry> entry(const QString& path) const;
    void cacheThumbnail(const QString& key, const QImage& image);

    mutable QMutex m_thumbnailsLock;
    QCache<QString, QImage> m_thumbnails;
    QThreadPool m_thumbnailPool;
};

} // namespace nuvaro::screenshots
