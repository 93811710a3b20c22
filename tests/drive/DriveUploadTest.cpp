// New files reaching the drive: one PUT up to 5 MiB, resumable multipart
// uploads above, against the stateful fake drive.
#include "UploadTestSupport.h"

#include "drive/DriveRows.h"

#include "support/LogCapture.h"

#include <QJsonArray>

#include <numeric>

using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::DriveUploads;
using nuvaro::drive::UploadJournal;
using nuvaro::platform::SystemLog;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using nuvaro::test::Fault;
using namespace std::chrono_literals;

namespace {

// An explicit JSON null keeps the key in the parameter object. The presign check compares whole
// QJsonObjects, and an object with a null value is not equal to one that lacks the key.
const QJsonValue kNull(QJsonValue::Null);

// Shared base of the tests here. `reported` is filled by the callback from counting() and is not
// emptied between uploads, so a test that runs several uploads and looks at the progress of one
// has to clear it first.
class Upload : public nuvaro::test::UploadFixture {
protected:
    // Adds up what the upload reports.
    DriveUploads::Progress counting() { return [this](qint64 bytes) { reported.append(bytes); }; }

    // An open multipart upload left by someone else: started, with `parts`
    // stored, never completed.
    QString openUpload(const QString& name, qint64 size, const QList<QPair<int, QByteArray>>& parts)
    {
        // Goes straight to the RPCs instead of through `uploads`, so the code under test has no
        // part in creating this upload. Name, size and the null folder are what a later upload()
        // to the root can have in common with it.
        const QJsonObject started =
            ok(api.object(QStringLiteral("files_mpu_init"),
                          QJsonObject{{"p_folder_id", kNull}, {"p_chat_id", kNull}, {"p_channel_id", kNull},
                                      {"p_name", name}, {"p_mime", "application/octet-stream"}, {"p_size", size}}));
        const QString fileId = started.value(QStringLiteral("file_id")).toString();
        for (const auto& [number, bytes] : parts) {
            // Each part needs its own URL, and the file id from the start call has to be known
            // before one can be asked for. The part numbers count from 1.
            const QJsonObject answer = ok(api.object(QStringLiteral("files_mpu_part_url"),
                                                     QJsonObject{{"p_file_id", fileId}, {"p_part_number", number}}));
            // waitFor() runs the event loop until the PUT has ended, so the listed parts are
            // stored one after another and before the file id is returned.
            const auto put = QCoro::waitFor(nuvaro::platform::StorageClient::put(
                QUrl(answer.value(QStringLiteral("part_url")).toString()), bytes));
            // ok() tells whether an answer arrived, isSuccess() whether its HTTP status was good.
            // The short circuit keeps value() from being read when there was no answer.
            EXPECT_TRUE(put.ok() && put.value().isSuccess());
        }
        return fileId;
    }
    // The start value sets the type std::accumulate adds in. A plain 0 would add in int, which is
    // too narrow for byte counts from 2 GiB upwards.
    qint64 reportedTotal() const { return std::accumulate(reported.begin(), reported.end(), qint64(0)); }

    QList<qint64> reported;
};

} // namespace

// The first case sits exactly on the limit, which shows that singlePutMaxBytes itself still counts
// as small. The other two leave the MIME type out: it then follows from the .txt name, or falls
// back to application/octet-stream for a name without an extension.
TEST_F(Upload, FilesUpTo5MiBTakeOnePutAndACommit)
{
    nuvaro::test::LogCapture logs;
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Docs"));
    const struct {
        QString name;
        qint64 size;
        std::optional<QString> parent;
        std::optional<QString> mime;
        QString sentMime;
    } cases[] = {
        {QStringLiteral("exact.bin"), DriveUploads::singlePutMaxBytes, folder, QStringLiteral("video/x-custom"),
         QStringLiteral("video/x-custom")},
        {QStringLiteral("notes.txt"), 11, std::nullopt, std::nullopt, QStringLiteral("text/plain")},
        {QStringLiteral("README"), 3, std::nullopt, std::nullopt, QStringLiteral("application/octet-stream")},
    };
    for (const auto& c : cases) {
        // Both logs start empty for each case, since the checks below compare the full RPC
        // sequence and read the first call as this case's presign request.
        drive->clearCalls();
        reported.clear();
        const QString path = patternFile(c.name, c.size);
        const DriveItem item = ok(uploads.upload(path, c.name, c.parent, c.mime, counting()));
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.parentId, c.parent);
        EXPECT_EQ(item.size, c.size);
        EXPECT_EQ(drive->fileBytes(item.id), contents(path));
        // The progress callback runs once, with the full size: 11 for notes.txt, not a series of
        // smaller steps.
        EXPECT_EQ(reported, QList<qint64>{c.size});

        QStringList rpcs;
        for (const FakeDrive::Call& call : drive->calls())
            rpcs.append(call.rpc);
        // The order matters as much as the set: the URL comes before the commit, and the item is
        // synced after the commit. An additional or repeated RPC would fail this comparison too.
        EXPECT_EQ(rpcs, (QStringList{"files_presigned_upload_url", "files_commit_upload", "drive_sync_item"}));
        // A missing parent must be sent as null, and the chat and channel ids are null for a drive
        // upload. The MIME type compared is the resolved one, not the optional that was passed in.
        EXPECT_EQ(drive->calls().first().params,
                  (QJsonObject{{"p_folder_id", c.parent ? QJsonValue(*c.parent) : kNull},
                               {"p_chat_id", kNull},
                               {"p_channel_id", kNull},
                               {"p_name", c.name},
                               {"p_mime", c.sentMime},
                               {"p_size", c.size}}));
    }
    // Small files never pass the gate and leave no journal entry.
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).isEmpty());
    EXPECT_TRUE(journal.entries().isEmpty());
}

TEST_F(Upload, AnUnusablePresignAnswerSendsNothing)
{
    const QString path = bytesFile(QStringLiteral("a.txt"), "hello");
    // Two stages of checking show in the error texts. An array is turned down because it is no
    // object at all, while an object with a missing id, a missing URL or a file: URL gets as far
    // as the field checks and ends as "bad presign response".
    const struct {
        const char* what;
        QJsonValue answer;
        DriveError error;
    } cases[] = {
        {"no url", QJsonObject{{"file_id", "f1"}}, DriveError::server(QStringLiteral("bad presign response"))},
        {"no id", QJsonObject{{"upload_url", "http://127.0.0.1:1/x"}}, DriveError::server(QStringLiteral("bad presign response"))},
        {"a local file as url", QJsonObject{{"file_id", "f1"}, {"upload_url", "file:///tmp/x"}},
         DriveError::server(QStringLiteral("bad presign response"))},
        {"no object", QJsonArray{1}, DriveError::server(QStringLiteral("files_presigned_upload_url returned no object"))},
    };
    for (const auto& c : cases) {
        // The fixed reply takes the place of the fake drive's own presign answer, and the next
        // round replaces it again.
        service.onRpc(QStringLiteral("files_presigned_upload_url"), FakeReply::json(c.answer));
        EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("a.txt"), std::nullopt, std::nullopt)), c.error) << c.what;
    }
    // Checked after the loop, so one stray PUT or commit from any of the four cases is enough to
    // fail the test.
    EXPECT_EQ(storedPuts(), 0);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_commit_upload")).isEmpty());
}

TEST_F(Upload, ACommitWaitsWhileStorageDoesNotShowTheObjectYet)
{
    const QString path = bytesFile(QStringLiteral("a.txt"), "hello");
    // The error travels in the body of an HTTP 200 answer, so the retry has to depend on the error
    // code and not on the status. With two failures queued, the third commit goes through after
    // waits of 1 s and 2 s.
    drive->failNext(QStringLiteral("files_commit_upload"), 200, QStringLiteral("r2_object_missing"), {}, 2);
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.txt"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), "hello");
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s}));

    // Without this the second upload's waits would be appended to the first's, giving 1 s, 2 s, 1
    // s, 2 s.
    clock.clearSleeps();
    // Three failures use up the three attempts. There is no wait after the last one, so the
    // recorded sleeps are the same as in the successful run, and the error code of the final
    // answer is passed on.
    drive->failNext(QStringLiteral("files_commit_upload"), 200, QStringLiteral("r2_object_missing"), {}, 3);
    EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("b.txt"), std::nullopt, std::nullopt)),
              DriveError::server(QStringLiteral("files_commit_upload: r2_object_missing")));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST_F(Upload, AFailedPutEndsTheUploadWithoutCommitOrProgress)
{
    const QString path = bytesFile(QStringLiteral("a.txt"), "hello");
    // A 4xx is final after one PUT. A 5xx is tried three times, and the two waits fall between the
    // attempts, so `puts` is one more than the number of waits.
    const struct {
        int status;
        int puts;
        std::vector<std::chrono::milliseconds> waits;
    } cases[] = {
        {403, 1, {}},
        {503, 3, {1s, 2s}},
    };
    for (const auto& c : cases) {
        // storedPuts(), sleeps() and `reported` build up over the test, so all three are reset to
        // make the counts belong to one case.
        service.clearLog();
        clock.clearSleeps();
        reported.clear();
        drive->failStorage(c.status, 1, c.puts);
        EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("a.txt"), std::nullopt, std::nullopt, counting())),
                  DriveError::server(QStringLiteral("PUT HTTP %1").arg(c.status)));
        // Refused PUTs count here as well: the 503 case expects three although none of them was
        // accepted.
        EXPECT_EQ(storedPuts(), c.puts);
        EXPECT_EQ(sleeps(), c.waits);
        EXPECT_TRUE(reported.isEmpty());
    }
    // The drive's call list is not cleared in the loop, so this covers both statuses.
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_commit_upload")).isEmpty());
}

TEST_F(Upload, LargeFilesGoInPartsThroughTheGate)
{
    nuvaro::test::LogCapture logs;
    // One byte past two full parts forces a third part of minimal length, which exercises the
    // rounding up of the part count and a last part that is shorter than the rest.
    const qint64 size = 2 * DriveUploads::minPartSize + 1; // parts of 32 MiB, 32 MiB and 1 byte
    const QString path = patternFile(QStringLiteral("movie.mov"), size);
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("movie.mov"), std::nullopt,
                                             QStringLiteral("video/quicktime"), counting()));
    EXPECT_EQ(item.size, size);
    EXPECT_EQ(item.mimeType, QStringLiteral("video/quicktime"));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    EXPECT_EQ(reportedTotal(), size);
    EXPECT_TRUE(journal.entries().isEmpty());

    // Parts run side by side and may finish in any order, so the reports are sorted before they
    // are compared. The total above does not depend on order.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (QList<qint64>{1, DriveUploads::minPartSize, DriveUploads::minPartSize}));
    // Unlike the progress reports, the part list sent on completion is not sorted here: it has to
    // be in ascending part order whatever order the parts finished in.
    const QJsonArray listed =
        drive->callsTo(QStringLiteral("files_mpu_complete")).first().params.value(QStringLiteral("p_parts")).toArray();
    ASSERT_EQ(listed.size(), 3);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(listed[n - 1].toObject().value(QStringLiteral("part_number")).toInt(), n);

    // The gate lines carry a hash in place of the file name, so the expected text has to be built
    // with the same privateHash().
    const QString label = SystemLog::privateHash(QStringLiteral("movie.mov"));
    const QStringList lines = logs.messages(QStringLiteral("upload"));
    // The gate's two lines enclose the whole upload: nothing is logged under "upload" before the
    // file is let in or after it is done.
    EXPECT_EQ(lines.first(), QStringLiteral("gate: %1 starts").arg(label));
    EXPECT_EQ(lines.last(), QStringLiteral("gate: %1 done").arg(label));
    // 33554432 B is 32 MiB. "4 in flight" is the configured bound, not the number of running
    // parts, which cannot exceed 3 for this file.
    EXPECT_TRUE(lines.contains(QStringLiteral("mpu %1: %2 B in 3 parts of 33554432 B (3 to send), 4 in flight").arg(item.id).arg(size)));
    EXPECT_TRUE(logs.contains(QStringLiteral("upload"), QStringLiteral("mpu %1: done in ").arg(item.id)));
}

TEST_F(Upload, NoMoreThanFourPartsAreInFlightAndTheyStartInOrder)
{
    // Seven bytes short of five full parts still makes five, one more than may run together, so
    // the last one has to wait for a free place.
    const qint64 size = 5 * DriveUploads::minPartSize - 7;
    const QString path = patternFile(QStringLiteral("big.bin"), size, 3);
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("big.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    // Parts 1 to 4 start together; 5 only once one of them is stored.
    QList<int> numbers = partUrlNumbers();
    // The size check has to stop the test here, because takeLast() must not run on an empty list.
    ASSERT_EQ(numbers.size(), 5);
    // Part 5 must be the last URL asked for. The first four may be requested in any order among
    // themselves, so they are sorted before the comparison.
    EXPECT_EQ(numbers.takeLast(), 5);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (QList<int>{1, 2, 3, 4}));

    // A part URL is asked for just before its PUT: counting URLs handed out
    // against PUTs received bounds the parts in flight at each moment.
    int inFlight = 0;
    int most = 0;
    // Walks the requests in order of arrival. A URL request raises the count and a PUT lowers it,
    // which works because no fault is injected here: a repeated PUT on the same URL would lower it
    // twice.
    for (const FakeRequest& request : service.requests()) {
        if (request.path == QLatin1String("/rpc/files_mpu_part_url"))
            most = std::max(most, ++inFlight);
        else if (request.method == "PUT")
            --inFlight;
    }
    // A bound rather than an exact value, since the peak seen depends on how URL requests and PUTs
    // interleave. With two PUTs arriving before the fourth URL request, for example, the count
    // would peak below 4.
    EXPECT_LE(most, 4);
}

TEST_F(Upload, AStalePartUrlIsRenewedTwiceAtMost)
{
    // One byte over the single PUT limit is the smallest multipart upload. It fits in one part, so
    // each URL request below is for part 1.
    const QString path = patternFile(QStringLiteral("a.bin"), DriveUploads::singlePutMaxBytes + 1);
    // Two refusals cost two URLs and the third one works. For a part, a 403 leads to a fresh URL,
    // whereas in a single PUT upload it ends the upload at once.
    drive->failStorage(403, 2);
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    EXPECT_EQ(partUrlNumbers(), (QList<int>{1, 1, 1}));

    // A third refusal is final: the upload is aborted and leaves the journal.
    nuvaro::test::LogCapture logs;
    // Drops the three URL requests of the first upload, which would otherwise be counted with
    // those of the second.
    drive->clearCalls();
    drive->failStorage(403, 3);
    EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("b.bin"), std::nullopt, std::nullopt)),
              DriveError::server(QStringLiteral("PUT HTTP 403")));
    EXPECT_EQ(partUrlNumbers(), (QList<int>{1, 1, 1}));
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 1);
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("upload"), QStringLiteral("mpu ")));
    const QStringList lines = logs.messages(QStringLiteral("upload"));
    // The failed upload returns no item, so its file id is not at hand. Matching the end of the
    // line leaves the id out.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.endsWith(QLatin1String(": failed (server: PUT HTTP 403), aborting"));
    }));
}

TEST_F(Upload, PassingFailuresKeepTheUploadForAResumeThatSendsOnlyWhatIsMissing)
{
    nuvaro::test::LogCapture logs;
    const qint64 size = 2 * DriveUploads::minPartSize + 5;
    const QString path = patternFile(QStringLiteral("clip.mov"), size);
    // Every part is stored, but completing keeps failing with 5xx.
    drive->failNext(QStringLiteral("files_mpu_complete"), 503, QStringLiteral("unavailable"), {}, 5);
    // Completion gets five attempts with doubling waits, 1 + 2 + 4 + 8 = 15 s in sum, before the
    // error comes out. canResume() is what tells the caller that trying again later can continue
    // this upload.
    const DriveError error = failure(uploads.upload(path, QStringLiteral("clip.mov"), std::nullopt, std::nullopt));
    EXPECT_TRUE(DriveUploads::canResume(error)) << error.description().toStdString();
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
    // An assertion, because the next line dereferences begin() and needs an entry to be there.
    ASSERT_EQ(journal.entries().size(), 1);
    const QString fileId = journal.entries().begin()->fileId;
    EXPECT_EQ(drive->openMultipartUploads(user), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("upload"), QStringLiteral("mpu %1: interrupted (").arg(fileId)));

    // The next attempt verifies the three stored parts and only completes.
    service.clearLog();
    drive->clearCalls();
    reported.clear();
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("clip.mov"), std::nullopt, std::nullopt, counting()));
    EXPECT_EQ(item.id, fileId);
    EXPECT_EQ(drive->fileBytes(fileId), contents(path));
    EXPECT_EQ(storedPuts(), 0);
    // Bytes that were already stored are reported as one sum, here 2 * 32 MiB + 5, so progress
    // still reaches the full size although nothing is sent.
    EXPECT_EQ(reported, QList<qint64>{size});
    // The journal supplies the file id, so neither a new start nor a search for an open upload is
    // needed.
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_mpu_init")).isEmpty());
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_mpu_find_resumable")).isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("upload"), QStringLiteral("mpu %1: resuming, 3 of 3 parts already uploaded").arg(fileId)));
    EXPECT_TRUE(journal.entries().isEmpty());
}

TEST_F(Upload, CancellingDuringThePartsKeepsTheUploadOpen)
{
    nuvaro::test::LogCapture logs;
    const QString path = patternFile(QStringLiteral("a.bin"), 2 * DriveUploads::minPartSize);
    // The callback captures a copy of the token and cancels through it. This works because copies
    // share one state, so the copy handed to upload() sees the cancellation.
    nuvaro::platform::CancelToken cancel;
    // The first stored part cancels the upload; the other is cut short.
    const DriveError error = failure(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt,
                                                    [cancel](qint64) { cancel.cancel(); }, cancel));
    EXPECT_EQ(error, DriveError::cancelled());
    // Cancelling counts as an interruption, not as a failure: the entry and the upload on the
    // drive both stay, and no abort is sent.
    EXPECT_EQ(journal.entries().size(), 1);
    EXPECT_EQ(drive->openMultipartUploads(user), 1);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_mpu_abort")).isEmpty());
    const QStringList lines = logs.messages(QStringLiteral("upload"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.endsWith(QLatin1String(": interrupted (cancelled), kept for resume"));
    }));
}

TEST_F(Upload, ARefusedTokenIsRefreshedOnceThenTheUploadStaysResumable)
{
    const QString path = patternFile(QStringLiteral("a.bin"), DriveUploads::singlePutMaxBytes + 1);
    refreshedToken = QStringLiteral("bearer-up");
    // One 401 is cured by a refresh, and the call is repeated at once. It is not a backoff retry,
    // so no sleep is recorded.
    drive->failNext(QStringLiteral("files_mpu_part_url"), 401, QStringLiteral("unauthorized"));
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(sleeps().empty());

    // Two 401s in a row: the first uses the one refresh, the second comes back with the new token
    // and is final. `refreshes` runs on through the test, so 2 means one for each upload.
    drive->failNext(QStringLiteral("files_mpu_part_url"), 401, QStringLiteral("unauthorized"), {}, 2);
    EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("b.bin"), std::nullopt, std::nullopt)),
              DriveError::unauthorized());
    EXPECT_EQ(refreshes, 2);
    // The first upload was completed and has left the journal, so the entry and the open upload
    // are those of b.bin.
    EXPECT_EQ(journal.entries().size(), 1);
    EXPECT_EQ(drive->openMultipartUploads(user), 1);
}

TEST_F(Upload, FullStorageReleasesInterruptedUploadsAndTriesOnce)
{
    nuvaro::test::LogCapture logs;
    const QString path = patternFile(QStringLiteral("a.bin"), DriveUploads::singlePutMaxBytes + 1);
    // Nothing is interrupted yet, so there is nothing to release. The quota error goes straight to
    // the caller after a single start call.
    drive->failNext(QStringLiteral("files_mpu_init"), 200, QStringLiteral("quota_exceeded"));
    EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt)),
              DriveError::quotaExceeded());
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_init")).size(), 1);

    // Two interrupted uploads hold storage: both are aborted, in turn, and
    // the start is tried once more.
    for (const char* name : {"old-1.bin", "old-2.bin"}) {
        // Five failures exhaust the attempts at completing, which leaves each file open with its
        // part stored and an entry in the journal. The returned error is ignored, since these
        // uploads merely prepare the state.
        drive->failNext(QStringLiteral("files_mpu_complete"), 503, QStringLiteral("unavailable"), {}, 5);
        failure(uploads.upload(patternFile(QString::fromLatin1(name), DriveUploads::singlePutMaxBytes + 2),
                               QString::fromLatin1(name), std::nullopt, std::nullopt));
    }
    ASSERT_EQ(drive->openMultipartUploads(user), 2);
    // The start calls made so far would otherwise add to the counts below, which expect two aborts
    // and two starts.
    drive->clearCalls();
    // The queued refusal is used up by the first start call, so the repeat after the two aborts
    // succeeds.
    drive->failNext(QStringLiteral("files_mpu_init"), 200, QStringLiteral("quota_exceeded"));
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 2);
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_init")).size(), 2);
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).contains(
        QStringLiteral("quota full: releasing 2 interrupted upload(s) and retrying")));
}

TEST_F(Upload, AnOpenUploadOfTheSameNameAndSizeIsAdoptedOnlyWhenItsPartsMatch)
{
    nuvaro::test::LogCapture logs;
    const qint64 size = DriveUploads::minPartSize + 10;
    const QString path = patternFile(QStringLiteral("a.bin"), size);
    const QByteArray local = contents(path);

    // Another device left this content open with part 1 stored: adopted,
    // and only part 2 is sent.
    const QString theirs = openUpload(QStringLiteral("a.bin"), size, {{1, local.left(DriveUploads::minPartSize)}});
    // openUpload() sent a PUT of its own. Clearing the log leaves the single PUT for the missing
    // 10 bytes.
    service.clearLog();
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(item.id, theirs);
    EXPECT_EQ(drive->fileBytes(theirs), local);
    EXPECT_EQ(storedPuts(), 1);
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).contains(
        QStringLiteral("mpu %1: resuming, 1 of 2 parts already uploaded").arg(theirs)));
    EXPECT_TRUE(journal.entries().isEmpty());

    // An open upload of other bytes under the same name and size is left
    // alone: a new upload starts beside it.
    QByteArray other = local.left(DriveUploads::minPartSize);
    // XOR with a nonzero value changes the byte whatever it was. The part keeps its length, so the
    // difference can be found by content and not by size.
    other[0] = char(other[0] ^ 0x55);
    const QString foreign = openUpload(QStringLiteral("b.bin"), size, {{1, other}});
    // The drive name comes from the argument and not from the path, so the same local file can be
    // uploaded as b.bin and meets the open upload of that name.
    const DriveItem mine = ok(uploads.upload(path, QStringLiteral("b.bin"), std::nullopt, std::nullopt));
    EXPECT_NE(mine.id, foreign);
    EXPECT_EQ(drive->fileBytes(mine.id), local);
    EXPECT_EQ(drive->openMultipartUploads(user), 1); // theirs stays open
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).contains(
        QStringLiteral("mpu %1: open upload of another file with this name, not taken over").arg(foreign)));
}

TEST_F(Upload, ResumeKeepsOnlyListedPartsThatMatchTheLocalBytes)
{
    const qint64 size = DriveUploads::minPartSize + 10;
    const QString path = patternFile(QStringLiteral("a.bin"), size);
    // An MD5 over a byte range of the local file is what a listed part's ETag is compared with.
    // Part 2 starts at offset minPartSize and is 10 bytes long.
    const QString md5One = DriveUploads::md5(path, 0, DriveUploads::minPartSize).value();
    const QString md5Two = DriveUploads::md5(path, DriveUploads::minPartSize, 10).value();
    // Takes raw JSON values so that an entry can hold a field of the wrong type.
    auto part = [](const QJsonValue& number, const QJsonValue& etag, const QJsonValue& length) {
        return QJsonObject{{"part_number", number}, {"etag", etag}, {"size", length}};
    };
    // One entry survives. Part 2 appears three times, each time with a single defect, so it stays
    // missing and would be sent again. A size given as text is accepted, a part number given as
    // text is not.
    const QJsonArray listed{
        part(0, md5One, DriveUploads::minPartSize),                 // no part 0
        part(3, md5Two, 10),                                        // beyond the last part
        part(2, md5Two, 11),                                        // wrong size
        part(2, QStringLiteral("0123456789abcdef0123456789abcdef"), 10), // other bytes
        part(1, md5One.toUpper(), QString::number(DriveUploads::minPartSize)), // upper case, size as text
        part("2", md5Two, 10),                                      // number as text
    };
    service.onRpc(QStringLiteral("files_mpu_resume"),
                  FakeReply::json(QJsonObject{{"completed", false}, {"size_bytes", QString::number(size)}, {"parts", listed}}));
    const auto resumed = ok(uploads.resume(QStringLiteral("f1"), QStringLiteral("k"), path, size, false));
    ASSERT_TRUE(resumed.has_value());
    // The ETag is kept as it was listed, in upper case: the comparison with the local MD5 ignores
    // case, but the stored value is not rewritten.
    EXPECT_EQ(*resumed, (DriveUploads::Resumed{false, {{1, md5One.toUpper()}}}));
    EXPECT_EQ(journal.fileId(QStringLiteral("k")), QStringLiteral("f1")); // recorded afresh

    // "completed" comes before any size check.
    service.onRpc(QStringLiteral("files_mpu_resume"), FakeReply::json(QJsonObject{{"completed", true}}));
    // The answer carries no size_bytes, which would make an open upload unusable. Since it is
    // completed it is still accepted, with an empty part list.
    EXPECT_EQ(ok(uploads.resume(QStringLiteral("f1"), QStringLiteral("k"), path, size, false)),
              (DriveUploads::Resumed{true, {}}));
}

TEST_F(Upload, AnUnusableOpenUploadIsForgottenAndAbortedUnlessItIsGone)
{
    const qint64 size = DriveUploads::minPartSize + 10;
    const QString path = patternFile(QStringLiteral("a.bin"), size);
    // Here nullopt is a successful result meaning "nothing to resume". The cases differ in whether
    // an abort follows: an upload that is gone has nothing left to abort.
    const struct {
        const char* what;
        FakeReply answer;
        bool aborted;
    } cases[] = {
        {"size missing", FakeReply::json(QJsonObject{{"completed", false}, {"parts", QJsonArray{}}}), true},
        {"size changed", FakeReply::json(QJsonObject{{"completed", false}, {"size_bytes", size + 1}}), true},
        {"not an object", FakeReply::json(QJsonArray{}), true},
        {"gone", FakeReply::json(QJsonObject{{"error", "upload_gone"}}), false},
    };
    for (const auto& c : cases) {
        drive->clearCalls();
        // Recorded anew for each case, because the previous one removed the entry and the check
        // below must see it disappear.
        journal.record(QStringLiteral("k"), QStringLiteral("f1"));
        service.onRpc(QStringLiteral("files_mpu_resume"), c.answer);
        EXPECT_EQ(ok(uploads.resume(QStringLiteral("f1"), QStringLiteral("k"), path, size, false)), std::nullopt) << c.what;
        EXPECT_EQ(journal.fileId(QStringLiteral("k")), std::nullopt) << c.what;
        EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), c.aborted ? 1 : 0) << c.what;
    }

    // A failure that may pass keeps the entry and the upload.
    drive->clearCalls();
    journal.record(QStringLiteral("k"), QStringLiteral("f1"));
    // This error code is neither "gone" nor a usable answer, so it is returned as a failure
    // instead of nullopt. Treating it as unusable would throw away stored parts because of a
    // listing that may work next time.
    service.onRpc(QStringLiteral("files_mpu_resume"), FakeReply::json(QJsonObject{{"error", "r2_list_failed"}}));
    EXPECT_EQ(failure(uploads.resume(QStringLiteral("f1"), QStringLiteral("k"), path, size, false)),
              DriveError::server(QStringLiteral("files_mpu_resume: r2_list_failed")));
    EXPECT_EQ(journal.fileId(QStringLiteral("k")), QStringLiteral("f1"));
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_mpu_abort")).isEmpty());
}

TEST_F(Upload, StoragePutsRepeatOnlyWhatMayPass)
{
    const QString path = bytesFile(QStringLiteral("a.bin"), "payload");
    using Faults = QList<Fault>;
    // Three attempts are the limit, and the error reported is that of the last: 500, 502, 503 ends
    // as 503. A dropped connection is retried like a 5xx. An empty `error` means the upload is
    // expected to succeed.
    const struct {
        const char* what;
        Faults faults;
        std::optional<QString> error;
        std::vector<std::chrono::milliseconds> waits;
    } cases[] = {
        {"5xx three times", Faults{Fault::withStatus(500), Fault::withStatus(502), Fault::withStatus(503)},
         QStringLiteral("PUT HTTP 503"), {1s, 2s}},
        {"4xx at once", Faults{Fault::withStatus(403)}, QStringLiteral("PUT HTTP 403"), {}},
        {"two lost connections", Faults{Fault::cut(), Fault::cut()}, std::nullopt, {1s, 2s}},
        {"a 5xx, then stored", Faults{Fault::withStatus(503)}, std::nullopt, {1s}},
    };
    int n = 0;
    for (const auto& c : cases) {
        clock.clearSleeps();
        // A new object key for each case keeps its faults and its stored ETag apart from those of
        // the others.
        const QString key = QStringLiteral("puts/%1").arg(++n);
        for (const Fault& fault : c.faults)
            service.injectFault(FakeService::objectPath(key), fault);
        const auto stored = QCoro::waitFor(DriveUploads::putFile(service.presignPut(key), path, QStringLiteral("text/plain")));
        if (c.error) {
            ASSERT_FALSE(stored.ok()) << c.what;
            EXPECT_EQ(stored.error(), DriveError::server(*c.error)) << c.what;
        } else {
            ASSERT_TRUE(stored.ok()) << c.what << ": " << stored.error().description().toStdString();
            // The ETag is handed back exactly as storage sent it, with its surrounding quotes.
            EXPECT_EQ(stored.value(), QString::fromLatin1(service.objectEtag(key))) << c.what; // quotes included
            EXPECT_TRUE(stored.value().startsWith(QLatin1Char('"'))) << c.what;
        }
        EXPECT_EQ(sleeps(), c.waits) << c.what;
    }

    // An answer without an ETag is a success with an empty one.
    service.on("PUT", QStringLiteral("/plain"), [](const FakeRequest&) { return FakeReply::raw({}, "text/plain"); });
    // Built from the fake service's base URL, so the PUT reaches the handler registered above and
    // not the presigned object storage.
    QUrl plain = service.baseUrl();
    plain.setPath(QStringLiteral("/plain"));
    EXPECT_EQ(ok(DriveUploads::putFile(plain, path, QStringLiteral("text/plain"))), QString());
}

namespace {

// Storage URLs that live two seconds: the retry waits age them.
class ShortLivedUrls : public Upload {
protected:
    static FakeDrive::Options options()
    {
        FakeDrive::Options options;
        // Must stay under the 3 s that the two retry waits add up to. With a longer lifetime the
        // third attempt would still be accepted and no renewal would take place.
        options.urlLifetime = 2s;
        return options;
    }
    // A fixture's constructor runs before SetUp(), so the drive with these options is already in
    // place when SetUp() is called.
    ShortLivedUrls() { drive = std::make_shared<FakeDrive>(options()); }
};

} // namespace

TEST_F(ShortLivedUrls, APartUrlThatExpiresDuringTheRetriesIsRenewed)
{
    const QString path = patternFile(QStringLiteral("a.bin"), DriveUploads::singlePutMaxBytes + 1);
    // Two 5xx answers and their waits of 1 and 2 s outlive the part's URL:
    // storage refuses the third attempt as expired, and the part asks for a
    // new URL.
    drive->failStorage(503, 1, 2);
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    // Two URLs for three attempts on the first and one on the second: at 0 s and 1 s storage
    // answers 503, at 3 s the URL has passed its 2 s lifetime, and the renewed one works.
    EXPECT_EQ(partUrlNumbers(), (QList<int>{1, 1}));
    // The refusal of the expired URL adds no wait of its own.
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST_F(Upload, ACommittingCallWhoseAnswerIsLostEndsWithOneFileAndNoError)
{
    // One case for each way an upload is finished: 1000 bytes go through the single PUT commit,
    // one byte over the limit through multipart completion.
    const struct {
        const char* rpc;
        qint64 size;
    } cases[] = {
        {"files_commit_upload", 1000},
        {"files_mpu_complete", DriveUploads::singlePutMaxBytes + 1},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("%1.bin").arg(QLatin1String(c.rpc));
        const QString path = patternFile(name, c.size);
        // The service carries the call out and only the answer is lost, so the client cannot tell
        // this from a call that never arrived and has to repeat it.
        service.injectRpcFault(QLatin1String(c.rpc), Fault::answerLost());
        const DriveItem item = ok(uploads.upload(path, name, std::nullopt, std::nullopt));
        EXPECT_EQ(drive->fileBytes(item.id), contents(path)) << c.rpc;
        EXPECT_EQ(drive->callsTo(QLatin1String(c.rpc)).size(), 2) << c.rpc; // the repeat is answered as done
        const QList<FakeDrive::Item> children = drive->children(user, std::nullopt);
        // Counted by name because the root still holds the first case's file in the second round.
        // A repeat that was carried out twice would show up as a count of 2.
        EXPECT_EQ(std::count_if(children.begin(), children.end(), [&](const FakeDrive::Item& i) { return i.name == name; }), 1)
            << c.rpc;
        EXPECT_EQ(drive->openMultipartUploads(user), 0) << c.rpc;
        EXPECT_TRUE(journal.entries().isEmpty()) << c.rpc;
    }
}

TEST_F(Upload, AStartWhoseAnswerIsLostIsTakenOverByTheNextAttempt)
{
    const QString path = patternFile(QStringLiteral("a.bin"), DriveUploads::singlePutMaxBytes + 1);
    service.injectRpcFault(QStringLiteral("files_mpu_init"), Fault::answerLost());
    // Unlike the committing calls above, a start with a lost answer is not repeated within the
    // same attempt, and the connection error reaches the caller.
    EXPECT_EQ(failure(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt)), DriveError::offline());
    EXPECT_EQ(drive->openMultipartUploads(user), 1); // started on the service, unknown here

    // No file id came back, so the open upload has to be found by what the file itself gives, as
    // with one left by another device.
    const DriveItem item = ok(uploads.upload(path, QStringLiteral("a.bin"), std::nullopt, std::nullopt));
    EXPECT_EQ(drive->fileBytes(item.id), contents(path));
    // Still one start over both attempts, which shows that the second one took over the open
    // upload instead of creating another beside it.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_init")).size(), 1);
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_EQ(drive->children(user, std::nullopt).size(), 1);
}
