#pragma once

#include "drive/DriveError.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nuvaro::drive {

// Which open multipart upload on the service belongs to which local content,
// kept across launches so that an interrupted large transfer continues
// instead of sending every part again.
//
// A journal key says what is uploaded:
//   new file:     "new|<parent id, or root>|<name>|<fingerprint>"
//   replacement:  "replace|<drive file id>|<fingerprint>"
// (no part is escaped); the entry names the drive file that holds the open
// upload (for a replacement, the staged file), when it was last written and,
// once every part is stored, each part's ETag. The fingerprint reads only
// the first and last MiB, so two contents of one size can share a key: the
// ETags tell whether a completed upload holds this content.
// Entries not written for 24 hours are forgotten (the service's upload is
// not aborted by that).
//
// The file "drive-upload-journal.json" in the app-group container (0700)
// is one compact JSON object {"<key>": {"fileId": "...", "touchedAt":
// "2025-01-31T09:15:02Z", "parts": {"1": "<etag>", ...}}} ("parts" only
// when recorded), created 0600 and replaced atomically on every
// change. It is read once, on the first operation; from then on the
// in-memory map is authoritative and the file is only written. A missing,
// unreadable or undecodable file is an empty journal; without a container
// the journal works in memory and logs "journal: app group container
// unavailable" at every save; a failed write is logged ("journal write
// failed: ...") and the next save tries again.
//
// Besides the entries, the journal knows which keys are being sent right now
// (sending()): releasing storage with takeAll() never takes an upload that
// is still running, only interrupted ones.
//
// Threading: used on one thread (the main thread for shared()).
class UploadJournal {
public:
    // Part number -> the storage's ETag of its bytes.
    using Parts = QMap<int, QString>;

    struct Entry {
        QString fileId;
        QDateTime touchedAt;
        // Every part's ETag, recorded before the upload is completed; empty
        // until then (and in entries older than this field).
        Parts parts;

        bool operator==(const Entry&) const = default;
    };

    static constexpr const char* fileName = "drive-upload-journal.json";
    static constexpr qint64 kLifetimeSeconds = 24 * 60 * 60;
    // The fingerprint hashes the first and the last this many bytes.
    static constexpr qint64 kFingerprintBlock = 1024 * 1024;

    // Yields the journal file's path; none when the container is unavailable.
    using Locator = std::function<std::optional<QString>()>;

    // The extension's journal, in the app group's container.
    static UploadJournal& shared();

    explicit UploadJournal(Locator locator);
    UploadJournal(const UploadJournal&) = delete;
    UploadJournal& operator=(const UploadJournal&) = delete;

    // "<size>:<sha-256 hex>" over the first min(size, 1 MiB) bytes and, for
    // a size above 1 MiB, up to 1 MiB read from max(size, 2 MiB) - 1 MiB: a
    // file of up to 2 MiB is hashed whole, a larger one by its first and last
    // MiB. `size` is the caller's; a read that meets the end of the file
    // earlier contributes what it got. Fails with the file system's error
    // (Foreign, POSIX domain) when the file cannot be opened or read.
    static DriveResult<QString> fingerprint(const QString& path, qint64 size);

    static QString newFileKey(const std::optional<QString>& parentId, const QString& name,
                              const QString& fingerprint);
    static QString replaceKey(const QString& fileId, const QString& fingerprint);

    // The entry's file id; does not renew the entry.
    std::optional<QString> fileId(const QString& key);
    // Stores key -> file id stamped now (Clock::current()) and writes the file.
    // Recorded parts stay when the file id does.
    void record(const QString& key, const QString& fileId);
    // Stores key -> file id with every part's ETag, stamped now.
    void recordParts(const QString& key, const QString& fileId, const Parts& parts);
    // The recorded parts of the entry; empty when none.
    Parts parts(const QString& key);
    // Drops the entry; writes the file only when there was one.
    void remove(const QString& key);
    // Removes every entry whose key is neither `except` nor being sent, and
    // returns their file ids (empty when none; the file is written only when
    // something was removed).
    QStringList takeAll(const QString& except);

    // Marks a key as being sent for as long as it lives (nestable).
    class Sending {
    public:
        Sending(UploadJournal& journal, QString key);
        ~Sending();
        Sending(const Sending&) = delete;
        Sending& operator=(const Sending&) = delete;

    private:
        UploadJournal& m_journal;
        QString m_key;
    };

    // The entries as they stand (loading them first).
    QHash<QString, Entry> entries();

private:
    QHash<QString, Entry>& load();
    void save(QHash<QString, Entry> entries);

    Locator m_locator;
    std::optional<QHash<QString, Entry>> m_entries;
    QHash<QString, int> m_sending;
    platform::SystemLogger m_log;
};

} // namespace nuvaro::drive
