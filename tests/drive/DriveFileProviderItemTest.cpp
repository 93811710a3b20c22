/*
 * Checks how a drive row becomes the item that the file provider host sees: identity, parent,
 * type, size, dates, versions and capabilities. The tests build rows by hand and wrap them, with
 * no service or session involved. The root is the exception, as it is a fixed item with no row
 * behind it.
 */
#include "drive/DriveFileProviderItem.h"

#include "platform/fileprovider/ItemIdentifiers.h"

#include <gtest/gtest.h>

using nuvaro::drive::DriveFileProviderItem;
using nuvaro::drive::DriveItem;
using namespace nuvaro::platform::fp;

namespace {

// Size, creation date, content version and parent stay unset, so a test sets just the fields it is
// about.
DriveItem row(const QString& name, bool folder)
{
    DriveItem item;
    item.id = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    item.isFolder = folder;
    item.name = name;
    item.version = QStringLiteral("1714558830123456");
    item.modified = QDateTime::fromMSecsSinceEpoch(1714558830123, Qt::UTC);
    return item;
}

} // namespace

TEST(DriveFileProviderItem, WrapsARow)
{
    DriveItem file = row(QStringLiteral("Report.pdf"), false);
    file.size = 2048;
    file.created = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    file.contentVersion = QStringLiteral("17");
    const DriveFileProviderItem item(file);
    EXPECT_EQ(item.identifier, file.id);
    EXPECT_EQ(item.parentIdentifier, QString::fromLatin1(ItemIdentifiers::rootContainer));
    EXPECT_EQ(item.filename, QStringLiteral("Report.pdf"));
    EXPECT_EQ(item.contentType, QStringLiteral("application/pdf"));
    EXPECT_EQ(item.documentSize, 2048);
    EXPECT_EQ(item.creationDate, file.created);
    EXPECT_EQ(item.contentModificationDate, file.modified);
    // The content version comes first and the row's own version second.
    EXPECT_EQ(item.itemVersion, (ItemVersion{QByteArray("17"), QByteArray("1714558830123456")}));
    EXPECT_EQ(item.capabilities.toInt(), 47);
    EXPECT_EQ(item.drive(), file);
    // The pointer leads into the item's own copy of the row, so it is valid only as long as the
    // item.
    EXPECT_EQ(DriveFileProviderItem::rowOf(item), &*item.drive());

    file.parentId = QStringLiteral("parent");
    file.isSystem = true;
    EXPECT_EQ(DriveFileProviderItem(file).parentIdentifier, QStringLiteral("parent"));
    EXPECT_EQ(DriveFileProviderItem(file).capabilities.toInt(), 3);

    // The .txt name and the size are there to mislead: a folder is still typed as a directory and
    // reports no size.
    DriveItem folder = row(QStringLiteral("Docs.txt"), true);
    folder.size = 4096;
    const DriveFileProviderItem folderItem(folder);
    EXPECT_EQ(folderItem.documentSize, std::nullopt);
    EXPECT_EQ(folderItem.contentType, QStringLiteral("inode/directory"));
    EXPECT_TRUE(folderItem.isFolder());
    EXPECT_EQ(folderItem.capabilities.toInt(), 47);
    folder.isSystem = true;
    EXPECT_EQ(DriveFileProviderItem(folder).capabilities.toInt(), 3);

    // An unknown size stays unset and does not become 0, which would mean an empty file.
    EXPECT_EQ(DriveFileProviderItem(row(QStringLiteral("x"), false)).documentSize, std::nullopt);
    // An item the host made itself carries no row.
    EXPECT_EQ(DriveFileProviderItem::rowOf(Item{}), nullptr);
}

TEST(DriveFileProviderItem, ContentTypes)
{
    struct Case {
        const char* name;
        std::optional<QString> mime;
        bool folder;
        const char* type;
    };
    // A known extension wins over the stored type, and an unknown one such as "qqqzz" falls back
    // to it. A malformed type, or a directory type on a file, ends as application/octet-stream.
    // For folders neither name nor type counts.
    const Case cases[] = {
        {"scan", QStringLiteral("application/pdf"), false, "application/pdf"},
        {"scan.pdf", QStringLiteral("image/png"), false, "application/pdf"},
        {"scan", std::nullopt, false, "application/octet-stream"},
        {"scan", QStringLiteral("not a type"), false, "application/octet-stream"},
        {"scan", QStringLiteral("inode/directory"), false, "application/octet-stream"},
        {"scan.qqqzz", QStringLiteral("image/png"), false, "image/png"},
        {"photo.JPG", std::nullopt, false, "image/jpeg"},
        {"Project.app", std::nullopt, true, "inode/directory"},
        {"notes.txt", QStringLiteral("text/plain"), true, "inode/directory"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DriveFileProviderItem::contentTypeFor(QString::fromUtf8(c.name), c.mime, c.folder),
                  QString::fromLatin1(c.type))
            << c.name;
}

TEST(DriveFileProviderItem, RootIsOneSharedFolder)
{
    const auto root = DriveFileProviderItem::root();
    // Compares the pointers, so both calls must return the same object and not just equal ones.
    EXPECT_EQ(root, DriveFileProviderItem::root());
    EXPECT_EQ(root->identifier, QString::fromLatin1(ItemIdentifiers::rootContainer));
    // The root is its own parent, which ends a walk up the tree.
    EXPECT_EQ(root->parentIdentifier, root->identifier);
    EXPECT_EQ(root->filename, QStringLiteral("Nuvaro Drive"));
    EXPECT_TRUE(root->isFolder());
    EXPECT_EQ(root->documentSize, std::nullopt);
    EXPECT_EQ(root->creationDate, std::nullopt);
    EXPECT_EQ(root->contentModificationDate, std::nullopt);
    EXPECT_EQ(root->capabilities.toInt(), 3);
    EXPECT_EQ(root->itemVersion, (ItemVersion{QByteArray("folder"), QByteArray("root")}));
    EXPECT_EQ(root->drive(), std::nullopt);
}
