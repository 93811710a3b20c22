// The listing, change and metadata calls against the stateful fake drive.
#include "DriveTestSupport.h"

#include "drive/DriveRows.h"
#include "platform/Files.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

using nuvaro::drive::DriveApi;
using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::DriveRows;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeService;
using nuvaro::test::fixedToken;

namespace {

// The bearer is registered for this id and the seeded items belong to it, so the calls made
// through api can see them.
const QString user = QStringLiteral("user-1");

// Runs a real DriveApi against a fake service that holds the fake drive as a module. Tests change
// the drive either through api, as a client would, or directly through drive, which stands for a
// change made elsewhere. Members are built in order of declaration: service has to stay above api,
// whose initializer asks it for its address.
class DriveCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no test goes on without
        // a service.
        ASSERT_TRUE(service.isRunning());
        service.addModule(drive);
        // The token has to be the same as the one api is built with below, as it ties the requests
        // to the user.
        drive->addUser(QStringLiteral("bearer-5ecret"), user);
    }

    // Waits for the call and expects success. On failure it records the error and returns an empty
    // T, so the test goes on; a caller that indexes into the result must first assert its size.
    template <typename T>
    T ok(QCoro::Task<nuvaro::drive::DriveResult<T>> task)
    {
        auto result = QCoro::waitFor(std::move(task));
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description().toStdString());
        return result.ok() ? result.value() : T{};
    }
    // The counterpart of ok(): an unexpected success is recorded and gives a default DriveError,
    // which the caller then compares as usual.
    template <typename T>
    DriveError failure(QCoro::Task<nuvaro::drive::DriveResult<T>> task)
    {
        // waitFor runs an event loop until the coroutine ends, so the tests can be written as
        // plain sequences.
        auto result = QCoro::waitFor(std::move(task));
        EXPECT_FALSE(result.ok());
        return result.ok() ? DriveError() : result.error();
    }

    // Reads the row as it stands in the fake now, so its version is the current one even after a
    // change that api has not seen. The id must exist and the row must parse, or value() has
    // nothing to give.
    DriveItem rowOf(const QString& id) { return DriveRows::item(drive->row(id)).value(); }
    // At least one call to the rpc must have been made, since last() needs a non-empty list.
    QJsonObject lastParams(const QString& rpc) { return drive->callsTo(rpc).last().params; }

    FakeService service;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    DriveApi api{fixedToken(QStringLiteral("bearer-5ecret")), {}, service.baseUrl()};
};

} // namespace

TEST_F(DriveCalls, FoldersAreCreatedReadRenamedAndMoved)
{
    const DriveItem docs = ok(api.createFolder(QStringLiteral("Docs"), std::nullopt));
    EXPECT_TRUE(docs.isFolder);
    EXPECT_EQ(docs.parentId, std::nullopt);
    // A folder at the top level is sent with an explicit null parent, not with the parameter left
    // out.
    EXPECT_EQ(lastParams(QStringLiteral("drive_sync_create_folder")),
              (QJsonObject{{"p_name", "Docs"}, {"p_parent_id", QJsonValue::Null}}));
    EXPECT_EQ(ok(api.item(docs.id)), docs);

    const DriveItem inner = ok(api.createFolder(QStringLiteral("Inner"), docs.id));
    EXPECT_EQ(inner.parentId, docs.id);
    // The same name is refused only because the parent is the same, too; the error is a kind of
    // its own and not a general server error.
    EXPECT_EQ(failure(api.createFolder(QStringLiteral("Inner"), docs.id)), DriveError::nameCollision());

    const DriveItem renamed = ok(api.rename(inner.id, QStringLiteral("Renamed"), inner.version));
    EXPECT_EQ(renamed.name, QStringLiteral("Renamed"));
    EXPECT_NE(renamed.version, inner.version);
    // p_move false is what makes the null parent mean "leave it where it is". The move below sends
    // the same null with p_move true, and there it means the top level.
    EXPECT_EQ(lastParams(QStringLiteral("drive_sync_modify")),
              (QJsonObject{{"p_id", inner.id}, {"p_if_version", inner.version}, {"p_name", "Renamed"},
                           {"p_parent_id", QJsonValue::Null}, {"p_move", false}}));

    // A plain move keeps the name: it is sent as null.
    const DriveItem moved = ok(api.move(inner.id, std::nullopt, std::nullopt, renamed.version));
    EXPECT_EQ(moved.parentId, std::nullopt);
    EXPECT_EQ(moved.name, QStringLiteral("Renamed"));
    EXPECT_EQ(lastParams(QStringLiteral("drive_sync_modify")),
              (QJsonObject{{"p_id", inner.id}, {"p_if_version", renamed.version}, {"p_name", QJsonValue::Null},
                           {"p_parent_id", QJsonValue::Null}, {"p_move", true}}));
    // Without a version the move is unconditional, and a name given along with it renames the item
    // in the same call.
    const DriveItem back = ok(api.move(inner.id, docs.id, QStringLiteral("Back"), std::nullopt));
    EXPECT_EQ(back.parentId, docs.id);
    EXPECT_EQ(back.name, QStringLiteral("Back"));

    // A stale version meets the current row.
    EXPECT_EQ(failure(api.rename(inner.id, QStringLiteral("x"), inner.version)), DriveError::conflict(rowOf(inner.id)));
    // The target is a well-formed id that no folder has: a missing destination is reported in the
    // same way as a missing item.
    EXPECT_EQ(failure(api.move(inner.id, QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), std::nullopt,
                               std::nullopt)),
              DriveError::notFound());
    EXPECT_EQ(failure(api.item(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"))), DriveError::notFound());
}

TEST_F(DriveCalls, TrashIsDoneOnceTheItemIsGone)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "abc");
    const DriveItem before = rowOf(id);
    // The rename goes straight to the fake, so the version in before is out of date without api
    // having taken part.
    drive->renameItem(id, QStringLiteral("b.txt"));
    // The refused call must leave the item in place, which the next call relies on when it trashes
    // it with the current version.
    EXPECT_EQ(failure(api.trash(id, before.version)), DriveError::conflict(rowOf(id)));
    EXPECT_TRUE(QCoro::waitFor(api.trash(id, rowOf(id).version)).ok());
    EXPECT_TRUE(drive->item(id)->trashed);
    // Already gone: still done.
    EXPECT_TRUE(QCoro::waitFor(api.trash(id, std::nullopt)).ok());
    // The service did answer not_found, so the success above comes from how api treats that answer
    // and not from a skipped request.
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_trash")).last().error, QStringLiteral("not_found"));
}

TEST_F(DriveCalls, ListingFollowsPagesToTheEnd)
{
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Many"));
    // 1001 folders are one more than two full pages of 500, so the listing needs three calls: 500,
    // 500 and 1. Names padded to four digits sort in the order of creation, from f0000 to f1000.
    for (int i = 0; i < 1001; ++i)
        drive->addFolder(user, folder, QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')));
    const QList<DriveItem> all = ok(api.list(folder));
    // This has to be an assertion that stops the test, because first() and last() below need a
    // non-empty list.
    ASSERT_EQ(all.size(), 1001);
    EXPECT_EQ(all.first().name, QStringLiteral("f0000"));
    EXPECT_EQ(all.last().name, QStringLiteral("f1000"));
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_list")).size(), 3);
    // Only the first call has a null cursor; the later ones continue from the cursor of the page
    // before.
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_list")).first().params,
              (QJsonObject{{"p_folder_id", folder}, {"p_cursor", QJsonValue::Null}, {"p_limit", 500}}));

    // The top level holds just the folder itself: a listing does not descend, so its 1001 children
    // do not show up here.
    const auto page = ok(api.listPage(std::nullopt, std::nullopt, 500));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items.first().id, folder);
    EXPECT_EQ(page.nextCursor, std::nullopt);
    EXPECT_EQ(failure(api.list(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"))), DriveError::notFound());
}

TEST_F(DriveCalls, ChangesCarryUpdatesAndDeletions)
{
    // The cursor is taken before the files exist, so everything that follows counts as a change
    // after it.
    const QString cursor = ok(api.currentCursor());
    EXPECT_EQ(cursor, drive->currentCursor());
    const QString a = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "a");
    const QString b = drive->addFile(user, std::nullopt, QStringLiteral("b.txt"), "b");
    // Trashing gives a a newer change than b. The feed has one entry for each item at its latest
    // change, so b comes first and a follows as a deletion.
    drive->trashItem(a);

    const auto first = ok(api.changes(cursor, 1));
    ASSERT_EQ(first.items.size(), 1);
    EXPECT_EQ(first.items.first().id, b);
    // With a limit of 1, the deletion of a is still outstanding after this page.
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(lastParams(QStringLiteral("drive_sync_changes")), (QJsonObject{{"p_cursor", cursor}, {"p_limit", 1}}));
    const auto second = ok(api.changes(first.nextCursor, 1));
    ASSERT_EQ(second.items.size(), 1);
    EXPECT_EQ(second.items.first().id, a);
    EXPECT_TRUE(second.items.first().isDeleted);
    EXPECT_FALSE(second.hasMore);
    const auto empty = ok(api.changes(second.nextCursor, 500));
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_FALSE(empty.hasMore);
    // An empty page hands back the cursor it was given, so a caller can store it and ask again
    // later from the same place.
    EXPECT_EQ(empty.nextCursor, second.nextCursor);

    // From the beginning, everything the user ever had.
    const auto all = ok(api.changes(std::nullopt, 500));
    // Two entries, not three: the creation and the trashing of a are merged into its deletion.
    EXPECT_EQ(all.items.size(), 2);
    EXPECT_EQ(lastParams(QStringLiteral("drive_sync_changes")).value("p_cursor"), QJsonValue(QJsonValue::Null));

    drive->expireCursors();
    // The cursor was good at the start of the test. An expired cursor has its own error, so a
    // caller can tell it from one the service does not recognise, which comes back as a server
    // error just below.
    EXPECT_EQ(failure(api.changes(cursor, 500)), DriveError::cursorExpired());
    EXPECT_EQ(failure(api.changes(QStringLiteral("other.1"), 500)),
              DriveError::server(QStringLiteral("drive_sync_changes: invalid_cursor")));
}

TEST_F(DriveCalls, ChangeAndListingAnswerChecks)
{
    // Sets a fixed answer for one rpc in place of the fake drive's. The next answer for the same
    // rpc replaces it, so each check has to follow its own answer directly.
    const auto answer = [&](const char* rpc, QJsonObject body) { service.onRpc(QString::fromLatin1(rpc), FakeReply::json(body)); };
    const QJsonObject row = nuvaro::test::driveRow(QStringLiteral("r1"));

    // has_more is left out, which is read as false.
    answer("drive_sync_changes", {{"items", QJsonArray{}}, {"next_cursor", "c9"}});
    const auto page = ok(api.changes(std::nullopt));
    EXPECT_EQ(page, (nuvaro::drive::DriveChangePage{{}, QStringLiteral("c9"), false}));
    answer("drive_sync_changes", {{"items", QJsonArray{row}}, {"has_more", true}});
    // More changes without a cursor to fetch them by would leave the reader stuck, so the whole
    // page is refused even though its row is fine.
    EXPECT_EQ(failure(api.changes(std::nullopt)), DriveError::server(QStringLiteral("drive_sync_changes: no next_cursor")));
    answer("drive_sync_changes", {{"next_cursor", "c9"}});
    // Missing items are an error, while an empty array is a valid page without changes.
    EXPECT_EQ(failure(api.changes(std::nullopt)), DriveError::server(QStringLiteral("no items")));
    // An empty cursor ends the run rather than starting the feed again.
    answer("drive_sync_changes", {{"items", QJsonArray{}}, {"next_cursor", ""}, {"has_more", true}});
    EXPECT_FALSE(ok(api.changes(std::nullopt)).hasMore);
    answer("drive_sync_changes", {{"items", QJsonArray{}}, {"next_cursor", "c"}, {"has_more", "yes"}});
    // Only a JSON boolean counts: the text "yes" is read as false.
    EXPECT_FALSE(ok(api.changes(std::nullopt)).hasMore);

    answer("drive_sync_list", {{"items", QJsonArray{row}}, {"next_cursor", 7}});
    // A cursor that is not text is taken as none, which makes this the last page.
    EXPECT_EQ(ok(api.listPage(std::nullopt, std::nullopt)).nextCursor, std::nullopt);
    answer("drive_sync_list", {{"items", QJsonArray{row}}, {"next_cursor", ""}});
    EXPECT_EQ(ok(api.list(std::nullopt)).size(), 1);
    answer("drive_sync_list", {{"items", QJsonArray{row}}, {"next_cursor", "same"}});
    // The first page leads to the cursor "same" and the second one names it again. Following it
    // would fetch the same page for ever, so the listing ends with an error.
    EXPECT_EQ(failure(api.list(std::nullopt)), DriveError::server(QStringLiteral("drive_sync_list: cursor repeated")));

    answer("drive_sync_cursor", {{"cursor", 5}});
    EXPECT_EQ(failure(api.currentCursor()), DriveError::server(QStringLiteral("no cursor")));
    answer("drive_sync_item", {{"id", "x"}});
    // An id alone does not make an item: a row without its other required fields is refused as a
    // whole.
    EXPECT_EQ(failure(api.item(QStringLiteral("x"))), DriveError::server(QStringLiteral("malformed item")));

    // Three pages whose last fails: nothing is returned.
    auto served = std::make_shared<std::atomic<int>>(0);
    service.onRpc(QStringLiteral("drive_sync_list"), [served, row](const nuvaro::test::FakeRequest&) {
        // The first two answers carry different cursors, p1 and p2, so the listing passes the
        // check for repeated cursors and reaches the third request, which fails.
        const int n = ++*served;
        if (n == 3)
            return FakeReply::error(500, QStringLiteral("boom"));
        return FakeReply::json(QJsonObject{{"items", QJsonArray{row}}, {"next_cursor", QStringLiteral("p%1").arg(n)}});
    });
    EXPECT_EQ(failure(api.list(std::nullopt)).kind(), DriveError::Kind::Server);
    // Exactly three requests: the listing stopped at the failed page and did not try it again.
    EXPECT_EQ(served->load(), 3);
}

TEST_F(DriveCalls, SignedUrls)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "abc");
    const QUrl url = ok(api.downloadUrl(id));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(lastParams(QStringLiteral("files_get_signed_url")), (QJsonObject{{"p_file_id", id}, {"p_expires_in", 900}}));

    const DriveError noUrl = DriveError::server(QStringLiteral("files_get_signed_url: no url"));
    const auto answer = [&](QJsonObject body) { service.onRpc(QStringLiteral("files_get_signed_url"), FakeReply::json(body)); };
    // With both addresses present, the inline one wins.
    answer({{"inline_url", "https://a.example/i"}, {"download_url", "https://a.example/d"}});
    EXPECT_EQ(ok(api.downloadUrl(id)), QUrl(QStringLiteral("https://a.example/i")));
    // An inline address of the wrong type counts as absent, and the download address takes its
    // place.
    answer({{"inline_url", 5}, {"download_url", "https://a.example/d"}});
    EXPECT_EQ(ok(api.downloadUrl(id)), QUrl(QStringLiteral("https://a.example/d")));
    answer({{"inline_url", ""}, {"download_url", "https://a.example/d"}});
    EXPECT_EQ(failure(api.downloadUrl(id)), noUrl);
    answer({});
    EXPECT_EQ(failure(api.downloadUrl(id)), noUrl);
    // Only web URLs: the service never makes the drive read a local file.
    answer({{"inline_url", "file:///etc/passwd"}});
    EXPECT_EQ(failure(api.downloadUrl(id)), noUrl);
    // A relative address has no scheme or host to fetch from, so it gets the same error as a
    // missing one.
    answer({{"inline_url", "/relative"}});
    EXPECT_EQ(failure(api.downloadUrl(id)), noUrl);
}

TEST_F(DriveCalls, ADownloadFromAnotherFileSystemReplacesTheDestinationInOneStep)
{
    // The private temporary folder on a tmpfs: the file is copied across.
    QTemporaryDir shm(QStringLiteral("/dev/shm/nuvaro-test-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    // This must be set before the download, which then puts its temporary file on another file
    // system than the destination. A plain rename cannot cross that border.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(shm.path()));
    QTemporaryDir dir;
    // The longest name a file may have.
    const QString destination = dir.filePath(QString(251, QLatin1Char('n')) + QStringLiteral(".bin"));
    // 251 letters and ".bin" make 255 bytes, the usual limit for one name on Linux. A helper file
    // named after the destination with anything added would therefore not fit.
    ASSERT_TRUE(nuvaro::platform::Files::writeAtomically(destination, "old"));
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.bin"), "new bytes");
    const auto result = QCoro::waitFor(api.download(id, destination));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description().toStdString());
    // Whether the download succeeds or not, the destination must hold one whole version, either
    // the new bytes or the old ones, and never a mixture or nothing.
    EXPECT_EQ(nuvaro::test::fileContents(destination), QByteArray(result.ok() ? "new bytes" : "old"));
    // Hidden files are counted as well, so a leftover copy under a dot name would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(DriveCalls, DownloadsReplaceTheDestination)
{
    nuvaro::test::LogCapture logs;
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("out.bin"));
    QFile old(destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old contents are longer than the new ones, so writing over them in place without cutting
    // the file would leave a visible tail.
    old.write("old contents that are longer");
    old.close();

    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.bin"), "new bytes");
    // Faults are set on the path of the stored object, so asking for a signed URL still works and
    // only the transfer itself fails.
    const QString objectPath = FakeService::objectPath(drive->item(id)->contentKey);
    // A first 403 (an expired URL) is retried once with a fresh URL.
    service.injectFault(objectPath, nuvaro::test::Fault::withStatus(403));
    ASSERT_TRUE(QCoro::waitFor(api.download(id, destination)).ok());
    EXPECT_EQ(nuvaro::test::fileContents(destination), QByteArray("new bytes"));
    // One call for the URL that met the 403 and one for the fresh URL of the retry.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_get_signed_url")).size(), 2);

    // Two faults in a row cover the first attempt and its only retry, so the 403 reaches the
    // caller.
    service.injectFault(objectPath, nuvaro::test::Fault::withStatus(403), 2);
    EXPECT_EQ(failure(api.download(id, destination)), DriveError::server(QStringLiteral("download HTTP 403")));
    // Only one fault is set here, as for the 500 below. A second attempt would get the file and
    // succeed, so the expected error also shows that these statuses are not retried.
    service.injectFault(objectPath, nuvaro::test::Fault::withStatus(404));
    EXPECT_EQ(failure(api.download(id, destination)), DriveError::notFound());
    service.injectFault(objectPath, nuvaro::test::Fault::withStatus(500));
    EXPECT_EQ(failure(api.download(id, destination)), DriveError::server(QStringLiteral("download HTTP 500")));
    EXPECT_EQ(failure(api.download(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), destination)),
              DriveError::notFound());

    // The destination still holds the last good download, and no temporary
    // file is left in the private folder.
    EXPECT_EQ(nuvaro::test::fileContents(destination), QByteArray("new bytes"));
    const auto tmp = nuvaro::platform::Files::privateTempDir();
    ASSERT_TRUE(tmp);
    // One good download and four failed ones have passed through this folder by now; hidden files
    // count, too.
    EXPECT_TRUE(QDir(*tmp).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Neither the token nor a signed URL reached a log line.
    for (const auto& entry : logs.entries()) {
        EXPECT_FALSE(entry.message.contains(QStringLiteral("5ecret"))) << entry.message.toStdString();
        EXPECT_FALSE(entry.message.contains(QStringLiteral("/objects/"))) << entry.message.toStdString();
    }
}
