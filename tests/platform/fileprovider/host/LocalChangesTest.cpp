#include "DriveFileSystemFixture.h"

#include "platform/fileprovider/host/WorkingSet.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>

using namespace nuvaro::test;
using namespace std::chrono_literals;

namespace {

struct LocalChangesTest : DriveFileSystemFixture {
    // The files moved to recovery folders so far, by their path below the
    // recovery folder, with their bytes.
    std::map<QString, QByteArray> recoveredFiles()
    {
        // Keyed without the recovery folder's own name, so a test can compare the whole map with
        // fixed paths. If two recovery folders held the same relative path, the later one read
        // would replace the earlier.
        std::map<QString, QByteArray> found;
        const QString root = dir.filePath(QStringLiteral("data/Recovered"));
        // A root that doesn't exist yields no entries, so the result is an empty map when nothing
        // was recovered.
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and
            // can't be used in a function that returns a map.
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            // Below "<domain> <time>/".
            const QString relative = path.mid(root.size() + 1);
            // For "D T/Dir/kid.txt" the first slash is at 3, so the key starts at 4:
            // "Dir/kid.txt". A file lying directly in the root has no slash; indexOf gives -1 and
            // the key is its full name.
            found[relative.mid(relative.indexOf(QLatin1Char('/')) + 1)] = file.readAll();
        }
        return found;
    }
};

// Puts the reason under the localized description key, which is where the text expected after
// "error: " in an item's state comes from.
fp::Error cannotSynchronize(const QString& reason)
{
    fp::Error error = fp::Error::fileProvider(fp::ErrorCode::cannotSynchronize);
    error.userInfo.insert(QString::fromLatin1(fp::UserInfoKey::localizedDescription), reason);
    return error;
}

// Covers a move with a new name for a file and a plain rename for a folder, both made after the
// creates have left with the old names.
TEST_F(LocalChangesTest, ARenameOrMoveMadeWhileTheCreateRunsFollowsIt)
{
    drive->put(QStringLiteral("box"), kRootId, QStringLiteral("Box"), {}, true);
    const quint64 box = inodeOf("Box");
    drive->holdChanges = true;
    const quint64 file = createFile(kRootInode, "draft.txt", "text");
    const quint64 folder = wait<struct stat>([&](auto reply) { fs->mkdir(kRootInode, "New folder", reply); }).value().st_ino;
    clock.advance(3s);
    settle();
    // Both creates must already be with the service, unanswered. Otherwise the renames below could
    // simply change what is sent first, and the test would show nothing.
    ASSERT_EQ(drive->count(QStringLiteral("create")), 2);

    ASSERT_EQ(rename(kRootInode, "draft.txt", box, "final.txt"), 0);
    ASSERT_EQ(rename(kRootInode, "New folder", kRootInode, "Photos"), 0);
    // Cleared before the release, so that the follow-up changes the answers set off aren't held in
    // turn.
    drive->holdChanges = false;
    drive->releaseChanges();
    settle();

    // The identifiers are read only now, through the inodes, since the service's ids come with the
    // creates' answers.
    const QString fileId = replicaItemAt(file).item.identifier;
    const QString folderId = replicaItemAt(folder).item.identifier;
    // Fatal, because the lines below dereference itemOf() for both ids.
    ASSERT_TRUE(drive->has(fileId) && drive->has(folderId));
    EXPECT_EQ(drive->itemOf(fileId)->filename, QStringLiteral("final.txt"));
    EXPECT_EQ(drive->itemOf(fileId)->parentIdentifier, QStringLiteral("box"));
    EXPECT_EQ(drive->itemOf(folderId)->filename, QStringLiteral("Photos"));
    EXPECT_EQ(names(box), QList<QByteArray>{"final.txt"});
    EXPECT_EQ(names(kRootInode), (QList<QByteArray>{"Box", "Photos"}));
    EXPECT_TRUE(replicaItemAt(file).isClean());
    EXPECT_TRUE(replicaItemAt(folder).isClean());
}

// The service's listing may show a new item before its create's answer
// comes: the folder shows it once, under its name.
TEST_F(LocalChangesTest, ANewItemListedBeforeItsCreateAnswersShowsOnce)
{
    drive->holdChanges = true;
    const quint64 report = createFile(kRootInode, "report.pdf", "pdf");
    clock.advance(3s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 1);
    // The id the held create will answer with.
    drive->put(QStringLiteral("srv-1"), kRootId, QStringLiteral("report.pdf"), "pdf");
    bool idle = false;
    // Connected before signal(), so an early idle can't be missed. Single shot, because the lambda
    // writes to a local variable and mustn't run again once the test body has ended.
    QObject::connect(&fs->workingSet(), &fp::host::WorkingSet::idle, fs.get(), [&] { idle = true; },
                     Qt::SingleShotConnection);
    fs->workingSet().signal();
    ASSERT_TRUE(spinUntil([&] { return idle; }));
    // Shows that the listing really was taken in while the create is still open; without this, the
    // single name below could just mean that the host hadn't seen the item yet.
    ASSERT_TRUE(host->store().item(kDriveDomain, QStringLiteral("srv-1")));
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{"report.pdf"});
    // The name leads to the inode handed out at creation, so programs holding it aren't switched
    // to another item.
    EXPECT_EQ(inodeOf("report.pdf"), report);

    drive->holdChanges = false;
    drive->releaseChanges();
    settle();
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{"report.pdf"});
    // The answer ties the local item to the id already listed, and the inode stays the same.
    EXPECT_EQ(replicaItemAt(report).item.identifier, QStringLiteral("srv-1"));
    // The fallback "?" differs from the expected bytes, so a failed read can't pass.
    EXPECT_EQ(readFile(report).valueOr("?"), "pdf");
}

// Plays the usual save of an editor: write a temporary file, then rename it over the target. The
// rename comes while the temporary file's create is unanswered, so the view must change at once
// and the service only after the release.
TEST_F(LocalChangesTest, ASafeSaveOverAFileWaitsForTheTemporaryFilesCreate)
{
    drive->put(QStringLiteral("n1"), kRootId, QStringLiteral("notes.txt"), "draft");
    const quint64 inode = inodeOf("notes.txt");
    ASSERT_EQ(readFile(inode).valueOr({}), "draft");
    drive->holdChanges = true;
    ASSERT_NE(createFile(kRootInode, ".notes.txt.X1Y2", "final"), 0u);
    clock.advance(3s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 1) << "the temporary file's create runs";

    ASSERT_EQ(rename(kRootInode, ".notes.txt.X1Y2", kRootInode, "notes.txt"), 0);
    EXPECT_EQ(inodeOf("notes.txt"), inode) << "the item keeps its inode";
    EXPECT_EQ(readFile(inode).valueOr({}), "final");
    drive->holdChanges = false;
    drive->releaseChanges();
    settle();

    EXPECT_EQ(drive->bytesOf(QStringLiteral("n1")), "final") << "the saved file keeps its id on the service";
    EXPECT_EQ(drive->namesIn(kRootId), QStringList{QStringLiteral("notes.txt")}) << "the temporary file is deleted";
    // Fatal, because the search result below is dereferenced without a check for end().
    ASSERT_EQ(drive->count(QStringLiteral("delete")), 1);
    // The one deletion is the temporary file's (the saved file's upload may
    // come before or after it: its snapshot is taken on a worker).
    const auto deletion = std::find_if(drive->requests.begin(), drive->requests.end(),
                                       [](const auto& request) { return request.kind == QLatin1String("delete"); });
    EXPECT_NE(deletion->id, QStringLiteral("n1"));
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{"notes.txt"});
    EXPECT_EQ(readFile(inode).valueOr({}), "final");
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
}

TEST_F(LocalChangesTest, ALocalChangeSendsAnExcludedOrBlockedItemAgain)
{
    drive->put(QStringLiteral("box"), kRootId, QStringLiteral("Box"), {}, true);
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "a");
    const quint64 box = inodeOf("Box");
    const quint64 a = inodeOf("a.txt");
    const QString badName = QStringLiteral("This name isn't allowed in Nuvaro Drive. Rename the item to sync it.");
    // Each rule rests on one property that the user can change later: empty contents, a colon in
    // the name, or the name "taken.txt" in the root. The same name inside "box" passes, as its
    // parent is no longer kRootId.
    drive->refuseChange = [&](const StandInExtension::Request& request) -> std::optional<fp::Error> {
        if (request.kind == QLatin1String("create") && request.contents.isEmpty())
            return fp::Error::fileProvider(fp::ErrorCode::excludedFromSync);
        if (request.name.contains(QLatin1Char(':')))
            return cannotSynchronize(badName);
        if (request.name == QLatin1String("taken.txt") && request.parent == kRootId)
            return fp::Error::fileProvider(fp::ErrorCode::filenameCollision);
        return std::nullopt;
    };
    const quint64 empty = createFile(kRootInode, "empty.txt", {});
    const quint64 colon = createFile(kRootInode, "a:b.txt", "colon");
    ASSERT_EQ(rename(kRootInode, "a.txt", kRootInode, "taken.txt"), 0);
    clock.advance(3s);
    settle();
    // Refused requests count too: two creates and one modify were sent, and all three were turned
    // down.
    ASSERT_EQ(drive->count(QStringLiteral("create")), 2);
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 1);
    // Each shows why it waits, in words.
    EXPECT_EQ(state(empty), "error: The item is excluded from sync.");
    EXPECT_EQ(state(colon), "error: " + badName.toUtf8());
    EXPECT_EQ(state(a), "error: An item with this name already exists.");
    clock.advance(10min);
    settle();
    // Listings may go on during the ten minutes, so they are added to the expected total: with 5
    // listings it is 8, the other 3 being the refused requests. A retry of any of them would make
    // it larger.
    EXPECT_EQ(drive->requests.size(), size_t(drive->count(QStringLiteral("list")) + 3)) << "none is sent on its own";

    // The user fixes each: content, a name, a place.
    ASSERT_EQ(writeFile(empty, "now with text"), 0);
    ASSERT_EQ(rename(kRootInode, "a:b.txt", kRootInode, "a-b.txt"), 0);
    // Keeps the name and changes only the parent, so a move alone has to be enough to send the
    // item again.
    ASSERT_EQ(rename(kRootInode, "taken.txt", box, "taken.txt"), 0);
    clock.advance(3s);
    settle();

    EXPECT_EQ(drive->bytesOf(drive->idNamed(kRootId, QStringLiteral("empty.txt"))), "now with text");
    EXPECT_EQ(drive->bytesOf(drive->idNamed(kRootId, QStringLiteral("a-b.txt"))), "colon");
    EXPECT_EQ(drive->idNamed(QStringLiteral("box"), QStringLiteral("taken.txt")), QStringLiteral("a"));
    for (const quint64 inode : {empty, colon, a}) {
        EXPECT_TRUE(replicaItemAt(inode).isClean());
        EXPECT_FALSE(replicaItemAt(inode).failure);
        EXPECT_FALSE(replicaItemAt(inode).excluded);
    }
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
}

// Kept local (an empty file is excluded from sync) or not, an item the user
// deletes is gone, and so is the folder that held it.
TEST_F(LocalChangesTest, ADeletionRemovesAnItemWhateverItsSyncState)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "a");
    const quint64 a = inodeOf("a.txt");
    drive->refuseChange = [](const StandInExtension::Request& request) -> std::optional<fp::Error> {
        // For "a" only modifications are refused, so its later deletion isn't caught by this rule.
        // The create of "Box" passes as well, which leaves a folder on the service with a child
        // that exists only locally.
        if (request.name == QLatin1String("empty.txt") || (request.kind == QLatin1String("modify") && request.id == QLatin1String("a")))
            return fp::Error::fileProvider(fp::ErrorCode::excludedFromSync);
        return std::nullopt;
    };
    const quint64 box = wait<struct stat>([&](auto reply) { fs->mkdir(kRootInode, "Box", reply); }).value().st_ino;
    const quint64 empty = createFile(box, "empty.txt", {});
    ASSERT_EQ(writeFile(a, "edited"), 0);
    clock.advance(3s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 2);
    // The two excluded items differ: this one never got onto the service, while "a" is there with
    // an edit that was refused.
    ASSERT_TRUE(replicaItemAt(empty).excluded);
    ASSERT_TRUE(replicaItemAt(a).excluded);

    EXPECT_EQ(waitDone([&](auto done) { fs->unlink(box, "empty.txt", done); }), 0);
    EXPECT_EQ(names(box), QList<QByteArray>{});
    // The record itself must be gone from the store, not just left out of the folder's listing.
    EXPECT_FALSE(host->store().itemByInode(kDriveDomain, empty));
    EXPECT_EQ(waitDone([&](auto done) { fs->rmdir(kRootInode, "Box", done); }), 0);
    EXPECT_EQ(waitDone([&](auto done) { fs->unlink(kRootInode, "a.txt", done); }), 0);
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{});
    clock.advance(3s);
    settle();
    EXPECT_EQ(drive->namesIn(kRootId), QStringList{});
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
}

TEST_F(LocalChangesTest, ARefusedDeletionRestoresTheItemTheServiceHolds)
{
    drive->put(QStringLiteral("doc"), kRootId, QStringLiteral("doc.txt"), "old");
    const quint64 inode = inodeOf("doc.txt");
    // Reading first brings the old bytes to this host, so that the last read can tell whether they
    // are wrongly served again.
    ASSERT_EQ(readFile(inode).valueOr({}), "old");
    // Edited elsewhere; this host has not heard of it yet.
    drive->edit(QStringLiteral("doc"), "edited elsewhere");
    drive->rename(QStringLiteral("doc"), QStringLiteral("doc (edited).txt"));
    ASSERT_EQ(waitDone([&](auto done) { fs->unlink(kRootInode, "doc.txt", done); }), 0);
    // No clock advance here, unlike after creates and edits: the deletion is expected to be sent
    // without one.
    settle();

    ASSERT_EQ(drive->count(QStringLiteral("delete")), 1);
    EXPECT_TRUE(drive->has(QStringLiteral("doc")));
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{"doc (edited).txt"});
    // The item comes back under its new name but with the inode it had before the deletion.
    EXPECT_EQ(inodeOf("doc (edited).txt"), inode);
    EXPECT_EQ(readFile(inode).valueOr({}), "edited elsewhere") << "never the bytes the service no longer has";
    EXPECT_TRUE(replicaItemAt(inode).isClean());
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
}

TEST_F(LocalChangesTest, AnItemTheServiceDeletedIsDroppedAndItsUnsyncedBytesRecovered)
{
    drive->put(QStringLiteral("dir"), kRootId, QStringLiteral("Dir"), {}, true);
    drive->put(QStringLiteral("kid"), QStringLiteral("dir"), QStringLiteral("kid.txt"), "kid");
    drive->put(QStringLiteral("same"), QStringLiteral("dir"), QStringLiteral("same.txt"), "same");
    drive->put(QStringLiteral("doc"), kRootId, QStringLiteral("doc.txt"), "doc");
    const quint64 dir = inodeOf("Dir");
    // The contents must be read while the service still has them; after the removals below there
    // would be nothing to fetch.
    ASSERT_EQ(readFile(inodeOf("Dir/kid.txt")).valueOr({}), "kid");
    ASSERT_EQ(readFile(inodeOf("Dir/same.txt")).valueOr({}), "same");
    ASSERT_EQ(readFile(inodeOf("doc.txt")).valueOr({}), "doc");
    // Deleted elsewhere; this host has not heard of it yet.
    drive->remove(QStringLiteral("dir"));
    drive->remove(QStringLiteral("doc"));
    drive->holdChanges = true;
    // Looked up by path, so this has to come before "Dir" is renamed.
    ASSERT_EQ(writeFile(inodeOf("Dir/kid.txt"), "KID edited here"), 0);
    ASSERT_NE(createFile(dir, "fresh.txt", "fresh"), 0u);
    ASSERT_EQ(rename(kRootInode, "Dir", kRootInode, "Dir renamed"), 0);
    ASSERT_EQ(rename(kRootInode, "doc.txt", kRootInode, "doc renamed.txt"), 0);
    clock.advance(3s);
    settle();
    drive->holdChanges = false;
    drive->releaseChanges();
    settle();

    EXPECT_EQ(inodeOf("Dir renamed"), 0u);
    EXPECT_EQ(inodeOf("doc renamed.txt"), 0u);
    EXPECT_FALSE(host->store().item(kDriveDomain, QStringLiteral("dir")));
    EXPECT_FALSE(host->store().item(kDriveDomain, QStringLiteral("doc")));
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
    // What never reached the service is kept; what did is not copied.
    const std::map<QString, QByteArray> expected{{QStringLiteral("Dir renamed/kid.txt"), "KID edited here"},
                                                 {QStringLiteral("Dir renamed/fresh.txt"), "fresh"}};
    EXPECT_EQ(recoveredFiles(), expected);
}

} // namespace
