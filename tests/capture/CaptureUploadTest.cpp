// Uploading capture files to the fake drive: the capture folder, one PUT or
// parts one after another, the share link, and what each failure leaves.
#include "CaptureTestSupport.h"
#include "shell/QtPrinters.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace nuvaro::test {
namespace {

using capture::CaptureKind;

// Files from a temporary directory go through uploadCapture(), and the tests compare the bytes
// that reach the fake drive, the order of the RPCs and the byte counts reported. A file of exactly
// kPart bytes travels in one PUT between a presign and a commit call. One byte more switches to
// parts: init, then a URL and a PUT for each part, then complete, or abort after a failure. The
// folder is asked for before either path and the public link after it. Reported counts collect in
// the fixture's progress list.
constexpr qint64 kPart = 5'242'880;

class CaptureUploadTest : public CaptureFixture {
protected:
    using CaptureFixture::CaptureFixture;

    // Runs the upload to its end and appends each reported count to progress. The list is not
    // cleared here, so the counts of several uploads in one test add up.
    capture::CaptureResult<capture::CaptureAPI::Uploaded> upload(const QString& path, CaptureKind kind,
                                                                  platform::CancelToken cancel = {})
    {
        return run(api.uploadCapture(path, kind, [this](qint64 bytes) { progress.append(bytes); }, cancel));
    }
    // Gathers the part_number of each part named in the files_mpu_complete calls for fileId, in
    // the order sent: {1, 2} for two parts. Calls for other files are passed over.
    QList<qint64> partSizes(const QString& fileId) const
    {
        QList<qint64> sizes;
        for (const FakeDrive::Call& call : drive->callsTo(QStringLiteral("files_mpu_complete")))
            if (call.params.value(QStringLiteral("p_file_id")).toString() == fileId)
                for (const QJsonValue part : call.params.value(QStringLiteral("p_parts")).toArray())
                    sizes.append(part.toObject().value(QStringLiteral("part_number")).toInteger());
        return sizes;
    }
    // True when this process holds the file open.
    static bool isOpen(const QString& path)
    {
        // Linux shows the open descriptors of a process as links under /proc/self/fd that point to
        // resolved paths, so the path must be resolved too before the two can match. Where that
        // directory does not exist, the answer is false.
        const QString target = QFileInfo(path).canonicalFilePath();
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
            if (fd.symLinkTarget() == target)
                return true;
        return false;
    }

    // One entry per finished transfer, with that transfer's bytes and not a running total: a file
    // of kPart + 1 bytes gives {kPart, 1}.
    QList<qint64> progress;
};

TEST_F(CaptureUploadTest, FiveMebibytesTakeOnePut)
{
    const QByteArray bytes = [] {
        QByteArray b(kPart, Qt::Uninitialized);
        FakeService::fillPattern(b.data(), 3, b.size());
        return b;
    }();
    const QString path = bytesFile(QStringLiteral("Screen recording 2026-12-16 at 10.00.00.mp4"), bytes);
    const auto result = upload(path, CaptureKind::Recording);
    ASSERT_TRUE(result.ok()) << describe(result.error()).toStdString();

    // The order matters: the presign call needs the folder's id, and the link needs a file that
    // has been committed.
    EXPECT_EQ(rpcNames(), (QStringList{"files_ensure_capture_folder", "files_presigned_upload_url",
                                       "files_commit_upload", "files_create_public_link"}));
    EXPECT_EQ(puts(), 1);
    EXPECT_EQ(progress, QList<qint64>{kPart});
    const std::optional<FakeDrive::Item> item = drive->item(result.value().fileId);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, QFileInfo(path).fileName());
    EXPECT_EQ(item->mimeType, "video/mp4");
    EXPECT_EQ(item->parentId, drive->captureFolder(user, QStringLiteral("recording")));
    EXPECT_EQ(drive->fileBytes(item->id), bytes);
    EXPECT_EQ(result.value().link, QUrl(drive->publicLink(item->id)));

    const QJsonObject start = drive->callsTo(QStringLiteral("files_presigned_upload_url")).first().params;
    // The chat and channel are sent as explicit nulls. Comparing the whole object also catches a
    // parameter too many.
    EXPECT_EQ(start, (QJsonObject{{"p_folder_id", *item->parentId},
                                  {"p_chat_id", QJsonValue::Null},
                                  {"p_channel_id", QJsonValue::Null},
                                  {"p_name", item->name},
                                  {"p_mime", "video/mp4"},
                                  {"p_size", kPart}}));
    EXPECT_TRUE(QFile::exists(path)); // never moved or deleted
}

TEST_F(CaptureUploadTest, OneByteMoreGoesInTwoParts)
{
    // 5242881 bytes make one full part and a second part of a single byte.
    const QString path = patternFile(QStringLiteral("big.png"), kPart + 1);
    const auto result = upload(path, CaptureKind::Screenshot);
    ASSERT_TRUE(result.ok()) << describe(result.error()).toStdString();

    EXPECT_EQ(rpcNames(), (QStringList{"files_ensure_capture_folder", "files_mpu_init", "files_mpu_part_url",
                                       "files_mpu_part_url", "files_mpu_complete", "files_create_public_link"}));
    EXPECT_EQ(progress, (QList<qint64>{kPart, 1}));
    // Part numbers start at 1, not 0, and are listed in ascending order.
    EXPECT_EQ(partSizes(result.value().fileId), (QList<qint64>{1, 2}));
    EXPECT_EQ(drive->fileBytes(result.value().fileId), contents(path));
    EXPECT_EQ(drive->item(result.value().fileId)->mimeType, "image/png");
    EXPECT_EQ(drive->item(result.value().fileId)->parentId, drive->captureFolder(user, QStringLiteral("screenshot")));
    EXPECT_TRUE(result.value().link);
    // Success has to leave nothing behind either: no multipart upload open on the drive and no
    // descriptor on the file.
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_FALSE(isOpen(path));
}

TEST_F(CaptureUploadTest, NothingToUploadFailsAfterTheFolderCall)
{
    // bytesFile() creates the empty file while the table is built. The missing one gets only a
    // path, so reading its attributes fails.
    const struct {
        const char* what;
        QString path;
        QString error;
    } rows[] = {
        {"empty", bytesFile(QStringLiteral("empty.mp4"), {}), "server(\"empty capture\")"},
        {"missing", dir.filePath(QStringLiteral("missing.mp4")),
         "file error: cannot read the capture's attributes (No such file or directory)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both rows use the same drive, so its call log has to start empty for the check on the
        // names.
        drive->clearCalls();
        const auto result = upload(row.path, CaptureKind::Recording);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(describe(result.error()), row.error);
        // The folder is asked for before the file is measured, which is why this one call is made
        // even for a file that cannot be sent.
        EXPECT_EQ(rpcNames(), QStringList{"files_ensure_capture_folder"});
    }
}

TEST_F(CaptureUploadTest, AnswersThatCannotBeUsed)
{
    const QString path = bytesFile(QStringLiteral("shot.png"), "png bytes");
    // The ids have to be text, so a numeric folder_id counts as absent. The upload URL must be
    // absolute and may not point to a local file. A fault in either half of the presign answer
    // gives the same error.
    const struct {
        const char* what;
        QString rpc;
        QByteArray answer;
        QString error;
    } rows[] = {
        {"no folder id", "files_ensure_capture_folder", R"({"folder":"x"})", "server(\"no folder_id\")"},
        {"a numeric folder id", "files_ensure_capture_folder", R"({"folder_id":7})", "server(\"no folder_id\")"},
        {"no upload URL", "files_presigned_upload_url", R"({"file_id":"f"})", "server(\"bad presign response\")"},
        {"an upload URL that is no URL", "files_presigned_upload_url", R"({"file_id":"f","upload_url":"::"})",
         "server(\"bad presign response\")"},
        {"a relative upload URL", "files_presigned_upload_url", R"({"file_id":"f","upload_url":"objects/x"})",
         "server(\"bad presign response\")"},
        {"a file upload URL", "files_presigned_upload_url", R"({"file_id":"f","upload_url":"file:///tmp/x"})",
         "server(\"bad presign response\")"},
        {"no file id", "files_presigned_upload_url", R"({"upload_url":"http://127.0.0.1:1/x"})",
         "server(\"bad presign response\")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A scripted answer stays in force, so each row gets its own service, drive and client,
        // and no row inherits the broken answer of another.
        FakeService fake;
        auto fakeDrive = std::make_shared<FakeDrive>();
        fake.addModule(fakeDrive);
        fakeDrive->addUser(bearer, user);
        // This comes after addModule() because the later registration wins. Only the named RPC is
        // replaced, and the drive goes on answering the others.
        fake.onRpc(row.rpc, FakeReply::raw(row.answer, "application/json"));
        capture::CaptureAPI client([this] { return yieldCaptureToken(token); }, fake.baseUrl());
        const auto result = run(client.uploadCapture(path, CaptureKind::Screenshot));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(describe(result.error()), row.error);
        // The messages hold no HTTP status, which makes them permanent: trying again would not be
        // worthwhile.
        EXPECT_TRUE(client.isPermanent(result.error()));
        // A bad answer must be noticed before any of the capture's bytes leave.
        for (const FakeRequest& request : fake.requests())
            EXPECT_NE(request.method, "PUT");
    }
}

TEST_F(CaptureUploadTest, AFailedPartUrlAbortsOnceAndClosesTheFile)
{
    const QString path = patternFile(QStringLiteral("three parts.mp4"), 2 * kPart + 1);
    QString abortedId;
    const auto result = run(api.uploadCapture(path, CaptureKind::Recording, [&](qint64 bytes) {
        progress.append(bytes);
        // The callback runs after a part is stored and before the next URL is asked for. With two
        // counts in the list, the failure armed here meets the third URL call and no earlier one.
        if (progress.size() == 2) // the third part URL fails
            drive->failNext(QStringLiteral("files_mpu_part_url"), 200, QStringLiteral("upload_gone"));
    }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(describe(result.error()), "server(\"files_mpu_part_url: upload_gone\")");
    EXPECT_EQ(progress, (QList<qint64>{kPart, kPart}));
    const QList<FakeDrive::Call> aborts = drive->callsTo(QStringLiteral("files_mpu_abort"));
    ASSERT_EQ(aborts.size(), 1);
    // The abort has to name the file whose part URLs were requested, otherwise the open upload
    // would remain on the drive.
    EXPECT_EQ(aborts.first().params.value(QStringLiteral("p_file_id")),
              drive->callsTo(QStringLiteral("files_mpu_part_url")).first().params.value(QStringLiteral("p_file_id")));
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("files_mpu_complete")).isEmpty());
    // The failure path has to close the file as well, not only the successful one.
    EXPECT_FALSE(isOpen(path));
}

TEST_F(CaptureUploadTest, AFailedPartPutAbortsAndAnAbortThatFailsChangesNothing)
{
    const QString path = patternFile(QStringLiteral("refused.mp4"), kPart + 10);
    // A 403 is final, so the first part fails without a retry and the upload goes straight to its
    // abort.
    drive->failStorage(403);
    drive->failNext(QStringLiteral("files_mpu_abort"), 500, QStringLiteral("down"));
    const auto result = upload(path, CaptureKind::Recording);
    ASSERT_FALSE(result.ok());
    // The caller learns why the upload failed. The abort's own 500 does not replace that error.
    EXPECT_EQ(describe(result.error()), "server(\"PUT HTTP 403\")");
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 1);
}

TEST_F(CaptureUploadTest, CancellingStillReleasesTheUpload)
{
    const QString path = patternFile(QStringLiteral("cancelled.mp4"), 2 * kPart);
    platform::CancelToken cancel;
    // The token is cancelled as soon as the first of two parts is reported, so the upload stops
    // with one part stored and the multipart upload still open.
    const auto result = run(api.uploadCapture(
        path, CaptureKind::Recording, [&](qint64) { cancel.cancel(); }, cancel));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isCancelled());
    // The abort has to go out although the token is already cancelled. If it obeyed that token,
    // the drive would keep the unfinished upload.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 1);
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
}

TEST_F(CaptureUploadTest, ALinkFailureStillGivesTheFile)
{
    const QString path = bytesFile(QStringLiteral("no link.png"), "png");
    drive->failNext(QStringLiteral("files_create_public_link"), 500, QStringLiteral("boom"));
    auto result = upload(path, CaptureKind::Screenshot);
    ASSERT_TRUE(result.ok());
    // The file is committed before the link is asked for, so a failed link call costs only the
    // link and the result stays ok.
    EXPECT_TRUE(drive->item(result.value().fileId));
    EXPECT_EQ(result.value().link, std::nullopt);

    // A link that is not http(s) is no link either: callers open and copy it.
    service.onRpc(QStringLiteral("files_create_public_link"),
                  FakeReply::json(QJsonObject{{"share_url", "javascript:alert(1)"}}));
    result = upload(path, CaptureKind::Screenshot);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().link, std::nullopt);
}

TEST_F(CaptureUploadTest, AFileShorterThanMeasuredEndsThePartsAtItsEnd)
{
    const QString path = patternFile(QStringLiteral("shrinks.mp4"), 2 * kPart + 1);
    // At 2 * kPart + 1 bytes the upload starts out with three parts to send. The first report cuts
    // the file to 5242880 bytes, so the next read finds the end and no second URL is requested.
    const auto result = run(api.uploadCapture(path, CaptureKind::Recording, [&](qint64 bytes) {
        progress.append(bytes);
        QFile::resize(path, kPart); // cut to the first part once it is sent
    }));
    // The parts read so far are completed; the service judges the size.
    EXPECT_EQ(progress, QList<qint64>{kPart});
    const QList<FakeDrive::Call> completes = drive->callsTo(QStringLiteral("files_mpu_complete"));
    ASSERT_EQ(completes.size(), 1);
    EXPECT_EQ(completes.first().params.value(QStringLiteral("p_parts")).toArray().size(), 1);
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_part_url")).size(), 1);
    // Both outcomes are accepted here. If the upload does fail, it must have been released by
    // exactly one abort.
    if (!result.ok()) {
        EXPECT_EQ(drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 1);
    }
}

// Presigned URLs and tokens are bearer secrets: whatever the service echoes
// or however a transfer fails, no error text (which callers log) holds one.
TEST_F(CaptureUploadTest, NoErrorTextHoldsATokenOrASignedQuery)
{
    const QString path = patternFile(QStringLiteral("secret.mp4"), kPart + 1);
    const QString signedUrl = service.presignPut(QStringLiteral("drive/x")).toString();
    // Taken out of the URL so that it can be searched for alone, in case an error text repeats the
    // value without its parameter name.
    const QString signature = QUrlQuery(QUrl(signedUrl)).queryItemValue(QStringLiteral("X-Amz-Signature"));
    const QString echo = QStringLiteral("failed for %1 with Bearer %2").arg(signedUrl, bearer);
    // The same echo as JSON text, so the secrets also arrive inside quotes and brackets in the
    // body of an error answer.
    const QString escaped = QString::fromUtf8(QJsonDocument(QJsonArray{echo}).toJson(QJsonDocument::Compact));

    // Each entry prepares one way to fail: a service that echoes the secrets in three forms,
    // storage that answers 503 or 403, a connection cut on each attempt, and a port where nothing
    // listens.
    const std::function<void()> hostile[] = {
        [&] { service.onRpc(QStringLiteral("files_mpu_init"), FakeReply::raw(echo.toUtf8(), "text/plain", 500)); },
        [&] { service.onRpc(QStringLiteral("files_mpu_init"), FakeReply::json(QJsonObject{{"error", echo}})); },
        [&] { service.onRpc(QStringLiteral("files_mpu_init"), FakeReply::raw(escaped.toUtf8(), "application/json", 502)); },
        [&] { drive->failStorage(503, 1, FakeService::kAlways); },
        [&] { drive->failStorage(403); },
        [&] {
            // Storage cut on every attempt.
            service.onRpc(QStringLiteral("files_mpu_part_url"), [&](const FakeRequest&) {
                // Armed when the part URL is requested, so the fault is in place before the PUT
                // that follows. It stays on, because a single cut would be made good by the retry.
                service.injectFault(FakeService::objectPath(QStringLiteral("drive/cut")), Fault::cut(),
                                    FakeService::kAlways);
                return FakeReply::json(
                    QJsonObject{{"part_url", service.presignPut(QStringLiteral("drive/cut")).toString()}});
            });
        },
        [&] {
            // A part URL on a port nothing listens on.
            FakeService gone;
            // The URL has to be made before stop(), while the service still has its port. The
            // reply below holds the URL as text, so it can outlive this local service.
            QUrl url = gone.presignPut(QStringLiteral("drive/gone"));
            gone.stop();
            service.onRpc(QStringLiteral("files_mpu_part_url"), FakeReply::json(QJsonObject{{"part_url", url.toString()}}));
        },
    };
    int round = 0;
    for (const auto& arrange : hostile) {
        // The entries have no names, so the round number is what tells a failing one apart.
        SCOPED_TRACE(++round);
        arrange();
        const auto result = upload(path, CaptureKind::Recording);
        ASSERT_FALSE(result.ok());
        const QString text = describe(result.error());
        EXPECT_FALSE(text.contains(bearer)) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("X-Amz"))) << text.toStdString();
        EXPECT_FALSE(text.contains(signature)) << text.toStdString();
        // A question mark would mean that some query got through, whatever its parameters are
        // called, so this also covers signatures other than the sample.
        EXPECT_FALSE(text.contains(QLatin1Char('?'))) << text.toStdString();
        // A fresh drive puts every function back for the next round.
        service.clearFaults();
        // The member itself must be replaced, since the next round's storage failures are armed
        // through it. The new drive starts without users, so the bearer has to be registered
        // again.
        drive = std::make_shared<FakeDrive>();
        service.addModule(drive);
        drive->addUser(bearer, user);
    }
}

// The part size the service names, in all its shapes.
TEST(CaptureUploadPartSizes, ServiceAnswers)
{
    // Only an integer is taken as the part size; an absent value, quoted digits or a fraction fall
    // back to kPart. With 8388608 a file of 10485760 bytes splits into 8388608 and 2097152. A size
    // beyond the file gives one part holding the whole file, while zero and negative sizes are
    // refused.
    const struct {
        const char* what;
        QJsonValue answer;
        qint64 fileSize;
        QList<qint64> parts; // empty: the upload fails
        QString error = {};
    } rows[] = {
        {"none", QJsonValue(QJsonValue::Undefined), kPart + 1, {kPart, 1}},
        {"a number", 8 * 1024 * 1024, 2 * kPart, {8 * 1024 * 1024, 2 * kPart - 8 * 1024 * 1024}},
        {"a quoted number is text", QStringLiteral("8388608"), kPart + 1, {kPart, 1}},
        {"a fraction is no integer", 8388608.5, kPart + 1, {kPart, 1}},
        {"larger than the file", qint64(1) << 62, kPart + 1, {kPart + 1}},
        {"zero", 0, kPart + 1, {}, "server(\"files_mpu_init: bad part_size_bytes\")"},
        {"negative", -1, kPart + 1, {}, "server(\"files_mpu_init: bad part_size_bytes\")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDrive::Options options;
        options.partSizeAnswer = row.answer;
        // The drive takes its options in the fixture's constructor, so each row needs a fixture of
        // its own. ::testing::Test is abstract, and the empty TestBody() makes it possible to
        // create one by hand.
        struct Fixture : CaptureFixture {
            using CaptureFixture::CaptureFixture;
            void TestBody() override {}
        } f(options);
        // GoogleTest does not call SetUp() on an object made by hand. Without it the drive would
        // not be attached to the service and the client's waits would not use the manual clock.
        f.SetUp();
        QList<qint64> progress;
        const QString path = f.patternFile(QStringLiteral("capture.mp4"), row.fileSize);
        const auto result = QCoro::waitFor(f.api.uploadCapture(path, CaptureKind::Recording,
                                                               [&](qint64 bytes) { progress.append(bytes); }));
        if (row.parts.isEmpty()) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().description(), row.error);
            // The bad size arrives in the answer that has already opened the upload, so refusing
            // it still calls for an abort.
            EXPECT_EQ(f.drive->callsTo(QStringLiteral("files_mpu_abort")).size(), 1);
            EXPECT_EQ(f.drive->openMultipartUploads(CaptureFixture::user), 0);
        } else {
            ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
            EXPECT_EQ(progress, row.parts);
            // The counts show where the file was split; this shows that the parts were read
            // without a gap or an overlap and joined in order.
            EXPECT_EQ(f.drive->fileBytes(result.value().fileId), CaptureFixture::contents(path));
        }
        // Takes the global clock pointer back before f, and the clock inside it, goes out of scope
        // at the end of the row.
        f.TearDown();
    }
}

} // namespace
} // namespace nuvaro::test
