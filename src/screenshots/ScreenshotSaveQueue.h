#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace nuvaro::screenshots {

// The serial worker of one editor that writes marked-up pictures back into
// their screenshot files: encoding and writing run on its own thread, one
// job at a time, in the order they were queued, so saves never overlap and
// finish in the order they started.
class ScreenshotSaveQueue {
public:
    // Runs on the worker thread after a job: true when the file now holds
    // the picture; else `error` says why (nothing on disk changed).
    using Done = std::function<void(bool ok, const QString& error)>;

    ScreenshotSaveQueue();
    // Waits for the queued jobs: a save that was started is never cut off.
    ~ScreenshotSaveQueue();
    ScreenshotSaveQueue(const ScreenshotSaveQueue&) = delete;
    ScreenshotSaveQueue& operator=(const ScreenshotSaveQueue&) = delete;

    // Queues the PNG encoding of `picture` and its write over `path`.
    void enqueue(const QString& path, const QImage& picture, Done done);
    // Blocks until every job queued so far has finished.
    void waitForDone();

    // Encodes `picture` and replaces `path` with it in place (writeInPlace()).
    static bool save(const QString& path, const QImage& picture, QString* error);

    // Replaces the file at `path` with `bytes` atomically (a synced
    // temporary file beside it, renamed over it), keeping what the user
    // sees of the old file: its permission bits (0644 when there was no
    // file) and its creation time, carried as our attribute; on a file
    // system without user attributes the file takes the time of this
    // write. On failure the old file is untouched and `error` says why.
    static bool writeInPlace(const QString& path, const QByteArray& bytes, QString* error);

private:
    QThreadPool m_pool;
};

} // namespace nuvaro::screenshots
