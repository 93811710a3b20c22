// Enumerators against the fake drive: folder pages, the working set from the
// change feed, changes from an anchor, expired cursors, and invalidation.
#include "ExtensionTestSupport.h"

#include "drive/DriveEnumerator.h"

#include <QJsonArray>

using namespace nuvaro::test;
using nuvaro::drive::DriveEnumerator;
using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::SyncRules;

namespace {

// Turns the enumerators' callbacks into plain return values: each helper starts an operation with
// a fresh observer, waits for it to finish and hands the observer back for inspection. The
// extension, the fake drive and its user come from the base fixture.
class DriveEnumeratorTest : public ExtensionFixture {
protected:
    std::shared_ptr<fp::Enumerator> enumerator(const QString& identifier)
    {
        auto made = extension->enumerator(identifier);
        EXPECT_TRUE(made.ok());
        return made.ok() ? made.value() : nullptr;
    }
    std::shared_ptr<ItemsObserver> pull(fp::Enumerator& from, const fp::Page& page)
    {
        auto observer = std::make_shared<ItemsObserver>();
        from.enumerateItems(observer, page);
        waitFor(observer);
        return observer;
    }
    std::shared_ptr<ChangesObserver> changes(fp::Enumerator& from, const fp::SyncAnchor& anchor)
    {
        auto observer = std::make_shared<ChangesObserver>();
        from.enumerateChanges(observer, anchor);
        waitFor(observer);
        return observer;
    }
    // Every item of a listing, page after page; the number of pages in
    // `pages`.
    QStringList listAll(fp::Enumerator& from, int* pages)
    {
        // The observer's next has two levels: the outer one is set once a page has finished, the
        // inner one holds the following page, or nothing after the last.
        QStringList names;
        std::optional<fp::Page> page = fp::Page::initialSortedByName();
        *pages = 0;
        while (page) {
            auto observer = pull(from, *page);
            EXPECT_FALSE(observer->error);
            // An error, or a page without a proper end, stops the loop so that a failing listing
            // cannot repeat for ever. Such a page is not counted.
            if (observer->error || !observer->next)
                break;
            names += observer->names();
            page = *observer->next;
            ++*pages;
        }
        return names;
    }
    fp::SyncAnchor currentAnchor(fp::Enumerator& from)
    {
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // an anchor. With a single level, "no anchor" would look like "not answered yet".
        std::optional<std::optional<fp::SyncAnchor>> anchor;
        from.currentSyncAnchor([&](const std::optional<fp::SyncAnchor>& value) { anchor = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return anchor.has_value(); }, 10000));
        EXPECT_TRUE(anchor && *anchor);
        // On failure the expectations above have already recorded it, and an empty anchor lets the
        // test run on.
        return anchor && *anchor ? **anchor : fp::SyncAnchor();
    }
};

} // namespace

// The page limit is 500, so 501 ordinary files need a second page. The two junk names and the
// trashed file must not show up in the result.
TEST_F(DriveEnumeratorTest, AFolderIsListedAcrossPagesWithoutDeletedOrJunkRows)
{
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Big"));
    for (int i = 0; i < 501; ++i)
        drive->addFile(user, folder, QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    drive->addFile(user, folder, QStringLiteral(".DS_Store"), "junk");
    drive->addFile(user, folder, QStringLiteral("._f000.txt"), "junk");
    drive->trashItem(drive->addFile(user, folder, QStringLiteral("gone.txt"), "x"));

    int pages = 0;
    // The temporary enumerator lives until the end of this statement, and listAll waits for its
    // pages within it, so no pull outlives its enumerator.
    const QStringList names = listAll(*enumerator(folder), &pages);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(names.size(), 501);
    EXPECT_FALSE(names.contains(QStringLiteral(".DS_Store")));
    EXPECT_FALSE(names.contains(QStringLiteral("gone.txt")));
    // The limit and the folder have to be sent with the second page's request as well as the
    // first.
    for (const FakeDrive::Call& call : drive->callsTo(QStringLiteral("drive_sync_list"))) {
        EXPECT_EQ(call.params.value(QStringLiteral("p_folder_id")).toString(), folder);
        EXPECT_EQ(call.params.value(QStringLiteral("p_limit")).toInt(), 500);
    }

    // The root is listed with no folder id; a page of nothing but junk is an
    // empty list that still ends properly.
    drive->addFile(user, std::nullopt, QStringLiteral(".DS_Store"), "junk");
    auto root = pull(*enumerator(kRoot), fp::Page::initialSortedByDate());
    EXPECT_EQ(root->names(), QStringList{QStringLiteral("Big")});
    // Finished, with no further page: the outer optional is set and the inner one is empty.
    EXPECT_TRUE(root->next && !*root->next);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_list")).last().params.value(QStringLiteral("p_folder_id")).isNull());
}

// The id was never added to the drive. The error has to carry that id, so that the host knows
// which item to drop.
TEST_F(DriveEnumeratorTest, AMissingFolderEndsWithNoSuchItemForThatFolder)
{
    const QString missing = QStringLiteral("0b7c8a8e-1111-4222-8333-944455556666");
    auto observer = pull(*enumerator(missing), fp::Page::initialSortedByName());
    ASSERT_TRUE(observer->error);
    EXPECT_TRUE(observer->error->isFileProvider(fp::ErrorCode::noSuchItem));
    EXPECT_EQ(observer->error->info(fp::UserInfoKey::nonExistentItemIdentifier), missing);
    EXPECT_TRUE(observer->items.isEmpty());
}

TEST_F(DriveEnumeratorTest, TheWorkingSetAndItsChangesFollowTheFeed)
{
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Docs"));
    const QString file = drive->addFile(user, folder, QStringLiteral("a.txt"), "a");
    const QString doomed = drive->addFile(user, std::nullopt, QStringLiteral("b.txt"), "b");
    auto workingSet = enumerator(kWorkingSet);

    // Anchor first, then the whole set from no cursor.
    const fp::SyncAnchor anchor = currentAnchor(*workingSet);
    auto first = pull(*workingSet, fp::Page::initialSortedByName());
    EXPECT_EQ(first->names(), (QStringList{QStringLiteral("Docs"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_TRUE(first->next && !*first->next) << "no more coming ends the set";
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_changes")).first().params.value(QStringLiteral("p_cursor")).isNull());

    // Elsewhere: a rename, a deletion, and a junk file that exists on the
    // service but must vanish locally.
    drive->renameItem(file, QStringLiteral("renamed.txt"));
    drive->trashItem(doomed);
    // This row is live on the service, but its name is junk, so it is reported with the deletions
    // although the host never had it.
    const QString junk = drive->addFile(user, folder, QStringLiteral("x.swp"), "junk");
    auto changed = changes(*workingSet, anchor);
    ASSERT_FALSE(changed->error) << changed->error->description.toStdString();
    // One batch with one item: the trashed file and the junk file are not among the updates.
    ASSERT_EQ(changed->updates.size(), 1);
    ASSERT_EQ(changed->updates[0].size(), 1);
    EXPECT_EQ(changed->updates[0][0]->filename, QStringLiteral("renamed.txt"));
    // Both ids arrive in a single deletion call, the trashed file first and the junk file after
    // it.
    EXPECT_EQ(changed->deletions, (QList<QStringList>{{doomed, junk}}));
    EXPECT_FALSE(changed->moreComing);
    ASSERT_TRUE(changed->anchor);
    // The anchor wraps a service cursor, and after this pull it stands at the head of the feed.
    EXPECT_EQ(SyncRules::cursor(*changed->anchor), drive->currentCursor());

    // Nothing new: neither call, and the anchor still moves to the head.
    auto quiet = changes(*workingSet, *changed->anchor);
    EXPECT_TRUE(quiet->updates.isEmpty());
    EXPECT_TRUE(quiet->deletions.isEmpty());
    // Nothing was changed between the two pulls, so the head, and with it the anchor, is the same.
    EXPECT_EQ(quiet->anchor, changed->anchor);
}

TEST_F(DriveEnumeratorTest, AnExpiredOrForeignCursorAsksForAFullEnumeration)
{
    auto workingSet = enumerator(kWorkingSet);
    const fp::SyncAnchor anchor = currentAnchor(*workingSet);
    // The anchor was valid when it was taken; this makes it too old before it is used.
    drive->expireCursors();
    auto expired = changes(*workingSet, anchor);
    ASSERT_TRUE(expired->error);
    EXPECT_EQ(*expired->error, fp::Error::fileProvider(fp::ErrorCode::syncAnchorExpired));

    // A cursor of another drive: the service calls it invalid.
    auto foreign = changes(*workingSet, SyncRules::anchor(QStringLiteral("other-epoch.5")));
    ASSERT_TRUE(foreign->error);
    EXPECT_EQ(*foreign->error, fp::Error::fileProvider(fp::ErrorCode::syncAnchorExpired));
    EXPECT_EQ(DriveEnumerator::enumerationError(DriveError::cursorExpired(), std::nullopt),
              fp::Error::fileProvider(fp::ErrorCode::syncAnchorExpired));
}

// The root has no change feed of its own here: only its changes and its anchor are answered
// locally, while its items are still fetched from the service. For the trash, the item listing is
// local too.
TEST_F(DriveEnumeratorTest, TheTrashAndFoldersAnswerAtOnceWhereTheyHaveNothingToAsk)
{
    const fp::SyncAnchor given = SyncRules::anchor(QStringLiteral("e.1"));
    for (const QString& identifier : {kTrash, kRoot}) {
        auto made = enumerator(identifier);
        auto observer = std::make_shared<ChangesObserver>();
        made->enumerateChanges(observer, given);
        // There is deliberately no wait before this check. A count of 1 straight after the call
        // shows that the observer was answered synchronously.
        EXPECT_EQ(observer->finishes, 1) << "answered before returning";
        EXPECT_EQ(observer->anchor, given);
        EXPECT_FALSE(observer->moreComing);
        bool answered = false;
        made->currentSyncAnchor([&](const std::optional<fp::SyncAnchor>& anchor) {
            answered = true;
            EXPECT_FALSE(anchor);
        });
        // The callback brings no anchor, so a separate flag is needed to show that it ran at all.
        EXPECT_TRUE(answered);
    }
    auto trash = enumerator(kTrash);
    auto items = std::make_shared<ItemsObserver>();
    trash->enumerateItems(items, fp::Page::initialSortedByName());
    EXPECT_EQ(items->finishes, 1);
    EXPECT_TRUE(items->next && !*items->next);
    // Covers everything above: neither the trash nor the root sent a single drive request.
    EXPECT_TRUE(drive->calls().isEmpty());
}

TEST_F(DriveEnumeratorTest, InvalidationCancelsRunningPullsAndDropsLaterOnes)
{
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Slow"));
    // The five-second delay keeps the request open, so that the invalidation arrives while the
    // pull is still running.
    service.injectRpcFault(QStringLiteral("drive_sync_list"), Fault::delayed(std::chrono::seconds(5)));
    auto made = enumerator(folder);
    auto running = std::make_shared<ItemsObserver>();
    made->enumerateItems(running, fp::Page::initialSortedByName());
    // Without this wait the enumerator could be invalidated before its request had gone out, and
    // cancelling a running pull would not be tested.
    ASSERT_TRUE(service.waitForRequests(1));
    made->invalidate();
    waitFor(running);
    ASSERT_TRUE(running->error);
    EXPECT_TRUE(running->error->isCancelled());

    // Forgets the first pull's calls, so that the check at the end sees only what the later pull
    // sends.
    drive->clearCalls();
    auto later = std::make_shared<ItemsObserver>();
    made->enumerateItems(later, fp::Page::initialSortedByName());
    // A pull started after invalidation is dropped without any callback, so there is nothing to
    // wait for; the test gives it 200 ms and checks that nothing came.
    QTest::qWait(200);
    EXPECT_EQ(later->finishes, 0);
    EXPECT_TRUE(drive->calls().isEmpty());
}

TEST(DriveEnumeratorRules, SplitReportsDeletedAndJunkRowsAsDeletions)
{
    const auto row = [](const QString& id, const QString& name, bool deleted = false) {
        DriveItem item;
        item.id = id;
        item.name = name;
        item.version = QStringLiteral("1");
        item.isDeleted = deleted;
        return item;
    };
    const QList<DriveItem> rows{row(QStringLiteral("1"), QStringLiteral("keep")),
                                row(QStringLiteral("2"), QStringLiteral("gone"), true),
                                row(QStringLiteral("3"), QStringLiteral(".DS_Store")),
                                row(QStringLiteral("4"), QStringLiteral("also kept"))};
    // Row 2 is deleted by its flag and row 3 by its name, which leaves 1 and 4 as updates. Both
    // lists keep the order of the rows.
    const DriveEnumerator::Split split = DriveEnumerator::split(rows);
    ASSERT_EQ(split.updated.size(), 2);
    EXPECT_EQ(split.updated[1]->identifier, QStringLiteral("4"));
    EXPECT_EQ(split.deleted, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
    // visible() applies the same filter for a listing, where hidden rows are simply left out
    // instead of being reported as deletions.
    EXPECT_EQ(DriveEnumerator::visible(rows).size(), 2);
}

TEST_F(DriveEnumeratorTest, AServiceThatHandsTheSameCursorBackCannotKeepTheHostPulling)
{
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Loop"));
    // Both fixed answers ignore the cursor they are asked with, so a pull that starts from "c-1"
    // or "e.5" gets its own cursor back and would never advance.
    service.onRpc(QStringLiteral("drive_sync_list"),
                  FakeReply::json(QJsonObject{{"items", QJsonArray{}}, {"next_cursor", "c-1"}}));
    service.onRpc(QStringLiteral("drive_sync_changes"),
                  FakeReply::json(QJsonObject{{"items", QJsonArray{}}, {"next_cursor", "e.5"}, {"has_more", true}}));

    auto listing = pull(*enumerator(folder), SyncRules::page(QStringLiteral("c-1")));
    ASSERT_TRUE(listing->error);
    // The description names the call whose cursor did not move.
    EXPECT_EQ(listing->error->info(fp::UserInfoKey::debugDescription), QStringLiteral("drive_sync_list: cursor repeated"));

    auto workingSet = enumerator(kWorkingSet);
    auto set = pull(*workingSet, SyncRules::page(QStringLiteral("e.5")));
    EXPECT_TRUE(set->error);
    auto changed = changes(*workingSet, SyncRules::anchor(QStringLiteral("e.5")));
    ASSERT_TRUE(changed->error);
    // It must not look like an expired anchor: that would make the host enumerate everything again
    // and meet the same answer.
    EXPECT_FALSE(changed->error->isFileProvider(fp::ErrorCode::syncAnchorExpired));

    // From the beginning the same answer is a page like any other.
    auto first = changes(*workingSet, fp::SyncAnchor());
    EXPECT_FALSE(first->error);
    EXPECT_TRUE(first->moreComing);
}
