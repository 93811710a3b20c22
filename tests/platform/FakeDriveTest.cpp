// The fake drive over real HTTP: the wire contract the drive client relies on
// (rows, change feed, conflicts, uploads, quota, tokens), and the pages the
// program serves a browser (shared links, the stand-in site).
#include "platform/net/ServiceClient.h"
#include "platform/net/StorageClient.h"
#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvaro::platform;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeService;

namespace {

const QString kUserA = QStringLiteral("user-a");
const QString kUserB = QStringLiteral("user-b");
const QString kTokenA = QStringLiteral("token-a");
const QString kTokenB = QStringLiteral("token-b");
// Sent as an explicit JSON null: the service picks a function by the argument keys it receives, so
// an unused argument still has to be present.
const QJsonValue kNull(QJsonValue::Null);

// Turns a coroutine into a blocking call. waitFor runs an event loop until the task finishes, so
// network replies are still delivered while the test stands still.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// GETs `url` without credentials, as a browser opening a link does.
HttpResponse open(const QUrl& url)
{
    // A failed transfer is recorded as a test failure and gives an empty response, so callers need
    // no check of their own. An HTTP error such as 404 is a normal result here, which callers
    // compare.
    auto got = run(StorageClient::get(url));
    EXPECT_TRUE(got.ok()) << url.toString().toStdString();
    return got.ok() ? got.value() : HttpResponse{};
}

// The URLs a page's src and href attributes name.
QList<QUrl> pageLinks(const QByteArray& html)
{
    // The capture is the text between the quotes, still escaped for HTML. The loop undoes the
    // escaped ampersand, since a URL with several query items would otherwise be requested with
    // wrong item names.
    static const QRegularExpression attribute(QStringLiteral("(?:src|href)=\"([^\"]+)\""));
    QList<QUrl> links;
    for (const auto& m : attribute.globalMatch(QString::fromUtf8(html)))
        links.append(QUrl(QString(m.captured(1)).replace(QStringLiteral("&amp;"), QStringLiteral("&"))));
    return links;
}

// Lower-case hex without quotes. An ETag header has the same digits inside double quotes, which
// the tests add where they compare one.
QByteArray md5Hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); }

// Arguments shared by the two calls that start an upload, files_presigned_upload_url and
// files_mpu_init. Chat and channel stay null, so the file goes to the drive, and a null folder
// means its root.
QJsonObject uploadBody(const QJsonValue& folder, const QString& name, qint64 size,
                       const QJsonValue& mime = QStringLiteral("application/octet-stream"))
{
    return QJsonObject{{"p_folder_id", folder}, {"p_chat_id", kNull}, {"p_channel_id", kNull},
                       {"p_name", name},        {"p_mime", mime},     {"p_size", size}};
}

// Lowers the smallest allowed part to 65,536 bytes, so that a multipart upload can be tested with
// little data.
FakeDrive::Options smallParts()
{
    FakeDrive::Options options;
    options.minPartSize = 64 * 1024;
    return options;
}

// Gives each test its own fake service with a drive that knows two users by their tokens. Tests
// seed and inspect the drive directly through `drive`, and make the calls under test over HTTP
// through `client`. call() checks the transport alone; accepted() and refused() build on it for
// answers with status 200, where the body tells success from refusal.
class FakeDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isRunning());
        fake.addModule(drive);
        drive->addUser(kTokenA, kUserA);
        drive->addUser(kTokenB, kUserB);
    }

    // The status is left to the caller, so a 401, 404 or 503 can be examined like any other
    // answer. A null token sends the call without credentials. After a transport failure the empty
    // response lets the test run on, already marked as failed.
    JsonResponse call(const QString& name, const QJsonObject& params, const std::optional<QString>& token = kTokenA)
    {
        auto result = run(client.rpc(name, params, token));
        EXPECT_TRUE(result.ok()) << name.toStdString();
        return result.ok() ? result.value() : JsonResponse{};
    }

    // An accepted call's answer object.
    QJsonObject accepted(const QString& name, const QJsonObject& params, const QString& token = kTokenA)
    {
        const JsonResponse response = call(name, params, token);
        EXPECT_EQ(response.status, 200) << name.toStdString();
        const QJsonObject answer = response.json.toObject();
        EXPECT_FALSE(answer.contains("error")) << name.toStdString() << ": " << response.raw.toStdString();
        return answer;
    }

    // A refused call's answer object (HTTP 200 with "error").
    QJsonObject refused(const QString& name, const QJsonObject& params, const QString& token = kTokenA)
    {
        const JsonResponse response = call(name, params, token);
        EXPECT_EQ(response.status, 200) << name.toStdString() << ": " << response.raw.toStdString();
        // An answer without "error" reads as an empty string further on, so the callers'
        // comparison with a code fails if the call was in fact accepted.
        return response.json.toObject();
    }

    // Fetches one page of user A's change feed after `cursor`. It uses call() and not accepted(),
    // because tests also read cursor refusals through it.
    QJsonObject changes(const QString& cursor)
    {
        return call("drive_sync_changes", {{"p_cursor", cursor}, {"p_limit", 500}}).json.toObject();
    }

    // Declared ahead of `client`, whose initialiser asks the service for its base URL. Members are
    // built in order of declaration and destroyed in reverse, so the client is also gone before
    // the service.
    FakeService fake;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>(smallParts());
    ServiceClient client{fake.baseUrl()};
};

TEST_F(FakeDriveTest, ChangeFeedPagesSendEachItemOnceAndReportTrashAsDeletions)
{
    // The cursor is taken before any item exists, so everything added below counts as a change
    // after it.
    const QString start = accepted("drive_sync_cursor", {}).value("cursor").toString();
    ASSERT_FALSE(start.isEmpty());
    const QString docs = drive->addFolder(kUserA, std::nullopt, "Docs");
    // Docs and its children f000 to f499 make 501 items, one more than a page of 500 holds, which
    // forces a second page with a single row.
    for (int i = 0; i < 500; ++i)
        ASSERT_FALSE(drive->addFolder(kUserA, docs, QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'))).isEmpty());
    // A change by another user, which would bring the total to 502 if the feed did not keep users
    // apart.
    drive->addFolder(kUserB, std::nullopt, "Not A's");

    const QJsonObject first = changes(start);
    const QJsonArray firstItems = first.value("items").toArray();
    ASSERT_EQ(firstItems.size(), 500);
    EXPECT_TRUE(first.value("has_more").toBool());
    // Changes come in the order they were made. Docs was created first, so a client reading the
    // feed meets the folder before its children.
    const QJsonObject docsRow = firstItems.first().toObject();
    EXPECT_EQ(docsRow.value("id").toString(), docs);
    EXPECT_EQ(docsRow.value("kind").toString(), "folder");
    EXPECT_TRUE(docsRow.value("parent_id").isNull());
    EXPECT_TRUE(docsRow.value("version").isString()); // a decimal string, never a number
    // toLongLong clears this flag when the text is not a number, which tells a malformed version
    // from one that is merely too small.
    bool numeric = false;
    EXPECT_GT(docsRow.value("version").toString().toLongLong(&numeric), 1'600'000'000'000'000LL);
    EXPECT_TRUE(numeric);

    const QJsonObject second = changes(first.value("next_cursor").toString());
    ASSERT_EQ(second.value("items").toArray().size(), 1);
    EXPECT_FALSE(second.value("has_more").toBool());
    // With no more pages, the cursor has caught up with the newest change, and the next request
    // can go on from exactly there.
    EXPECT_EQ(second.value("next_cursor").toString(), drive->currentCursor());
    // The pages hold 500 and 1 rows. If the ids were not all different, the set would come out
    // smaller than 501, so this catches an item repeated across the page boundary.
    QSet<QString> seen;
    for (const QJsonArray& page : {firstItems, second.value("items").toArray()})
        for (const QJsonValue& row : page)
            seen.insert(row.toObject().value("id").toString());
    EXPECT_EQ(seen.size(), 501); // every item once, none of user B's

    // Two changes of one item come as one row in its latest state.
    const QString afterSeed = second.value("next_cursor").toString();
    drive->renameItem(docs, "Docs 2");
    drive->renameItem(docs, "Docs 3");
    const QJsonObject renames = changes(afterSeed);
    ASSERT_EQ(renames.value("items").toArray().size(), 1);
    EXPECT_EQ(renames.value("items")[0].toObject().value("name").toString(), "Docs 3");

    // Trashing a folder trashes its subtree: 501 deletions over two pages.
    const QString version = drive->row(docs).value("version").toString();
    EXPECT_TRUE(accepted("drive_sync_trash", {{"p_id", docs}, {"p_if_version", version}}).value("trashed").toBool());
    const QJsonObject trashed1 = changes(renames.value("next_cursor").toString());
    const QJsonObject trashed2 = changes(trashed1.value("next_cursor").toString());
    EXPECT_TRUE(trashed1.value("has_more").toBool());
    EXPECT_EQ(trashed1.value("items").toArray().size() + trashed2.value("items").toArray().size(), 501);
    for (const QJsonValue& row : trashed1.value("items").toArray())
        ASSERT_TRUE(row.toObject().value("deleted").toBool());
    // Docs was the one item at the root, so the listing is now empty, and its null next_cursor
    // says that no page follows. Trashed items still appear in the change feed, but neither in a
    // listing nor in a lookup by id.
    const QJsonObject root = accepted("drive_sync_list", {{"p_folder_id", kNull}, {"p_cursor", kNull}, {"p_limit", kNull}});
    EXPECT_TRUE(root.value("items").toArray().isEmpty());
    EXPECT_TRUE(root.value("next_cursor").isNull());
    EXPECT_EQ(refused("drive_sync_item", {{"p_id", docs}}).value("error").toString(), "not_found");

    // Cursors: expired ones and foreign ones are refused with distinct codes.
    const QString old = trashed2.value("next_cursor").toString();
    drive->expireCursors();
    EXPECT_EQ(changes(old).value("error").toString(), "cursor_expired");
    EXPECT_EQ(changes("nonsense.12").value("error").toString(), "invalid_cursor");
    // A client whose cursor expired starts over with a new one. That cursor points at the present,
    // so its first page is empty, and changes missed in between have to be found by listing the
    // folders.
    const QJsonObject fresh = changes(accepted("drive_sync_cursor", {}).value("cursor").toString());
    EXPECT_TRUE(fresh.value("items").toArray().isEmpty());
    EXPECT_FALSE(fresh.value("has_more").toBool());
}

TEST_F(FakeDriveTest, ModifyRefusalsCarryTheirCodesAndAConflictCarriesTheCurrentRow)
{
    const QJsonObject work = accepted("drive_sync_create_folder", {{"p_name", "Work"}, {"p_parent_id", kNull}});
    const QString workId = work.value("id").toString();
    const QString subId =
        accepted("drive_sync_create_folder", {{"p_name", "Sub"}, {"p_parent_id", workId}}).value("id").toString();
    const QString file = drive->addFile(kUserA, workId, "a.txt", "hello");
    const QJsonObject before = drive->row(file);
    const QString v0 = before.value("version").toString();

    // With p_move false, the null p_parent_id does not move the file, which the parent_id check
    // below confirms. The lambda goes through call() because it serves both accepted and refused
    // renames.
    auto rename = [&](const QJsonValue& ifVersion, const QString& name) {
        return call("drive_sync_modify", {{"p_id", file}, {"p_if_version", ifVersion}, {"p_name", name},
                                          {"p_parent_id", kNull}, {"p_move", false}})
            .json.toObject();
    };
    const QJsonObject renamed = rename(v0, "b.txt");
    EXPECT_EQ(renamed.value("name").toString(), "b.txt");
    EXPECT_EQ(renamed.value("parent_id").toString(), workId);
    EXPECT_GT(renamed.value("version").toString().toLongLong(), v0.toLongLong());
    EXPECT_EQ(renamed.value("content_version"), before.value("content_version")); // metadata only

    // v0 is one rename old by now. The refusal carries the row as the drive holds it, so a client
    // can compare and try again without asking for the item first.
    const QJsonObject stale = rename(v0, "c.txt");
    EXPECT_EQ(stale.value("error").toString(), "version_conflict");
    EXPECT_EQ(stale.value("item").toObject(), drive->row(file));
    EXPECT_EQ(stale.value("item").toObject().value("name").toString(), "b.txt");

    // The empty p_name keeps the current name and the null p_if_version skips the version check,
    // so the outcome depends on the destination alone.
    auto move = [&](const QString& id, const QJsonValue& parent) {
        return refused("drive_sync_modify", {{"p_id", id}, {"p_if_version", kNull}, {"p_name", ""},
                                             {"p_parent_id", parent}, {"p_move", true}})
            .value("error")
            .toString();
    };
    // The file being moved was renamed to b.txt above, so this one in Sub takes the name it would
    // arrive with.
    drive->addFile(kUserA, subId, "b.txt", "other");
    EXPECT_EQ(move(file, subId), "name_conflict");
    // Sub lies inside Work, so this move would make Work its own ancestor and cut both off from
    // the root.
    EXPECT_EQ(move(workId, subId), "cycle");
    EXPECT_EQ(move(file, "00000000-0000-4000-8000-00000000dead"), "dest_not_found");
    EXPECT_EQ(refused("drive_sync_create_folder", {{"p_name", "Sub"}, {"p_parent_id", workId}}).value("error").toString(),
              "name_conflict");
    EXPECT_EQ(rename(kNull, "a/b").value("error").toString(), "invalid_name");

    // A client that leaves a null key out does not match the function.
    const JsonResponse missingKey = call("drive_sync_modify", {{"p_id", file}, {"p_name", "d"}, {"p_move", false}});
    // PGRST202 is PostgREST's code for a function that was not found. It comes with a real HTTP
    // error status, unlike the refusals above, which are 200 with an "error" key.
    EXPECT_EQ(missingKey.status, 404);
    EXPECT_EQ(missingKey.json.toObject().value("code").toString(), "PGRST202");
    // The file still has the name from the one accepted rename, so none of the refused calls
    // changed it.
    EXPECT_EQ(drive->item(file)->name, "b.txt");
}

TEST_F(FakeDriveTest, MultipartUploadStoresTheConcatenatedPartsUnderAnS3Etag)
{
    // Exactly the smallest size allowed for a part that is not the last. With the 18 bytes of the
    // second part, the file has 65,554 bytes.
    QByteArray part1(64 * 1024, Qt::Uninitialized);
    FakeService::fillPattern(part1.data(), 0, part1.size());
    const QByteArray part2 = "the last few bytes";
    const qint64 size = part1.size() + part2.size();

    const QString id = accepted("files_mpu_init", uploadBody(kNull, "big.bin", size)).value("file_id").toString();
    ASSERT_FALSE(id.isEmpty());
    // An unfinished upload can be found again by folder, name and size, so a client that lost the
    // file id can still go on with it.
    EXPECT_EQ(accepted("files_mpu_find_resumable", {{"p_folder_id", kNull}, {"p_name", "big.bin"}, {"p_size", size}})
                  .value("file_id")
                  .toString(),
              id);
    QByteArray etags[2];
    QUrl urls[2];
    const QByteArray* parts[] = {&part1, &part2};
    // Part numbers start at 1 and the arrays at 0. Each part has a URL of its own, kept here so
    // that the first can be tried again after the upload has ended.
    for (int n = 1; n <= 2; ++n) {
        const QUrl url(accepted("files_mpu_part_url", {{"p_file_id", id}, {"p_part_number", n}}).value("part_url").toString());
        urls[n - 1] = url;
        const auto put = run(StorageClient::put(url, *parts[n - 1]));
        ASSERT_TRUE(put.ok() && put.value().isSuccess());
        etags[n - 1] = put.value().etag;
        EXPECT_EQ(etags[n - 1], '"' + md5Hex(*parts[n - 1]) + '"');
    }

    // Resuming lists the parts that storage already holds, with their sizes and etags, from which
    // a client can tell what is left to send.
    const QJsonObject resumed = accepted("files_mpu_resume", {{"p_file_id", id}});
    EXPECT_FALSE(resumed.value("completed").toBool());
    EXPECT_EQ(resumed.value("size_bytes").toInteger(), size);
    const QJsonArray listed = resumed.value("parts").toArray();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1].toObject().value("etag").toString().toLatin1(), md5Hex(part2)); // bare hex
    EXPECT_EQ(listed[1].toObject().value("size").toInteger(), part2.size());
    // Until the upload is completed its file does not exist for the drive, even though all the
    // bytes have arrived.
    EXPECT_EQ(refused("drive_sync_item", {{"p_id", id}}).value("error").toString(), "not_found");

    // The second etag is a parameter so that a wrong one can be tried before the right one. Both
    // go in with their quotes, as storage returned them.
    auto complete = [&](const QByteArray& secondEtag) {
        return call("files_mpu_complete",
                    {{"p_file_id", id},
                     {"p_parts", QJsonArray{QJsonObject{{"part_number", 1}, {"etag", QString::fromLatin1(etags[0])}},
                                            QJsonObject{{"part_number", 2}, {"etag", QString::fromLatin1(secondEtag)}}}}})
            .json.toObject();
    };
    // The wrong etag refuses this call without ending the upload: the same call succeeds below
    // with the right one.
    EXPECT_EQ(complete("\"0123\"").value("error").toString(), "invalid_part");
    // A same-named file appearing meanwhile does not stop the upload: uploads
    // may put a file beside a same-named one.
    const QString twin = drive->addFile(kUserA, std::nullopt, "big.bin", "another file");
    const QJsonObject done = complete(etags[1]);
    // The S3 form of a multipart etag is the MD5 of the parts' binary digests joined together,
    // here 2 x 16 = 32 bytes, followed by a dash and the number of parts. The digests therefore go
    // back from hex to bytes before they are hashed, and the result differs from the MD5 of the
    // content.
    const QByteArray expectedEtag =
        '"' + md5Hex(QByteArray::fromHex(md5Hex(part1)) + QByteArray::fromHex(md5Hex(part2))) + "-2\"";
    EXPECT_EQ(done.value("etag").toString().toLatin1(), expectedEtag);
    EXPECT_EQ(done.value("size_bytes").toInteger(), size);
    EXPECT_EQ(drive->fileBytes(id), part1 + part2);
    EXPECT_EQ(drive->fileBytes(twin), "another file");
    EXPECT_EQ(complete(etags[1]).value("etag"), done.value("etag")); // a repeat gets the same answer
    // Storage takes no more parts of an upload that ended.
    const auto late = run(StorageClient::put(urls[0], part1));
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(late.value().status, 404);
    EXPECT_TRUE(accepted("files_mpu_resume", {{"p_file_id", id}}).value("completed").toBool());

    const QJsonObject row = accepted("drive_sync_item", {{"p_id", id}});
    EXPECT_EQ(row.value("name").toString(), "big.bin");
    EXPECT_EQ(row.value("size_bytes").toInteger(), size);
    const QJsonObject links = accepted("files_get_signed_url", {{"p_file_id", id}, {"p_expires_in", kNull}});
    // The signed link is fetched without a token, since the URL itself grants the access.
    const auto got = run(StorageClient::get(QUrl(links.value("inline_url").toString())));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().body, part1 + part2);
    EXPECT_EQ(drive->openMultipartUploads(kUserA), 0);
}

TEST_F(FakeDriveTest, QuotaRefusalsCarryTheByteCountsAndASingleUploadCommits)
{
    // With 600 of 1,000 bytes in use, 401 more would make 1,001 and are refused, while 400 fill
    // the quota exactly and are accepted.
    drive->setQuota(kUserA, 1000);
    ASSERT_FALSE(drive->addFile(kUserA, std::nullopt, "old.bin", QByteArray(600, 'o')).isEmpty());
    // Both ways of starting an upload check the announced size, so a client learns of a full quota
    // before it sends any bytes.
    for (const char* start : {"files_presigned_upload_url", "files_mpu_init"}) {
        const QJsonObject full = refused(start, uploadBody(kNull, "new.txt", 401));
        EXPECT_EQ(full.value("error").toString(), "quota_exceeded") << start;
        EXPECT_EQ(full.value("used_bytes").toInteger(), 600) << start;
        EXPECT_EQ(full.value("quota_bytes").toInteger(), 1000) << start;
    }

    // The content type is required; the service never guesses it.
    const JsonResponse untyped = call("files_presigned_upload_url", uploadBody(kNull, "new.txt", 400, kNull));
    EXPECT_EQ(untyped.status, 400);
    // 23502 is PostgreSQL's code for a null in a column that must have a value. Like a missing
    // key, it is reported as an HTTP error and not as a refusal with status 200.
    EXPECT_EQ(untyped.json.toObject().value("code").toString(), "23502");
    const QJsonObject presigned = accepted("files_presigned_upload_url", uploadBody(kNull, "new.txt", 400, "text/plain"));
    const QString id = presigned.value("file_id").toString();
    // Nothing has been sent to the upload URL yet. The refusal leaves the upload pending, and the
    // same id is committed once the bytes are there.
    EXPECT_EQ(refused("files_commit_upload", {{"p_file_id", id}}).value("error").toString(), "r2_object_missing");
    const auto put = run(StorageClient::put(QUrl(presigned.value("upload_url").toString()), QByteArray(400, 'n')));
    ASSERT_TRUE(put.ok() && put.value().isSuccess());
    EXPECT_TRUE(accepted("files_commit_upload", {{"p_file_id", id}}).value("committed").toBool());
    const auto file = drive->itemByPath(kUserA, "new.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->id, id);
    EXPECT_EQ(file->mimeType, "text/plain");
    EXPECT_EQ(drive->usedBytes(kUserA), 1000);
}

TEST_F(FakeDriveTest, ReplacementSwapsStagedBytesUnderTheVersionCheck)
{
    const QString file = drive->addFile(kUserA, std::nullopt, "notes.txt", "version one");
    const QJsonObject before = drive->row(file);
    // The size is the length of "version two", 11 bytes. The null type keeps the one the file
    // already has, which the answer reports as text/plain.
    const QJsonObject begin = accepted("drive_sync_replace_begin", {{"p_file_id", file}, {"p_size", 11},
                                                                    {"p_mime", kNull}, {"p_if_version", before.value("version")}});
    EXPECT_EQ(begin.value("mime_type").toString(), "text/plain");
    EXPECT_FALSE(begin.contains("multipart_id"));
    const auto put = run(StorageClient::put(QUrl(begin.value("upload_url").toString()), "version two"));
    ASSERT_TRUE(put.ok() && put.value().isSuccess());

    // The staged file stays the same and the version varies, so one replacement can be committed
    // with a stale version, the current one and none.
    auto commit = [&](const QJsonValue& ifVersion) {
        return call("drive_sync_replace_commit", {{"p_file_id", file},
                                                  {"p_staged_file_id", begin.value("staged_file_id")},
                                                  {"p_if_version", ifVersion}})
            .json.toObject();
    };
    drive->renameItem(file, "renamed.txt"); // elsewhere, meanwhile
    // The rename moved the version, so the commit is refused. The content_version in the returned
    // row is unchanged, which shows that nobody else touched the bytes, and the staged bytes are
    // still there for the next attempt.
    const QJsonObject stale = commit(before.value("version"));
    EXPECT_EQ(stale.value("error").toString(), "version_conflict");
    EXPECT_EQ(stale.value("item").toObject().value("name").toString(), "renamed.txt");
    EXPECT_EQ(stale.value("item").toObject().value("content_version"), before.value("content_version"));

    const QJsonValue renamed = drive->row(file).value("version");
    const QJsonObject row = commit(renamed);
    EXPECT_EQ(row.value("id").toString(), file);
    // New bytes give both versions the same value, whereas a rename moves `version` alone. Equal
    // values therefore mean that the latest change was one of content.
    EXPECT_EQ(row.value("content_version"), row.value("version"));
    EXPECT_NE(row.value("content_version"), before.value("content_version"));
    EXPECT_EQ(drive->fileBytes(file), "version two");
    // A repeat of the commit (its answer lost) meets the version it made,
    // with the row; without a version it gets the row again, until the
    // file's bytes change.
    const QJsonObject repeated = commit(renamed);
    EXPECT_EQ(repeated.value("error").toString(), "version_conflict");
    EXPECT_EQ(repeated.value("item").toObject(), row);
    EXPECT_EQ(commit(kNull), row);
    drive->replaceFileContent(file, "version three");
    EXPECT_EQ(commit(kNull).value("error").toString(), "staged_not_found");

    // One byte over 5 MiB (5,242,880). The answer offers a multipart_id in place of the upload_url
    // that the 11-byte replacement got, and the key that is present tells the client how to send
    // the bytes.
    const QJsonObject large = accepted("drive_sync_replace_begin",
                                       {{"p_file_id", file}, {"p_size", 5'242'881}, {"p_mime", kNull}, {"p_if_version", kNull}});
    EXPECT_TRUE(large.contains("multipart_id"));
    EXPECT_FALSE(large.contains("upload_url"));
}

TEST_F(FakeDriveTest, TokensMapToUsersAndFailuresComeOnDemand)
{
    // A token nobody has and no token at all are answered alike.
    for (const std::optional<QString>& token : {std::optional<QString>(QStringLiteral("unknown")), std::optional<QString>()}) {
        const JsonResponse refusedToken = call("drive_sync_cursor", {}, token);
        EXPECT_EQ(refusedToken.status, 401);
        EXPECT_EQ(refusedToken.json.toObject().value("code").toString(), "unauthorized");
    }

    const QString mine = drive->addFolder(kUserA, std::nullopt, "Mine");
    // An item of another user is reported as missing and not as forbidden, so the answer does not
    // give away that the id exists.
    EXPECT_EQ(refused("drive_sync_item", {{"p_id", mine}}, kTokenB).value("error").toString(), "not_found");
    EXPECT_EQ(accepted("drive_sync_item", {{"p_id", mine}}).value("name").toString(), "Mine");

    // Injected failures queue up per function and are used in order, one for each call: first the
    // refusal with its extra field, then the 503. The third call reaches the drive again.
    drive->failNext("drive_sync_item", 200, "scope_forbidden", {{"detail", "x"}});
    drive->failNext("drive_sync_item", 503, "unavailable");
    const QJsonObject injected = refused("drive_sync_item", {{"p_id", mine}});
    EXPECT_EQ(injected, (QJsonObject{{"error", "scope_forbidden"}, {"detail", "x"}}));
    EXPECT_EQ(call("drive_sync_item", {{"p_id", mine}}).status, 503);
    EXPECT_EQ(accepted("drive_sync_item", {{"p_id", mine}}).value("id").toString(), mine);
    // The five calls are user B's lookup, user A's first one, the two injected failures and the
    // lookup after them. Index 2 is thus the first injected failure, which shows that these are
    // recorded too.
    EXPECT_EQ(drive->callsTo("drive_sync_item").size(), 5);
    EXPECT_EQ(drive->callsTo("drive_sync_item").value(2).error, "scope_forbidden");

    drive->revokeToken(kTokenA);
    EXPECT_EQ(call("drive_sync_cursor", {}).status, 401);
}

// A public link opens a page of its file with no sign-in: a movie in a
// player, a picture shown, any file to download, each from the file's
// bytes. Trashed, or never handed out, it answers a page saying so.
TEST_F(FakeDriveTest, APublicLinkOpensThePageOfItsFile)
{
    // The first name contains angle brackets, to check that names are escaped in the page. An
    // empty `shows` marks a type that is offered for download without being displayed.
    const struct {
        const char* name;
        QByteArray bytes;
        QString shows; // the element that shows the file, if any
    } files[] = {
        {"Demo <1>.mp4", "movie bytes", QStringLiteral("<video")},
        {"Shot.svg", "picture bytes", QStringLiteral("<img")},
        {"notes.txt", "some notes", QString()},
    };
    QStringList ids;
    for (const auto& f : files) {
        const QString id = drive->addFile(kUserA, std::nullopt, QString::fromUtf8(f.name), f.bytes);
        ids.append(id);
        const QUrl link(accepted("files_create_public_link", {{"p_file_id", id}}).value("share_url").toString());
        const HttpResponse page = open(link);
        EXPECT_EQ(page.status, 200) << f.name;
        EXPECT_EQ(page.headers.value("Content-Type"), "text/html; charset=utf-8") << f.name;
        const QString html = QString::fromUtf8(page.body);
        EXPECT_TRUE(html.contains(QString::fromUtf8(f.name).toHtmlEscaped())) << f.name;
        // Left unescaped, this part of the name would be read as a tag by the browser.
        EXPECT_FALSE(html.contains(QStringLiteral("<1>")));
        if (!f.shows.isEmpty()) {
            EXPECT_TRUE(html.contains(f.shows)) << f.name;
        }
        EXPECT_EQ(html.count(QStringLiteral("<video")) + html.count(QStringLiteral("<img")), f.shows.isEmpty() ? 0 : 1)
            << f.name;
        const QList<QUrl> links = pageLinks(page.body);
        // A file that is shown has two links, the source of its element and the download. Any
        // other file has the download alone.
        ASSERT_EQ(links.size(), f.shows.isEmpty() ? 1 : 2) << f.name << ": " << html.toStdString();
        // The file's own type, which a browser needs to show it.
        for (const QUrl& url : links) {
            const HttpResponse content = open(url);
            EXPECT_EQ(content.body, f.bytes) << f.name;
            EXPECT_EQ(content.headers.value("Content-Type"), drive->item(id)->mimeType.toUtf8()) << f.name;
        }
    }

    EXPECT_FALSE(drive->publicLink(ids[0]).isEmpty());
    // Taken while the file is still in place, so that the very link that worked in the loop is
    // opened again after trashing.
    const QUrl picture(drive->publicLink(ids[1]));
    accepted("drive_sync_trash", {{"p_id", ids[1]}, {"p_if_version", kNull}});
    // An id that no link was created with; the last address in the loop below has no id at all.
    // Both must give the same page as the trashed file.
    const QUrl never = fake.baseUrl().resolved(QUrl(QStringLiteral("s/") + QString(32, QLatin1Char('0'))));
    for (const QUrl& gone : {picture, never, fake.baseUrl().resolved(QUrl(QStringLiteral("s/")))}) {
        const HttpResponse page = open(gone);
        EXPECT_EQ(page.status, 404) << gone.toString().toStdString();
        EXPECT_TRUE(page.body.contains("Link not found")) << gone.toString().toStdString();
        EXPECT_FALSE(page.body.contains("picture bytes"));
    }
}

TEST(FakeDriveProgram, ServesTheDriveFolderOfItsDataDirectory)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath("drive/Photos"));
    for (const auto& [path, bytes] : {std::pair{"drive/readme.txt", "read me"}, std::pair{"drive/Photos/a.jpg", "jpeg"}}) {
        // Each QFile is closed, and its data flushed, at the end of its pass, so the files are
        // complete before the program starts and reads them.
        QFile file(data.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QProcess process;
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one being
    // available.
    process.start(nuvaro::test::toolPath("fake-service"),
                  {"--port", "0", "--data", data.path(), "--drive-user", kUserA, "--drive-token", kTokenA});
    ASSERT_TRUE(process.waitForStarted());
    // The first line the program prints is its base URL, which is how the test learns the port. It
    // must arrive before any request can be made.
    ASSERT_TRUE(process.waitForReadyRead(10000));
    ServiceClient client(QUrl(QString::fromUtf8(process.readLine().trimmed())));

    const auto listing = run(client.rpc("drive_sync_list", QJsonObject{{"p_folder_id", kNull}, {"p_cursor", kNull}, {"p_limit", kNull}}, kTokenA));
    ASSERT_TRUE(listing.ok());
    const QJsonArray rows = listing.value().json.toObject().value("items").toArray();
    // The listing covers one level: a.jpg lies inside Photos and is not among the rows.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value("name").toString(), "Photos"); // folders first
    const QJsonObject readme = rows[1].toObject();
    EXPECT_EQ(readme.value("name").toString(), "readme.txt");
    EXPECT_EQ(readme.value("size_bytes").toInteger(), 7);

    const auto link = run(client.rpc("files_get_signed_url", QJsonObject{{"p_file_id", readme.value("id")}, {"p_expires_in", 60}}, kTokenA));
    ASSERT_TRUE(link.ok());
    const auto got = run(StorageClient::get(QUrl(link.value().json.toObject().value("download_url").toString())));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().body, "read me");
    EXPECT_EQ(run(client.rpc("drive_sync_cursor", QJsonObject{}, QStringLiteral("other"))).value().status, 401);

    // Asks the program to quit and does not kill it; exit code 0 then shows that it ended in its
    // normal way.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

// The stand-in site: a page of the app opens its own document when the site
// has one, else the main one; a missing file is 404; a shared link is the
// drive's page, not the site's.
TEST(FakeDriveProgram, TheSiteOpensEachPageOfTheAppAndTheDriveItsLinks)
{
    // Three separate directories: the program's data, the pages of the site, and the files of the
    // drive, which --drive names here in place of the drive folder inside the data directory.
    QTemporaryDir data, site, tree;
    ASSERT_TRUE(data.isValid() && site.isValid() && tree.isValid());
    for (const auto& [path, bytes] : {std::pair{"index.html", "the main page"}, std::pair{"storage.html", "the storage page"},
                                      std::pair{"app.js", "the script"}})
        ASSERT_TRUE(nuvaro::test::writeFile(site.filePath(path), bytes));
    ASSERT_TRUE(nuvaro::test::writeFile(tree.filePath("Clip.mp4"), "clip"));

    QProcess process;
    process.start(nuvaro::test::toolPath("fake-service"), {"--port", "0", "--data", data.path(), "--drive", tree.path(),
                                                           "--drive-token", kTokenA, "--site", site.path()});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QUrl base(QString::fromUtf8(process.readLine().trimmed()));
    const auto at = [&](const char* path) { return base.resolved(QUrl(QString::fromUtf8(path))); };

    // A path without an extension is a page: /storage has a document of its own, with or without
    // the final slash, and /library/recent falls back to the main one. A path ending in .js is a
    // file, so a missing one is 404, even /storage.js beside storage.html. An empty body here
    // means that it is not compared.
    const struct {
        const char* path;
        int status;
        QByteArray body;
    } pages[] = {
        {"/", 200, "the main page"},          {"/storage", 200, "the storage page"},
        {"/storage/", 200, "the storage page"}, {"/library/recent", 200, "the main page"},
        {"/app.js", 200, "the script"},        {"/missing.js", 404, {}},
        {"/storage.js", 404, {}},
    };
    for (const auto& p : pages) {
        const HttpResponse page = open(at(p.path));
        EXPECT_EQ(page.status, p.status) << p.path;
        if (!p.body.isEmpty()) {
            EXPECT_EQ(page.body, p.body) << p.path;
        }
    }

    ServiceClient client(base);
    const auto listing = run(client.rpc("drive_sync_list", QJsonObject{{"p_folder_id", kNull}, {"p_cursor", kNull}, {"p_limit", kNull}}, kTokenA));
    ASSERT_TRUE(listing.ok());
    // Clip.mp4 is the one file in the drive's tree, so the first row is the file to share.
    const QString clip = listing.value().json.toObject().value("items").toArray().at(0).toObject().value("id").toString();
    const auto shared = run(client.rpc("files_create_public_link", QJsonObject{{"p_file_id", clip}}, kTokenA));
    ASSERT_TRUE(shared.ok());
    const HttpResponse page = open(QUrl(shared.value().json.toObject().value("share_url").toString()));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<video")) << page.body.toStdString();
    // An unknown link has to stay with the drive. If the site took the path as a page of the app,
    // it would answer 200 with the main document.
    EXPECT_EQ(open(at("/s/unknown")).status, 404);

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

} // namespace
