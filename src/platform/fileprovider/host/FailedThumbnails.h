#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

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
// in "<cache>/fail/gnome-thumbnail-factory/<md5 of the URI>.png".
//
// Thread-safe.
class FailedThumbnails {
public:
    // `cacheFolder`: the thumbnail cache ("$XDG_CACHE_HOME/thumbnails").
    explicit FailedThumbnails(QString cacheFolder);

    static QString defaultCacheFolder();
    // The file URI of `path`, encoded as GLib encodes it.
    static QByteArray uriOf(const QString& path);
    // Where the failure record of `path` lives.
    QString recordPath(const QString& path) const;

    // Records a failure for the file at `path` modified at `mtime` (seconds
    // since the epoch), unless this object already did.
    void markDataless(const QString& path, qint64 mtime);
    // Removes the record of `path` (its bytes are here now).
    void forget(const QString& path);

private:
    QString m_folder;
    QMutex m_lock;
    // "<mtime> <path>" of every record written.
    QSet<QString> m_written;
};

} // namespace nuvaro::platform::fp::host
