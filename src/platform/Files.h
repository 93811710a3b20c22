#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::platform {

// File-system helpers with the guarantees the rest of the system relies on:
// private folders, atomic replacement with the final mode from the start, and
// renames that never overwrite.
class Files {
public:
    // The per-user private temporary folder ($XDG_CACHE_HOME/nuvaro-desktop/tmp),
    // created with mode 0700 when missing. None when it cannot be created or
    // is not a directory owned by this user with mode 0700.
    static std::optional<QString> privateTempDir();

    // A fresh unique path inside privateTempDir() (nothing is created).
    static std::optional<QString> uniqueTempPath(const QString& prefix, const QString& suffix = {});

    // Makes `path` (and missing parents) a directory; the last component gets
    // `mode`, and an existing one is accepted only when it is a directory owned
    // by this user, whose mode is then set to `mode`.
    static bool ensurePrivateDir(const QString& path, unsigned mode = 0700, QString* error = nullptr);

    // Replaces `path` atomically with `bytes`: a temporary file beside it,
    // opened with exactly `mode`, written and synced, then renamed over the
    // target. A reader sees the old or the new file, never a part. On failure
    // the previous file is untouched and `error` says why.
    // Without `synced`, nothing waits for the disk: for files a cache can do
    // without (a crash may then leave the file empty or old, never another
    // file's bytes).
    // `beforeRename`, when given, runs on the finished temporary file (its
    // path) just before the rename, to give it what the old file had (an
    // attribute); what it does is its own affair and never fails the write.
    static bool writeAtomically(const QString& path, const QByteArray& bytes, unsigned mode = 0644,
                                QString* error = nullptr, bool synced = true,
                                const std::function<void(const QString& temp)>& beforeRename = {});

    // The permission bits (with set-id and sticky bits) of the file at
    // `path`, following a symbolic link; none when it can't be examined.
    static std::optional<unsigned> modeOf(const QString& path);

    // What tells one version of a file from another: its device and inode,
    // size, and modification and change times (nanoseconds). A file
    // replaced (a new inode) or written to gets another stamp.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        bool operator==(const Stamp&) const = default;
    };
    // The stamp of the file at `path` (not following a final symbolic
    // link); none when it can't be examined.
    static std::optional<Stamp> stampOf(const QString& path);

    // Renames `from` to `to` only when `to` does not exist (RENAME_NOREPLACE).
    // Fails with EEXIST in `error` when it does.
    static bool renameNoReplace(const QString& from, const QString& to, QString* error = nullptr);

    // Swaps `from` and `to` in one step (RENAME_EXCHANGE): both must exist,
    // on one file system; either may be a folder. Afterwards `to` holds what
    // was at `from`, and `from` what was at `to`; a reader of `to` never
    // finds it missing or half-replaced. On failure both are as they were.
    static bool renameExchange(const QString& from, const QString& to, QString* error = nullptr);

    // Moves a file, also across file systems (copy, sync, rename, unlink);
    // never overwrites an existing target.
    static bool moveFile(const QString& from, const QString& to, QString* error = nullptr);

    // Copies `from` to `to` only when `to` does not exist: the copy is made
    // and synced beside `to` under a hidden name, then renamed into place
    // without replacing, so `to` never shows a part and never loses a file
    // that appeared meanwhile. Fails with EEXIST in errno and `error` when
    // `to` exists; nothing is left behind on failure.
    static bool copyNoReplace(const QString& from, const QString& to, QString* error = nullptr);

    // Moves a file over `to`, replacing what is there atomically: a reader of
    // `to` sees the old or the new file, and never finds the path missing. On
    // one file system a rename; across file systems a copy beside `to`,
    // synced, then renamed over it, and only then is `from` removed. On
    // failure `to` and `from` are as they were and `error` says why.
    // Without `syncFolder` the rename is not waited for on the disk: for a
    // caller that syncs `to`'s folder itself later.
    static bool replaceFile(const QString& from, const QString& to, QString* error = nullptr, bool syncFolder = true);

    // Syncs the folder holding `path`, so that an entry made, renamed or
    // removed in it survives a crash. False when it can't.
    static bool syncFolderOf(const QString& path);

    // Removes the file or link at `path`. True when nothing is there any more
    // (a missing path included); false, with `error`, when something stays.
    static bool removeIfPresent(const QString& path, QString* error = nullptr);

    // Moves the file or folder at `path` into the user's Trash
    // ($XDG_DATA_HOME/Trash, with its .trashinfo, so that a file manager
    // can put it back), under a free name. False, with the item where it
    // was, when the Trash cannot be made or the item cannot be moved there
    // (another file system).
    static bool moveToTrash(const QString& path);

    // True for a name that can be used as one path component: not empty, not
    // "." or "..", no "/" or NUL, at most 255 bytes in UTF-8.
    static bool isSafeComponent(const QString& name);
};

} // namespace nuvaro::platform
