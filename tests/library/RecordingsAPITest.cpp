// The recordings calls over HTTPS against the fake drive: finding and listing
// the folder, signed URLs and links, renaming with its one retry, downloads,
// and the sentences failures become.
#include "LibraryTestSupport.h"

#include "shell/QtPrinters.h"

#include <QDir>
#include <QThread>
#include <QJsonArray>

#include <atomic>

namespace nuvaro::test {
namespace {

using capture::APIError;
using capture::CaptureError;
using library::RecordingsAPI;
using library::RecordingsError;
using library::RecordingsFailure;
using library::RecordingsItem;

// The system flag is a JSON value rather than a bool so that a test can send the text "true",
// which must not count as the flag being set.
QJsonObject folderRow(const QString& id, const QString& name, QJsonValue isSystem = false)
{
    return {{"id", id}, {"kind", "folder"}, {"name", name}, {"version", "1"}, {"is_system", isSystem}};
}

// The name is made from the id, so "m" becomes "m.mp4". The creation time is left to the caller
// because the listing is sorted by it.
QJsonObject movieRow(const QString& id, const QString& created)
{
    return {{"id", id},           {"kind", "file"},      {"name", id + ".mp4"},
            {"version", "5"},     {"mime_type", "video/mp4"}, {"created_at", created}};
}

// The default cursor is null, which marks the last page. A text makes the listing ask again with
// that cursor.
QJsonObject page(const QList<QJsonObject>& rows, QJsonValue next = QJsonValue())
{
    QJsonArray items;
    for (const QJsonObject& row : rows)
        items.append(row);
    return {{"items", items}, {"next_cursor", next}};
}

// Tests here run either against the fake drive, which keeps real rows, or against pages written
// out by scriptListing() for answers the drive would not give, such as a wrong type or a repeated
// cursor.
class RecordingsAPITest : public LibraryFixture {
public:
    // drive_sync_list answered from `pages`, keyed by "<folder or top>/<cursor or first>".
    void scriptListing(QHash<QString, FakeReply> pages)
    {
        // The pages are copied into the handler, since it goes on answering after this method has
        // returned. A later call puts a new set of pages in its place.
        service.onRpc(QStringLiteral("drive_sync_list"), [pages](const FakeRequest& request) {
            const QJsonObject body = request.json.toObject();
            // A null folder stands for the top level and a null cursor for the first page, so the
            // opening request has the key "top/first" and the second page of folder F has "F/p2".
            const QJsonValue folder = body.value("p_folder_id");
            const QJsonValue cursor = body.value("p_cursor");
            const QString key = (folder.isNull() ? QStringLiteral("top") : folder.toString()) + '/'
                                + (cursor.isNull() ? QStringLiteral("first") : cursor.toString());
            // A request nobody scripted is answered with an error that names its key. An empty
            // page instead would let a listing of the wrong folder pass as having no recordings.
            return pages.value(key, FakeReply::json(QJsonObject{{"error", "unexpected " + key}}));
        });
    }
    // Read from the service's request log in the order of arrival, so scripted answers are counted
    // too. clearLog() starts the count afresh.
    QList<QJsonObject> listCalls() const
    {
        QList<QJsonObject> calls;
        for (const FakeRequest& request : service.requestsTo(QStringLiteral("/rpc/drive_sync_list")))
            calls.append(request.json.toObject());
        return calls;
    }
    // Comparing plain id lists checks the choice of items and their order in one go.
    static QStringList ids(const QList<RecordingsItem>& items)
    {
        QStringList out;
        for (const RecordingsItem& item : items)
            out.append(item.id);
        return out;
    }
};

TEST_F(RecordingsAPITest, ListsTheSystemFolderNewestFirst)
{
    const QString folder = recordingsFolder();
    // A user folder of the same name beside it is not the one.
    const QString decoy = drive->addFolder(user, std::nullopt, RecordingsAPI::folderName);
    // Were the decoy folder taken by mistake, this file would appear in the listing.
    drive->addFile(user, decoy, QStringLiteral("decoy.mp4"), "x");
    QStringList made;
    // The ids land in made at 0 to 3. The text file at 1 is no recording and must be left out, so
    // newest first gives 3, 2, 0. Each name also serves as the file's content, which makes
    // "third.mp4" 9 bytes long.
    for (const char* name : {"first.mp4", "notes.txt", "second.mov", "third.mp4"}) {
        made.append(drive->addFile(user, folder, QString::fromLatin1(name), QByteArray(name)));
        // Creation times are compared to the millisecond.
        QThread::msleep(3);
    }

    const auto listed = run(api.recordings());
    ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
    EXPECT_EQ(ids(listed.value()), (QStringList{made[3], made[2], made[0]}));
    const RecordingsItem& third = listed.value().front();
    EXPECT_EQ(third.name, "third.mp4");
    EXPECT_EQ(third.size, 9);
    // Versions are handled as text, exactly as the row holds them, because a rename later sends
    // the same value back.
    EXPECT_EQ(third.version, drive->row(made[3]).value("version").toString());
    EXPECT_TRUE(third.contentVersion.has_value());

    const QList<QJsonObject> calls = listCalls();
    // One call finds the folder at the top level and one lists it. Both ask for a first page, so
    // the cursor is sent as null rather than left out.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], (QJsonObject{{"p_folder_id", QJsonValue()}, {"p_cursor", QJsonValue()}, {"p_limit", 1000}}));
    EXPECT_EQ(calls[1], (QJsonObject{{"p_folder_id", folder}, {"p_cursor", QJsonValue()}, {"p_limit", 1000}}));
}

// The capture client files a recording in the folder the service makes for
// it; the library finds it there.
TEST_F(RecordingsAPITest, ARecordingTheCaptureClientUploadedIsListed)
{
    const QString path = dir.filePath(QStringLiteral("Screen recording 2026-12-18 at 09.00.00.mp4"));
    ASSERT_TRUE(writeFile(path, "a movie"));
    // The upload is given only a path and a kind, no folder, so the library has to find the file
    // by its own search.
    const auto uploaded = run(client->uploadCapture(path, capture::CaptureKind::Recording));
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().description().toStdString();

    const auto listed = run(api.recordings());
    ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
    EXPECT_EQ(ids(listed.value()), QStringList{uploaded.value().fileId});
}

// Each row scripts the top level and, where one should be chosen, the folder. Choosing another
// folder asks for a key that is not scripted, which fails the row.
TEST_F(RecordingsAPITest, FindingTheFolder)
{
    // An empty failure means the listing must succeed, even if ids is empty too: having no folder
    // yet is an empty list and not an error.
    struct Row {
        const char* what;
        QHash<QString, FakeReply> pages;
        // The ids listed, or the failure's printed form.
        QStringList ids;
        QString failure = {};
        // Two is the usual course, the top level and then the folder. A row says 1 where the
        // search ends at the top level, because nothing matches or the answer cannot be read.
        int listings = 2;
    };
    const QList<QJsonObject> movies{movieRow("m", "2024-05-01T10:00:00Z")};
    // The kind must be a folder, the id must be text and the name must match in its exact case.
    // Among the matches a true system flag wins over position, and otherwise the first is taken.
    // On listing the folder, the code "not_found" alone means an empty list; "folder_not_found"
    // ends with the same letters and still has to fail.
    const QList<Row> rows = {
        {"the second, a system folder, wins",
         {{"top/first", FakeReply::json(page({folderRow("A", "Screen recordings"), folderRow("B", "Screen recordings", true)}))},
          {"B/first", FakeReply::json(page(movies))}},
         {"m"}},
        {"without a system folder the first",
         {{"top/first", FakeReply::json(page({folderRow("A", "Screen recordings"), folderRow("B", "Screen recordings", "true")}))},
          {"A/first", FakeReply::json(page(movies))}},
         {"m"}},
        {"a lower-case name is not it",
         {{"top/first", FakeReply::json(page({folderRow("A", "screen recordings")}))}}, {}, {}, 1},
        {"a file of that name is not it",
         {{"top/first", FakeReply::json(page({QJsonObject{{"id", "A"}, {"kind", "file"}, {"name", "Screen recordings"}}}))}},
         {}, {}, 1},
        {"an id that is not text",
         {{"top/first", FakeReply::json(page({QJsonObject{{"id", 4}, {"kind", "folder"}, {"name", "Screen recordings"}}}))}},
         {}, {}, 1},
        {"the folder is gone",
         {{"top/first", FakeReply::json(page({folderRow("A", "Screen recordings")}))},
          {"A/first", FakeReply::json(QJsonObject{{"error", "not_found"}})}},
         {}},
        {"another refusal fails",
         {{"top/first", FakeReply::json(page({folderRow("A", "Screen recordings")}))},
          {"A/first", FakeReply::json(QJsonObject{{"error", "folder_not_found"}})}},
         {}, "server(\"drive_sync_list: folder_not_found\")"},
        {"a top level that is no object",
         {{"top/first", FakeReply::json(QJsonArray{})}}, {}, "badResponse", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row counts its own requests, so those of the row before must go.
        service.clearLog();
        scriptListing(row.pages);
        const auto listed = run(api.recordings());
        if (row.failure.isEmpty()) {
            ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
            EXPECT_EQ(ids(listed.value()), row.ids);
        } else {
            ASSERT_FALSE(listed.ok());
            EXPECT_EQ(listed.error().description(), row.failure);
        }
        // The number of calls also shows that a search without a match does not go on to list
        // something else.
        EXPECT_EQ(listCalls().size(), row.listings);
    }
}

TEST_F(RecordingsAPITest, PagesInOrderUntilTheCursorEnds)
{
    // Items with one creation time keep the listing's order (a stable sort).
    const QString same = QStringLiteral("2024-05-01T10:00:00Z");
    // The page is made with item "c" and cursor "p3", then its items are replaced. So "c" must
    // never be listed, yet the cursor still has to be followed.
    QJsonObject oddItems = page({movieRow("c", same)}, "p3");
    oddItems.insert("items", "not a list"); // counts as an empty page
    scriptListing({
        {"top/first", FakeReply::json(page({folderRow("F", "Screen recordings", true)}))},
        {"F/first", FakeReply::json(page({movieRow("a", same), movieRow("b", same)}, "p2"))},
        {"F/p2", FakeReply::json(oddItems)},
        {"F/p3", FakeReply::json(page({movieRow("d", same), movieRow("e", "2024-05-02T00:00:00Z")}, ""))},
    });
    // The pages give a and b, then nothing, then d and e. Only e has a later time and moves to the
    // front, while the others keep their order: e, a, b, d. The last page's cursor is an empty
    // text, which ends the listing just as null does.
    const auto listed = run(api.recordings());
    ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
    EXPECT_EQ(ids(listed.value()), (QStringList{"e", "a", "b", "d"}));
    const QList<QJsonObject> calls = listCalls();
    // One call for the top level and three for the folder's pages, so nothing is asked after the
    // empty cursor.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[2].value("p_cursor"), QJsonValue("p2"));
    EXPECT_EQ(calls[3].value("p_cursor"), QJsonValue("p3"));

    // A service that hands out the same cursor again is not followed for ever.
    scriptListing({
        {"top/first", FakeReply::json(page({folderRow("F", "Screen recordings", true)}))},
        {"F/first", FakeReply::json(page({movieRow("a", same)}, "again"))},
        {"F/again", FakeReply::json(page({movieRow("b", same)}, "again"))},
    });
    // The page for "again" names "again" as its own successor. The listing then fails as a whole
    // and does not return a and b as if they were complete.
    const auto looping = run(api.recordings());
    ASSERT_FALSE(looping.ok());
    EXPECT_EQ(looping.error(), RecordingsFailure(RecordingsError::badResponse()));

    // A failing page drops what came before it.
    scriptListing({
        {"top/first", FakeReply::json(page({folderRow("F", "Screen recordings", true)}))},
        {"F/first", FakeReply::json(page({movieRow("a", same)}, "p2"))},
        {"F/p2", FakeReply::error(500, "boom")},
    });
    // The first page was fine, but a partial list would look like missing recordings, so the error
    // on the second page is the result.
    EXPECT_FALSE(run(api.recordings()).ok());
}

// Every row's answer is used twice, for a signed URL and, through its inline address, for a public
// link. Both have to apply the same rule about which addresses are acceptable.
TEST_F(RecordingsAPITest, SignedUrlsAndLinks)
{
    struct Row {
        const char* what;
        QJsonValue answer;
        // An attachment prefers the download address and falls back to the inline one when that is
        // not text. The other way round there is no fallback: a missing inline address fails even
        // if a download address is there.
        bool attachment;
        QString url; // empty: badResponse
    };
    const QString inlineUrl = QStringLiteral("https://cdn.example/inline?X-Amz-Signature=1");
    const QString downloadUrl = QStringLiteral("https://cdn.example/download?X-Amz-Signature=2");
    const QList<Row> rows = {
        {"inline", QJsonObject{{"inline_url", inlineUrl}, {"download_url", downloadUrl}}, false, inlineUrl},
        {"attachment", QJsonObject{{"inline_url", inlineUrl}, {"download_url", downloadUrl}}, true, downloadUrl},
        {"attachment falls back", QJsonObject{{"inline_url", inlineUrl}, {"download_url", 3}}, true, inlineUrl},
        {"neither", QJsonObject{{"download_url", QJsonValue()}}, true, {}},
        {"inline missing", QJsonObject{{"download_url", downloadUrl}}, false, {}},
        {"not an object", QJsonArray{inlineUrl}, false, {}},
        {"plain http elsewhere", QJsonObject{{"inline_url", "http://cdn.example/a"}}, false, {}},
        {"plain http on loopback", QJsonObject{{"inline_url", "http://127.0.0.1:9/a"}}, false, "http://127.0.0.1:9/a"},
        {"another scheme", QJsonObject{{"inline_url", "file:///etc/passwd"}}, false, {}},
        {"no host", QJsonObject{{"inline_url", "https:///a"}}, false, {}},
        {"not a URL", QJsonObject{{"inline_url", "https://exa mple/"}}, false, {}},
    };
    // Written by the handler while the service answers and read by the test afterwards; being
    // atomic, it does not matter which thread the handler runs on.
    std::atomic<int> expiresIn{0};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        service.onRpc(QStringLiteral("files_get_signed_url"), [&, answer = row.answer](const FakeRequest& request) {
            expiresIn = request.json.toObject().value("p_expires_in").toInt();
            return FakeReply::json(answer);
        });
        // The share link is given the row's inline address only. For the row whose answer is an
        // array, toObject() yields an empty object and so no address at all.
        service.onRpc(QStringLiteral("files_create_public_link"),
                      FakeReply::json(QJsonObject{{"share_url", row.answer.toObject().value("inline_url")}}));
        const auto signedUrl = run(api.signedURL(QStringLiteral("f"), 900, row.attachment));
        const auto link = run(api.shareLink(QStringLiteral("f")));
        if (row.url.isEmpty()) {
            ASSERT_FALSE(signedUrl.ok());
            EXPECT_EQ(signedUrl.error(), RecordingsFailure(RecordingsError::badResponse()));
        } else {
            ASSERT_TRUE(signedUrl.ok()) << signedUrl.error().description().toStdString();
            EXPECT_EQ(signedUrl.value(), QUrl(row.url));
        }
        // The lifetime has to reach the service unchanged, also in the rows whose answer is then
        // turned down.
        EXPECT_EQ(expiresIn, 900);
        // In the attachment rows the expected URL may be the download address, which the link
        // never received, and the array row has no address to pass on. The link is judged only in
        // the rows left over.
        if (!row.attachment && row.answer.isObject()) {
            EXPECT_EQ(link.ok(), !row.url.isEmpty());
        }
    }
}

// The version sent with a rename guards against overwriting another change. If only the content
// changed, the name is still the one the user saw, so trying again with the new version is
// harmless to the other change.
TEST_F(RecordingsAPITest, RenameRetriesOnceWhenOnlyTheVersionMoved)
{
    const QString folder = recordingsFolder();
    const QString id = drive->addFile(user, folder, QStringLiteral("Take.mp4"), "one");
    const auto listed = run(api.recordings());
    ASSERT_TRUE(listed.ok());
    // This copy keeps the version from the time of listing and is out of date once the content is
    // replaced below.
    const RecordingsItem item = listed.value().front();

    // New content elsewhere: the version moves, the name stays.
    ASSERT_TRUE(drive->replaceFileContent(id, "two"));
    // Read before the rename, because this is the version the second attempt has to send.
    const QJsonValue freshVersion = drive->row(id).value("version");
    const auto renamed = run(api.rename(item, QStringLiteral("Demo.mp4")));
    ASSERT_TRUE(renamed.ok()) << renamed.error().description().toStdString();
    EXPECT_EQ(renamed.value().name, "Demo.mp4");
    EXPECT_EQ(renamed.value().id, id);
    EXPECT_EQ(drive->item(id)->name, "Demo.mp4");
    const auto modifies = drive->callsTo(QStringLiteral("drive_sync_modify"));
    // The first attempt carries the listed version and is refused, and the second carries the
    // fresh one. Repeating the old version would only be refused again.
    ASSERT_EQ(modifies.size(), 2);
    EXPECT_EQ(modifies[0].params.value("p_if_version"), QJsonValue(item.version));
    EXPECT_EQ(modifies[1].params.value("p_if_version"), freshVersion);
    EXPECT_EQ(modifies[1].params.value("p_name"), QJsonValue("Demo.mp4"));
    // A rename must leave the file where it is, so the call says not to move it and names no
    // parent.
    EXPECT_EQ(modifies[1].params.value("p_move"), QJsonValue(false));
    EXPECT_EQ(modifies[1].params.value("p_parent_id"), QJsonValue());
}

// Three refusals that must not end in a rename: a conflict that comes twice, a name changed by
// someone else, and a name already taken. The number of modify calls tells them apart.
TEST_F(RecordingsAPITest, RenameConflicts)
{
    const QString folder = recordingsFolder();
    const QString id = drive->addFile(user, folder, QStringLiteral("Take.mp4"), "one");
    // Held through the first two parts, so its name stays "Take.mp4" whatever happens on the
    // drive.
    const RecordingsItem item = run(api.recordings()).value().front();

    // A second conflict is the end.
    drive->failNext(QStringLiteral("drive_sync_modify"), 200, QStringLiteral("version_conflict"), {}, 2);
    // The final 2 above makes both attempts meet the conflict. The file's name never changed, so
    // the retry is allowed, but there must not be a third attempt.
    const auto twice = run(api.rename(item, QStringLiteral("Demo.mp4")));
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_modify")).size(), 2);
    // A version conflict has no sentence of its own, so the general one is shown.
    EXPECT_EQ(RecordingsAPI::describe(twice.error()), "Something went wrong. Try again.");
    EXPECT_EQ(drive->item(id)->name, "Take.mp4");

    // Renamed elsewhere meanwhile: no second modify.
    drive->clearCalls();
    ASSERT_TRUE(drive->renameItem(id, QStringLiteral("Theirs.mp4")));
    const auto elsewhere = run(api.rename(item, QStringLiteral("Demo.mp4")));
    ASSERT_FALSE(elsewhere.ok());
    // The drive now says "Theirs.mp4" where the item says "Take.mp4". Trying again would undo the
    // other person's rename, so the result is this error and the one modify call.
    EXPECT_EQ(elsewhere.error(), RecordingsFailure(RecordingsError::changedElsewhere()));
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_modify")).size(), 1);
    EXPECT_EQ(RecordingsAPI::describe(elsewhere.error()), "This recording was changed somewhere else. Try again.");
    EXPECT_EQ(drive->item(id)->name, "Theirs.mp4");

    // Another refusal passes through, without a retry.
    drive->clearCalls();
    // Listed anew because the old item's version is out of date, and the refusal would then be
    // about the version and not the name. It is also done before "Other.mp4" is added, so that
    // front() can only be the file under test.
    const RecordingsItem fresh = run(api.recordings()).value().front();
    drive->addFile(user, folder, QStringLiteral("Other.mp4"), "x");
    const auto taken = run(api.rename(fresh, QStringLiteral("Other.mp4")));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(RecordingsAPI::describe(taken.error()), "Another recording already has that name.");
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_modify")).size(), 1);
    // The item is not looked up again either, since a fresh version would not free a name that is
    // taken.
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_item")).isEmpty());
}

// The destination already holds a file. Until a download is complete that file must stay as it
// was, and neither outcome may leave anything else in the folder.
TEST_F(RecordingsAPITest, DownloadReplacesAtomicallyOrLeavesAlone)
{
    const QString folder = recordingsFolder();
    // Large enough that a transfer stopped after 1,000 of its 300,000 bytes is plainly a partial
    // one.
    const QByteArray movie(300'000, 'm');
    const QString id = drive->addFile(user, folder, QStringLiteral("Take.mp4"), movie);
    // The faults are set on the stored object and not on a call of the service, so the signed URL
    // is obtained normally and it is the transfer itself that fails.
    const QString objectPath = FakeService::objectPath(drive->item(id)->contentKey);
    const QString destination = dir.filePath(QStringLiteral("Take.mp4"));
    ASSERT_TRUE(writeFile(destination, "older"));
    // Hidden files are included, so that a partial download left under a dotted name would be
    // noticed.
    auto folderEntries = [this] {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    struct Row {
        const char* what;
        std::optional<Fault> fault;
        QString sentence;
    };
    // An answer with an error status reads as a failed download. A connection that breaks, whether
    // before the body or within it, reads as trouble reaching the service.
    const QList<Row> rows = {
        {"403", Fault::withStatus(403), "The download failed. Try again."},
        {"cut", Fault::cut(), "Can't reach Nuvaro. Check your connection and try again."},
        {"cut short", Fault::truncatedBody(300'000, 1000), "Can't reach Nuvaro. Check your connection and try again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        service.injectFault(objectPath, *row.fault);
        const auto failed = run(api.download(id, destination));
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(RecordingsAPI::describe(failed.error()), row.sentence);
        // A partial body written straight to the destination would have replaced "older" by now.
        EXPECT_EQ(fileContents(destination), "older");
        EXPECT_EQ(folderEntries(), QStringList{"Take.mp4"});
        // A signed URL grants access to whoever holds it, so its query must not turn up in an
        // error's description, which may be printed or logged.
        EXPECT_FALSE(failed.error().description().contains("X-Amz")) << failed.error().description().toStdString();
    }
    // No fault is set this time, so the same id and destination now go through and the older file
    // is replaced.
    const auto done = run(api.download(id, destination));
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    EXPECT_EQ(fileContents(destination), movie);
    EXPECT_EQ(folderEntries(), QStringList{"Take.mp4"});

    // With an id the drive does not know, the sentence is about the missing recording and not
    // about a failed download.
    const auto gone = run(api.download(QStringLiteral("no-such-file"), destination));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(RecordingsAPI::describe(gone.error()), "This recording is no longer in Nuvaro Drive.");
}

// Every failure becomes one sentence for the user, worded for a recording or for a screenshot.
// Codes and messages from the service are not shown in any of them.
TEST_F(RecordingsAPITest, DescribeTable)
{
    // Wraps a message the way the client reports a refusal. In these messages the call's name
    // comes first and the code after it, or inside a JSON body.
    auto server = [](const QString& message) { return RecordingsFailure(CaptureError::server(message)); };
    struct Row {
        const char* what;
        RecordingsFailure failure;
        QString recording;
        QString screenshot;
    };
    // The code is found within the message: "drive_sync_item: not_found" gives not_found, and the
    // row with HTTP 400 has its code inside the JSON. A message without a code and a code without
    // a sentence, such as version_conflict, both fall back to the general one. A cancelled request
    // reads like a lost connection.
    const QList<Row> rows = {
        {"signed out", APIError::signedOut(), "Sign in to Nuvaro Desktop, then try again.",
         "Sign in to Nuvaro Desktop, then try again."},
        {"network", CaptureError::network(platform::HttpError{platform::HttpError::Kind::Timeout}, QUrl("https://h/p")),
         "Can't reach Nuvaro. Check your connection and try again.",
         "Can't reach Nuvaro. Check your connection and try again."},
        {"cancelled", CaptureError::cancelled(), "Can't reach Nuvaro. Check your connection and try again.",
         "Can't reach Nuvaro. Check your connection and try again."},
        {"download", RecordingsError::download(0), "The download failed. Try again.", "The download failed. Try again."},
        {"changed", RecordingsError::changedElsewhere(), "This recording was changed somewhere else. Try again.",
         "This screenshot was changed somewhere else. Try again."},
        {"personal drive", server("drive_sync_list: personal_drive_only"),
         "Recordings live in your personal Drive. Switch back to your own account to see them.",
         "Screenshots live in your personal Drive. Switch back to your own account to see them."},
        {"tos", server("drive_sync_modify HTTP 400: {\"code\":\"tos_violation\"}"),
         "That name isn't allowed. Try another one.", "That name isn't allowed. Try another one."},
        {"no code", server("something odd happened"), "Something went wrong. Try again.",
         "Something went wrong. Try again."},
        {"bad response", RecordingsError::badResponse(), "Something went wrong. Try again.",
         "Something went wrong. Try again."},
        {"file error", CaptureError::file("cannot write", ENOSPC), "Something went wrong. Try again.",
         "Something went wrong. Try again."},
        {"not found", server("drive_sync_item: not_found"), "This recording is no longer in Nuvaro Drive.",
         "This screenshot is no longer in Nuvaro Drive."},
        {"file not found", server("files_get_signed_url: file_not_found"),
         "This recording is no longer in Nuvaro Drive.", "This screenshot is no longer in Nuvaro Drive."},
        {"name conflict", server("drive_sync_modify: name_conflict"), "Another recording already has that name.",
         "Another screenshot already has that name."},
        {"invalid name", server("drive_sync_modify: invalid_name"), "That name isn't allowed. Try another one.",
         "That name isn't allowed. Try another one."},
        {"not ready", server("files_create_public_link: file_not_ready"),
         "This recording is still uploading. Try again in a moment.",
         "This screenshot is still uploading. Try again in a moment."},
        {"not authorized", server("files_create_public_link: not_authorized"),
         "This recording belongs to another account.", "This screenshot belongs to another account."},
        {"another code", server("drive_sync_modify: version_conflict"), "Something went wrong. Try again.",
         "Something went wrong. Try again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RecordingsAPI::describe(row.failure), row.recording);
        // The noun is put into the sentence as it is, or as a capitalised plural at the start:
        // "Screenshots live in your personal Drive." Left out, it is a recording.
        EXPECT_EQ(RecordingsAPI::describe(row.failure, QStringLiteral("screenshot")), row.screenshot);
        // Compares with the row's label, so the label "signed out" is part of the test and cannot
        // be reworded freely. No other failure may count as being signed out.
        EXPECT_EQ(RecordingsAPI::isSignedOut(row.failure), QString(row.what) == "signed out");
    }
}

// Being signed out can show in two ways, with no token to send or with a token the service
// refuses, and callers must be able to treat both alike.
TEST_F(RecordingsAPITest, SignedOutOverTheWire)
{
    // With no token the listing must fail as signed out, not come back empty.
    token.reset();
    const auto listed = run(api.recordings());
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(RecordingsAPI::isSignedOut(listed.error()));
    // Revoked on the service first and then handed to the client again, so the client has a token
    // to send and the refusal comes from the other side.
    drive->revokeToken(bearer);
    token = bearer;
    // Another call than the listing above, so that the answer is seen to be recognised there too.
    const auto refused = run(api.shareLink(QStringLiteral("f")));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(RecordingsAPI::isSignedOut(refused.error()));
}

} // namespace
} // namespace nuvaro::test
