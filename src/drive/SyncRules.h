#pragma once

#include "drive/DriveError.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/Item.h"
#include "platform/fileprovider/Page.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace nuvaro::drive {

// The rules that translate between the drive (server ids, version strings,
// cursors, DriveError) and the host's file-provider model (identifiers, item
// versions, pages, sync anchors, errors), and the two naming rules: which
// local names are never synced, and how a conflicted copy is named.
// Pure functions, safe from any thread.
//
// Mapping: a row's id is its identifier unchanged; no parent is the root
// container; the version string's UTF-8 bytes are the metadata version; the
// content version is "folder" for folders, else contentVersion, else version;
// cursors travel as their UTF-8 bytes in pages and anchors.
class SyncRules {
public:
    // The content version of every folder: the bytes of "folder".
    static QByteArray folderContentVersion();
    // The reason shown for a file the service can't store because it's empty.
    static QString zeroByteReason();

    // ---- Names ----

    // True for names that are never synced: anything starting with "._";
    // the macOS housekeeping names (".DS_Store", "Icon\r", ".localized",
    // ".TemporaryItems", ".Trashes", ".fseventsd", ".Spotlight-V100",
    // ".DocumentRevisions-V100", ".apdisk"); and, on this system, the Linux
    // editors' temporary files: GLib's safe-save files ".goutputstream-*",
    // office lock files ".~lock.*#", vim swap files "*.swp" and backup files
    // "*~". Case-sensitive.
    static bool isJunk(const QString& name);

    // "<base> (conflicted copy yyyy-MM-dd HHmmss).<ext>", the date in `zone`;
    // the suffix goes at the end when the name has no extension, no base, or
    // an extension with a space.
    static QString conflictedCopyName(const QString& name, const QDateTime& date,
                                      const QTimeZone& zone = QTimeZone::systemTimeZone());

    // ---- Versions ----

    static platform::fp::ItemVersion itemVersion(const DriveItem& item);
    // The version to send as "p_if_version": the metadata version as text;
    // none when empty, not UTF-8, or the before-first-sync component.
    static std::optional<QString> ifVersion(const platform::fp::ItemVersion& version);
    // The content version as text, by the same rule.
    static std::optional<QString> baseContentVersion(const platform::fp::ItemVersion& version);

    // ---- Cursors ----

    // The cursor in an anchor; none when empty or not UTF-8.
    static std::optional<QString> cursor(const platform::fp::SyncAnchor& anchor);
    // The cursor in a page; none for the initial pages, an empty page, or
    // bytes that are not UTF-8.
    static std::optional<QString> cursor(const platform::fp::Page& page);
    static platform::fp::Page page(const QString& cursor);
    static platform::fp::SyncAnchor anchor(const QString& cursor);

    // ---- Identifiers ----

    // None for the root container; every other identifier unchanged.
    static std::optional<QString> serverId(const QString& identifier);
    // The parent's id, or the root container for none.
    static QString parentIdentifier(const std::optional<QString>& parentId);
    // True for a UUID in the 8-4-4-4-12 hexadecimal form, in either case.
    static bool isServerId(const QString& text);

    // ---- Errors ----

    // The error to hand the host for a failed drive call; `item` is the
    // identifier the call was about. In order:
    //   cancelled -> the general cancellation error;
    //   conflict -> transient("version conflict");
    //   server(text) -> cannotSynchronize(reason) when permanentReason(text)
    //     finds one, else transient(text);
    //   unauthorized -1000, nameCollision -1001, cursorExpired -1002,
    //   quotaExceeded -1003, offline -1004 (empty user info);
    //   notFound -> nonExistentItem(item) with an item, else -1005;
    //   foreign -> unchanged when file-provider or general, else
    //     transient("<domain> <code>").
    static platform::fp::Error fileProviderError(const DriveError& error,
                                                 const std::optional<QString>& item = std::nullopt);

    // A passing write failure (general domain, 512) whose `message` is a
    // diagnostic (user info debugDescription), not a reason for the user.
    static platform::fp::Error transient(const QString& message);

    // The user's message for a server failure text: the first row whose key
    // occurs in the text (case-sensitive) of size_invalid, mime_denied,
    // invalid_name, system_folder, depth_exceeded, cycle, tos_violation,
    // "HTTP 422"; none when no key occurs.
    static std::optional<QString> permanentReason(const QString& message);

    // cannotSynchronize (-2005) whose localizedDescription is `reason`, the
    // text shown to the user.
    static platform::fp::Error cannotSynchronize(const QString& reason);

    // excludedFromSync (-2010), empty user info: for junk names.
    static platform::fp::Error excludedFromSync();
};

} // namespace nuvaro::drive
