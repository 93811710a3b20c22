/*
 * Runs the working set against a fake drive and checks what the mounted file system then shows.
 * Each test changes the drive as another device would, signals a run and waits for idle, then
 * looks at names, bytes, inodes and the stored anchor. The drive records its requests, so tests
 * also check how the result was reached: which kinds were asked for, how often and in what order.
 * Some tests hold back answers to place an event in the middle of a run.
 */
#include "DriveFileSystemFixture.h"

#include "platform/fileprovider/host/WorkingSet.h"

#include <QSignalSpy>

using namespace nuvaro::test;
using fp::host::WorkingSet;

namespace {

// Records what the file system asks the kernel to forget.
struct RecordingCache : fp::host::KernelCache {
    // Inodes whose cached pages are to go, kept apart from attributes so that a test can tell new
    // bytes from a mere change of name.
    std::vector<quint64> inodes;
    std::vector<quint64> attributes; // their pages kept
    std::vector<std::pair<quint64, QByteArray>> entries;
    void invalidateInode(quint64 inode) override { inodes.push_back(inode); }
    void invalidateAttributes(quint64 inode) override { attributes.push_back(inode); }
    void invalidateEntry(quint64 parent, const QByteArray& name) override { entries.emplace_back(parent, name); }
    bool hasEntry(quint64 parent, const QByteArray& name) const
    {
        return std::find(entries.begin(), entries.end(), std::pair(parent, name)) != entries.end();
    }
    bool hasInode(quint64 inode) const { return std::find(inodes.begin(), inodes.end(), inode) != inodes.end(); }
    bool hasAttributes(quint64 inode) const
    {
        return std::find(attributes.begin(), attributes.end(), inode) != attributes.end();
    }
    // Called before each step under test, so that a match can only come from that step.
    void clear()
    {
        inodes.clear();
        attributes.clear();
        entries.clear();
    }
};

// Starts each test with a.txt in the root and b.txt in Docs on the drive. Nothing is followed yet;
// a test does that with its first follow().
struct WorkingSetTest : DriveFileSystemFixture {
    void SetUp() override
    {
        DriveFileSystemFixture::SetUp();
        drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "alpha");
        drive->put(QStringLiteral("docs"), kRootId, QStringLiteral("Docs"), {}, true);
        drive->put(QStringLiteral("b"), QStringLiteral("docs"), QStringLiteral("b.txt"), "bravo");
    }

    WorkingSet& workingSet() { return fs->workingSet(); }

    // Signals a run and waits until no run is left; whether the last reached
    // the end of the feed.
    bool follow()
    {
        // The spy has to exist before the signal, or an idle sent at once would be missed.
        QSignalSpy idle(&workingSet(), &WorkingSet::idle);
        workingSet().signal();
        // Both conditions are needed: an idle may have been sent while a further run is already
        // under way.
        EXPECT_TRUE(spinUntil([&] { return !idle.isEmpty() && !workingSet().isRunning(); }));
        return !idle.isEmpty() && idle.last().at(0).toBool();
    }
    std::optional<fp::SyncAnchor> anchor() { return host->store().domain(kDriveDomain)->anchor; }
    // start is the length of the request log noted earlier, so that only requests made since then
    // are counted.
    int requestsSince(size_t start, const QString& kind)
    {
        return int(std::count_if(drive->requests.begin() + qint64(start), drive->requests.end(),
                                 [&](const auto& r) { return r.kind == kind; }));
    }
};

TEST_F(WorkingSetTest, FirstRunTakesTheAnchorBeforeListingThenFollowsTheFeed)
{
    ASSERT_TRUE(follow());
    const auto firstOf = [&](const QString& kind) {
        return std::find_if(drive->requests.begin(), drive->requests.end(), [&](const auto& r) { return r.kind == kind; });
    };
    ASSERT_NE(firstOf(QStringLiteral("anchor")), drive->requests.end());
    // Changes made while the listing runs come after this anchor, so the feed brings them again.
    // An anchor taken after the listing would skip them for good.
    EXPECT_LT(firstOf(QStringLiteral("anchor")), firstOf(QStringLiteral("list"))) << "anchor before the listing";
    EXPECT_EQ(anchor(), fp::SyncAnchor{QByteArray::number(drive->feedPosition())});
    // Every folder's children came with the working set: browsing asks nothing more.
    const size_t before = drive->requests.size();
    EXPECT_EQ(names(inodeOf("Docs")), QList<QByteArray>{"b.txt"});
    EXPECT_EQ(names(kRootInode), (QList<QByteArray>{"Docs", "a.txt"}));
    // The log has not grown, so both folders were answered from the replica.
    EXPECT_EQ(drive->requests.size(), before);

    // Another device adds, renames and removes; the next run brings it here.
    drive->put(QStringLiteral("c"), QStringLiteral("docs"), QStringLiteral("c.txt"), "charlie");
    drive->rename(QStringLiteral("a"), QStringLiteral("renamed.txt"));
    drive->remove(QStringLiteral("b"));
    ASSERT_TRUE(follow());
    EXPECT_EQ(names(inodeOf("Docs")), QList<QByteArray>{"c.txt"});
    EXPECT_NE(inodeOf("renamed.txt"), 0u);
    EXPECT_EQ(inodeOf("a.txt"), 0u);
    EXPECT_EQ(readFile(inodeOf("Docs/c.txt")).valueOr("?"), "charlie");
    EXPECT_EQ(anchor(), fp::SyncAnchor{QByteArray::number(drive->feedPosition())});
    EXPECT_EQ(requestsSince(before, QStringLiteral("anchor")), 0) << "followed from the kept anchor";

    // A new start follows from the stored anchor, not from a new listing.
    restart();
    // Noted after the restart, so that only the requests of the next run count.
    const size_t afterRestart = drive->requests.size();
    drive->put(QStringLiteral("d"), kRootId, QStringLiteral("d.txt"), "delta");
    ASSERT_TRUE(follow());
    EXPECT_EQ(requestsSince(afterRestart, QStringLiteral("list")), 0);
    EXPECT_NE(inodeOf("d.txt"), 0u);
}

TEST_F(WorkingSetTest, FeedPagesAreFollowedToTheEnd)
{
    ASSERT_TRUE(follow());
    drive->changePageSize = 2;
    for (int i = 0; i < 7; ++i)
        drive->put(QStringLiteral("n%1").arg(i), kRootId, QStringLiteral("n%1").arg(i), "x");
    const size_t before = drive->requests.size();
    ASSERT_TRUE(follow());
    // Seven changes in pages of two make 2 + 2 + 2 + 1, so four requests. A run that stopped after
    // the first page would leave five changes behind.
    EXPECT_EQ(requestsSince(before, QStringLiteral("changes")), 4);
    // The seven new files, a.txt and Docs.
    EXPECT_EQ(names(kRootInode).size(), 9);
}

TEST_F(WorkingSetTest, SignalsDuringARunCoalesceIntoOneMoreRun)
{
    ASSERT_TRUE(follow());
    drive->holdChangePages = true;
    const size_t before = drive->requests.size();
    workingSet().signal();
    // The first run must be waiting for its page before the next signals, otherwise they might be
    // taken as part of its start.
    ASSERT_TRUE(spinUntil([&] { return drive->heldChangePages() == 1; }));
    // Ten signals in all, half of them through the host, which must lead to the same run and not
    // to one beside it.
    for (int i = 0; i < 5; ++i) {
        workingSet().signal();
        host->signalEnumerator(kDriveDomain, QString::fromLatin1(fp::ItemIdentifiers::workingSet));
    }
    EXPECT_EQ(drive->heldChangePages(), 1) << "one run at a time";
    drive->releaseChangePages();
    // The second run is needed, because the page held by the first may have been asked for before
    // the changes the signals announced.
    ASSERT_TRUE(spinUntil([&] { return drive->heldChangePages() == 1; }));
    drive->releaseChangePages();
    // Gives a wrongly queued third run the chance to start before the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(workingSet().isRunning());
    EXPECT_EQ(drive->heldChangePages(), 0);
    EXPECT_EQ(requestsSince(before, QStringLiteral("changes")), 2) << "exactly one more run";
}

TEST_F(WorkingSetTest, RemoteChangesNeverOverwriteLocalOnes)
{
    ASSERT_TRUE(follow());
    const quint64 a = inodeOf("a.txt");
    const quint64 b = inodeOf("Docs/b.txt");
    // Brings the bytes of b here, so that there is something outdated to drop later.
    ASSERT_EQ(readFile(b).valueOr("?"), "bravo");
    // An editor holds the file open: its change is not sent before the close.
    const auto editor = open(a, O_RDWR | O_TRUNC);
    ASSERT_TRUE(editor.ok());
    ASSERT_TRUE(fs->write(editor.value(), 0, "local", 5).ok());

    drive->edit(QStringLiteral("a"), "remote edit");
    drive->edit(QStringLiteral("b"), "bravo two");
    ASSERT_TRUE(follow());
    EXPECT_EQ(readFile(a).valueOr("?"), "local") << "the dirty file keeps its bytes";
    EXPECT_EQ(replicaItem(QStringLiteral("a")).baseVersion->contentVersion, "v1") << "and its base version";
    EXPECT_EQ(state(b), "dataless") << "a clean file's stale bytes are dropped";
    EXPECT_EQ(readFile(b).valueOr("?"), "bravo two");

    // A remote deletion spares the dirty file too.
    drive->remove(QStringLiteral("a"));
    ASSERT_TRUE(follow());
    EXPECT_EQ(readFile(inodeOf("a.txt")).valueOr("?"), "local");

    // The last close lets the change go out. By now the remote edit and the deletion have both
    // passed by, and the upload must still carry v1.
    fs->release(editor.value());
    settle();
    const auto modify = std::find_if(drive->requests.begin(), drive->requests.end(),
                                     [](const auto& r) { return r.kind == QLatin1String("modify"); });
    ASSERT_NE(modify, drive->requests.end());
    EXPECT_EQ(modify->baseContentVersion, "v1") << "the edit meets the conflict with its own base";
    EXPECT_EQ(modify->contents, "local");
}

// A program that is reading must not see the bytes change under it. The new version is known after
// the run, but the old bytes are dropped only when the handle is closed.
TEST_F(WorkingSetTest, NewContentsOfAnOpenFileWaitForItsLastClose)
{
    ASSERT_TRUE(follow());
    const quint64 b = inodeOf("Docs/b.txt");
    const auto reader = open(b, O_RDWR);
    ASSERT_TRUE(reader.ok());
    drive->edit(QStringLiteral("b"), "bravo two");
    ASSERT_TRUE(follow());
    // Still the old contents through the open handle, although the drive already has "bravo two".
    EXPECT_EQ(fs->read(reader.value(), 0, 100).valueOr("?"), "bravo");
    EXPECT_EQ(state(b), "materialised");
    fs->release(reader.value());
    EXPECT_EQ(state(b), "dataless");
    EXPECT_EQ(readFile(b).valueOr("?"), "bravo two");
}

TEST_F(WorkingSetTest, NewContentsOfAFileOpenWhenTheHostStoppedAreTakenAtTheNextStart)
{
    ASSERT_TRUE(follow());
    const auto reader = open(inodeOf("Docs/b.txt"), O_RDWR);
    ASSERT_TRUE(reader.ok());
    drive->edit(QStringLiteral("b"), "bravo two");
    ASSERT_TRUE(follow());
    // Stopped with the file open: the anchor is past the new version.
    restart();
    // The feed will not mention b again after the stored anchor, so this only works if the replica
    // itself remembers that its bytes are outdated.
    ASSERT_TRUE(follow());
    EXPECT_EQ(readFile(inodeOf("Docs/b.txt")).valueOr("?"), "bravo two");
}

// When the service no longer accepts the anchor, the feed cannot say what was removed. The run
// takes a new anchor and a full listing, and what the listing lacks is removed unless it is a
// local item not yet sent.
TEST_F(WorkingSetTest, AnExpiredAnchorIsRebuiltByAFullListing)
{
    ASSERT_TRUE(follow());
    const quint64 docs = inodeOf("Docs");
    ASSERT_NE(createFile(docs, "mine.txt", "unsent"), 0u); // never sent: quiet period
    drive->remove(QStringLiteral("b"));
    drive->put(QStringLiteral("e"), kRootId, QStringLiteral("e.txt"), "echo");
    drive->expireAnchors();
    const size_t before = drive->requests.size();
    ASSERT_TRUE(follow());
    // One new anchor for the rebuild, and the run still ends successfully without a second signal.
    EXPECT_EQ(requestsSince(before, QStringLiteral("anchor")), 1);
    EXPECT_EQ(names(docs), QList<QByteArray>{"mine.txt"}) << "the vanished item goes; the local one stays";
    EXPECT_NE(inodeOf("e.txt"), 0u);
    EXPECT_EQ(anchor(), fp::SyncAnchor{QByteArray::number(drive->feedPosition())});
}

TEST_F(WorkingSetTest, ItemsTheServiceShowsDuringAFullListingAreKeptWhereTheListingMissedThem)
{
    // The first run's listing is answered with the drive as it was when
    // asked, after what happens meanwhile.
    drive->holdListings = true;
    QSignalSpy idle(&workingSet(), &WorkingSet::idle);
    workingSet().signal();
    // The listing has been asked for but not answered, so what follows happens in the middle of
    // the run.
    ASSERT_TRUE(spinUntil([&] { return drive->heldListings() == 1; }));
    // Another device adds a file, which the root's own listing brings and
    // which is opened here; and a file made here reaches the service.
    drive->put(QStringLiteral("late"), kRootId, QStringLiteral("late.txt"), "late");
    const quint64 late = inodeOf("late.txt");
    ASSERT_EQ(readFile(late).valueOr("?"), "late");
    const quint64 mine = createFile(kRootInode, "mine.txt", "mine");
    // Moves the test clock past the quiet period, so that the new file is sent now and is clean
    // when the old listing arrives. As a dirty item it would be kept for that reason alone.
    clock.advance(std::chrono::seconds(5));
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 1);
    ASSERT_TRUE(replicaItemAt(mine).isClean());

    // The answer knows neither file. Treating them as vanished would delete two items that the
    // service has.
    drive->releaseListings();
    ASSERT_TRUE(spinUntil([&] { return !idle.isEmpty() && !workingSet().isRunning(); }));
    EXPECT_TRUE(idle.last().at(0).toBool());
    // Neither was dropped and brought back: same inodes, bytes still here.
    EXPECT_EQ(inodeOf("late.txt"), late);
    EXPECT_EQ(inodeOf("mine.txt"), mine);
    EXPECT_EQ(state(late), "materialised");
    EXPECT_EQ(state(mine), "materialised");
    EXPECT_EQ(readFile(late).valueOr("?"), "late");
    EXPECT_EQ(readFile(mine).valueOr("?"), "mine");
    // The one fetch is the first read of late.txt. A second would mean that its bytes had been
    // dropped and loaded again; mine.txt was written here and needs none.
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 1);

    // What the service removes meanwhile still goes.
    drive->remove(QStringLiteral("late"));
    ASSERT_TRUE(follow());
    EXPECT_EQ(inodeOf("late.txt"), 0u);
}

TEST_F(WorkingSetTest, PausedDomainDoesNotFollowUntilResumed)
{
    ASSERT_EQ(host->disconnect(kDriveDomain, QStringLiteral("paused"), false), std::nullopt);
    // The signal is answered with an idle that reports false, so a caller waiting for the run does
    // not hang.
    EXPECT_FALSE(follow());
    EXPECT_EQ(drive->count(QStringLiteral("anchor")), 0);
    QSignalSpy idle(&workingSet(), &WorkingSet::idle);
    // No signal follows here: reconnecting has to start the run by itself, which the new spy then
    // sees.
    ASSERT_EQ(host->reconnect(kDriveDomain), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !idle.isEmpty(); }));
    EXPECT_TRUE(idle.last().at(0).toBool());
    EXPECT_NE(inodeOf("a.txt"), 0u);
}

TEST_F(WorkingSetTest, KernelCachesAreInvalidatedAfterRemoteChangesMaterialisationAndEviction)
{
    RecordingCache cache;
    // The file system gets a pointer to a local object, which is why the test takes it back at its
    // end.
    fs->setKernelCache(&cache);
    ASSERT_TRUE(follow());
    const quint64 docs = inodeOf("Docs");
    const quint64 a = inodeOf("a.txt");
    const quint64 b = inodeOf("Docs/b.txt");

    cache.clear();
    ASSERT_TRUE(readFile(b).ok());
    EXPECT_TRUE(cache.hasInode(b)) << "materialised";

    cache.clear();
    ASSERT_EQ(host->evict(kDriveDomain, QStringLiteral("b")), std::nullopt);
    EXPECT_TRUE(cache.hasInode(b)) << "evicted";

    // Reads a.txt so that it has bytes here, which the rename should leave alone.
    ASSERT_TRUE(readFile(a).ok());
    cache.clear();
    drive->rename(QStringLiteral("a"), QStringLiteral("renamed.txt"));
    drive->remove(QStringLiteral("b"));
    drive->put(QStringLiteral("new"), QStringLiteral("docs"), QStringLiteral("new.txt"), "n");
    ASSERT_TRUE(follow());
    EXPECT_TRUE(cache.hasAttributes(a));
    EXPECT_FALSE(cache.hasInode(a)) << "a new name keeps the pages of the same bytes";
    EXPECT_TRUE(cache.hasEntry(kRootInode, "a.txt")) << "the old name";
    // The kernel may remember that a name does not exist, so new names have to be invalidated just
    // like old ones.
    EXPECT_TRUE(cache.hasEntry(kRootInode, "renamed.txt")) << "the new name";
    EXPECT_TRUE(cache.hasEntry(docs, "b.txt")) << "removed";
    EXPECT_TRUE(cache.hasEntry(docs, "new.txt")) << "added";

    cache.clear();
    drive->edit(QStringLiteral("a"), "ALPHA");
    ASSERT_TRUE(follow());
    // The counterpart to the rename above: the contents differ now, so invalidating the attributes
    // alone would leave old pages readable.
    EXPECT_TRUE(cache.hasInode(a)) << "new bytes: the pages go";
    fs->setKernelCache(nullptr);
}

} // namespace
