#pragma once

#include <QSet>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace nuvaro::platform::fp::host {

// Failed-thumbnail records (freedesktop thumbnail specification) for files
// whose bytes are not on this machine. A file manager asks its thumbnail
// factory before making a thumbnail, and the factory skips a file with a
// failure recorded for its URI and modification time: browsing a folder of
// dataless images and videos then downloads none of them. The record goes
// when the bytes arrive (a thumbnail can then be made), and a new
// modification time makes an old record void.
//
// Records are 1x1 PNG files with the "Thumb::URI" and "Thumb::MTime" texts,
// in "<cache>/fail/gnome-thumbnail-factory/<md5 of the URI>.png". They are
// written on a thread of their own, in the order asked for, and only where
// the record there does not say the same already: a big folder listed
// after a restart asks for thousands. The cache is disposable, so nothing
// waits for the disk.
//
// Thread-safe.
class FailedThumbnails {
public:
    // `cacheFolder`: the thumbnail cache ("$XDG_CACHE_HOME/thumbnails").
    explicit FailedThumbnails(QString cacheFolder);
    // Records still queued are dropped; one being written is finished.
    ~FailedThumbnails();

    static QString defaultCacheFolder();
    // The file URI of `path`, encoded as GLib's g_filename_to_uri encodes it.
    static QByteArray uriOf(const QString& path);
    // Where the failure record of `path` lives.
    QString recordPath(const QString& path) const;

    // Records a failure for the file at `path` modified at `mtime` (seconds
    // since the epoch), unless this object already did. Returns at once.
    void markDataless(const QString& path, qint64 mtime);
    // Removes the record of `path` (its bytes are here now), before it
    // returns; one still queued for it is never written.
    void forget(const QString& path);
    // Waits until every record asked for so far is written.
    void waitForWrites();

private:
    struct Record {
        QString path;
        qint64 mtime = 0;
    };
    void writeQueued();
    // Writes the record unless the one there says the same. Under m_lock.
    void write(const Record& record);

    QString m_folder;
    // The standard ones: QWaitCondition unlocks inside Qt, where
    // ThreadSanitizer can't see it.
    std::mutex m_lock;
    std::condition_variable m_idle;
    std::deque<Record> m_queue;
    bool m_writing = false;
    // "<mtime> <path>" of every record written or found.
    QSet<QString> m_written;
    QThreadPool m_writer;
};

} // namespace nuvaro::platform::fp::host
