#include "DriveFileSystemFixture.h"
#include "platform/Digest.h"

#include "platform/Files.h"
#include "platform/fileprovider/host/WorkingSet.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <linux/fs.h>

using namespace nuvaro::test;
using namespace std::chrono_literals;
using fp::host::SyncFlag;

namespace {

// TEST_F takes the suite name from the class, so this empty type only gives the shared fixture the
// name these tests run under.
struct DriveFileSystemTest : DriveFileSystemFixture {};

// Works out the expected alias tag on its own, so a change of the scheme fails the test. The tag
// hangs on the identifier and not on the filename, which is what lets two items of one name get
// different tags and keep them.
QByteArray aliasTagOf(const QString& id)
{
    // Eight hex digits are the first four bytes of the hash.
    return QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
}

TEST_F(DriveFileSystemTest, AFolderIsListedOnceToItsLastPageWhenFirstLookedInto)
{
    // Five files and one folder make six items in the root, so pages of two need exactly three
    // list requests. A listing that stopped at the first page would miss file4.txt.
    drive->pageSize = 2;
    for (int i = 0; i < 5; ++i)
        drive->put(QStringLiteral("f%1").arg(i), kRootId, QStringLiteral("file%1.txt").arg(i), "abc");
    drive->put(QStringLiteral("docs"), kRootId, QStringLiteral("Docs"), {}, true);
    drive->put(QStringLiteral("inner"), QStringLiteral("docs"), QStringLiteral("inner.txt"), "x");

    // Two callers at once share one listing.
    std::optional<FsResult<struct stat>> first, second;
    // Both calls are made before the event loop runs again, so neither can profit from a finished
    // listing of the other. The replies write to locals by reference, which is why the test waits
    // for both before it goes on.
    fs->lookup(kRootInode, "file4.txt", [&](auto result) { first = result; });
    fs->lookup(kRootInode, "Docs", [&](auto result) { second = result; });
    ASSERT_TRUE(spinUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok());
    EXPECT_EQ(first->value().st_size, 3);
    EXPECT_EQ(first->value().st_blocks, 0) << "a dataless file takes no room here";
    EXPECT_TRUE(S_ISDIR(second->value().st_mode));
    EXPECT_EQ(drive->count(QStringLiteral("list")), 3) << "pages of 2 for 6 items";

    // A full listing and a lookup of a missing name are both answered from what is already known:
    // the list count below is still 3. ENOENT can be given without asking the drive because the
    // folder was read to its last page.
    EXPECT_EQ(names(kRootInode).size(), 6);
    EXPECT_EQ(lookup(kRootInode, "missing").error(), ENOENT);
    EXPECT_EQ(drive->count(QStringLiteral("list")), 3) << "listed to the end once";
    // Docs is a folder of its own with its own listing, so this stands after the last check of the
    // list count.
    EXPECT_EQ(names(second->value().st_ino), QList<QByteArray>{"inner.txt"});
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0) << "listing downloads nothing";
}

TEST_F(DriveFileSystemTest, NamesThatCannotBePathsOrRepeatInAFolderShowUnderStableAliases)
{
    // Two items with the same name in one folder: a1 keeps the plain name and a2 gets the alias.
    // The next three have names that no path component can carry: one with a slash, one that means
    // the parent folder, and one of 300 bytes.
    drive->put(QStringLiteral("a1"), kRootId, QStringLiteral("Report.pdf"), "one");
    drive->put(QStringLiteral("a2"), kRootId, QStringLiteral("Report.pdf"), "two");
    drive->put(QStringLiteral("slash"), kRootId, QStringLiteral("a/b"), "s");
    drive->put(QStringLiteral("dots"), kRootId, QStringLiteral(".."), "d");
    drive->put(QStringLiteral("long"), kRootId, QString(300, QLatin1Char('x')), "l");

    const QList<QByteArray> shown = names(kRootInode);
    // The tag goes before the extension, so the alias still ends in .pdf and opens with the same
    // programs.
    const QByteArray alias = "Report (" + aliasTagOf(QStringLiteral("a2")) + ").pdf";
    EXPECT_TRUE(shown.contains("Report.pdf"));
    EXPECT_TRUE(shown.contains(alias));
    // One shown name for each of the five items: none is dropped for having an unusable name.
    EXPECT_EQ(shown.size(), 5);
    for (const QByteArray& name : shown) {
        // The limit of 255 is in bytes, as Linux counts a file name, and QByteArray::size counts
        // bytes too.
        EXPECT_FALSE(name.contains('/') || name == "." || name == ".." || name.isEmpty() || name.size() > 255) << name.constData();
        EXPECT_TRUE(lookup(kRootInode, name).ok()) << name.constData();
    }
    // The alias names the same item every time, and reads its bytes.
    EXPECT_EQ(readFile(inodeOf(alias)).valueOr({}), "two");
    // The first item must not lose its plain name or its bytes to the second one.
    EXPECT_EQ(readFile(inodeOf("Report.pdf")).valueOr({}), "one");
    // The service keeps its names.
    EXPECT_EQ(replicaItem(QStringLiteral("slash")).item.filename, QStringLiteral("a/b"));
}

TEST_F(DriveFileSystemTest, ReadOnlyItemsRefuseChangesAndTheStateAttributeTellsWhatIsLocal)
{
    // Items without write capability show mode 0444 for a file and 0555 for a folder, against 0644
    // for a writable file. The modes alone are not relied on: the calls below must be refused as
    // well.
    drive->put(QStringLiteral("ro"), kRootId, QStringLiteral("shared.txt"), "keep", false, fp::Capability::Reading);
    drive->put(QStringLiteral("rodir"), kRootId, QStringLiteral("Shared"), {}, true, fp::Capability::Reading);
    drive->put(QStringLiteral("rw"), kRootId, QStringLiteral("mine.txt"), "mine");

    const auto readOnly = lookup(kRootInode, "shared.txt");
    ASSERT_TRUE(readOnly.ok());
    EXPECT_EQ(readOnly.value().st_mode, mode_t(S_IFREG | 0444));
    EXPECT_EQ(lookup(kRootInode, "Shared").value().st_mode, mode_t(S_IFDIR | 0555));
    EXPECT_EQ(lookup(kRootInode, "mine.txt").value().st_mode, mode_t(S_IFREG | 0644));
    EXPECT_EQ(open(readOnly.value().st_ino, O_WRONLY).error(), EACCES);
    // Truncation is a change too, so it has to be refused at the open, before the contents are
    // touched.
    EXPECT_EQ(open(readOnly.value().st_ino, O_RDWR | O_TRUNC).error(), EACCES);
    EXPECT_EQ(waitDone([&](auto done) { fs->unlink(kRootInode, "shared.txt", done); }), EACCES);
    using Created = std::pair<struct stat, quint64>;
    const quint64 shared = inodeOf("Shared");
    // Here the folder's own capabilities decide, as there is no item yet to ask.
    EXPECT_EQ(wait<Created>([&](auto reply) { fs->create(shared, "new", O_RDWR, reply); }).error(), EACCES);
    // Every request so far is a listing, so the refused calls sent no change and fetched nothing.
    // This has to stand before mine.txt is read below, which adds a fetch.
    EXPECT_TRUE(drive->requests.size() == size_t(drive->count(QStringLiteral("list"))));

    const quint64 mine = inodeOf("mine.txt");
    // The lookup made the item known but brought no bytes; the read after it does, and the
    // attribute follows.
    EXPECT_EQ(state(mine), "dataless");
    EXPECT_EQ(readFile(mine).valueOr({}), "mine");
    EXPECT_EQ(state(mine), "materialised");
    EXPECT_EQ(state(kRootInode), "materialised");
    // ENODATA says that this file lacks the attribute, while ENOTSUP below turns down the whole
    // kind of attribute.
    EXPECT_EQ(wait<QByteArray>([&](auto reply) { fs->getxattr(mine, "user.other", reply); }).error(), ENODATA);
    // Security labels and ACLs are not supported at all (tools stop asking).
    EXPECT_EQ(wait<QByteArray>([&](auto reply) { fs->getxattr(mine, "security.selinux", reply); }).error(), ENOTSUP);
    EXPECT_EQ(wait<QByteArray>([&](auto reply) { fs->getxattr(mine, "system.posix_acl_access", reply); }).error(), ENOTSUP);
}

TEST_F(DriveFileSystemTest, OpeningADatalessFileFetchesItOnceForEveryWaiter)
{
    drive->put(QStringLiteral("big"), kRootId, QStringLiteral("big.bin"), "0123456789");
    const quint64 inode = inodeOf("big.bin");
    // Set before the opens, so the fetch cannot be answered until both callers wait for it.
    drive->holdFetches = true;
    std::optional<FsResult<quint64>> first, second;
    // The request numbers 1 and 2 tell the two callers apart, as they are separate opens of the
    // same inode.
    fs->open(inode, O_RDONLY, 1, [&](auto result) { first = result; });
    fs->open(inode, O_RDONLY, 2, [&](auto result) { second = result; });
    QCoreApplication::processEvents();
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 1);
    EXPECT_FALSE(first || second);
    // One answer has to serve both opens, each with a handle of its own.
    drive->releaseFetches();
    ASSERT_TRUE(spinUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok() && second->ok());

    EXPECT_EQ(fs->read(first->value(), 0, 4).valueOr({}), "0123");
    // The file has 10 bytes, so from offset 8 only two are left, however many are asked for.
    EXPECT_EQ(fs->read(second->value(), 8, 100).valueOr({}), "89") << "a short read at the end";
    // The fallback "x" would show up if the read failed, so an empty result proves that reading
    // past the end succeeds with no bytes.
    EXPECT_EQ(fs->read(second->value(), 50, 10).valueOr("x"), "") << "nothing past the end";
    // Two handles are open on one item, so the count is per handle and not a flag. Releasing both
    // brings it back to 0.
    EXPECT_TRUE(replicaItem(QStringLiteral("big")).openCount == 2);
    fs->release(first->value());
    fs->release(second->value());
    EXPECT_EQ(replicaItem(QStringLiteral("big")).openCount, 0);
    // The opens are answered before the item is recorded as local, so the record has to be waited
    // for and cannot be checked straight after the reply.
    EXPECT_TRUE(spinUntil([&] { return replicaItem(QStringLiteral("big")).materialised; }))
        << "recorded once its bytes are on the disk";
    EXPECT_EQ(readFile(inode).valueOr({}), "0123456789");
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 1) << "a local file is not fetched again";
    EXPECT_EQ(lookup(kRootInode, "big.bin").value().st_size, 10);
}

TEST_F(DriveFileSystemTest, BytesFetchedBeforeANewerVersionArrivedAreFetchedAgain)
{
    drive->put(QStringLiteral("doc"), kRootId, QStringLiteral("doc.txt"), "first");
    const quint64 inode = inodeOf("doc.txt");
    // The first version's bytes have to stay on their way while the item changes, and the answer
    // has to carry the version that was asked for, not the newest one.
    drive->holdFetches = true;
    drive->fetchAnswersAsAsked = true;
    std::optional<FsResult<quint64>> opened;
    fs->open(inode, O_RDONLY, 1, [&](auto result) { opened = result; });
    // The fetch must have reached the drive before the edit below, or it would ask for the second
    // version from the start.
    ASSERT_TRUE(spinUntil([&] { return drive->count(QStringLiteral("fetch")) == 1; }));

    // A change page brings the next version while the first one's bytes
    // travel; they arrive after it.
    const fp::ItemVersion second = drive->edit(QStringLiteral("doc"), "second")->itemVersion;
    bool idle = false;
    // Connected before the signal is given, so that the idle that follows cannot be missed. The
    // connection ends after one emission.
    QObject::connect(&fs->workingSet(), &fp::host::WorkingSet::idle, fs.get(), [&] { idle = true; },
                     Qt::SingleShotConnection);
    fs->workingSet().signal();
    ASSERT_TRUE(spinUntil([&] { return idle; }));
    // Makes sure the replica really knows the newer version before the old bytes are let go;
    // otherwise the test would not reach the case it is about.
    ASSERT_EQ(replicaItem(QStringLiteral("doc")).item.itemVersion, second);
    // Fetches are still held for new requests, so only the old bytes arrive now and the second
    // fetch can be seen waiting.
    drive->releaseFetches();

    ASSERT_TRUE(spinUntil([&] { return drive->count(QStringLiteral("fetch")) == 2; }))
        << "the older bytes are fetched again, not taken for the newer version";
    // The hold is lifted first and the waiting fetch released after it, so nothing asked for in
    // between gets stuck.
    drive->holdFetches = false;
    drive->releaseFetches();
    ASSERT_TRUE(spinUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->ok());
    // The caller made one open and never learns of the repeated fetch; its handle reads the newer
    // bytes.
    EXPECT_EQ(fs->read(opened->value(), 0, 100).valueOr({}), "second");
    fs->release(opened->value());
    EXPECT_EQ(replicaItem(QStringLiteral("doc")).item.itemVersion, second);
}

// A host killed after recording a new file and before making its bytes
// (recorded as holding them, or, as an older host did, without them): the
// file is an empty one made here, never one to fetch.
TEST_F(DriveFileSystemTest, ANewFileAKillLeftWithoutBytesOpensEmptyAndIsSent)
{
    // Both kinds of record must end the same way. The rounds share one drive, so each uses its own
    // file name and the fetch count has to stay 0 throughout.
    for (const bool recordedWithBytes : {true, false}) {
        const QByteArray name = recordedWithBytes ? "new.txt" : "older.txt";
        // With no bytes to write, `createFile` only creates and closes, so the file is empty and
        // still unknown to the drive.
        const quint64 inode = createFile(kRootInode, name, {});
        ASSERT_NE(inode, 0u);
        const QString id = replicaItemAt(inode).item.identifier;
        EXPECT_TRUE(replicaItemAt(inode).materialised) << "recorded with its bytes";
        // Puts the record into the state that the respective host would have left, and the next
        // line takes the blob away as if it had never been made.
        ASSERT_TRUE(host->store().setMaterialised(kDriveDomain, id, recordedWithBytes));
        ASSERT_TRUE(QFile::remove(*fs->blobPath(id)));
        restart();

        // The fallback "?" keeps a failed open apart from an empty file, as both would otherwise
        // compare equal to "".
        EXPECT_EQ(readFile(inode).valueOr("?"), "") << name.constData();
        EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0);
        // Three seconds are more than the quiet period of two, so the create is due.
        clock.advance(3s);
        settle();
        const QString sent = drive->idNamed(kRootId, QString::fromLatin1(name));
        ASSERT_FALSE(sent.isEmpty()) << name.constData();
        EXPECT_EQ(drive->bytesOf(sent), "");
        EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
    }
}

TEST_F(DriveFileSystemTest, AHostStoppedRightAfterAnsweringAnOpenFindsTheFileDatalessOrWhole)
{
    // The open is answered before the fetched bytes are synced; a host gone
    // at that moment must not have recorded a blob it could lose.
    const QByteArray contents(1 << 20, 'x');
    for (int round = 0; round < 3; ++round)
        drive->put(QStringLiteral("f%1").arg(round), kRootId, QStringLiteral("f%1.bin").arg(round), contents);
    // Whether the record is written before the host goes is a race, so the test takes either
    // outcome and runs three rounds to give both a chance.
    for (int round = 0; round < 3; ++round) {
        const QString id = QStringLiteral("f%1").arg(round);
        const quint64 inode = inodeOf(QByteArray("f") + QByteArray::number(round) + ".bin");
        const FsResult<quint64> opened = wait<quint64>([&](auto reply) { fs->open(inode, O_RDONLY, 1, reply); });
        ASSERT_TRUE(opened.ok());
        fs->release(opened.value());
        // Nothing runs the event loop between the answer and this restart, so the work that
        // follows an open may be cut off at this point.
        restart();
        const int fetches = drive->count(QStringLiteral("fetch"));
        // Has to be read before the file is opened again, since that open may fetch and record the
        // bytes itself.
        const bool recorded = replicaItem(id).materialised;
        // `readFile` asks for at most 1 << 20 bytes, which is exactly this file's size. A larger
        // file would come back cut and fail the comparison.
        EXPECT_EQ(readFile(inode).valueOr({}), contents);
        // Recorded means the blob must be there, so no new fetch; not recorded means exactly one
        // more. The contents are whole in both cases.
        EXPECT_EQ(drive->count(QStringLiteral("fetch")), recorded ? fetches : fetches + 1)
            << "a file not recorded is fetched again";
        EXPECT_TRUE(spinUntil([&] { return replicaItem(id).materialised; }));
    }
}

TEST_F(DriveFileSystemTest, TheLastInterruptedWaiterCancelsTheFetchAndTheFileStaysDataless)
{
    drive->put(QStringLiteral("f"), kRootId, QStringLiteral("movie.mp4"), "frames");
    const quint64 inode = inodeOf("movie.mp4");
    drive->holdFetches = true;
    std::optional<FsResult<quint64>> first, second;
    fs->open(inode, O_RDONLY, 1, [&](auto result) { first = result; });
    fs->open(inode, O_RDONLY, 2, [&](auto result) { second = result; });
    // The progress object exists only once the fetch has begun, and the checks below dereference
    // it.
    ASSERT_TRUE(spinUntil([&] { return drive->lastFetchProgress != nullptr; }));

    // The interrupted open is answered within this call: its reply is checked without running the
    // event loop.
    fs->interrupt(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->error(), EINTR);
    EXPECT_FALSE(drive->lastFetchProgress->isCancelled()) << "another caller still waits";
    fs->interrupt(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error(), EINTR);
    // The fetch belongs to its waiters together, so it is cancelled when the last of them goes and
    // not before.
    EXPECT_TRUE(drive->lastFetchProgress->isCancelled());
    // The answer comes after the cancellation, and the bytes must not be taken any more: the file
    // stays dataless.
    drive->releaseFetches();
    QCoreApplication::processEvents();
    EXPECT_FALSE(replicaItem(QStringLiteral("f")).materialised);
    EXPECT_EQ(state(inode), "dataless");

    drive->holdFetches = false;
    EXPECT_EQ(readFile(inode).valueOr({}), "frames");
    // One cancelled fetch and one for this read: the cancelled one leaves nothing behind that a
    // later open could wait on.
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 2);
}

TEST_F(DriveFileSystemTest, AFailedFetchFailsTheOpenWithItsErrno)
{
    drive->put(QStringLiteral("f"), kRootId, QStringLiteral("f.txt"), "abc");
    const quint64 inode = inodeOf("f.txt");
    // The caller gets an errno that names the cause and not a general EIO, and the item stays
    // dataless so that a later open can try again.
    drive->fetchError = fp::Error::fileProvider(fp::ErrorCode::serverUnreachable);
    EXPECT_EQ(open(inode, O_RDONLY).error(), EHOSTUNREACH);
    EXPECT_FALSE(replicaItem(QStringLiteral("f")).materialised);
    drive->fetchError.reset();

    // A path that is not the extension's own file is neither taken nor
    // removed.
    const QString elsewhere = dir.filePath(QStringLiteral("someone-elses.txt"));
    ASSERT_TRUE(nuvaro::platform::Files::writeAtomically(elsewhere, "theirs"));
    // The drive now answers a fetch with this path, which lies outside the temporary folder it was
    // given in SetUp.
    drive->fetchedPath = elsewhere;
    EXPECT_EQ(open(inode, O_RDONLY).error(), EIO);
    EXPECT_EQ(fileContents(elsewhere), "theirs");
    EXPECT_FALSE(replicaItem(QStringLiteral("f")).materialised);
    drive->fetchedPath.reset();
    // After both failures the same inode opens normally, so a failed fetch does not stick to the
    // item.
    EXPECT_EQ(readFile(inode).valueOr({}), "abc");
}

// Needs no file system or host, as `errnoFor` is a plain mapping from error to number; hence TEST
// and not TEST_F.
TEST(DriveFileSystemErrors, ExtensionErrorsBecomePosixErrors)
{
    // Codes in the posix domain pass through as they are, such as ENOSPC, but only if they can be
    // an errno: -5 becomes EIO. An unknown domain gives EIO as well, since its 7 means nothing as
    // an errno.
    const struct {
        fp::Error error;
        int expected;
    } cases[] = {
        {fp::Error::fileProvider(fp::ErrorCode::notAuthenticated), EACCES},
        {fp::Error::fileProvider(fp::ErrorCode::filenameCollision), EEXIST},
        {fp::Error::fileProvider(fp::ErrorCode::insufficientQuota), EDQUOT},
        {fp::Error::fileProvider(fp::ErrorCode::serverUnreachable), EHOSTUNREACH},
        {fp::Error::nonExistentItem(QStringLiteral("x")), ENOENT},
        {fp::Error::fileProvider(fp::ErrorCode::directoryNotEmpty), ENOTEMPTY},
        {fp::Error::fileProvider(fp::ErrorCode::cannotSynchronize), EIO},
        {fp::Error::cancelled(), EINTR},
        {fp::Error(QString::fromLatin1(fp::ErrorDomain::posix), ENOSPC), ENOSPC},
        {fp::Error(QString::fromLatin1(fp::ErrorDomain::posix), -5), EIO},
        {fp::Error(QStringLiteral("SomethingElse"), 7), EIO},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fp::host::errnoFor(c.error), c.expected) << c.error.domain.toStdString() << " " << c.error.code;
}

TEST_F(DriveFileSystemTest, ANewFileIsCreatedAfterTheQuietPeriodSinceItsLastClose)
{
    const quint64 inode = createFile(kRootInode, "new.txt", "hello");
    ASSERT_NE(inode, 0u);
    // Kept now, because the service's identifier replaces this one after the create and the old
    // blob path is checked below.
    const QString localId = replicaItemAt(inode).item.identifier;
    settle();
    EXPECT_EQ(drive->count(QStringLiteral("create")), 0);
    clock.advance(1500ms);
    // Opened again before the quiet period ended: it starts again.
    ASSERT_EQ(writeFile(inode, " world", O_WRONLY | O_APPEND), 0);
    // Now 3 s have passed since the first close but only 1.5 s since the second, which is less
    // than the 2 s needed, so still nothing is sent. The 600 ms further down make it 2.1 s.
    clock.advance(1500ms);
    settle();
    EXPECT_EQ(drive->count(QStringLiteral("create")), 0);
    // The state says "uploading" from the moment there is something to send, even while no request
    // is running.
    EXPECT_EQ(state(inode), "uploading");
    clock.advance(600ms);
    settle();
    // Two writes and two closes end in one create that carries the final bytes.
    ASSERT_EQ(drive->count(QStringLiteral("create")), 1);
    const auto& create = drive->requests.back();
    EXPECT_EQ(create.contents, "hello world");
    EXPECT_EQ(create.fields, fp::ItemField::Filename | fp::ItemField::ParentItemIdentifier | fp::ItemField::Contents);
    EXPECT_EQ(create.createOptions, fp::CreateOptions()) << "a first create cannot exist yet";

    // The service's id replaces the local one; the inode and bytes stay.
    const QString serverId = drive->idNamed(kRootId, QStringLiteral("new.txt"));
    ASSERT_FALSE(serverId.isEmpty());
    // Programs know the file by its inode, so the change of identifier must not be visible to
    // them.
    EXPECT_EQ(replicaItemAt(inode).item.identifier, serverId);
    EXPECT_TRUE(replicaItemAt(inode).isClean());
    // Neither the upload's snapshot nor the bytes under the local id stay.
    const QDir staging(*host->files().stagingFolder(kDriveDomain));
    // The files are removed in the background, so their absence is waited for. Hidden files count
    // too, so that no dotfile is overlooked.
    EXPECT_TRUE(spinUntil([&] { return staging.entryList(QDir::Files | QDir::Hidden).isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(*fs->blobPath(localId)); }));
    EXPECT_EQ(readFile(inodeOf("new.txt")).valueOr({}), "hello world");
    EXPECT_EQ(state(inode), "materialised");
    // The bytes were made here and stay local under the new identifier; a fetch would mean they
    // were lost on the way.
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0);
}

// A copy of many small files makes, writes and closes each one on the file
// system's thread: every database write there holds the copy up. Open
// handles live in memory only (none is open after a restart), so opening
// and closing a file writes nothing, and a new file takes few writes.
TEST_F(DriveFileSystemTest, OpeningAndClosingAFileWritesNothingToTheReplica)
{
    const quint64 inode = createFile(kRootInode, "kept.txt", "kept");
    ASSERT_NE(inode, 0u);
    // The commit counter is compared before and after, so any database write made by the open or
    // the release shows up, whatever it stores.
    const quint64 beforeOpen = host->store().commits();
    const FsResult<quint64> opened = wait<quint64>([&](auto reply) { fs->open(inode, O_RDONLY, 1, reply); });
    ASSERT_TRUE(opened.ok());
    // The count is seen through the store although it is never written there.
    EXPECT_EQ(replicaItemAt(inode).openCount, 1);
    fs->release(opened.value());
    EXPECT_EQ(replicaItemAt(inode).openCount, 0);
    EXPECT_EQ(host->store().commits(), beforeOpen);

    const quint64 beforeNew = host->store().commits();
    ASSERT_NE(createFile(kRootInode, "new.txt", "new bytes"), 0u);
    // The limit covers the create, the write and the close together, so a commit for every write
    // call would break it.
    EXPECT_LE(host->store().commits() - beforeNew, 2u) << "its record (with its empty bytes), and its size at the close";

    // A handle open while the create runs follows the service's id: the
    // item stays open (not evicted, no remote version dropped under it).
    clock.advance(3s);
    drive->holdChanges = true;
    settle();
    // Both files made above, kept.txt and new.txt, are now being created and wait for their
    // answers.
    ASSERT_EQ(drive->heldChanges(), 2);
    // Opened while the item still has its local identifier, so the handle has to be carried over
    // when the answer brings the service's.
    const FsResult<quint64> reading = wait<quint64>([&](auto reply) { fs->open(inode, O_RDONLY, 1, reply); });
    ASSERT_TRUE(reading.ok());
    drive->holdChanges = false;
    drive->releaseChanges();
    settle();
    const QString serverId = drive->idNamed(kRootId, QStringLiteral("kept.txt"));
    ASSERT_EQ(replicaItemAt(inode).item.identifier, serverId);
    EXPECT_EQ(replicaItemAt(inode).openCount, 1);
    bool dropped = false;
    // If the open count had stayed with the old identifier, this eviction would go through and
    // take the bytes from under the handle.
    EXPECT_EQ(host->store().evict(kDriveDomain, serverId, &dropped), fp::host::ReplicaStore::EvictionRefusal::Open);
    fs->release(reading.value());
    EXPECT_EQ(replicaItemAt(inode).openCount, 0);

    // A new file's writes are not recorded, as its create sends them: also
    // when the host is killed before the file is closed.
    const auto made = wait<std::pair<struct stat, quint64>>([&](auto reply) { fs->create(kRootInode, "open.txt", O_RDWR, reply); });
    ASSERT_TRUE(made.ok());
    // The handle is deliberately not released, so nothing that happens at a close has been done
    // for these eight bytes when the host ends.
    ASSERT_TRUE(fs->write(made.value().second, 0, "unclosed", 8).ok());
    restart();
    clock.advance(3s);
    settle();
    const QString sent = drive->idNamed(kRootId, QStringLiteral("open.txt"));
    ASSERT_FALSE(sent.isEmpty());
    // The size was never recorded, so the create has to take the bytes from the blob as it stands.
    EXPECT_EQ(drive->bytesOf(sent), "unclosed");
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
}

TEST_F(DriveFileSystemTest, AnEditCarriesItsBaseVersionAndLaterEditsWaitForTheRunningOne)
{
    drive->put(QStringLiteral("doc"), kRootId, QStringLiteral("doc.txt"), "old text");
    const quint64 inode = inodeOf("doc.txt");
    drive->holdChanges = true;
    // Three bytes at offset 0 of "old text" give "new text", so the rest of the old contents has
    // to be local before the write.
    ASSERT_EQ(writeFile(inode, "new"), 0);
    // No clock advance is needed here, as the quiet period holds back only files that the drive
    // does not have yet.
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 1);
    EXPECT_EQ(drive->requests.back().fields, fp::ChangedFields(fp::ItemField::Contents));
    // The base version lets the service see which contents the edit was made on.
    EXPECT_EQ(drive->requests.back().baseContentVersion, "v1");
    EXPECT_EQ(drive->requests.back().contents, "new text");

    // Written again while the upload runs: the upload's snapshot is
    // unchanged, and the next edit waits for it.
    ASSERT_EQ(writeFile(inode, "NEW"), 0);
    // The first upload is still held, so the second edit must not overtake it: both would name v1
    // as their base.
    settle();
    EXPECT_EQ(drive->count(QStringLiteral("modify")), 1);
    drive->holdChanges = false;
    drive->releaseChanges();
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 2);
    // The answer to the first edit raised the item to v2, and the waiting edit takes that as its
    // base.
    EXPECT_EQ(drive->requests.back().baseContentVersion, "v2") << "the second edit was made on top of the first";
    EXPECT_EQ(drive->bytesOf(QStringLiteral("doc")), "NEW text");
    EXPECT_TRUE(replicaItem(QStringLiteral("doc")).isClean());
}

TEST_F(DriveFileSystemTest, FieldsTheExtensionLeavesPendingAreSentAgainLater)
{
    drive->put(QStringLiteral("doc"), kRootId, QStringLiteral("doc.txt"), "old");
    const quint64 inode = inodeOf("doc.txt");
    // The rename and the edit are made before anything is sent, so they join in a single modify
    // with both fields.
    ASSERT_EQ(rename(kRootInode, "doc.txt", kRootInode, "renamed.txt"), 0);
    ASSERT_EQ(writeFile(inode, "new", O_RDWR | O_TRUNC), 0);
    // The drive will take the rename but hand the contents back as not yet done. This holds for
    // one answer, as the second modify below goes through without a reset.
    drive->answerPending = fp::ItemField::Contents;
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 1);
    EXPECT_EQ(drive->requests.back().fields, fp::ItemField::Filename | fp::ItemField::Contents);
    EXPECT_EQ(drive->itemOf(QStringLiteral("doc"))->filename, QStringLiteral("renamed.txt"));
    EXPECT_EQ(drive->bytesOf(QStringLiteral("doc")), "old");
    // Part of the change is still to be sent, so the item does not count as clean although its
    // request was answered.
    EXPECT_EQ(state(inode), "uploading");
    EXPECT_EQ(readFile(inode).valueOr("?"), "new") << "the local bytes stay";

    // The rename was accepted: its version is the replica's now.
    const fp::ItemVersion accepted = drive->itemOf(QStringLiteral("doc"))->itemVersion;
    // Without taking over this version, the contents sent later would name a base that the drive
    // has already moved past.
    EXPECT_EQ(replicaItem(QStringLiteral("doc")).item.itemVersion, accepted);

    // Not at once; later, and after a restart too (it is recorded).
    settle();
    EXPECT_EQ(drive->count(QStringLiteral("modify")), 1);
    restart();
    // The retry waits for the clock: the `settle` just before the restart sent nothing.
    clock.advance(5s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 2);
    EXPECT_EQ(drive->requests.back().fields, fp::ChangedFields(fp::ItemField::Contents)) << "only what was pending";
    EXPECT_EQ(drive->requests.back().baseContentVersion, accepted.contentVersion) << "on top of what was accepted";
    EXPECT_EQ(drive->bytesOf(QStringLiteral("doc")), "new");
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{"renamed.txt"});
    EXPECT_TRUE(replicaItem(QStringLiteral("doc")).isClean());
}

TEST_F(DriveFileSystemTest, ASafeSaveChangesTheContentsOfTheItemItReplaces)
{
    drive->put(QStringLiteral("n1"), kRootId, QStringLiteral("notes.txt"), "draft");
    const quint64 inode = inodeOf("notes.txt");
    // Makes the old bytes local, so stale ones would show in the last read if the replacement went
    // wrong.
    ASSERT_EQ(readFile(inode).valueOr({}), "draft");
    // The way many editors save: the new text goes into a temporary file, which is then renamed
    // over the old one.
    ASSERT_NE(createFile(kRootInode, ".notes.txt.X1Y2", "final"), 0u);
    ASSERT_EQ(rename(kRootInode, ".notes.txt.X1Y2", kRootInode, "notes.txt"), 0);
    clock.advance(5s);
    settle();

    // Neither the temporary file nor the deletion of the old item reaches the drive. Sent as a
    // create and a delete, the save would cost the item its identity there.
    EXPECT_EQ(drive->count(QStringLiteral("create")), 0);
    EXPECT_EQ(drive->count(QStringLiteral("delete")), 0);
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 1);
    // The bytes come from the temporary file, but the request names the item that was replaced.
    EXPECT_EQ(drive->requests.back().id, QStringLiteral("n1"));
    EXPECT_EQ(drive->requests.back().fields, fp::ChangedFields(fp::ItemField::Contents));
    EXPECT_EQ(drive->bytesOf(QStringLiteral("n1")), "final");
    EXPECT_EQ(inodeOf("notes.txt"), inode) << "the item keeps its id and inode";
    EXPECT_EQ(readFile(inode).valueOr({}), "final");
    EXPECT_EQ(names(kRootInode), QList<QByteArray>{"notes.txt"});
}

TEST_F(DriveFileSystemTest, RenamesAndMovesSendExactlyTheFieldsThatChanged)
{
    drive->put(QStringLiteral("a"), kRootId, QStringLiteral("a.txt"), "a");
    drive->put(QStringLiteral("box"), kRootId, QStringLiteral("Box"), {}, true);
    const quint64 box = inodeOf("Box");
    // Each rename is settled before the next one, or they would join into one request and the
    // fields could not be told apart. This one keeps the folder, so only the name is sent.
    ASSERT_EQ(rename(kRootInode, "a.txt", kRootInode, "b.txt"), 0);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 1);
    EXPECT_EQ(drive->requests.back().fields, fp::ChangedFields(fp::ItemField::Filename));
    // The same name in another folder: only the parent is sent.
    ASSERT_EQ(rename(kRootInode, "b.txt", box, "b.txt"), 0);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("modify")), 2);
    EXPECT_EQ(drive->requests.back().fields, fp::ChangedFields(fp::ItemField::ParentItemIdentifier));
    // A new folder and a new name at once go out as one request with both fields.
    ASSERT_EQ(rename(box, "b.txt", kRootInode, "c.txt"), 0);
    settle();
    EXPECT_EQ(drive->requests.back().fields, fp::ItemField::ParentItemIdentifier | fp::ItemField::Filename);
    EXPECT_EQ(drive->itemOf(QStringLiteral("a"))->filename, QStringLiteral("c.txt"));
    EXPECT_EQ(drive->itemOf(QStringLiteral("a"))->parentIdentifier, kRootId);
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0) << "a rename needs no bytes";
}

TEST_F(DriveFileSystemTest, DeletionsReachTheServiceExceptForFilesItNeverSaw)
{
    drive->put(QStringLiteral("old"), kRootId, QStringLiteral("old.txt"), "o");
    drive->put(QStringLiteral("dir"), kRootId, QStringLiteral("Dir"), {}, true);
    drive->put(QStringLiteral("kid"), QStringLiteral("dir"), QStringLiteral("kid.txt"), "k");
    // Looking up the whole path lists Dir as well, so its child is known here before the deletions
    // start.
    ASSERT_NE(inodeOf("Dir/kid.txt"), 0u);
    ASSERT_NE(createFile(kRootInode, "scratch.tmp", "s"), 0u);
    // The quiet period has not ended, so the drive has never heard of this file, and its create is
    // dropped together with it.
    EXPECT_EQ(waitDone([&](auto done) { fs->unlink(kRootInode, "scratch.tmp", done); }), 0);
    // Refused because kid.txt is still inside; it succeeds two lines further down, after the child
    // is gone.
    EXPECT_EQ(waitDone([&](auto done) { fs->rmdir(kRootInode, "Dir", done); }), ENOTEMPTY);
    EXPECT_EQ(waitDone([&](auto done) { fs->unlink(inodeOf("Dir"), "kid.txt", done); }), 0);
    EXPECT_EQ(waitDone([&](auto done) { fs->rmdir(kRootInode, "Dir", done); }), 0);
    EXPECT_EQ(waitDone([&](auto done) { fs->unlink(kRootInode, "old.txt", done); }), 0);
    EXPECT_EQ(lookup(kRootInode, "old.txt").error(), ENOENT) << "gone here at once";
    clock.advance(5s);
    settle();
    EXPECT_EQ(drive->count(QStringLiteral("create")), 0);
    // kid.txt, Dir and old.txt make three. scratch.tmp counts neither here nor among the creates.
    EXPECT_EQ(drive->count(QStringLiteral("delete")), 3);
    EXPECT_TRUE(drive->namesIn(kRootId).isEmpty());
    // Once the drive has confirmed the deletion, the record goes too and nothing stays pending.
    EXPECT_FALSE(host->store().item(kDriveDomain, QStringLiteral("old")));
    EXPECT_EQ(host->pendingCount(kDriveDomain), 0);
}

TEST_F(DriveFileSystemTest, AChildOfANewFolderWaitsForTheFolderAndFollowsItsNewId)
{
    // Holding the answer to the folder's create keeps the folder under its local identifier, which
    // the drive could not resolve as a parent.
    drive->holdChanges = true;
    const auto folder = wait<struct stat>([&](auto reply) { fs->mkdir(kRootInode, "Project", reply); });
    ASSERT_TRUE(folder.ok());
    ASSERT_NE(createFile(folder.value().st_ino, "plan.md", "# plan"), 0u);
    clock.advance(5s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 1) << "the file waits for its folder";
    drive->holdChanges = false;
    drive->releaseChanges();
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 2);
    const QString folderId = drive->idNamed(kRootId, QStringLiteral("Project"));
    // The file was made under the local identifier, but its create names the one the service gave
    // the folder.
    EXPECT_EQ(drive->requests.back().parent, folderId);
    EXPECT_EQ(drive->bytesOf(drive->idNamed(folderId, QStringLiteral("plan.md"))), "# plan");
}

TEST_F(DriveFileSystemTest, CallsTheDriveCannotHoldAreRefusedWithClearErrnos)
{
    drive->put(QStringLiteral("dir"), kRootId, QStringLiteral("Dir"), {}, true);
    drive->put(QStringLiteral("sub"), QStringLiteral("dir"), QStringLiteral("Sub"), {}, true);
    drive->put(QStringLiteral("f"), kRootId, QStringLiteral("f.txt"), "f");
    drive->put(QStringLiteral("g"), kRootId, QStringLiteral("g.txt"), "g");
    // Hides the fixture's temporary directory of the same name inside this test.
    const quint64 dir = inodeOf("Dir");
    const quint64 sub = inodeOf("Dir/Sub");
    const quint64 file = inodeOf("f.txt");
    // The cases run one after another on the same tree, so each refused call must leave everything
    // as it was for the next. The lambdas capture by reference and are called only in the loop
    // below.
    const struct {
        const char* what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"exchange", [&] { return rename(kRootInode, "f.txt", kRootInode, "g.txt", RENAME_EXCHANGE); }, EINVAL},
        {"no replace", [&] { return rename(kRootInode, "f.txt", kRootInode, "g.txt", RENAME_NOREPLACE); }, EEXIST},
        {"into itself", [&] { return rename(kRootInode, "Dir", sub, "Dir"); }, EINVAL},
        {"file over folder", [&] { return rename(kRootInode, "f.txt", kRootInode, "Dir"); }, EISDIR},
        {"folder over file", [&] { return rename(kRootInode, "Dir", kRootInode, "f.txt"); }, ENOTDIR},
        {"unlink a folder", [&] { return waitDone([&](auto done) { fs->unlink(kRootInode, "Dir", done); }); }, EISDIR},
        {"rmdir a file", [&] { return waitDone([&](auto done) { fs->rmdir(kRootInode, "f.txt", done); }); }, ENOTDIR},
        {"missing", [&] { return waitDone([&](auto done) { fs->unlink(kRootInode, "nope", done); }); }, ENOENT},
        {"not UTF-8", [&] { return wait<struct stat>([&](auto reply) { fs->mkdir(kRootInode, "bad\xff", reply); }).error(); }, EINVAL},
        {"exists", [&] { return wait<struct stat>([&](auto reply) { fs->mkdir(kRootInode, "Dir", reply); }).error(); }, EEXIST},
        {"open a folder", [&] { return open(dir, O_RDONLY).error(); }, EISDIR},
        {"list a file", [&] { return lookup(file, "x").error(); }, ENOTDIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    settle();
    // Every request is a listing, so no case has queued a change before its refusal.
    EXPECT_EQ(drive->requests.size(), size_t(drive->count(QStringLiteral("list")))) << "nothing was sent";
    EXPECT_EQ(names(kRootInode), (QList<QByteArray>{"Dir", "f.txt", "g.txt"}));
}

TEST_F(DriveFileSystemTest, TruncationNeedsNoDownloadAndSparseWritesReadAsZeros)
{
    drive->put(QStringLiteral("log"), kRootId, QStringLiteral("log.txt"), "lots of old lines");
    const quint64 inode = inodeOf("log.txt");
    // A new size of 0 needs nothing of the old contents, so the file becomes local without a
    // fetch.
    const auto truncated = wait<struct stat>([&](auto reply) { fs->setattr(inode, 0, reply); });
    ASSERT_TRUE(truncated.ok());
    EXPECT_EQ(truncated.value().st_size, 0);
    // Writing "end" at offset 5 of an empty file leaves a gap of five zero bytes and makes it 8
    // bytes long.
    ASSERT_EQ(writeFile(inode, "end", O_WRONLY, 5), 0);
    EXPECT_EQ(readFile(inode).valueOr({}), QByteArray(5, '\0') + "end");
    settle();
    EXPECT_EQ(drive->count(QStringLiteral("fetch")), 0);
    EXPECT_EQ(drive->bytesOf(QStringLiteral("log")), QByteArray(5, '\0') + "end");
    // The size reported is that of the local contents, not the one the drive first gave.
    EXPECT_EQ(lookup(kRootInode, "log.txt").value().st_size, 8);
}

TEST_F(DriveFileSystemTest, ChangesMadeBeforeARestartAreSentAfterIt)
{
    drive->put(QStringLiteral("doc"), kRootId, QStringLiteral("doc.txt"), "v1 text");
    // Two bytes over "v1 text" leave its tail in place, which gives the "V2 text" expected below.
    ASSERT_EQ(writeFile(inodeOf("doc.txt"), "V2", O_WRONLY), 0);
    ASSERT_NE(createFile(kRootInode, "fresh.txt", "fresh"), 0u);
    // Killed before anything was sent.
    drive->holdChanges = true;
    restart();
    drive->holdChanges = false;
    clock.advance(5s);
    settle();
    EXPECT_EQ(drive->bytesOf(QStringLiteral("doc")), "V2 text");
    EXPECT_EQ(drive->bytesOf(drive->idNamed(kRootId, QStringLiteral("fresh.txt"))), "fresh");
    // One create and one modify in all: the restart neither loses a change nor sends it twice.
    EXPECT_EQ(drive->count(QStringLiteral("create")), 1);
    EXPECT_EQ(drive->count(QStringLiteral("modify")), 1);
    // The process may have sent that create before it ended: the create
    // says so, for the extension to find its own earlier one.
    for (const auto& request : drive->requests) {
        if (request.kind == QLatin1String("create")) {
            EXPECT_EQ(request.createOptions, fp::CreateOptions(fp::CreateOption::MayAlreadyExist));
        }
    }
}

// The service may have taken a create whose answer a kill lost, and the
// file was written to since: the create sent again tells every attempt's
// bytes, for the extension to know its own file by them.
TEST_F(DriveFileSystemTest, ACreateSentAgainTellsWhatEveryAttemptHandedOver)
{
    const quint64 inode = createFile(kRootInode, "new.txt", "first");
    drive->holdChanges = true;
    clock.advance(5s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 1);
    // The identifier the first create went out under; the attempts are recorded by it.
    const QString local = drive->requests.back().id;
    // Twelve bytes from offset 0 cover all five of "first", so the two attempts hand over entirely
    // different contents.
    ASSERT_EQ(writeFile(inode, "second bytes", O_WRONLY), 0);
    // Killed before the answer came; the service took the create.
    restart();
    drive->holdChanges = false;
    // Also lets go of the first create, which the drive still holds, as it outlives the restart.
    drive->releaseChanges();
    clock.advance(5s);
    settle();
    ASSERT_EQ(drive->count(QStringLiteral("create")), 2);
    const auto& again = drive->requests.back();
    using nuvaro::platform::Digest;
    // One entry for each attempt, oldest first, with size and MD5 digest: 5 bytes, then 12. The
    // attempt being sent is in the list as well.
    const QList<fp::SentBytes> sent{{5, Digest::hexOf(Digest::Algorithm::Md5, "first")},
                                    {12, Digest::hexOf(Digest::Algorithm::Md5, "second bytes")}};
    EXPECT_EQ(again.kind, QStringLiteral("create"));
    EXPECT_EQ(again.contents, "second bytes");
    EXPECT_EQ(again.createOptions, fp::CreateOptions(fp::CreateOption::MayAlreadyExist));
    EXPECT_EQ(again.sentBefore, sent);
    // The answer recorded, the records go.
    EXPECT_TRUE(host->store().sentCreates(kDriveDomain, local).isEmpty());
    EXPECT_EQ(host->store().pendingCount(kDriveDomain), 0);
}

} // namespace

namespace {

// Lock files are made so: open(O_CREAT | O_EXCL | O_RDONLY).
TEST_F(DriveFileSystemTest, AFileCreatedWithoutWriteAccessIsAnEmptyFileThatReadsButRefusesWrites)
{
    // The access mode limits the handle, not the making of the file: the create succeeds although
    // the handle can only read.
    const auto made = wait<std::pair<struct stat, quint64>>(
        [&](auto reply) { fs->create(kRootInode, "app.lock", O_CREAT | O_EXCL | O_RDONLY, reply); });
    ASSERT_TRUE(made.ok()) << made.error();
    const quint64 handle = made.value().second;
    EXPECT_EQ(made.value().first.st_size, 0);
    EXPECT_EQ(fs->read(handle, 0, 100).valueOr("?"), "");
    // EBADF is what a write through a read-only descriptor gives, unlike the EACCES of an item
    // that refuses changes.
    EXPECT_EQ(fs->write(handle, 0, "x", 1).error(), EBADF);
    fs->release(handle);
    EXPECT_EQ(readFile(inodeOf("app.lock")).valueOr("?"), "");
    clock.advance(5s);
    settle();
    const QString id = drive->idNamed(kRootId, QStringLiteral("app.lock"));
    ASSERT_FALSE(id.isEmpty());
    // An empty file is still sent: having no bytes does not mean having nothing to create.
    EXPECT_EQ(drive->bytesOf(id), "");
}

TEST_F(DriveFileSystemTest, TheRootShowsWhenTheDriveStartedInPlaceOfTheEpoch)
{
    const auto root = wait<struct stat>([&](auto reply) { fs->getattr(kRootInode, reply); });
    ASSERT_TRUE(root.ok());
    // The manual clock is not advanced in this test, so its current time is still the one at which
    // the drive started.
    EXPECT_EQ(root.value().st_mtim.tv_sec, clock.now().toSecsSinceEpoch());
    EXPECT_EQ(root.value().st_ctim.tv_sec, clock.now().toSecsSinceEpoch());
}

TEST_F(DriveFileSystemTest, DownloadsAKilledHostLeftBehindAreRemovedAtStart)
{
    const QString temporary = *host->files().temporaryFolder(kDriveDomain);
    // Put there while a host is running, it stands for a download cut off halfway. The restart
    // below has to find it.
    QFile left(temporary + QStringLiteral("/fetch-1.download"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("half of a file");
    left.close();
    restart();
    EXPECT_FALSE(QFile::exists(left.fileName()));
    EXPECT_TRUE(QDir(temporary).exists());
}

} // namespace
