/*
 * Checks the replica's SQLite store from outside, through its public calls, against a database
 * file in a temporary directory. Most tests feed it listings or change pages built by remoteItem,
 * make local changes through flags and local creates, then read the records back to see which side
 * won. The crash tests instead run a separate probe process that writes pages, kill it with
 * SIGKILL and open what is left on disk. The last two tests look at the layers beneath: which keys
 * may become blob paths, and how the SQLite journal reaches the main file.
 */
#include "platform/Files.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/ReplicaFiles.h"
#include "platform/fileprovider/host/ReplicaStore.h"
#include "platform/fileprovider/host/Sqlite.h"

#include "RemoteItems.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace fp = nuvaro::platform::fp;
using fp::host::ReplicaFiles;
using fp::host::ReplicaStore;
using fp::host::SyncFlag;
using fp::host::SyncFlags;
using nuvaro::test::remoteItem;

namespace {

const QString kDomain = QStringLiteral("nuvaro-drive");
const QString kRoot = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);

// Gives each test a store in its own directory with one domain already added. dir is declared
// before store, so the store closes before the directory is removed.
struct ReplicaStoreTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<ReplicaStore> store;

    void SetUp() override
    {
        reopen();
        ASSERT_TRUE(store->addDomain({kDomain, QStringLiteral("Nuvaro Drive")}, QStringLiteral("/home/u/Nuvaro Drive")));
    }
    void reopen()
    {
        // Closes the old store before the new one opens the same file, so what the test reads next
        // came from disk and not from the old object.
        store.reset();
        QString error;
        store = ReplicaStore::open(dir.filePath(QStringLiteral("replica.sqlite")), &error);
        ASSERT_TRUE(store) << error.toStdString();
    }
    // For ids that must exist, since value() needs a record. Tests that expect an item to be
    // missing ask store->item directly.
    fp::host::ReplicaItem item(const QString& id) { return store->item(kDomain, id).value(); }
};

// The probe applies numbered pages: page k sets i0..i9 to version k and adds
// n<k>. After any kill, the replica must be exactly the state after some
// page: the anchor's.
void expectConsistentWithAnchor(const QString& database, int atLeast)
{
    // Opening the file again is part of the check: the store has to recover by itself from
    // whatever the killed process left.
    auto store = ReplicaStore::open(database);
    ASSERT_TRUE(store);
    const auto domain = store->domain(QStringLiteral("crash"));
    ASSERT_TRUE(domain);
    // A domain without an anchor counts as page 0, meaning no page was committed yet. Otherwise
    // the anchor's bytes are the page number in decimal, so "2" becomes 2.
    const int anchor = domain->anchor ? domain->anchor->bytes.toInt() : 0;
    // A lower bound and not an equality, because the kill can land after a commit but before the
    // probe reports it. The anchor may then be ahead of the last number read from its output.
    EXPECT_GE(anchor, atLeast) << "a committed page was lost";
    for (int i = 0; i < 10; ++i) {
        const auto item = store->item(QStringLiteral("crash"), QStringLiteral("i%1").arg(i));
        // Before the first page none of i0..i9 may exist. Finding one would mean that items were
        // written without their anchor.
        if (anchor == 0) {
            EXPECT_FALSE(item);
            continue;
        }
        ASSERT_TRUE(item);
        EXPECT_EQ(item->item.itemVersion.contentVersion, QByteArray::number(anchor)) << "item i" << i;
    }
    // The added items pin the state from both sides. With anchor 2, n2 must exist and n3 must not:
    // a missing n2 is an anchor ahead of its items, a present n3 is items ahead of their anchor.
    EXPECT_TRUE(store->item(QStringLiteral("crash"), QStringLiteral("n%1").arg(anchor)) || anchor == 0);
    EXPECT_FALSE(store->item(QStringLiteral("crash"), QStringLiteral("n%1").arg(anchor + 1)));
}

} // namespace

// The fixed case: the probe stops inside its third page, after the items and before the anchor,
// and is killed there. Both halves of page 3 must be gone and page 2 intact.
TEST(ReplicaStoreCrash, KillBetweenAPageAndItsAnchorLeavesNeither)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("replica.sqlite"));
    QProcess probe;
    probe.start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")),
                {QStringLiteral("replica-pages"), database, QStringLiteral("3")});
    QByteArray out;
    // Output can arrive in pieces, so it is gathered until the marker shows. Ten seconds without
    // new output end the loop, and the assertion below then prints what did arrive.
    while (!out.contains("between") && probe.waitForReadyRead(10000))
        out += probe.readAllStandardOutput();
    // "applied 2" directly before "between" proves that two pages were committed and the third was
    // under way. Without this the kill could land elsewhere and the test would prove nothing.
    ASSERT_TRUE(out.contains("applied 2\nbetween")) << out.toStdString();
    ::kill(pid_t(probe.processId()), SIGKILL);
    // Waits until the process is really gone, so that it no longer holds the database when the
    // test opens it.
    probe.waitForFinished();
    expectConsistentWithAnchor(database, 2);
    auto store = ReplicaStore::open(database);
    // Exact here, unlike in the helper: the probe was stopped at a known point, so an anchor of 3
    // would be a failure as well.
    EXPECT_EQ(store->domain(QStringLiteral("crash"))->anchor->bytes, QByteArray("2"));
}

TEST(ReplicaStoreCrash, KillsAtRandomPointsNeverSplitAPageFromItsAnchor)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("replica.sqlite"));
    // Kept across rounds, as all eight use the same database. A later round must not fall behind
    // what an earlier one had reported as committed.
    int committed = 0;
    for (int round = 0; round < 8; ++round) {
        QProcess probe;
        probe.start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")),
                    {QStringLiteral("replica-pages"), database, QStringLiteral("0")});
        ASSERT_TRUE(probe.waitForStarted());
        // Let it commit a few pages, then kill it at a random moment.
        QByteArray out;
        // Waiting for two reports ensures that the kill hits a probe busy writing pages and not
        // one still starting up.
        while (out.count("applied") < 2 && probe.waitForReadyRead(10000))
            out += probe.readAllStandardOutput();
        // Up to 20 milliseconds, in microseconds, so that the kill lands at a different point of a
        // page in each round.
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        ::kill(pid_t(probe.processId()), SIGKILL);
        probe.waitForFinished();
        // Takes what the probe printed between the last read and its death. Those reports raise
        // the lower bound, so skipping them would make the check weaker.
        out += probe.readAllStandardOutput();
        // The last page the probe reported as committed survives.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        // "applied 12" gives 12, the text after the eight characters of the prefix. If the kill
        // cut a line short, "applied 1" gives 1, which is too low but harmless, because the
        // maximum is kept.
        for (const QByteArray& line : lines) {
            if (line.startsWith("applied "))
                committed = std::max(committed, line.mid(8).toInt());
        }
        expectConsistentWithAnchor(database, committed);
    }
}

// One page mixes updates and deletions for items with and without local changes. Those without
// follow the service; those with unsent changes stay as they are, together with the folder that
// holds one of them.
TEST_F(ReplicaStoreTest, RemotePagesNeverOverwriteLocalChanges)
{
    ASSERT_TRUE(store->applyListedItems(kDomain, {remoteItem(QStringLiteral("clean"), kRoot, QStringLiteral("clean.txt"), "v1"),
                                                  remoteItem(QStringLiteral("edited"), kRoot, QStringLiteral("edited.txt"), "v1"),
                                                  remoteItem(QStringLiteral("folder"), kRoot, QStringLiteral("folder.txt"), "v1", true),
                                                  remoteItem(QStringLiteral("inner"), QStringLiteral("folder"), QStringLiteral("inner.txt"), "v1"),
                                                  remoteItem(QStringLiteral("gone"), kRoot, QStringLiteral("gone.txt"), "v1")}));
    // These three get bytes on disk, so that the page has something to drop or to spare. The
    // folder and the item inside it have none.
    for (const char* id : {"clean", "edited", "gone"})
        ASSERT_TRUE(store->setMaterialised(kDomain, QString::fromLatin1(id), true));
    ASSERT_TRUE(store->addFlags(kDomain, QStringLiteral("edited"), SyncFlag::DirtyContent));
    ASSERT_TRUE(store->addFlags(kDomain, QStringLiteral("inner"), SyncFlag::DirtyMetadata));

    // A copy of its own, so that the name can be changed before the item goes into the page as a
    // shared pointer.
    auto renamed = std::make_shared<fp::Item>(*remoteItem(QStringLiteral("edited"), kRoot, QStringLiteral("edited.txt"), "v2"));
    renamed->filename = QStringLiteral("renamed on the service.txt");
    // "edited" is both updated and deleted by this page, so one call tests that its local change
    // holds against either. "folder" is clean itself but contains the dirty "inner".
    const auto applied = store->applyChangePage(
        kDomain, {remoteItem(QStringLiteral("clean"), kRoot, QStringLiteral("clean.txt"), "v2"), renamed},
        {QStringLiteral("folder"), QStringLiteral("gone"), QStringLiteral("edited")}, {"a1"});
    ASSERT_TRUE(applied);

    // The clean item follows the service and its old bytes go.
    EXPECT_EQ(item(QStringLiteral("clean")).item.itemVersion.contentVersion, QByteArray("v2"));
    // The record is at v2 while the bytes on disk were v1, so they no longer count as present and
    // have to be fetched again.
    EXPECT_FALSE(item(QStringLiteral("clean")).materialised);
    // The edited item keeps its name, version, bytes and base version, and
    // survives the service's delete.
    const auto edited = item(QStringLiteral("edited"));
    EXPECT_EQ(edited.item.filename, QStringLiteral("edited.txt"));
    EXPECT_EQ(edited.item.itemVersion.contentVersion, QByteArray("v1"));
    EXPECT_TRUE(edited.materialised);
    // The base is the version the local edit started from. It must stay at v1 although the service
    // is at v2, or the later upload could not be recognised as a conflict.
    EXPECT_EQ(edited.baseVersion, (fp::ItemVersion{"v1", "v1"}));
    // A deleted folder stays while it holds a local change.
    EXPECT_TRUE(store->item(kDomain, QStringLiteral("folder")));
    EXPECT_TRUE(store->item(kDomain, QStringLiteral("inner")));
    EXPECT_FALSE(store->item(kDomain, QStringLiteral("gone")));
    // The result names the items whose bytes went: "clean" because they were outdated, "gone"
    // because its record was removed. "edited" must not be listed, since its bytes are the only
    // copy of the local change.
    EXPECT_EQ(applied->droppedContent, (QStringList{QStringLiteral("clean"), QStringLiteral("gone")}));
    EXPECT_EQ(applied->removedItems, QStringList{QStringLiteral("gone")});
    // The anchor moves on even though parts of the page were held back for local changes.
    EXPECT_EQ(store->domain(kDomain)->anchor, fp::SyncAnchor{"a1"});

    // Once the inner change is synced, the folder's deletion takes both.
    ASSERT_TRUE(store->markSynced(kDomain, QStringLiteral("inner"), *remoteItem(QStringLiteral("inner"), QStringLiteral("folder"), QStringLiteral("inner.txt"), "v2"), {}));
    // The page names only the folder. "inner" goes with it because it is clean now and its parent
    // is removed.
    ASSERT_TRUE(store->applyChangePage(kDomain, {}, {QStringLiteral("folder")}, {"a2"}));
    EXPECT_FALSE(store->item(kDomain, QStringLiteral("folder")));
    EXPECT_FALSE(store->item(kDomain, QStringLiteral("inner")));
}

// Follows one item from v1 through two local changes, a failure and two accepted uploads, to show
// when the base version is set, kept and cleared.
TEST_F(ReplicaStoreTest, BaseVersionIsTheOneFromWhenTheItemBecameDirty)
{
    ASSERT_TRUE(store->applyListedItems(kDomain, {remoteItem(QStringLiteral("a"), kRoot, QStringLiteral("a.txt"), "v1")}));
    ASSERT_TRUE(store->addFlags(kDomain, QStringLiteral("a"), SyncFlag::DirtyContent));
    // Another local change and a failed attempt later, the base is still v1.
    ASSERT_TRUE(store->addFlags(kDomain, QStringLiteral("a"), SyncFlag::DirtyMetadata));
    // A failed attempt is counted and its error stored, but the flags stay, so the change is still
    // waiting to be sent.
    ASSERT_TRUE(store->recordFailure(kDomain, QStringLiteral("a"), fp::host::ItemFailure{QStringLiteral("d"), 1, {}, false},
                                     true, QDateTime::currentDateTimeUtc()));
    auto a = item(QStringLiteral("a"));
    EXPECT_EQ(a.baseVersion, (fp::ItemVersion{"v1", "v1"}));
    EXPECT_EQ(a.attempts, 1);
    EXPECT_EQ(a.flags, SyncFlag::DirtyContent | SyncFlag::DirtyMetadata);

    // Accepted with one change still to send: the base stays until clean.
    ASSERT_TRUE(store->markSynced(kDomain, QStringLiteral("a"), *remoteItem(QStringLiteral("a"), kRoot, QStringLiteral("a.txt"), "v2"), SyncFlag::DirtyMetadata));
    a = item(QStringLiteral("a"));
    EXPECT_EQ(a.baseVersion, (fp::ItemVersion{"v1", "v1"}));
    // An accepted upload resets the attempts and the stored failure even while another flag
    // remains.
    EXPECT_EQ(a.attempts, 0);
    EXPECT_FALSE(a.failure);
    ASSERT_TRUE(store->markSynced(kDomain, QStringLiteral("a"), *remoteItem(QStringLiteral("a"), kRoot, QStringLiteral("a.txt"), "v3"), {}));
    // With no flag left there is no local change to compare against, so the base is cleared. The
    // next edit will take v3 as its base.
    EXPECT_FALSE(item(QStringLiteral("a")).baseVersion);
    EXPECT_TRUE(item(QStringLiteral("a")).isClean());
}

// An item made here starts under a local id and gets the service's id when its create is accepted.
// References to the old id have to change in the same step, or the children would lose their
// parent.
TEST_F(ReplicaStoreTest, ALocalCreateTakesTheServiceIdAndItsChildrenFollow)
{
    const auto folder = store->createLocalItem(kDomain, kRoot, QStringLiteral("New"), QString::fromLatin1(fp::ContentType::folder));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->neverUploaded());
    const auto child = store->createLocalItem(kDomain, folder->item.identifier, QStringLiteral("a.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(child);
    EXPECT_NE(child->inode, folder->inode);
    // A create needs an existing parent; without this an item could be stored that no folder leads
    // to.
    EXPECT_FALSE(store->createLocalItem(kDomain, QStringLiteral("no-such-folder"), QStringLiteral("b"), QStringLiteral("text/plain")));
    // An empty name, the two directory names and a name with a slash cannot be a single path
    // component, so the create is refused and no record is made.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(store->createLocalItem(kDomain, kRoot, QString::fromUtf8(bad), QStringLiteral("text/plain"))) << bad;

    ASSERT_TRUE(store->markSynced(kDomain, folder->item.identifier,
                                  *remoteItem(QStringLiteral("server-id"), kRoot, QStringLiteral("server-id.txt"), "v1", true), {}));
    // The child was not uploaded, so it is still found under its own local id. Only its parent
    // reference has changed.
    const auto moved = store->item(kDomain, child->item.identifier);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->item.parentIdentifier, QStringLiteral("server-id"));
    // The kernel knows the folder by its inode, so the change of id must not show there.
    EXPECT_EQ(item(QStringLiteral("server-id")).inode, folder->inode);
    // The folder is done and the child is still to be sent, which leaves one.
    EXPECT_EQ(store->pendingCount(kDomain), 1);
}

// The service may list an item before the answer to its create arrives, which leaves two records
// for one thing: the local one and the listed one. Accepting the answer has to merge them and keep
// the local inode.
TEST_F(ReplicaStoreTest, ACreateAnswerTakesOverTheRecordAListingMadeOfItFirst)
{
    // A change page lists the new folder and file before their creates'
    // answers arrive.
    const auto folder = store->createLocalItem(kDomain, kRoot, QStringLiteral("New"), QString::fromLatin1(fp::ContentType::folder));
    const auto file = store->createLocalItem(kDomain, kRoot, QStringLiteral("a.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(folder && file);
    const auto listedFolder = remoteItem(QStringLiteral("server-folder"), kRoot, QStringLiteral("New"), "v1", true);
    const auto listedChild = remoteItem(QStringLiteral("server-child"), QStringLiteral("server-folder"), QStringLiteral("c.txt"), "v1");
    const auto listedFile = remoteItem(QStringLiteral("server-a"), kRoot, QStringLiteral("a.txt"), "v1");
    // The listed folder already has a child here, so the merge also has to keep items that hang
    // below the listed record.
    ASSERT_TRUE(store->applyChangePage(kDomain, {listedFolder, listedChild, listedFile}, {}, {"a1"}));

    for (const auto& [made, listed] : {std::pair{*folder, listedFolder}, std::pair{*file, listedFile}}) {
        ASSERT_TRUE(store->markSynced(kDomain, made.item.identifier, *listed, {})) << made.localName.toStdString();
        EXPECT_FALSE(store->item(kDomain, made.item.identifier));
        // The local item lives on under the service's id: one item, with
        // the inode the kernel knows.
        EXPECT_EQ(item(listed->identifier).inode, made.inode);
        EXPECT_TRUE(item(listed->identifier).isClean());
    }
    // Two and not four: each local item and its listed twin have become one.
    EXPECT_EQ(store->children(kDomain, kRoot).size(), 2u);
    EXPECT_EQ(item(QStringLiteral("server-child")).item.parentIdentifier, QStringLiteral("server-folder"));
    EXPECT_EQ(store->pendingCount(kDomain), 0);

    // A listed record with local changes of its own is never overwritten.
    const auto other = store->createLocalItem(kDomain, kRoot, QStringLiteral("b.txt"), QStringLiteral("text/plain"));
    const auto listedOther = remoteItem(QStringLiteral("server-b"), kRoot, QStringLiteral("b.txt"), "v1");
    ASSERT_TRUE(store->applyChangePage(kDomain, {listedOther}, {}, {"a2"}));
    // A change to the listed record makes the merge unsafe, since taking the record over would
    // lose that change.
    ASSERT_TRUE(store->addFlags(kDomain, QStringLiteral("server-b"), SyncFlag::DirtyContent));
    // Refused as a whole: the local record remains under its old id, as the next check shows.
    EXPECT_FALSE(store->markSynced(kDomain, other->item.identifier, *listedOther, {}));
    EXPECT_TRUE(store->item(kDomain, other->item.identifier));
}

// Sets each kind of stored state, reopens the file and compares. The open count is the exception,
// as it describes handles of a process that has ended.
TEST_F(ReplicaStoreTest, TheReplicaSurvivesReopeningWithStableInodes)
{
    ASSERT_TRUE(store->applyChangePage(kDomain, {remoteItem(QStringLiteral("a"), kRoot, QStringLiteral("a.txt"), "v1")}, {}, {"anchor-1"}));
    const quint64 inode = item(QStringLiteral("a")).inode;
    ASSERT_TRUE(store->adjustOpenCount(kDomain, QStringLiteral("a"), 2));
    fp::host::DomainPause pause;
    pause.disconnected = true;
    pause.disconnectReason = QStringLiteral("Paused from the Nuvaro menu");
    pause.uploadsPaused = true;
    ASSERT_TRUE(store->setPause(kDomain, pause));
    ASSERT_TRUE(store->bindOrMatchUser(kDomain, QStringLiteral("user-1")));

    reopen();
    const auto domain = store->domain(kDomain);
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->anchor, fp::SyncAnchor{"anchor-1"});
    EXPECT_EQ(domain->pause, pause);
    EXPECT_EQ(domain->mountPath, QStringLiteral("/home/u/Nuvaro Drive"));
    EXPECT_EQ(item(QStringLiteral("a")).inode, inode);
    EXPECT_EQ(store->itemByInode(kDomain, inode)->item.identifier, QStringLiteral("a"));
    // Inode 1 is the root container and can be looked up although the test never listed it.
    EXPECT_EQ(store->itemByInode(kDomain, 1)->item.identifier, kRoot);
    // Nothing is open in a new process.
    EXPECT_EQ(item(QStringLiteral("a")).openCount, 0);
    // Adding it again keeps what it has.
    EXPECT_TRUE(store->addDomain({kDomain, QStringLiteral("Other")}, QStringLiteral("/elsewhere")));
    // The second add succeeds but does not reset the anchor, so a start that adds its domain each
    // time does not begin from nothing.
    EXPECT_EQ(store->domain(kDomain)->anchor, fp::SyncAnchor{"anchor-1"});
    // The binding holds one user.
    EXPECT_TRUE(store->bindOrMatchUser(kDomain, QStringLiteral("user-1")));
    EXPECT_FALSE(store->bindOrMatchUser(kDomain, QStringLiteral("user-2")));
}

// Eviction drops the bytes of an item and keeps its record. It is refused when the bytes are in
// use or might be the only copy.
TEST_F(ReplicaStoreTest, EvictionRefusesOpenDirtyPendingAndNeverUploadedItems)
{
    using Refusal = ReplicaStore::EvictionRefusal;
    // prepare puts a fresh materialised item into the state under test; expected is the refusal,
    // or nullopt where the eviction should go through.
    struct Case {
        const char* id;
        std::function<void(ReplicaStore&, const QString&)> prepare;
        std::optional<Refusal> expected;
    };
    const Case cases[] = {
        {"clean", [](ReplicaStore&, const QString&) {}, std::nullopt},
        {"open", [](ReplicaStore& s, const QString& id) { s.adjustOpenCount(kDomain, id, 1); }, Refusal::Open},
        {"dirty", [](ReplicaStore& s, const QString& id) { s.addFlags(kDomain, id, SyncFlag::DirtyContent); }, Refusal::Dirty},
        {"renamed", [](ReplicaStore& s, const QString& id) { s.addFlags(kDomain, id, SyncFlag::DirtyMetadata); }, Refusal::Dirty},
        {"deleting", [](ReplicaStore& s, const QString& id) { s.addFlags(kDomain, id, SyncFlag::PendingDelete); }, Refusal::Pending},
        {"excluded", [](ReplicaStore& s, const QString& id) { s.setExcluded(kDomain, id, true); }, Refusal::Pending},
    };
    for (const Case& c : cases) {
        const QString id = QString::fromLatin1(c.id);
        ASSERT_TRUE(store->applyListedItems(kDomain, {remoteItem(id, kRoot, id + QStringLiteral(".txt"), "v1")}));
        ASSERT_TRUE(store->setMaterialised(kDomain, id, true));
        c.prepare(*store, id);
        bool dropped = false;
        EXPECT_EQ(store->evict(kDomain, id, &dropped), c.expected) << c.id;
        // The three checks belong together: without a refusal the bytes are reported as dropped
        // and the item is dataless, with one nothing is dropped and it stays materialised.
        EXPECT_EQ(dropped, !c.expected) << c.id;
        EXPECT_EQ(item(id).materialised, bool(c.expected)) << c.id;
    }
    const auto created = store->createLocalItem(kDomain, kRoot, QStringLiteral("new.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(created);
    // Given bytes first, so that the refusal comes from the item being unknown to the service and
    // not from having nothing to evict.
    store->setMaterialised(kDomain, created->item.identifier, true);
    bool dropped = false;
    EXPECT_EQ(store->evict(kDomain, created->item.identifier, &dropped), Refusal::NeverUploaded);
    ASSERT_TRUE(store->applyListedItems(kDomain, {remoteItem(QStringLiteral("dir"), kRoot, QStringLiteral("dir.txt"), "v1", true)}));
    EXPECT_EQ(store->evict(kDomain, QStringLiteral("dir"), &dropped), Refusal::Folder);
    EXPECT_EQ(store->evict(kDomain, QStringLiteral("nothing"), &dropped), Refusal::NoSuchItem);
    // A dataless item is already evicted.
    EXPECT_EQ(store->evict(kDomain, QStringLiteral("clean"), &dropped), std::nullopt);
    // nullopt alone does not say that bytes went; dropped does. Here the first loop had already
    // evicted "clean".
    EXPECT_FALSE(dropped);
}

// The service's names and parent ids are outside input. Names must become a single usable path
// component, and walks along parents must end even when the parents form a circle.
TEST_F(ReplicaStoreTest, NamesAndParentsFromTheServiceCannotEscapeOrLoop)
{
    struct Case {
        QString id;
        QString name;
    };
    // Covers a missing name, the directory names, a path, an embedded NUL and 256 characters, one
    // more than the usual limit of 255 bytes. The last case has a path in its id too, so falling
    // back to the raw id would not pass.
    const Case cases[] = {
        {QStringLiteral("a"), QString()},
        {QStringLiteral("b"), QStringLiteral(".")},
        {QStringLiteral("c"), QStringLiteral("..")},
        {QStringLiteral("d"), QStringLiteral("../../etc/passwd")},
        {QStringLiteral("e"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {QStringLiteral("f"), QString(256, QLatin1Char('x'))},
        {QStringLiteral("../g"), QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store->applyListedItems(kDomain, {remoteItem(c.id, kRoot, c.name, "v1")}));
        const QString local = item(c.id).localName;
        EXPECT_TRUE(nuvaro::platform::Files::isSafeComponent(local)) << local.toStdString();
        // Only the local name is changed. The original is kept next to it, so that the replacement
        // is not taken for a rename.
        EXPECT_EQ(item(c.id).item.filename, c.name) << "the service's name is kept";
    }

    // Parents in a loop, and an item that is its own parent: deletions end.
    ASSERT_TRUE(store->applyListedItems(kDomain, {remoteItem(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x"), "v1", true),
                                                  remoteItem(QStringLiteral("y"), QStringLiteral("x"), QStringLiteral("y"), "v1", true),
                                                  remoteItem(QStringLiteral("z"), QStringLiteral("z"), QStringLiteral("z"), "v1", true)}));
    // x and y are each other's parent and z is its own, so a walk that simply followed parents or
    // children would never return. That this call comes back is the main point.
    ASSERT_TRUE(store->applyChangePage(kDomain, {}, {QStringLiteral("x"), QStringLiteral("z")}, {"a1"}));
    EXPECT_FALSE(store->item(kDomain, QStringLiteral("z")));
    EXPECT_GE(store->items(kDomain).size(), 2u);
}

// Domain and item ids become directory and file names below the replica's root. The key check
// decides which may, and blobPath gives no path for the rest.
TEST(ReplicaFiles, OnlyPlainKeysBecomePaths)
{
    struct Case {
        QString key;
        bool valid;
    };
    const Case cases[] = {
        {QStringLiteral("nuvaro-drive"), true},
        {QStringLiteral("nuvaro-drive-User@Example"), true},
        {QStringLiteral("5b0e4a2c-58f1-4f0e-9b7e-0d2e4f3a1c9d"), true},
        {QStringLiteral("local-5b0e4a2c"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral(".hidden"), false},
        {QStringLiteral("../etc"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a b"), false},
        {QString::fromUtf8("caf\xc3\xa9"), false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        {QString(201, QLatin1Char('a')), false},
    };
    QTemporaryDir dir;
    const ReplicaFiles files(dir.path());
    for (const Case& c : cases) {
        EXPECT_EQ(ReplicaFiles::isValidKey(c.key), c.valid) << c.key.toStdString();
        // The same key is tried as item and then as domain, since a bad one in either place could
        // lead out of the directory.
        EXPECT_EQ(files.blobPath(QStringLiteral("d"), c.key).has_value(), c.valid) << c.key.toStdString();
        EXPECT_EQ(files.blobPath(c.key, QStringLiteral("id")).has_value(), c.valid) << c.key.toStdString();
    }
    // Pins the layout on disk, with domains and blobs as fixed levels between the two keys.
    EXPECT_EQ(*files.blobPath(QStringLiteral("d"), QStringLiteral("x")), dir.path() + QStringLiteral("/domains/d/blobs/x"));
}

// The journal a stream of small commits grows is copied into the database
// by a worker (the committing thread never waits for those syncs), and
// every commit is there for the next connection.
TEST(SqliteDatabase, AGrownJournalIsCopiedIntoTheDatabaseInTheBackground)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("replica.db"));
    // 1500 rows of 3000 bytes are about 4.5 MB. Each insert runs without a surrounding transaction
    // and is a commit of its own, so the journal grows in small steps.
    constexpr int kRows = 1500;
    {
        const std::unique_ptr<fp::host::SqliteDatabase> db = fp::host::SqliteDatabase::open(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("CREATE TABLE t (v BLOB)"));
        const QByteArray page(3000, 'x');
        for (int i = 0; i < kRows; ++i)
            ASSERT_TRUE(db->prepare("INSERT INTO t (v) VALUES (?1)").bind(1, page).run());
        // The copy runs on another thread, so the test has to wait for it and cannot expect it
        // right after the last insert.
        ASSERT_TRUE(nuvaro::test::waitUntil([&] { return db->backgroundCheckpoints() > 0; }));
        // More than 409600 bytes in the main file shows that rows really arrived there. Checked
        // while the connection is open, because closing it could move the journal as well.
        EXPECT_GT(QFileInfo(path).size(), 100 * 4096);
    }
    // The first connection was closed at the end of the block, so this count comes from the files
    // alone.
    const std::unique_ptr<fp::host::SqliteDatabase> again = fp::host::SqliteDatabase::open(path);
    ASSERT_TRUE(again);
    fp::host::SqliteStatement count = again->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.integer(0), kRows);
}
