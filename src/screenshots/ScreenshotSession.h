#pragma once

#include "screenshots/ScreenshotPresenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::screenshots {

// One screenshot the application works with: the file the user sees, a
// private unmarked original (in a 0700 folder "nuvaro_shot_<UUID>" of the
// private temporary folder) from which the editor renders every save, the
// drive id and link of its uploaded copy, the counters that tell whether that
// copy is behind the file, and a status line.
//
// Shared ownership: the capture hub, the editor and whoever else works with
// the screenshot hold it; a process-wide registry finds it by file path
// without keeping it alive. When the last owner lets go, the private folder
// is removed and the registry forgets it. Main thread only.
//
// A file's identity is its standardized path (standardizedPath()): the
// registry and the screenshot index both key on it.
class ScreenshotSession : public std::enable_shared_from_this<ScreenshotSession> {
public:
    // A new capture: keeps a private original of `capturePath`, saves a copy
    // in the screenshot folder under a free form of `name` (one path
    // component ending in ".png"), records the index entry and announces
    // the capture (ScreenshotNotices::didCapture). When the screenshot folder
    // refuses the copy, the copy is kept in the application's own
    // "Screenshots" folder under $XDG_DATA_HOME/nuvaro-desktop (never in the
    // private folder, which cleanup() removes) and the session goes on with
    // that path. Null, with a log line, when the original can't be kept or
    // `name` is not one safe path component. The capture file itself is left
    // to the caller.
    static std::shared_ptr<ScreenshotSession> capture(const QString& capturePath, const QString& name,
                                                      double pixelsPerPoint);

    // An existing screenshot file opened again: keeps a private original of
    // the file as it is now. No index entry is written and nothing is
    // announced. Null, with a log line, when the original can't be made.
    static std::shared_ptr<ScreenshotSession> reopen(const QString& path, double pixelsPerPoint);

    ~ScreenshotSession();
    ScreenshotSession(const ScreenshotSession&) = delete;
    ScreenshotSession& operator=(const ScreenshotSession&) = delete;

    // The file name asked for (a capture) or the file's own name (a reopen).
    const QString& name() const { return m_name; }
    // The screenshot file.
    const QString& file() const { return m_file; }
    // The picture without mark-up: "original.png" in the private folder.
    const QString& original() const { return m_original; }
    double pixelsPerPoint() const { return m_pixelsPerPoint; }
    // How many times the original was made again from the file.
    qint64 originalGeneration() const { return m_originalGeneration; }
    bool isCapture() const { return m_isCapture; }

    // The drive copy. Every assignment, of an unchanged value or of none
    // too, rewrites the session's index entry.
    const std::optional<QString>& fileId() const { return m_fileId; }
    void setFileId(std::optional<QString> fileId);
    const std::optional<QUrl>& link() const { return m_link; }
    void setLink(std::optional<QUrl> link);

    // The copy waiting in the capture outbox after a failed first upload.
    std::optional<QString> outboxFile;
    // The number of mark-up saves; syncedVersion is the one the drive copy holds.
    qint64 editVersion() const { return m_editVersion; }
    qint64 syncedVersion = 0;
    // True while the capture hub replaces the drive copy.
    bool syncing = false;
    // True while the floating thumbnail shows this session.
    bool thumbnailShown = false;
    // Run after every saved edit.
    std::function<void()> onEdited;

    // The editor presenting the session; held weakly.
    ScreenshotPresenter* editor() const { return m_editor.data(); }
    void setEditor(ScreenshotPresenter* editor) { m_editor = editor; }

    // Opens in flight: an editor that has asked for the session and is still
    // decoding its original raises the count first and lowers it once it has
    // read the original (or given up), so that the session is not idle and
    // nobody runs cleanup() under the decode.
    void beginOpen() { ++m_pendingOpens; }
    void endOpen();
    int pendingOpens() const { return m_pendingOpens; }

    // No editor, no open in flight, not syncing, no floating thumbnail.
    bool isIdle() const;

    // Removes the private folder and everything in it; an absent folder is
    // not an error.
    void cleanup();

    // Makes sure the original exists: when it is missing (after cleanup()),
    // it is made again from the file as it is now and originalGeneration()
    // grows by one. False, with a log line, when it can't be made.
    bool ensureOriginal();

    // One more saved edit: editVersion() grows by one, then onEdited runs.
    void edited();

    // The last status line; passed on to the presenting editor.
    const std::optional<QString>& status() const { return m_status; }
    void setStatus(const QString& text);

    // The folder new captures are saved in (platform::screenshotFolder()).
    static QString screenshotsFolder();
    // The first free path for `name` in `folder`: the name itself, else
    // "<base> (<n>).<ext>" with the smallest n from 2. Only checks; nothing is
    // made. A name without an extension gets "<name> (<n>)".
    static QString uniquePath(const QString& folder, const QString& name);
    // The live session of the file, by its standardized path; null when none.
    static std::shared_ptr<ScreenshotSession> live(const QString& path);
    // The files of every live session, in no particular order.
    static QStringList liveFiles();
    // Puts the file and its picture on the clipboard; a file that is not a
    // readable picture leaves the clipboard as it was.
    static void copyToClipboard(const QString& path);

    // The absolute path with "." and ".." segments removed; symbolic links
    // are not resolved (a file reached through a link is another file).
    static QString standardizedPath(const QString& path);

private:
    ScreenshotSession() = default;
    static std::shared_ptr<ScreenshotSession> makeWithOriginal(const QString& source, QString* error);
    void registerLive();

    QString m_name;
    QString m_file;
    QString m_original;
    double m_pixelsPerPoint = 1;
    QString m_tempDir;
    qint64 m_originalGeneration = 0;
    std::optional<QString> m_fileId;
    std::optional<QUrl> m_link;
    qint64 m_editVersion = 0;
    QPointer<ScreenshotPresenter> m_editor;
    bool m_isCapture = false;
    int m_pendingOpens = 0;
    std::optional<QString> m_status;
};

// The process-wide notices of screenshot sessions.
class ScreenshotNotices : public QObject {
    Q_OBJECT
public:
    static ScreenshotNotices& instance();

Q_SIGNALS:
    // A capture was saved, indexed and is ready (the film strip rescans).
    void didCapture(std::shared_ptr<nuvaro::screenshots::ScreenshotSession> session);
};

} // namespace nuvaro::screenshots
