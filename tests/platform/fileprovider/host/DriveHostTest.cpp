/*
 * Drives a DriveHost over a real temporary folder with a hand-set clock, then checks the replica
 * store, the host's signals and the files on disk. The usual path is to list remote items into the
 * store, write their bytes, flag local changes, and then call the host or the domain's Manager.
 * Closing the host and opening it again over the same folder plays a restart, so those tests see
 * just what was persisted. Retry times are compared exactly, because time moves when a test
 * advances the clock. The last test runs a RequestTracker by itself, without a host.
 */
#include "platform/ManualClock.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/Manager.h"
#include "platform/fileprovider/host/DriveHost.h"

#include "RemoteItems.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>

namespace fp = nuvaro::platform::fp;
using namespace std::chrono_literals;
using fp::host::DriveHost;
using fp::host::RequestKind;
using fp::host::SyncFlag;
using fp::host::SyncFlags;
using nuvaro::platform::Clock;
using nuvaro::platform::ManualClock;

namespace {

const QString kDomain = QStringLiteral("nuvaro-drive");
const QString kRoot = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);

// The version is derived from the identifier, so item "x" carries "v-x". The retry test relies on
// this when it checks the base version kept for a dirty file.
fp::ItemPtr remoteItem(const QString& id, const QString& parent, const QString& name, bool folder = false)
{
    return nuvaro::test::remoteItem(id, parent, name, "v-" + id.toUtf8(), folder);
}

// Gives a test its own folder, clock and running host with one domain, kDomain, already added. The
// folder and clock are declared before the host, so they outlive it.
struct DriveHostTest : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<DriveHost> host;

    void SetUp() override
    {
        // The manual clock goes in before the host is opened, so times the host takes from Clock
        // while starting already come from it.
        Clock::setCurrent(&clock);
        start();
        ASSERT_EQ(host->addDomain({kDomain, QStringLiteral("Nuvaro Drive")}), std::nullopt);
    }
    void TearDown() override
    {
        // The host goes first, while the clock it may still read is installed. Only then is the
        // pointer to the fixture's clock withdrawn, before the fixture itself is destroyed.
        host.reset();
        Clock::setCurrent(nullptr);
    }
    // Opens the host, or restarts it when one is running. The paths are the same on each call, so
    // a second call finds the data the first host left behind. An empty userId starts it with no
    // user given. It returns void because ASSERT_TRUE can only be used in such functions.
    void start(const QString& userId = {})
    {
        // The old host is closed before the new one opens, so two hosts don't work on the same
        // data folder at once.
        host.reset();
        QString error;
        DriveHost::Options options{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("home"))};
        options.userId = userId;
        host = DriveHost::open(options, &error);
        ASSERT_TRUE(host) << error.toStdString();
    }
    fp::host::ReplicaStore& store() { return host->store(); }
    // A listed item whose bytes are in the replica.
    void materialise(const QString& id, const QByteArray& bytes)
    {
        // The bytes are written straight to the place where the host keeps them, with no download
        // request involved.
        QFile blob(*host->files().blobPath(kDomain, id));
        ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
        blob.write(bytes);
        // Closing flushes the bytes to the file before the store is told that they are there.
        blob.close();
        ASSERT_TRUE(store().setMaterialised(kDomain, id, true));
    }
    // For items that must exist, since it takes the value without a check. Tests that expect an
    // item to be gone ask store().item() directly.
    fp::host::ReplicaItem item(const QString& id) { return store().item(kDomain, id).value(); }
};

// Turns a Manager call with a completion into a plain return value. The event loop runs until the
// completion arrives or five seconds pass. answeredInside tells whether the completion ran before
// the call itself had returned.
std::optional<fp::Error> awaitCompletion(const std::function<void(fp::Manager::Completion)>& call, bool* answeredInside)
{
    // Two levels are needed: the outer optional says whether an answer came, the inner one whether
    // that answer was an error. A success is thus an outer value holding an empty inner one.
    std::optional<std::optional<fp::Error>> answer;
    bool returned = false;
    *answeredInside = false;
    call([&](const std::optional<fp::Error>& error) {
        *answeredInside = !returned;
        answer = error;
    });
    returned = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    // A timeout also returns no error, just like a success. The EXPECT above is what makes the
    // test fail in that case.
    return answer.value_or(std::nullopt);
}

} // namespace

// Feeds one failed request per row to requestFailed and compares the item, the domain's pause and
// the signal with the row. The outcome depends on more than the error code: the request kind, the
// item's flags and who cancelled also count.
TEST_F(DriveHostTest, EachErrorCodeLeadsToItsState)
{
    const fp::Error cancelled = fp::Error::cancelled();
    fp::Error collision = fp::Error::fileProvider(fp::ErrorCode::filenameCollision);
    collision.userInfo.insert(QString::fromLatin1(fp::UserInfoKey::localizedDescription), QStringLiteral("A file named a.txt exists"));

    // Which pause of the whole domain the error causes, apart from what is recorded on the item.
    enum Pause { None, NotAuthenticated, Uploads };
    struct Case {
        const char* name;
        fp::Error error;
        RequestKind kind;
        SyncFlags flags;
        bool cancelledByHost;
        // Expected:
        bool exists;
        SyncFlags flagsAfter;
        // An item can be left without a recorded failure and still exist: a cancellation by the
        // host keeps the dirty flag and records nothing.
        std::optional<qint64> failureCode; // recorded failure, if any
        bool blocking;
        // A wait of 0ms differs from none: it expects retryAt to equal the current time, while
        // none expects retryAt to be empty.
        std::optional<std::chrono::milliseconds> retryIn; // none: waits for a resolved error
        Pause pause;
        // Last and with a default, so that only the row for an excluded item has to give it.
        bool excluded = false;
    };
    const fp::Error notAuthenticated = fp::Error::fileProvider(fp::ErrorCode::notAuthenticated);
    const fp::Error quota = fp::Error::fileProvider(fp::ErrorCode::insufficientQuota);
    const fp::Error unreachable = fp::Error::fileProvider(fp::ErrorCode::serverUnreachable);
    const fp::Error noSuchItem = fp::Error::nonExistentItem(QStringLiteral("x"));
    const fp::Error writeFailed(QString::fromLatin1(fp::ErrorDomain::cocoa), fp::CocoaErrorCode::fileWriteUnknown);
    const SyncFlags dirty = SyncFlag::DirtyContent;
    // Read the rows in groups. A full quota pauses uploads when creating, but a download just
    // retries after 2s. A missing item is dropped if it was clean or being deleted, yet an edited
    // one stays with a blocking failure, so the edit isn't lost. A rejected deletion clears
    // PendingDelete and keeps the item. A cancellation from elsewhere is retried at once, one by
    // the host schedules nothing.
    const Case cases[] = {
        {"not authenticated", notAuthenticated, RequestKind::ModifyContents, dirty, false, true, dirty, -1000, false, std::nullopt, NotAuthenticated},
        {"quota on upload", quota, RequestKind::Create, SyncFlag::PendingCreate, false, true, SyncFlag::PendingCreate, -1003, false, std::nullopt, Uploads},
        {"quota on download", quota, RequestKind::FetchContents, {}, false, true, {}, -1003, false, 2s, None},
        {"unreachable", unreachable, RequestKind::ModifyContents, dirty, false, true, dirty, -1004, false, 2s, None},
        {"write failed", writeFailed, RequestKind::ModifyContents, dirty, false, true, dirty, 512, false, 2s, None},
        {"no such clean item", noSuchItem, RequestKind::Lookup, {}, false, false, {}, std::nullopt, false, std::nullopt, None},
        {"no such edited item", noSuchItem, RequestKind::ModifyContents, dirty, false, true, dirty, -1005, true, std::nullopt, None},
        {"no such item to delete", noSuchItem, RequestKind::Delete, SyncFlag::PendingDelete, false, false, {}, std::nullopt, false, std::nullopt, None},
        {"collision", collision, RequestKind::ModifyMetadata, SyncFlag::DirtyMetadata, false, true, SyncFlag::DirtyMetadata, -1001, true, std::nullopt, None},
        {"cannot sync", fp::Error::fileProvider(fp::ErrorCode::cannotSynchronize), RequestKind::Create, SyncFlag::PendingCreate, false, true, SyncFlag::PendingCreate, -2005, true, std::nullopt, None},
        {"excluded", fp::Error::fileProvider(fp::ErrorCode::excludedFromSync), RequestKind::Create, SyncFlag::PendingCreate, false, true, SyncFlag::PendingCreate, -2010, false, std::nullopt, None, true},
        {"deletion rejected", fp::Error::rejectedDeletion(QStringLiteral("x")), RequestKind::Delete, SyncFlag::PendingDelete, false, true, {}, -1006, false, std::nullopt, None},
        {"cancelled elsewhere", cancelled, RequestKind::ModifyContents, dirty, false, true, dirty, 3072, false, 0ms, None},
        {"cancelled by the host", cancelled, RequestKind::ModifyContents, dirty, true, true, dirty, std::nullopt, false, std::nullopt, None},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh domain per row, "d0", "d1" and so on, keeps a pause caused by one row out of the
        // next and lets the rows share the identifier "x".
        const QString domain = QStringLiteral("d%1").arg(n++);
        ASSERT_EQ(host->addDomain({domain, QStringLiteral("Drive")}), std::nullopt);
        ASSERT_TRUE(store().applyListedItems(domain, {remoteItem(QStringLiteral("x"), kRoot, QStringLiteral("a.txt"))}));
        if (c.flags) {
            ASSERT_TRUE(store().addFlags(domain, QStringLiteral("x"), c.flags));
        }
        // Created after the setup and anew for each row, so it counts only what requestFailed
        // emits.
        QSignalSpy errors(host.get(), &DriveHost::errorOccurred);

        host->requestFailed(domain, QStringLiteral("x"), c.kind, c.error, c.cancelledByHost);

        const auto after = store().item(domain, QStringLiteral("x"));
        ASSERT_EQ(after.has_value(), c.exists);
        const auto record = store().domain(domain).value();
        // The pause is checked before the missing item ends the round, so rows that remove the
        // item also prove that the domain isn't paused.
        EXPECT_EQ(record.pause.notAuthenticated, c.pause == NotAuthenticated);
        EXPECT_EQ(record.pause.uploadsPaused, c.pause == Uploads);
        if (!after)
            continue;
        EXPECT_EQ(after->flags, c.flagsAfter);
        EXPECT_EQ(after->excluded, c.excluded);
        EXPECT_EQ(after->failure ? std::optional<qint64>(after->failure->code) : std::nullopt, c.failureCode);
        if (after->failure) {
            EXPECT_EQ(after->failure->blocking, c.blocking);
        }
        // The clock hasn't moved since the failure, so the expected time is exact: now plus 2000
        // ms for a 2s retry.
        const auto retryAt = c.retryIn ? std::optional<QDateTime>(clock.now().addMSecs(c.retryIn->count())) : std::nullopt;
        EXPECT_EQ(after->retryAt, retryAt);
        // The user hears of what waits for them; passing trouble stays quiet.
        const bool told = c.blocking || c.excluded || c.pause != None || c.error.isFileProvider(fp::ErrorCode::deletionRejected);
        EXPECT_EQ(!errors.isEmpty(), told);
    }
}

TEST_F(DriveHostTest, RetriesBackOffAndResolvedErrorsReleaseParkedWork)
{
    // The wait doubles with each attempt, 2s, 4s and up to 256s at the eighth. The ninth would be
    // 512s and is held at 300s. Attempt 1000 checks that the cap still holds where plain doubling
    // would overflow.
    EXPECT_EQ(fp::host::ErrorPolicy::backoff(1), 2s);
    EXPECT_EQ(fp::host::ErrorPolicy::backoff(2), 4s);
    EXPECT_EQ(fp::host::ErrorPolicy::backoff(8), 256s);
    EXPECT_EQ(fp::host::ErrorPolicy::backoff(9), 300s);
    EXPECT_EQ(fp::host::ErrorPolicy::backoff(1000), 300s);

    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("x"), kRoot, QStringLiteral("a.txt")),
                                                   remoteItem(QStringLiteral("y"), kRoot, QStringLiteral("b.txt"))}));
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("x"), SyncFlag::DirtyContent));
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("y"), SyncFlag::PendingCreate));
    const fp::Error unreachable = fp::Error::fileProvider(fp::ErrorCode::serverUnreachable);
    // The clock stands still in this loop, so the three retry times count from the same moment and
    // differ only by the growing wait.
    for (std::chrono::seconds wait : {2s, 4s, 8s}) {
        host->requestFailed(kDomain, QStringLiteral("x"), RequestKind::ModifyContents, unreachable, false);
        EXPECT_EQ(item(QStringLiteral("x")).retryAt, clock.now().addSecs(wait.count()));
    }
    // Retries keep the base version from when the file became dirty.
    EXPECT_EQ(item(QStringLiteral("x")).baseVersion, (fp::ItemVersion{"v-x", "v-x"}));
    EXPECT_EQ(item(QStringLiteral("x")).attempts, 3);

    const fp::Error quota = fp::Error::fileProvider(fp::ErrorCode::insufficientQuota);
    // Item y is parked by the quota error rather than given a wait: the domain's uploads are
    // paused until that error is reported as resolved.
    host->requestFailed(kDomain, QStringLiteral("y"), RequestKind::Create, quota, false);
    ASSERT_TRUE(store().domain(kDomain)->pause.uploadsPaused);
    QSignalSpy resumed(host.get(), &DriveHost::workResumed);
    // Ten seconds is past x's last retry time, which is 8s after the start. Advancing by exactly
    // 8s would make that time equal to now, and the last check of this test could no longer tell
    // an untouched retry from a released one.
    clock.advance(10s);
    ASSERT_EQ(host->signalErrorResolved(kDomain, quota), std::nullopt);
    EXPECT_FALSE(store().domain(kDomain)->pause.uploadsPaused);
    // Released work becomes due at the moment of the resolution, not after another backoff.
    EXPECT_EQ(item(QStringLiteral("y")).retryAt, clock.now());
    EXPECT_EQ(resumed.size(), 1);
    // Another error's resolution leaves the waiting retry alone.
    EXPECT_NE(item(QStringLiteral("x")).retryAt, clock.now());
}

TEST_F(DriveHostTest, TheExtensionsManagerEvictsOnlyWhatIsSafeToDrop)
{
    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("clean"), kRoot, QStringLiteral("a.bin")),
                                                   remoteItem(QStringLiteral("dirty"), kRoot, QStringLiteral("b.bin"))}));
    materialise(QStringLiteral("clean"), "clean bytes");
    materialise(QStringLiteral("dirty"), "edited bytes");
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("dirty"), SyncFlag::DirtyContent));

    // The manager is looked up by domain identifier alone, without going through the host object,
    // and an identifier with no domain gives null.
    const std::shared_ptr<fp::Manager> manager = fp::Manager::forDomain(kDomain);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(fp::Manager::forDomain(QStringLiteral("other")));
    QSignalSpy dropped(host.get(), &DriveHost::contentDropped);
    bool inside = true;
    // Eviction of a clean item has three effects, checked below: the blob is deleted, the item is
    // no longer marked as materialised, and contentDropped is emitted once. The item itself stays
    // listed.
    EXPECT_EQ(awaitCompletion([&](auto done) { manager->evictItem(QStringLiteral("clean"), done); }, &inside), std::nullopt);
    EXPECT_FALSE(inside) << "completions come after the call returns";
    EXPECT_FALSE(QFile::exists(*host->files().blobPath(kDomain, QStringLiteral("clean"))));
    EXPECT_FALSE(item(QStringLiteral("clean")).materialised);
    EXPECT_EQ(dropped.size(), 1);

    // The edited bytes exist nowhere but in this blob, so eviction is refused with EBUSY and the
    // blob must be unchanged afterwards.
    const auto refused = awaitCompletion([&](auto done) { manager->evictItem(QStringLiteral("dirty"), done); }, &inside);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(fp::ErrorDomain::posix, EBUSY));
    EXPECT_EQ(nuvaro::test::fileContents(*host->files().blobPath(kDomain, QStringLiteral("dirty"))), QByteArray("edited bytes"));
    const auto unknown = awaitCompletion([&](auto done) { manager->evictItem(QStringLiteral("nope"), done); }, &inside);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->isFileProvider(fp::ErrorCode::noSuchItem));

    // The temporary folder is private and beside the blobs.
    const auto temporary = manager->temporaryDirectory();
    ASSERT_TRUE(temporary.ok());
    EXPECT_TRUE(temporary.value().startsWith(dir.filePath(QStringLiteral("data/domains/nuvaro-drive/"))));
    // In Qt's permission bits the two low hex digits are group and others, so this mask demands
    // that neither has access. The owner's bits are higher and aren't tested.
    EXPECT_EQ(QFileInfo(temporary.value()).permissions() & 0x0077, 0);

    // A disconnected domain answers re-enumeration with "disabled".
    ASSERT_EQ(host->disconnect(kDomain, QStringLiteral("Paused from the Nuvaro menu"), true), std::nullopt);
    const auto disabled = awaitCompletion([&](auto done) { manager->signalEnumerator(kRoot, done); }, &inside);
    ASSERT_TRUE(disabled);
    EXPECT_TRUE(disabled->isFileProvider(fp::ErrorCode::domainDisabled));
}

TEST_F(DriveHostTest, RemovalMovesUnsyncedFilesToTheRecoveryFolder)
{
    // The four files cover the choices made on removal. An edited file and a newly created one
    // must be recovered. A file that matches the service and one the user deleted must not be,
    // though their bytes are on disk too.
    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("docs"), kRoot, QStringLiteral("Docs"), true),
                                                   remoteItem(QStringLiteral("report"), QStringLiteral("docs"), QStringLiteral("report.txt")),
                                                   remoteItem(QStringLiteral("synced"), kRoot, QStringLiteral("synced.txt")),
                                                   remoteItem(QStringLiteral("deleted"), kRoot, QStringLiteral("deleted.txt"))}));
    materialise(QStringLiteral("report"), "my edit");
    materialise(QStringLiteral("synced"), "on the service");
    materialise(QStringLiteral("deleted"), "deleted by the user");
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("report"), SyncFlag::DirtyContent));
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("deleted"), SyncFlag::PendingDelete));
    // The store picks the identifier of a local item, so the file below takes its parent from the
    // result instead of a fixed name.
    const auto folder = store().createLocalItem(kDomain, kRoot, QStringLiteral("New folder"), QString::fromLatin1(fp::ContentType::folder));
    ASSERT_TRUE(folder);
    const auto created = store().createLocalItem(kDomain, folder->item.identifier, QStringLiteral("new.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(created);
    materialise(created->item.identifier, "brand new");

    // The removal is interrupted after it began: the next start finishes it.
    ASSERT_TRUE(store().markRemoving(kDomain));
    start();
    EXPECT_TRUE(host->domains().empty());
    EXPECT_FALSE(fp::Manager::forDomain(kDomain));

    const QString recovered = dir.filePath(QStringLiteral("data/Recovered"));
    QStringList found;
    QDirIterator it(recovered, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(recovered).relativeFilePath(it.next());
    // Only files are listed, so the folders around them don't count. Stopping here on a wrong
    // count also protects first() below from an empty list.
    ASSERT_EQ(found.size(), 2) << found.join(QLatin1Char(' ')).toStdString();
    // The name of the folder made for this removal isn't known here, so it is read from the first
    // segment of a found path: "X/Docs/report.txt" gives "X". Below it the files keep their place
    // in the domain's tree.
    const QString base = recovered + QLatin1Char('/') + found.first().section(QLatin1Char('/'), 0, 0);
    EXPECT_EQ(nuvaro::test::fileContents(base + QStringLiteral("/Docs/report.txt")), QByteArray("my edit"));
    EXPECT_EQ(nuvaro::test::fileContents(base + QStringLiteral("/New folder/new.txt")), QByteArray("brand new"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data/domains/nuvaro-drive"))));
}

TEST_F(DriveHostTest, RemovalByCallReportsTheRecoveryFolderAndADomainComesBackEmpty)
{
    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("a"), kRoot, QStringLiteral("a.txt")),
                                                   remoteItem(QStringLiteral("b"), kRoot, QStringLiteral("b.txt"))}));
    materialise(QStringLiteral("a"), "edit");
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("a"), SyncFlag::DirtyContent));
    // Item b was listed but has no bytes and no local change, so a alone makes up the count of
    // one.
    const auto removal = host->removeDomain(kDomain);
    ASSERT_TRUE(removal.ok());
    EXPECT_EQ(removal.value().recoveredFiles, 1);
    EXPECT_EQ(nuvaro::test::fileContents(removal.value().recoveryPath + QStringLiteral("/a.txt")), QByteArray("edit"));
    // Removing the domain a second time gives an error, not an empty success.
    EXPECT_TRUE(fp::host::HostError::isNoSuchDomain(host->removeDomain(kDomain).error()));

    ASSERT_EQ(host->addDomain({kDomain, QStringLiteral("Nuvaro Drive")}), std::nullopt);
    // Adding the same identifier again must not bring back the earlier replica.
    EXPECT_FALSE(store().item(kDomain, QStringLiteral("a")));
    // Nothing to recover: no folder is made.
    const auto empty = host->removeDomain(kDomain);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().recoveryPath.isEmpty());
}

TEST_F(DriveHostTest, ADomainServesOneUserAndAnotherUserFindsItEmpty)
{
    // Ties the domain to user-a before there is anything in it, so the items listed next belong to
    // that user.
    host->followUser(QStringLiteral("user-a"));
    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("a"), kRoot, QStringLiteral("a.txt"))}));
    materialise(QStringLiteral("a"), "a's edit");
    ASSERT_TRUE(store().addFlags(kDomain, QStringLiteral("a"), SyncFlag::DirtyContent));
    // A refreshed token of the same user, and a sign-out, change nothing.
    host->followUser(QStringLiteral("user-a"));
    // An empty identifier means signed out, not another user, so the replica and its unsynced edit
    // stay.
    host->followUser(QString());
    ASSERT_TRUE(store().item(kDomain, QStringLiteral("a")));

    // Another user's session at start: the domain is never served with a's
    // replica; it comes back empty and bound to b, a's edit recovered.
    start(QStringLiteral("user-b"));
    // The domain is replaced, not dropped: there is still one, and its Manager can still be found
    // below.
    ASSERT_EQ(host->domains().size(), 1u);
    EXPECT_EQ(host->domains()[0].boundUserId, QStringLiteral("user-b"));
    EXPECT_FALSE(store().item(kDomain, QStringLiteral("a")));
    EXPECT_TRUE(fp::Manager::forDomain(kDomain));
    QStringList recovered;
    QDirIterator it(dir.filePath(QStringLiteral("data/Recovered")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        recovered << nuvaro::test::fileContents(it.next());
    // Comparing the whole list also proves that exactly one file was recovered.
    EXPECT_EQ(recovered, QStringList{QStringLiteral("a's edit")});

    // A switch while running, and the application adding the domain for
    // the new user first: the same.
    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("b"), kRoot, QStringLiteral("b.txt"))}));
    // Here the user changes without a restart. Item b goes and the binding moves to user-c.
    host->followUser(QStringLiteral("user-c"));
    EXPECT_FALSE(store().item(kDomain, QStringLiteral("b")));
    EXPECT_EQ(host->domains()[0].boundUserId, QStringLiteral("user-c"));
    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("c"), kRoot, QStringLiteral("c.txt"))}));
    // The counterpart to the restart as user-b: when the user at start is the one the domain is
    // bound to, the replica is kept.
    start(QStringLiteral("user-c"));
    EXPECT_TRUE(store().item(kDomain, QStringLiteral("c")));
}

TEST_F(DriveHostTest, DomainsAndTheirPauseSurviveARestart)
{
    ASSERT_EQ(host->addDomain({QStringLiteral("nuvaro-drive-u1"), QStringLiteral("Nuvaro Drive")}), std::nullopt);
    // An identifier that would climb out of the data folder is refused with EINVAL. It leaves no
    // domain behind, as the count of two after the restart shows.
    EXPECT_EQ(host->addDomain({QStringLiteral("../evil"), QStringLiteral("x")})->code, EINVAL);
    ASSERT_EQ(host->disconnect(kDomain, QStringLiteral("Paused from the Nuvaro menu"), true), std::nullopt);
    // The domain list, the mount paths and the disconnect reason are read only after this restart,
    // so they must have come from disk.
    start();
    const auto domains = host->domains();
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[0].domain.identifier, kDomain);
    EXPECT_TRUE(domains[0].pause.disconnected);
    EXPECT_EQ(domains[0].pause.disconnectReason, QStringLiteral("Paused from the Nuvaro menu"));
    // Two domains with one display name get two folders.
    EXPECT_EQ(domains[0].mountPath, dir.filePath(QStringLiteral("home/Nuvaro Drive")));
    EXPECT_EQ(domains[1].mountPath, dir.filePath(QStringLiteral("home/Nuvaro Drive 2")));
    EXPECT_TRUE(fp::Manager::forDomain(QStringLiteral("nuvaro-drive-u1")));
    ASSERT_EQ(host->reconnect(kDomain), std::nullopt);
    EXPECT_FALSE(host->domains()[0].pause.disconnected);

    ASSERT_TRUE(store().applyListedItems(kDomain, {remoteItem(QStringLiteral("docs"), kRoot, QStringLiteral("Docs"), true),
                                                   remoteItem(QStringLiteral("r"), QStringLiteral("docs"), QStringLiteral("r.txt"))}));
    // The path is the domain's mount folder followed by the names, not the identifiers, of the
    // item's parents: "r" lies in "docs", which is named Docs. The root container gives the mount
    // folder itself.
    EXPECT_EQ(host->userVisiblePath(kDomain, QStringLiteral("r")).value(), dir.filePath(QStringLiteral("home/Nuvaro Drive/Docs/r.txt")));
    EXPECT_EQ(host->userVisiblePath(kDomain, kRoot).value(), dir.filePath(QStringLiteral("home/Nuvaro Drive")));
}

TEST_F(DriveHostTest, ADomainsFolderNeverHidesTheUsersFiles)
{
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Documents")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Empty")));
    // The files are created empty. That a file is there is enough to make the folder count as
    // used.
    for (const char* file : {"/.config/settings.ini", "/Documents/letter.txt"}) {
        QFile user(home + QLatin1String(file));
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    }
    // Cases run in order against one host, which already holds the fixture's "Nuvaro Drive". For
    // ".config" the fallback name is therefore taken and gets the number 2, while "Documents"
    // keeps its own name and only gains the number.
    const struct {
        const char* displayName;
        const char* mountFolder;
    } cases[] = {
        {".config", "Nuvaro Drive 2"}, // hidden: the plain name instead ("Nuvaro Drive" is the fixture's)
        {"Documents", "Documents 2"},   // the user's folder with files stays as it is
        {"Empty", "Empty"},             // an empty folder hides nothing
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString identifier = QStringLiteral("nuvaro-drive-f%1").arg(++n);
        ASSERT_EQ(host->addDomain({identifier, QLatin1String(c.displayName)}), std::nullopt);
        EXPECT_EQ(store().domain(identifier)->mountPath, home + QLatin1Char('/') + QLatin1String(c.mountFolder))
            << c.displayName;
    }
}

// A copy of thousands of files changes the count with each: it is told at
// once, and then once for the rest of the burst, with their sum.
TEST_F(DriveHostTest, ABurstOfPendingChangesIsToldAtOnceThenOnceWithItsCount)
{
    // Made after the fixture's setup, so the counts below cover the burst alone.
    QSignalSpy pending(host.get(), &DriveHost::pendingItemsChanged);
    constexpr int kItems = 50;
    for (int i = 0; i < kItems; ++i) {
        const QString id = QStringLiteral("f%1").arg(i);
        ASSERT_TRUE(host->store().applyListedItems(kDomain, {remoteItem(id, kRoot, id + QStringLiteral(".txt"))}));
        ASSERT_TRUE(host->store().addFlags(kDomain, id, SyncFlag::DirtyContent));
        host->notePendingChanged(kDomain);
        // Checked inside the loop, before any waiting: the first change must be told during the
        // call itself. The second argument of the signal is the count, 1 at this point.
        if (i == 0) {
            ASSERT_EQ(pending.size(), 1);
            EXPECT_EQ(pending[0][1].toInt(), 1);
        }
    }
    // The rest of the burst is told later, from the event loop, which qWaitFor runs while it
    // waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.size() > 1; }, 5000));
    EXPECT_EQ(pending.size(), 2);
    // The late signal carries the count of all 50 items, including the one already told, not just
    // the 49 added since.
    EXPECT_EQ(pending.last()[1].toInt(), kItems);
}

// Only uploads, here a creation and a content change, enter the sums. The download is tracked so
// that it can be cancelled, but its units stay out.
TEST(RequestTracker, SumsTheUploadRunAndCancelsAsTheHost)
{
    int changes = 0;
    fp::host::RequestTracker tracker([&] { ++changes; });
    auto first = fp::Progress::create(100);
    auto second = fp::Progress::create(50);
    auto download = fp::Progress::create(100);
    const auto a = tracker.begin(RequestKind::Create, QStringLiteral("a"), first);
    const auto b = tracker.begin(RequestKind::ModifyContents, QStringLiteral("b"), second);
    const auto c = tracker.begin(RequestKind::FetchContents, QStringLiteral("c"), download);
    first->setCompletedUnitCount(40);
    download->setCompletedUnitCount(90);
    // The fields are uploads begun, uploads finished, total units and completed units. Two uploads
    // give 100 + 50 = 150 units with 40 done; the download's 90 of 100 are left out.
    EXPECT_EQ(tracker.progress(), (fp::DomainProgress{2, 0, 150, 40}));
    EXPECT_GT(changes, 0);

    first->setCompletedUnitCount(100);
    // end() returns whether the host had cancelled the request, so it is false for one that ran to
    // its end. The finished upload stays in the sums while the run goes on: one of two done, 100
    // of 150 units.
    EXPECT_FALSE(tracker.end(a));
    EXPECT_EQ(tracker.progress(), (fp::DomainProgress{2, 1, 150, 100}));

    // Cancels the requests still open, the download as well as the upload. They remain tracked
    // until end() is called for them, which then returns true.
    tracker.cancelAll();
    EXPECT_TRUE(second->isCancelled());
    EXPECT_TRUE(download->isCancelled());
    EXPECT_TRUE(tracker.end(b));
    EXPECT_TRUE(tracker.end(c));
    // The run is over: nothing to show.
    EXPECT_EQ(tracker.progress(), fp::DomainProgress{});
}
