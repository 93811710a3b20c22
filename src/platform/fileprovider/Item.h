#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFlags>
#include <QString>

#include <memory>
#include <optional>

namespace nuvaro::platform::fp {

// What may be done with an item (bit values as the system defines them).
enum class Capability : unsigned {
    Reading = 1u << 0,     // read a file's contents; list a folder
    Writing = 1u << 1,     // change a file's contents; add to a folder
    Reparenting = 1u << 2, // move to another folder
    Renaming = 1u << 3,
    Trashing = 1u << 4,
    Deleting = 1u << 5,
};
Q_DECLARE_FLAGS(Capabilities, Capability)
Q_DECLARE_OPERATORS_FOR_FLAGS(Capabilities)

// The fields of an item that a local change touched (bit values as the system
// defines them).
enum class ItemField : unsigned {
    Contents = 1u << 0,
    Filename = 1u << 1,
    ParentItemIdentifier = 1u << 2,
    LastUsedDate = 1u << 3,
    TagData = 1u << 4,
    FavoriteRank = 1u << 5,
    CreationDate = 1u << 6,
    ContentModificationDate = 1u << 7,
    FileSystemFlags = 1u << 8,
    ExtendedAttributes = 1u << 9,
};
Q_DECLARE_FLAGS(ChangedFields, ItemField)
Q_DECLARE_OPERATORS_FOR_FLAGS(ChangedFields)

// Content types the host itself relies on (MIME type names).
struct ContentType {
    static constexpr const char* folder = "inode/directory";
    static constexpr const char* symbolicLink = "inode/symlink";
    // Plain data: any file whose type is unknown.
    static constexpr const char* data = "application/octet-stream";
};

// An item's version as two opaque byte strings that the host stores and hands
// back exactly as received: one for the contents, one for the metadata.
struct ItemVersion {
    QByteArray contentVersion;
    QByteArray metadataVersion;

    // The component the host gives an item that has never been synced (made
    // locally, not yet on the service). It is not valid UTF-8, so no version
    // of the extension's ever equals it.
    static QByteArray beforeFirstSyncComponent() { return QByteArrayLiteral("\xff" "before-first-sync"); }

    bool operator==(const ItemVersion&) const = default;
};

// One item as the host sees it: a snapshot of its properties. The extension
// hands items out as ItemPtr and may derive from Item to keep its own record
// beside the properties (the host treats every Item alike).
struct Item {
    Item() = default;
    Item(const Item&) = default;
    Item(Item&&) = default;
    Item& operator=(const Item&) = default;
    Item& operator=(Item&&) = default;
    virtual ~Item() = default;

    QString identifier;
    // The containing folder's identifier; the root container's parent is
    // the root container itself.
    QString parentIdentifier;
    QString filename;
    // A MIME type name (ContentType::folder for folders).
    QString contentType = QString::fromLatin1(ContentType::data);
    // A file's size in bytes; none for folders and unknown sizes.
    std::optional<qint64> documentSize;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> contentModificationDate;
    Capabilities capabilities;
    ItemVersion itemVersion;

    bool isFolder() const { return contentType == QLatin1String(ContentType::folder); }
};

using ItemPtr = std::shared_ptr<const Item>;

} // namespace nuvaro::platform::fp
