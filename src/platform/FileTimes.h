#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nuvaro::platform {

// What the file system tells of one file's times and kind. A symbolic link
// is described itself, not what it points at (it is not `regular`): a link
// named like one of our files may point anywhere.
struct FileTimes {
    // When the file was first made: our attribute "user.nuvaro.created" when
    // it carries one, else the birth time, else the modification time. Linux
    // can't set a birth time, and a rewrite that replaces the file (write
    // beside, rename) makes a new inode: the attribute keeps a replaced file
    // in its place among its siblings.
    QDateTime created;
    QDateTime modified;
    bool regular = false;
};

// Reads `path`'s times; none when the file can't be examined (gone,
// unreachable).
std::optional<FileTimes> readFileTimes(const QString& path);

// Gives `to` the creation time of `from` (as readFileTimes() reads it), as
// the attribute "user.nuvaro.created": for a file that replaces `from`. False,
// with `error`, when `from` can't be read or the attribute can't be set (a
// file system without user attributes).
bool carryCreationTime(const QString& from, const QString& to, QString* error = nullptr);

} // namespace nuvaro::platform
