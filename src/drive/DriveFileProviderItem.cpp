/*
 * Translates a drive row into the properties the host reads, and finds the row again later. The
 * row goes once through contentTypeFor(), capabilitiesFor() and SyncRules in the constructor, and
 * a copy of it stays in the item for rowOf(). The root is built from fixed values without a row,
 * which is why rowOf() answers null for it.
 */
#include "drive/DriveFileProviderItem.h"

#include "drive/DriveRows.h"
#include "drive/SyncRules.h"
#include "platform/fileprovider/ItemIdentifiers.h"

#include <QMimeDatabase>

namespace nuvaro::drive {
namespace {

using platform::fp::Capabilities;
using platform::fp::Capability;
using platform::fp::ContentType;
using platform::fp::ItemIdentifiers;

// Turns down the default type as well as directories and devices. The default means that the
// lookup found nothing specific; accepting it for an unknown extension would keep contentTypeFor()
// from trying the row's MIME type.
bool usableFileType(const QMimeType& type)
{
    return type.isValid() && !type.isDefault() && !type.name().startsWith(QLatin1String("inode/"))
        && !type.inherits(QLatin1String(ContentType::folder));
}

} // namespace

DriveFileProviderItem::DriveFileProviderItem(const DriveItem& row) : m_drive(row)
{
    identifier = row.id;
    parentIdentifier = SyncRules::parentIdentifier(row.parentId);
    filename = row.name;
    contentType = DriveFileProviderItem::contentTypeFor(row.name, row.mimeType, row.isFolder);
    if (!row.isFolder)
        documentSize = row.size;
    creationDate = row.created;
    contentModificationDate = row.modified;
    capabilities = DriveFileProviderItem::capabilitiesFor(row.isFolder, row.isSystem);
    itemVersion = SyncRules::itemVersion(row);
}

DriveFileProviderItem::DriveFileProviderItem(RootTag)
{
    identifier = QString::fromLatin1(ItemIdentifiers::rootContainer);
    parentIdentifier = identifier;
    filename = QString::fromLatin1(rootName);
    contentType = QString::fromLatin1(ContentType::folder);
    capabilities = Capabilities(Capability::Reading) | Capability::Writing;
    itemVersion = platform::fp::ItemVersion{SyncRules::folderContentVersion(), QByteArrayLiteral("root")};
}

// The tag constructor is private, so std::make_shared could not call it; hence the plain new.
std::shared_ptr<const DriveFileProviderItem> DriveFileProviderItem::root()
{
    // A function-local static: built once, thread-safely, on first use.
    static const std::shared_ptr<const DriveFileProviderItem> item(new DriveFileProviderItem(RootTag{}));
    return item;
}

QString DriveFileProviderItem::contentTypeFor(const QString& name, const std::optional<QString>& mime, bool isFolder)
{
    if (isFolder)
        return QString::fromLatin1(ContentType::folder);
    const QString extension = DriveRows::pathExtension(name);
    if (!extension.isEmpty()) {
        const QMimeType byName = DriveRows::typeOfExtension(extension);
        if (usableFileType(byName))
            return byName.name();
    }
    // Reached when the name has no extension or an unusable one: such a name with the MIME type
    // image/png gives image/png.
    if (mime && !mime->isEmpty()) {
        const QMimeType byMime = QMimeDatabase().mimeTypeForName(*mime);
        if (usableFileType(byMime))
            return byMime.name();
    }
    return QString::fromLatin1(ContentType::data);
}

platform::fp::Capabilities DriveFileProviderItem::capabilitiesFor(bool /*isFolder*/, bool isSystem)
{
    Capabilities caps = Capabilities(Capability::Reading) | Capability::Writing;
    if (!isSystem)
        caps |= Capabilities(Capability::Reparenting) | Capability::Renaming | Capability::Deleting;
    return caps;
}

// The pointer leads into `item` and is valid only as long as that item lives.
const DriveItem* DriveFileProviderItem::rowOf(const platform::fp::Item& item)
{
    const auto* wrapper = dynamic_cast<const DriveFileProviderItem*>(&item);
    return wrapper && wrapper->m_drive ? &*wrapper->m_drive : nullptr;
}

} // namespace nuvaro::drive
