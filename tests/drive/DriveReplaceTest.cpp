// New contents of existing drive files: staged on the service, then swapped
// in under the version the edit is based on.
#include "UploadTestSupport.h"

#include "support/LogCapture.h"

#include <QJsonArray>

using nuvaro::drive::DriveError;
using nuvaro::drive::DriveItem;
using nuvaro::drive::DriveUploads;
using nuvaro::platform::SystemLog;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeService;
using namespace std::chrono_literals;

namespace {

// JSON null and a missing key are different values in Qt: value() gives Undefined for a key that
// was left out. A comparison with this constant therefore passes only when the key was sent and
// holds null.
const QJsonValue kNull(QJsonValue::Null);

// Each test starts with one file in the root whose bytes are "version one", so an unchanged file
// can be told from a replaced one by its contents alone.
class Replace : public nuvaro::test::UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        fileId = drive->addFile(user, std::nullopt, QStringLiteral("report.pdf"), "version one");
    }
    // Reads the row anew on each call, so after a commit or a rename it gives the new version.
    // Tests that need the version from before an edit keep a copy of it instead.
    QString version() const { return drive->row(fileId).value(QStringLiteral("version")).toString(); }

    QString fileId;
};

} // namespace

// The content is exactly singlePutMaxBytes long, the largest size that still goes up in one PUT.
// One byte more takes the multipart path that the tests further down use.
TEST_F(Replace, SmallContentIsStagedWithOnePutAndSwappedIn)
{
    nuvaro::test::LogCapture logs;
    const QString path = patternFile(QStringLiteral("new.pdf"), DriveUploads::singlePutMaxBytes);
    QList<qint64> reported;
    const DriveItem item = ok(uploads.replaceContents(fileId, path, version(), std::nullopt,
                                                      [&](qint64 bytes) { reported.append(bytes); }));
    EXPECT_EQ(item.id, fileId);
    EXPECT_EQ(item.size, DriveUploads::singlePutMaxBytes);
    EXPECT_EQ(drive->fileBytes(fileId), contents(path));
    // One PUT gives one progress report that carries the whole size. Parts would show up here as
    // several entries.
    EXPECT_EQ(reported, QList<qint64>{DriveUploads::singlePutMaxBytes});
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).isEmpty()); // no gate
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).first().params.value(QStringLiteral("p_mime")), kNull);

    // Without a version both calls carry null, and the content type falls
    // back to octet-stream when neither the service nor the caller names one.
    service.onRpc(QStringLiteral("drive_sync_replace_begin"), [this](const nuvaro::test::FakeRequest&) {
        return FakeReply::json(QJsonObject{{"staged_file_id", "s1"}, {"upload_url", service.presignPut("staged/s1").toString()}});
    });
    service.onRpc(QStringLiteral("drive_sync_replace_commit"), FakeReply::json(drive->row(fileId)));
    ok(uploads.replaceContents(fileId, bytesFile(QStringLiteral("t"), "tiny"), std::nullopt, std::nullopt));
    const QList<nuvaro::test::FakeRequest> puts = service.requestsTo(QStringLiteral("/objects/staged/s1"));
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts.first().header("Content-Type"), "application/octet-stream");
    // The request log still holds the commit of the first replacement, so the last entry is the
    // one to look at.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/rpc/drive_sync_replace_commit")).last().json.toObject(),
              (QJsonObject{{"p_file_id", fileId}, {"p_staged_file_id", "s1"}, {"p_if_version", kNull}}));
}

// The size decides the path, not the shape of the answer: for content that fits one PUT a
// multipart_id does not stand in for upload_url. Each missing key is named in the error, and no
// journal entry is written.
TEST_F(Replace, AtTheSinglePutSizeAMultipartAnswerWithoutUrlFails)
{
    const QString path = patternFile(QStringLiteral("new.pdf"), DriveUploads::singlePutMaxBytes);
    service.onRpc(QStringLiteral("drive_sync_replace_begin"),
                  FakeReply::json(QJsonObject{{"staged_file_id", "s1"}, {"multipart_id", "m1"}}));
    EXPECT_EQ(failure(uploads.replaceContents(fileId, path, std::nullopt, std::nullopt)),
              DriveError::server(QStringLiteral("drive_sync_replace_begin: no upload_url")));
    EXPECT_TRUE(journal.entries().isEmpty());
    // The reverse case: the URL is there but the staged id is not. Without that id the commit
    // would have nothing to name, so the call fails for the missing key although a URL was given.
    service.onRpc(QStringLiteral("drive_sync_replace_begin"), FakeReply::json(QJsonObject{{"upload_url", "x"}}));
    EXPECT_EQ(failure(uploads.replaceContents(fileId, path, std::nullopt, std::nullopt)),
              DriveError::server(QStringLiteral("drive_sync_replace_begin: no staged_file_id")));
}

TEST_F(Replace, LargeContentGoesMultipartThroughTheGateAndResumesWithoutANewBegin)
{
    nuvaro::test::LogCapture logs;
    // Three bytes more than minPartSize, so the content is not a whole multiple of it and an
    // uneven end is covered too.
    const qint64 size = DriveUploads::minPartSize + 3;
    const QString path = patternFile(QStringLiteral("new.pdf"), size);
    const QString before = version();
    // Five failures in a row outlast the attempts of one call, so it gives up after the parts are
    // stored but before they are joined. That is the state a later call can resume from.
    drive->failNext(QStringLiteral("files_mpu_complete"), 502, QStringLiteral("bad_gateway"), {}, 5);
    EXPECT_TRUE(DriveUploads::canResume(failure(uploads.replaceContents(fileId, path, before, std::nullopt))));
    ASSERT_EQ(journal.entries().size(), 1);
    // The key ties the entry to the operation, the file and the content's size. What follows the
    // colon is left open here; a test below shows that it does not cover every byte.
    EXPECT_TRUE(journal.entries().begin().key().startsWith(QStringLiteral("replace|%1|%2:").arg(fileId).arg(size)));
    EXPECT_EQ(drive->fileBytes(fileId), "version one");

    // Both logs are emptied so that the checks below count the resumed attempt alone, not the
    // begin and the PUTs of the first one.
    service.clearLog();
    drive->clearCalls();
    // The version taken before the first attempt still holds, because that attempt never reached
    // the commit and the row did not change.
    const DriveItem item = ok(uploads.replaceContents(fileId, path, before, std::nullopt));
    EXPECT_EQ(drive->fileBytes(fileId), contents(path));
    EXPECT_EQ(item.size, size);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).isEmpty());
    // The parts of the first attempt are already in storage, so the second one has only to
    // complete and commit.
    EXPECT_EQ(storedPuts(), 0);
    EXPECT_TRUE(journal.entries().isEmpty());
    // The log names the transfer by a hash of the file id, so the expected line has to be built
    // from the same hash.
    const QString label = SystemLog::privateHash(fileId);
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).contains(QStringLiteral("gate: %1 starts").arg(label)));
}

TEST_F(Replace, TheCommitWaitsForStorageAndKeepsTheJournalOnAConflict)
{
    const QString path = bytesFile(QStringLiteral("new.pdf"), "version two");
    // The failure arrives with status 200 and an error code in the body. Two of them are
    // outlasted: commit, wait 1 s, commit, wait 2 s, and the third commit goes through.
    drive->failNext(QStringLiteral("drive_sync_replace_commit"), 200, QStringLiteral("r2_object_missing"), {}, 2);
    ok(uploads.replaceContents(fileId, path, version(), std::nullopt));
    EXPECT_EQ(drive->fileBytes(fileId), "version two");
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s}));

    // With a third failure the attempts are used up and the code reaches the caller as a server
    // error.
    drive->failNext(QStringLiteral("drive_sync_replace_commit"), 200, QStringLiteral("r2_object_missing"), {}, 3);
    EXPECT_EQ(failure(uploads.replaceContents(fileId, path, version(), std::nullopt)),
              DriveError::server(QStringLiteral("drive_sync_replace_commit: r2_object_missing")));

    // Changed elsewhere between begin and commit: the conflict carries the
    // current row when the service sends one, and a large transfer's entry
    // stays for the next attempt.
    const QString large = patternFile(QStringLiteral("large.pdf"), DriveUploads::singlePutMaxBytes + 1);
    // The rename comes before both the row below and version() are read, so the edit is based on
    // the current version. The conflict comes from the queued failure alone, and the new name
    // shows which row it carried.
    drive->renameItem(fileId, QStringLiteral("renamed.pdf"));
    drive->failNext(QStringLiteral("drive_sync_replace_commit"), 200, QStringLiteral("version_conflict"),
                    QJsonObject{{"item", drive->row(fileId)}});
    const DriveError conflict = failure(uploads.replaceContents(fileId, large, version(), std::nullopt));
    ASSERT_TRUE(conflict.is(DriveError::Kind::Conflict));
    ASSERT_TRUE(conflict.current().has_value());
    EXPECT_EQ(conflict.current()->name, QStringLiteral("renamed.pdf"));
    // One byte above the single PUT limit makes this a multipart transfer, and its entry outlives
    // the conflict.
    EXPECT_EQ(journal.entries().size(), 1);

    drive->failNext(QStringLiteral("drive_sync_replace_commit"), 200, QStringLiteral("version_conflict"));
    EXPECT_EQ(failure(uploads.replaceContents(fileId, large, version(), std::nullopt)), DriveError::conflict(std::nullopt));
    // The same file and content give the same key, so the second attempt works on the existing
    // entry and the count stays at one.
    EXPECT_EQ(journal.entries().size(), 1);
    EXPECT_EQ(drive->fileBytes(fileId), "version two");
}

TEST_F(Replace, ACompletedUploadIsCommittedOnlyWhenItHoldsTheseBytes)
{
    // Two contents of one size with the same first and last MiB share a
    // journal key.
    const qint64 size = DriveUploads::singlePutMaxBytes + 3 * MiB;
    const QString first = patternFile(QStringLiteral("first.pdf"), size);
    QByteArray bytes = contents(first);
    // XOR with a value other than zero changes the byte whatever it was, so the two contents
    // differ in exactly this place.
    bytes[4 * MiB] = char(bytes[4 * MiB] ^ 0x5a);
    const QString second = bytesFile(QStringLiteral("second.pdf"), bytes);
    const QString before = version();

    // Every part sent and completed, the commit failed: the staged upload
    // of the first content stays complete on the service.
    drive->failNext(QStringLiteral("drive_sync_replace_commit"), 200, QStringLiteral("commit_failed"));
    failure(uploads.replaceContents(fileId, first, before, std::nullopt));
    ASSERT_EQ(journal.entries().size(), 1);

    // The second content is not the completed upload: it begins its own.
    drive->failNext(QStringLiteral("drive_sync_replace_commit"), 200, QStringLiteral("commit_failed"));
    failure(uploads.replaceContents(fileId, second, before, std::nullopt));
    // The calls were not cleared in between, so this counts one begin for each content. A single
    // begin would mean that the second call had taken over the first content's staged upload.
    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).size(), 2);
    EXPECT_EQ(drive->fileBytes(fileId), "version one");

    // Its own completed upload is committed at once.
    drive->clearCalls();
    ok(uploads.replaceContents(fileId, second, before, std::nullopt));
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).isEmpty());
    EXPECT_EQ(drive->fileBytes(fileId), bytes);
    EXPECT_TRUE(journal.entries().isEmpty());
}

TEST_F(Replace, ASmallReplacementMeetingFullStorageSparesTheRunningLargeUpload)
{
    nuvaro::test::LogCapture logs;
    // An interrupted upload holds storage.
    drive->failNext(QStringLiteral("files_mpu_complete"), 503, QStringLiteral("unavailable"), {}, 5);
    failure(uploads.upload(patternFile(QStringLiteral("old.bin"), DriveUploads::singlePutMaxBytes + 1),
                           QStringLiteral("old.bin"), std::nullopt, std::nullopt));
    ASSERT_EQ(journal.entries().size(), 1);

    // While a large upload sends its parts, a small replacement finds the
    // storage full: only the interrupted upload is released.
    const QString small = bytesFile(QStringLiteral("small.pdf"), "version two");
    std::optional<nuvaro::drive::DriveResult<DriveItem>> replaced;
    bool started = false;
    // Runs as the progress callback of the large upload, so the replacement starts while that
    // upload is under way. The exchange lets the first report through and turns later ones away;
    // otherwise each report would start another replacement.
    const auto replaceOnce = [&](qint64) {
        if (std::exchange(started, true))
            return;
        drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("quota_exceeded"));
        // The task is not awaited here, since the callback has to return for the large upload to
        // go on. The result lands in the optional, which is empty until then.
        uploads.replaceContents(fileId, small, std::nullopt, std::nullopt).then([&](auto result) { replaced = result; });
    };
    const qint64 size = 2 * DriveUploads::minPartSize;
    const DriveItem big = ok(uploads.upload(patternFile(QStringLiteral("big.bin"), size), QStringLiteral("big.bin"),
                                            std::nullopt, std::nullopt, replaceOnce));
    EXPECT_EQ(drive->item(big.id)->size, size);
    QCoro::waitFor(nuvaro::platform::Clock::system().sleep(0ms)); // let the replacement finish
    // The replacement may end later than the large upload. The loop polls for it up to 100 times
    // at 20 ms, about two seconds, and stops as soon as a result is there.
    for (int i = 0; i < 100 && !replaced; ++i)
        QCoro::waitFor(nuvaro::platform::Clock::system().sleep(20ms));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(replaced->ok());
    EXPECT_EQ(drive->fileBytes(fileId), "version two");
    // Exactly one abort: the interrupted upload gave way, while the one in progress was left alone
    // and finished with its full size above.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 1);
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).contains(
        QStringLiteral("quota full: releasing 1 interrupted upload(s) and retrying")));
    EXPECT_TRUE(journal.entries().isEmpty());
}

TEST_F(Replace, ACommitRepeatedAfterALostAnswerMeetsTheVersionItMade)
{
    // The first size goes up in one PUT, the second in parts, so both paths meet the lost answer.
    for (const qint64 size : {qint64(1000), DriveUploads::singlePutMaxBytes + 1}) {
        const QString path = patternFile(QStringLiteral("new-%1.pdf").arg(size), size);
        // The service carries out the commit but its answer is lost. The client repeats it with
        // the same version, which the first commit has just made outdated, and so meets a conflict
        // with its own edit.
        service.injectRpcFault(QStringLiteral("drive_sync_replace_commit"), nuvaro::test::Fault::answerLost());
        drive->clearCalls();
        // The conflict carries the row that holds these bytes: the caller
        // tells its own edit by them.
        const DriveError conflict = failure(uploads.replaceContents(fileId, path, version(), std::nullopt));
        ASSERT_TRUE(conflict.is(DriveError::Kind::Conflict)) << size;
        ASSERT_TRUE(conflict.current().has_value()) << size;
        EXPECT_EQ(conflict.current()->size, size);
        EXPECT_EQ(drive->fileBytes(fileId), contents(path)) << size;
        // Two calls: the one whose answer was lost and its repeat, which ended in the conflict and
        // was not tried again.
        EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_replace_commit")).size(), 2) << size;
        EXPECT_EQ(drive->children(user, std::nullopt).size(), 1) << size;
    }
    // Without a version the repeat is answered as done.
    const QString path = bytesFile(QStringLiteral("unversioned.pdf"), "version three");
    // With a null version there is nothing to compare, so the repeated commit succeeds and the
    // caller sees an ordinary result.
    service.injectRpcFault(QStringLiteral("drive_sync_replace_commit"), nuvaro::test::Fault::answerLost());
    EXPECT_EQ(ok(uploads.replaceContents(fileId, path, std::nullopt, std::nullopt)).id, fileId);
    EXPECT_EQ(drive->fileBytes(fileId), "version three");
}
