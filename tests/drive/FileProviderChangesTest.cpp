// Renames, moves, content edits with their conflicts, and deletions, through
// the extension against the fake drive.
#include "ExtensionTestSupport.h"

#include "drive/DriveFileProviderItem.h"

#include "support/LogCapture.h"

#include <functional>

using namespace nuvaro::test;
using nuvaro::drive::FileProviderExtension;
using nuvaro::drive::SyncRules;

namespace {

// Adds the host's side of a change, an edited copy of an item it already knows, and lookups of
// what the fake drive holds afterwards.
class FileProviderChangesTest : public ExtensionFixture {
protected:
    // The item as the host holds it, renamed and/or moved.
    fp::Item changed(const fp::Item& item, std::optional<QString> name, std::optional<QString> parent = std::nullopt)
    {
        // The copy keeps the original's version and all fields not named, so a test passes
        // item.itemVersion as the base and the change looks like one made without knowledge of
        // later server edits.
        fp::Item copy = item;
        if (name)
            copy.filename = *name;
        if (parent)
            copy.parentIdentifier = *parent;
        return copy;
    }
    QList<FakeDrive::Call> modifyCalls() const { return drive->callsTo(QStringLiteral("drive_sync_modify")); }
    // The row is read when this is called, so a queued conflict carries the name and contents of
    // that moment, not of the moment the request arrives.
    QJsonObject conflictWith(const QString& id) const { return QJsonObject{{QStringLiteral("item"), drive->row(id)}}; }
    // The live items named `name` in `folder`.
    QList<FakeDrive::Item> named(std::optional<QString> folder, const QString& name) const
    {
        // A list rather than one item, because a folder can hold several items of one name and the
        // tests check how many there are. No folder means the drive's root.
        QList<FakeDrive::Item> found;
        for (const FakeDrive::Item& child : drive->children(user, folder))
            if (child.name == name)
                found.append(child);
        return found;
    }
};

// Typed as sets of fields, so they can be passed alone or joined with others by the | operator.
const fp::ChangedFields kName = fp::ItemField::Filename;
const fp::ChangedFields kParent = fp::ItemField::ParentItemIdentifier;
const fp::ChangedFields kContents = fp::ItemField::Contents;

} // namespace

// ---- Modification ----

TEST_F(FileProviderChangesTest, ChangesTheServiceCanNotTakeAreAnsweredAtOnce)
{
    const fp::Item item = itemOf(drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "a"));
    // itemOf() has just asked the service for the row. The log is emptied here so that the check
    // at the end sees only what the modifications send.
    drive->clearCalls();

    const ChangeAnswer root = modify(*nuvaro::drive::DriveFileProviderItem::root(), {}, kName | fp::ItemField::TagData);
    EXPECT_TRUE(root.beforeReturn);
    EXPECT_EQ(root.get<0>(), nuvaro::drive::DriveFileProviderItem::root());
    // Two fields were sent and one comes back: the name counts as dealt with although the root
    // keeps its own, while the tag is reported as still pending.
    EXPECT_EQ(root.get<1>(), fp::ChangedFields(fp::ItemField::TagData));
    EXPECT_FALSE(root.get<3>());

    struct Case {
        fp::Item item;
        fp::ChangedFields fields;
        fp::Error error;
    };
    // A reserved name, a move into the trash and a move into the working set. Each is decided from
    // the item and its fields alone, and each has its own error, so the host can tell them apart.
    const QList<Case> cases{
        {changed(item, QStringLiteral(".DS_Store")), kName | fp::ItemField::TagData,
         SyncRules::cannotSynchronize(FileProviderExtension::reservedNameReason())},
        {changed(item, std::nullopt, kTrash), kParent, SyncRules::cannotSynchronize(FileProviderExtension::noTrashReason())},
        {changed(item, std::nullopt, kWorkingSet), kParent, fp::Error::nonExistentItem(kWorkingSet)},
    };
    for (const Case& c : cases) {
        const ChangeAnswer answer = modify(c.item, item.itemVersion, c.fields);
        EXPECT_TRUE(answer.beforeReturn);
        EXPECT_FALSE(answer.get<0>());
        EXPECT_EQ(answer.get<3>(), c.error);
    }
    // Covers the root and all three refusals together: none of them cost a request.
    EXPECT_TRUE(drive->calls().isEmpty());
}

TEST_F(FileProviderChangesTest, ARenameWinsOnceOverANewerServerVersion)
{
    LogCapture log;
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "a");
    const fp::Item item = itemOf(id);
    // Done after the item was read, so the version the host sends below is already out of date.
    drive->renameItem(id, QStringLiteral("elsewhere.txt"));

    const ChangeAnswer renamed = modify(changed(item, QStringLiteral("mine.txt")), item.itemVersion,
                                        kName | fp::ItemField::LastUsedDate);
    ASSERT_FALSE(renamed.get<3>());
    EXPECT_EQ(renamed.get<0>()->filename, QStringLiteral("mine.txt"));
    // The service took the name but does not store the last used date, so that field comes back as
    // pending.
    EXPECT_EQ(renamed.get<1>(), fp::ChangedFields(fp::ItemField::LastUsedDate));
    EXPECT_EQ(drive->item(id)->name, QStringLiteral("mine.txt"));
    // The first call carries the stale version and meets the conflict; the second is based on the
    // current row and succeeds. The name thus goes from a.txt to elsewhere.txt to mine.txt.
    EXPECT_EQ(modifyCalls().size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("extension"), QStringLiteral("metadata conflict on %1").arg(id)));

    // Conflicting twice in one request fails it after exactly two attempts.
    drive->clearCalls();
    // Two failures, because a single one would be absorbed by the retry as it was above. A third
    // attempt would find no failure queued and succeed, so the error below also proves that the
    // request gives up after the second.
    drive->failNext(QStringLiteral("drive_sync_modify"), 200, QStringLiteral("version_conflict"), conflictWith(id), 2);
    const ChangeAnswer twice = modify(changed(*renamed.get<0>(), QStringLiteral("again.txt")),
                                      renamed.get<0>()->itemVersion, kName);
    EXPECT_EQ(twice.get<3>(), SyncRules::transient(QStringLiteral("version conflict")));
    EXPECT_EQ(modifyCalls().size(), 2);

    // A move to the root is sent without a parent.
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("F"));
    const QString inside = drive->addFile(user, folder, QStringLiteral("in.txt"), "i");
    // Read while the file is still in the folder, so that naming the root as its parent is a real
    // move.
    const fp::Item insideItem = itemOf(inside);
    const ChangeAnswer moved = modify(changed(insideItem, std::nullopt, kRoot), insideItem.itemVersion, kParent);
    ASSERT_FALSE(moved.get<3>());
    EXPECT_EQ(drive->item(inside)->parentId, std::nullopt);
    EXPECT_TRUE(modifyCalls().last().params.value(QStringLiteral("p_parent_id")).isNull());
    // The root has no identifier on the service and is sent as null; the flag says that the parent
    // is meant to change.
    EXPECT_TRUE(modifyCalls().last().params.value(QStringLiteral("p_move")).toBool());
}

// GCC 12 destroyed the new name twice when it was built inside the co_await
// that sends the rename: the change run after it then met a corrupt heap.
TEST_F(FileProviderChangesTest, LocalRenamesAndTheChangeRunsAfterThemKeepTheNewNames)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "a");
    const std::shared_ptr<fp::Enumerator> workingSet = extension->enumerator(kWorkingSet).value();
    fp::Item item = itemOf(id);
    std::optional<fp::SyncAnchor> anchor;
    // An answer without an anchor is stored as an empty one, so that has_value() means answered
    // and the wait below ends either way.
    workingSet->currentSyncAnchor([&](const std::optional<fp::SyncAnchor>& value) { anchor = value.value_or(fp::SyncAnchor()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return anchor.has_value(); }, 10000));

    // Several rounds, because damage to the heap in one of them may only show in a later one. The
    // name differs each time, so a name left over from the round before fails the comparison.
    for (int round = 1; round <= 3; ++round) {
        const QString name = QStringLiteral("renamed %1 here.txt").arg(round);
        const ChangeAnswer renamed = modify(changed(item, name), item.itemVersion, kName);
        // gtest evaluates the streamed text only when the assertion fails, so the error is
        // dereferenced only when there is one. The same pattern is used throughout these tests.
        ASSERT_FALSE(renamed.get<3>()) << renamed.get<3>()->description.toStdString();
        ASSERT_TRUE(renamed.get<0>());
        EXPECT_EQ(renamed.get<0>()->filename, name);
        EXPECT_EQ(drive->item(id)->name, name);
        // The next rename must be based on the version this one produced; with the old version it
        // would run into a conflict first.
        item = *renamed.get<0>();

        auto observer = std::make_shared<ChangesObserver>();
        // The change run has to see the rename just made: one batch holding one item, under the
        // new name.
        workingSet->enumerateChanges(observer, *anchor);
        waitFor(observer);
        ASSERT_FALSE(observer->error) << observer->error->description.toStdString();
        ASSERT_EQ(observer->updates.size(), 1);
        ASSERT_EQ(observer->updates[0].size(), 1);
        EXPECT_EQ(observer->updates[0][0]->filename, name);
        ASSERT_TRUE(observer->anchor);
        // Moves on to where this run ended, so the next run starts after the changes already
        // reported.
        anchor = observer->anchor;
    }
}

TEST_F(FileProviderChangesTest, ACycleLetsTheServerWinAndAVanishedItemIsNoError)
{
    const QString outer = drive->addFolder(user, std::nullopt, QStringLiteral("Outer"));
    const QString inner = drive->addFolder(user, outer, QStringLiteral("Inner"));
    const fp::Item outerItem = itemOf(outer);
    // Outer would end up inside its own child. The contents are passed along to show that nothing
    // further is sent once the service has refused the move.
    const ChangeAnswer cycle = modify(changed(outerItem, std::nullopt, inner), outerItem.itemVersion,
                                      kParent | kContents, file(QStringLiteral("x"), "not sent"));
    ASSERT_FALSE(cycle.get<3>());
    // The answer is the service's own row, with the parent unchanged, and no error. The host then
    // puts the folder back at the root instead of trying the move again.
    EXPECT_EQ(cycle.get<0>()->parentIdentifier, kRoot);
    EXPECT_EQ(calls(QStringLiteral("drive_sync_replace_begin")), 0);

    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("gone.txt"), "g");
    const fp::Item gone = itemOf(id);
    // The host still holds the item from before, so its rename names a row that is no longer live.
    drive->trashItem(id);
    const ChangeAnswer renamed = modify(changed(gone, QStringLiteral("new.txt")), gone.itemVersion, kName);
    // No item together with no error is how the answer says that the item is gone.
    EXPECT_FALSE(renamed.get<0>());
    EXPECT_FALSE(renamed.get<3>());

    // Nothing the service stores changed (a tag, or contents without a
    // file): the row is read again; for a vanished item, nothing.
    const fp::Item kept = itemOf(drive->addFile(user, std::nullopt, QStringLiteral("kept.txt"), "k"));
    const ChangeAnswer reread = modify(kept, kept.itemVersion, fp::ItemField::TagData | kContents);
    ASSERT_TRUE(reread.get<0>());
    // The tag is still pending, but the contents are not: without a file there are no bytes to
    // send later.
    EXPECT_EQ(reread.get<1>(), fp::ChangedFields(fp::ItemField::TagData));
    const ChangeAnswer vanished = modify(gone, gone.itemVersion, fp::ItemField::TagData);
    EXPECT_FALSE(vanished.get<0>());
    EXPECT_FALSE(vanished.get<3>());
}

TEST_F(FileProviderChangesTest, AnEditReplacesTheContentsAfterAnyRename)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "old");
    const fp::Item item = itemOf(id);
    // The rename and the new contents travel in one request but become separate calls to the
    // service, and the checks below depend on their order.
    const ChangeAnswer edited = modify(changed(item, QStringLiteral("b.txt")), item.itemVersion, kName | kContents,
                                       file(QStringLiteral("new"), "new bytes"));
    ASSERT_FALSE(edited.get<3>()) << edited.get<3>()->description.toStdString();
    EXPECT_FALSE(edited.get<2>());
    EXPECT_EQ(edited.get<0>()->identifier, id);
    EXPECT_EQ(drive->fileBytes(id), QByteArray("new bytes"));
    EXPECT_EQ(drive->item(id)->name, QStringLiteral("b.txt"));
    // The replacement is based on the version the rename produced: one
    // attempt, without a conflict.
    const auto begins = drive->callsTo(QStringLiteral("drive_sync_replace_begin"));
    ASSERT_EQ(begins.size(), 1);
    // The rename has already moved the row to a new version. Sending the host's original version
    // here would make the extension conflict with its own rename.
    EXPECT_NE(begins[0].params.value(QStringLiteral("p_if_version")).toString(),
              QString::fromUtf8(item.itemVersion.metadataVersion));
    // The 9 bytes of "new bytes"; the rename adds nothing to the count.
    EXPECT_EQ(edited.progress->completedUnitCount(), 9);

    // An empty file is refused with its reason, after the rename.
    const fp::Item current = *edited.get<0>();
    const ChangeAnswer empty = modify(changed(current, QStringLiteral("c.txt")), current.itemVersion, kName | kContents,
                                      file(QStringLiteral("empty"), ""));
    // The answer is an error for the whole request, yet the rename that ran before it stays in
    // place and the earlier bytes are untouched.
    EXPECT_EQ(empty.get<3>(), SyncRules::cannotSynchronize(SyncRules::zeroByteReason()));
    EXPECT_EQ(drive->item(id)->name, QStringLiteral("c.txt"));
    EXPECT_EQ(drive->fileBytes(id), QByteArray("new bytes"));
}

TEST_F(FileProviderChangesTest, AnEditThatMeetsChangedContentsIsKeptAsAConflictedCopy)
{
    LogCapture log;
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Moved here"));
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("report.txt"), "base");
    const fp::Item item = itemOf(id);
    // Both the contents and the place change after the host read the item. The bytes make it a
    // true conflict, and the move shows which folder the copy goes to.
    drive->replaceFileContent(id, "theirs");
    drive->moveItem(id, folder);

    const ChangeAnswer edited = modify(item, item.itemVersion, kContents, file(QStringLiteral("mine"), "mine"));
    ASSERT_FALSE(edited.get<3>()) << edited.get<3>()->description.toStdString();
    // The original keeps the service's bytes, so the host's local file no longer matches it and
    // has to be fetched.
    EXPECT_TRUE(edited.get<2>()) << "the host fetches the service's contents";
    EXPECT_EQ(edited.get<0>()->identifier, id);
    EXPECT_EQ(drive->fileBytes(id), QByteArray("theirs"));
    // The name contains the time, so it is built from the same fixed clock that the extension
    // reads.
    const QString copyName = SyncRules::conflictedCopyName(QStringLiteral("report.txt"), clock.now());
    // Looked up in the folder the file was moved to, not in the root where the host last saw it.
    const QList<FakeDrive::Item> copies = named(folder, copyName);
    ASSERT_EQ(copies.size(), 1) << copyName.toStdString();
    EXPECT_EQ(drive->fileBytes(copies[0].id), QByteArray("mine"));
    EXPECT_TRUE(log.contains(QStringLiteral("extension"),
                             QStringLiteral("content conflict on %1: local bytes saved as %2").arg(id, copies[0].id)));
}

TEST_F(FileProviderChangesTest, AnEditTheServiceAlreadyHoldsIsDoneNotAConflict)
{
    const struct {
        const char* name;
        // What happened on the service before the edit is sent (again).
        std::function<void(const QString& id)> before;
        // What the original row must hold afterwards. In the conflict case these are the other
        // side's bytes.
        QByteArray onService;
        // Stands for both effects of a conflict: the host is told to fetch, and one copy appears
        // beside the original.
        bool conflicted;
    } cases[] = {
        // Taken, and the host killed before it recorded the new version.
        {"taken before a restart", [&](const QString& id) { drive->replaceFileContent(id, "mine"); }, "mine", false},
        // Swapped in, the commit's answer lost: its repeat meets the new
        // version.
        {"commit answer lost",
         [&](const QString&) {
             // This fault only takes effect during the edit itself, when the commit is sent,
             // whereas the other two cases change the row before the edit starts.
             service.injectRpcFault(QStringLiteral("drive_sync_replace_commit"), Fault::answerLost());
         },
         "mine", false},
        // Someone else's edit of the same size is still a conflict.
        {"other bytes of that size", [&](const QString& id) { drive->replaceFileContent(id, "MINE"); }, "MINE", true},
    };
    for (const auto& c : cases) {
        // Each case has its own file name, so files and copies left in the root by an earlier case
        // don't enter the count below.
        const QString name = QStringLiteral("%1.txt").arg(QLatin1String(c.name));
        const QString id = drive->addFile(user, std::nullopt, name, "base");
        const fp::Item item = itemOf(id);
        c.before(id);
        // All cases send the four bytes "mine". Since "MINE" has four bytes too, the size can't
        // settle whether the service already holds the edit; the contents have to be compared.
        const ChangeAnswer edited = modify(item, item.itemVersion, kContents, file(QStringLiteral("mine"), "mine"));
        ASSERT_FALSE(edited.get<3>()) << c.name << ": " << edited.get<3>()->description.toStdString();
        EXPECT_EQ(edited.get<0>()->identifier, id) << c.name;
        EXPECT_EQ(edited.get<2>(), c.conflicted) << c.name << ": the host fetches the service's contents";
        EXPECT_EQ(drive->fileBytes(id), c.onService) << c.name;
        // Counts copies by their exact name, so zero shows that an edit already stored did not
        // also leave a copy behind.
        EXPECT_EQ(named(std::nullopt, SyncRules::conflictedCopyName(name, clock.now())).size(), c.conflicted ? 1 : 0)
            << c.name;
    }
}

TEST_F(FileProviderChangesTest, AnEditOverAServerRenameStillReplacesTheContents)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "base");
    const fp::Item item = itemOf(id);
    // A rename moves the row to a new version but leaves its bytes alone, so the host's stale base
    // is no reason to keep both contents.
    drive->renameItem(id, QStringLiteral("renamed there.txt"));
    const ChangeAnswer edited = modify(item, item.itemVersion, kContents, file(QStringLiteral("mine"), "mine"));
    ASSERT_FALSE(edited.get<3>());
    EXPECT_FALSE(edited.get<2>());
    EXPECT_EQ(drive->fileBytes(id), QByteArray("mine"));
    EXPECT_EQ(drive->children(user, std::nullopt).size(), 1) << "no copy";
}

TEST_F(FileProviderChangesTest, AnEditOfAVanishedFileIsUploadedAgainEvenWithoutItsFolder)
{
    LogCapture log;
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("F"));
    const QString id = drive->addFile(user, folder, QStringLiteral("a.txt"), "base");
    const fp::Item item = itemOf(id);

    // Only the file goes; its folder is still there and should take the new upload.
    drive->trashItem(id);
    const ChangeAnswer again = modify(item, item.itemVersion, kContents, file(QStringLiteral("m1"), "mine 1"));
    ASSERT_FALSE(again.get<3>());
    // A new identifier, because the edited bytes become a new file rather than reviving the
    // trashed one.
    EXPECT_NE(again.get<0>()->identifier, id);
    EXPECT_EQ(again.get<0>()->parentIdentifier, folder);
    EXPECT_EQ(drive->fileBytes(again.get<0>()->identifier), QByteArray("mine 1"));
    EXPECT_TRUE(log.contains(QStringLiteral("extension"), QStringLiteral("edited file %1 is gone on the server").arg(id)));

    // The folder went too: the bytes land in the drive's root.
    const fp::Item second = *again.get<0>();
    // The second edit starts from the file uploaded just before, which lies in this folder.
    drive->trashItem(folder);
    const ChangeAnswer rooted = modify(second, second.itemVersion, kContents, file(QStringLiteral("m2"), "mine 2"));
    ASSERT_FALSE(rooted.get<3>()) << rooted.get<3>()->description.toStdString();
    EXPECT_EQ(rooted.get<0>()->parentIdentifier, kRoot);
    EXPECT_EQ(drive->fileBytes(rooted.get<0>()->identifier), QByteArray("mine 2"));

    // A conflict without the service's row: uploaded as a new file.
    const fp::Item third = *rooted.get<0>();
    // No row comes with this conflict, unlike the ones built with conflictWith(). There is nothing
    // to compare the bytes with or to base a retry on.
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("version_conflict"));
    const ChangeAnswer rowless = modify(third, third.itemVersion, kContents, file(QStringLiteral("m3"), "mine 3"));
    ASSERT_FALSE(rowless.get<3>());
    EXPECT_NE(rowless.get<0>()->identifier, third.identifier);
    // The new file holds exactly the local bytes, so there is nothing to fetch.
    EXPECT_FALSE(rowless.get<2>());
}

TEST_F(FileProviderChangesTest, AFailedReUploadIsAPassingFailureNotAVanishedItem)
{
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("F"));
    const QString id = drive->addFile(user, folder, QStringLiteral("a.txt"), "base");
    const fp::Item item = itemOf(id);
    drive->trashItem(id);
    // Two refusals, one for the upload into the old folder and one for the fallback to the root.
    // With only one the fallback would succeed, as in the test above.
    drive->failNext(QStringLiteral("files_presigned_upload_url"), 200, QStringLiteral("folder_not_found"), {}, 2);
    const ChangeAnswer failed = modify(item, item.itemVersion, kContents, file(QStringLiteral("m"), "mine"));
    ASSERT_TRUE(failed.get<3>());
    // noSuchItem would tell the host that the file has vanished, although its edited bytes now
    // exist only on this side.
    EXPECT_FALSE(failed.get<3>()->isFileProvider(fp::ErrorCode::noSuchItem));
    EXPECT_TRUE(failed.get<3>()->is(fp::ErrorDomain::cocoa, fp::CocoaErrorCode::fileWriteUnknown));
}

// ---- Deletion ----

TEST_F(FileProviderChangesTest, ContainersAreNeverDeletedOnTheService)
{
    const DeleteAnswer root = remove(kRoot, {});
    EXPECT_TRUE(root.beforeReturn);
    // The root is a real container that must stay, so its deletion is refused with an error.
    EXPECT_EQ(root.get<0>(), fp::Error::fileProvider(fp::ErrorCode::deletionRejected));
    // The other containers and an identifier the service never gave out have nothing behind them
    // to trash, so their deletion counts as done.
    for (const QString& identifier : {kTrash, kWorkingSet, QStringLiteral("local-9")}) {
        const DeleteAnswer answer = remove(identifier, {});
        EXPECT_TRUE(answer.beforeReturn);
        EXPECT_FALSE(answer.get<0>());
    }
    EXPECT_TRUE(drive->calls().isEmpty());
}

TEST_F(FileProviderChangesTest, AFolderWithChildrenIsTrashedOnlyRecursively)
{
    LogCapture log;
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("F"));
    drive->addFile(user, folder, QStringLiteral("a.txt"), "a");
    const fp::Item item = itemOf(folder);
    // Drops the lookup made by itemOf(), so the counts below belong to the deletions alone.
    drive->clearCalls();

    const DeleteAnswer refused = remove(folder, item.itemVersion);
    EXPECT_EQ(refused.get<0>(), fp::Error::fileProvider(fp::ErrorCode::directoryNotEmpty));
    // One child is enough to know that the folder is not empty, so the listing asks for no more
    // than that.
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_list")).first().params.value(QStringLiteral("p_limit")).toInt(), 1);
    EXPECT_EQ(calls(QStringLiteral("drive_sync_trash")), 0);

    drive->clearCalls();
    const DeleteAnswer recursive = remove(folder, item.itemVersion, fp::DeleteOption::Recursive);
    EXPECT_FALSE(recursive.get<0>());
    // Holds when the row is gone altogether as well as when it is still there and marked as
    // trashed.
    EXPECT_FALSE(drive->item(folder) && !drive->item(folder)->trashed);
    // A recursive deletion needs no look at the children, so it goes straight to the trash call.
    EXPECT_EQ(calls(QStringLiteral("drive_sync_item")) + calls(QStringLiteral("drive_sync_list")), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("extension"), QStringLiteral("trashed %1").arg(folder)));

    // Already gone: done, without a trash call.
    drive->clearCalls();
    // Without the recursive option the folder is looked up first, and that lookup shows that it is
    // already gone.
    const DeleteAnswer gone = remove(folder, item.itemVersion);
    EXPECT_FALSE(gone.get<0>());
    EXPECT_EQ(calls(QStringLiteral("drive_sync_trash")), 0);
}

TEST_F(FileProviderChangesTest, ADeletionOverANewerVersionIsRetriedUnlessTheContentsChanged)
{
    // Renamed elsewhere: same contents, retried.
    const QString renamed = drive->addFile(user, std::nullopt, QStringLiteral("r.txt"), "r");
    const fp::Item renamedItem = itemOf(renamed);
    drive->renameItem(renamed, QStringLiteral("r2.txt"));
    EXPECT_FALSE(remove(renamed, renamedItem.itemVersion).get<0>());
    EXPECT_TRUE(drive->item(renamed)->trashed);
    // One call with the stale version and one with the version from the conflict. The log was not
    // cleared before, but nothing earlier in this test trashes anything.
    EXPECT_EQ(calls(QStringLiteral("drive_sync_trash")), 2);

    // Edited elsewhere: the deletion is rejected with the service's row.
    const QString edited = drive->addFile(user, std::nullopt, QStringLiteral("e.txt"), "e");
    const fp::Item editedItem = itemOf(edited);
    // New bytes that the host has not seen; deleting the file now would throw away someone else's
    // edit.
    drive->replaceFileContent(edited, "edited there");
    const DeleteAnswer rejected = remove(edited, editedItem.itemVersion);
    EXPECT_EQ(rejected.get<0>(), fp::Error::rejectedDeletion(edited));
    ASSERT_TRUE(rejected.get<1>());
    // The 12 bytes of "edited there", which shows that the row returned is the current one and not
    // the host's old item with its single byte.
    EXPECT_EQ(rejected.get<1>()->documentSize, 12);
    EXPECT_FALSE(drive->item(edited)->trashed);

    // A folder changed elsewhere is retried whatever changed.
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("F"));
    const fp::Item folderItem = itemOf(folder);
    drive->renameItem(folder, QStringLiteral("G"));
    // A folder has no contents of its own to protect, so the newer version alone does not stop the
    // deletion.
    EXPECT_FALSE(remove(folder, folderItem.itemVersion, fp::DeleteOption::Recursive).get<0>());
    EXPECT_TRUE(drive->item(folder)->trashed);

    // A second conflict fails the request; a conflict without a row is done.
    const QString twice = drive->addFile(user, std::nullopt, QStringLiteral("t.txt"), "t");
    const fp::Item twiceItem = itemOf(twice);
    drive->clearCalls();
    // The row in these conflicts has the same contents as the host's item, so each of them calls
    // for a retry rather than a rejection. The second one uses up the only retry.
    drive->failNext(QStringLiteral("drive_sync_trash"), 200, QStringLiteral("version_conflict"), conflictWith(twice), 2);
    EXPECT_EQ(remove(twice, twiceItem.itemVersion).get<0>(), SyncRules::transient(QStringLiteral("version conflict")));
    EXPECT_EQ(calls(QStringLiteral("drive_sync_trash")), 2);
    // Without a row the service has nothing left under this identifier, which is what the deletion
    // wanted.
    drive->failNext(QStringLiteral("drive_sync_trash"), 200, QStringLiteral("version_conflict"));
    EXPECT_FALSE(remove(twice, twiceItem.itemVersion).get<0>());
}

TEST_F(FileProviderChangesTest, ASystemFolderIsRestoredWithItsCurrentRow)
{
    const QString system = drive->addFolder(user, std::nullopt, QStringLiteral("Shared"), true);
    const fp::Item item = itemOf(system);
    // Recursive, so that the refusal comes from the kind of folder and not from a check for
    // children.
    const DeleteAnswer rejected = remove(system, item.itemVersion, fp::DeleteOption::Recursive);
    EXPECT_EQ(rejected.get<0>(), fp::Error::rejectedDeletion(system));
    // The row goes back with the rejection so that the host can show the folder again.
    ASSERT_TRUE(rejected.get<1>());
    EXPECT_EQ(rejected.get<1>()->filename, QStringLiteral("Shared"));
}
