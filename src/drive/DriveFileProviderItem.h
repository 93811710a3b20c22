#pragma once

#include "drive/DriveRecords.h"
#include "platform/fileprovider/Item.h"

#include <memory>
#include <optional>

namespace nuvaro::drive {

// How the host sees one drive item: an immutable snapshot of a row's
// properties, plus the row itself for the extension's own later use. Also
// the drive's one synthetic item, the root. Immutable once built: hand it
// out as a shared_ptr to const; safe to share between threads.
//
//   identifier        the row's id
//   parentIdentifier  the parent's id, or the root container
//   filename          the row's name, unchanged (the host makes local aliases
//                     for names a file system can't hold)
//   contentType       contentTypeFor(name, mime, isFolder)
//   documentSize      a file's size when the row gives one; none for folders
//   creationDate      the row's created; contentModificationDate its modified
//   capabilities      capabilitiesFor(isFolder, isSystem)
//   itemVersion       SyncRules::itemVersion(row)
class DriveFileProviderItem final : public platform::fp::Item {
public:
    explicit DriveFileProviderItem(const DriveItem& row);

    // The root's name as the file manager shows it.
    static constexpr const char* rootName = "Nuvaro Drive";

    // The root item: the root container, its own parent, named rootName, a
    // folder that can be read and written (no size, no dates), content
    // version "folder" and metadata version "root". One shared object.
    static std::shared_ptr<const DriveFileProviderItem> root();

    // A MIME type for an item. Folders are always ContentType::folder (this
    // system has no package folders). For a file the name's extension wins,
    // then the row's MIME type when it names a known non-directory type,
    // else plain data.
    static QString contentTypeFor(const QString& name, const std::optional<QString>& mime, bool isFolder);

    // System rows: reading and writing (3). Every other row: reading,
    // writing, reparenting, renaming and deleting (47); trashing is never
    // offered. The folder flag plays no part.
    static platform::fp::Capabilities capabilitiesFor(bool isFolder, bool isSystem);

    // The row this item was built from; none for the root.
    const std::optional<DriveItem>& drive() const { return m_drive; }

    // The row behind any item the host hands back: set only when `item` is
    // one of these wrappers built from a row.
    static const DriveItem* rowOf(const platform::fp::Item& item);

private:
    struct RootTag {};
    explicit DriveFileProviderItem(RootTag);

    std::optional<DriveItem> m_drive;
};

} // namespace nuvaro::drive
