// The full-quality replace against the fake drive: a streamed preview's
// content swapped for the finished file's, what each service code makes of
// it, and the two ways the content travels.
#include "LiveUploadTestSupport.h"
#include "shell/QtPrinters.h"

namespace nuvaro::test {
namespace {

using capture::LiveUpload;
using Outcome = LiveUpload::ReplaceOutcome;
using namespace std::chrono_literals;

// 5 MiB, the size each part must have when a file of 2 * kPart bytes goes out in parts.
constexpr qint64 kPart = 5'242'880;
// An explicit JSON null. QJsonObject::value() gives Undefined for an absent key, and Undefined is
// not equal to Null, so a comparison with kNull also proves that the key was sent.
const QJsonValue kNull(QJsonValue::Null);

// Starts each test with a 1000-byte preview already on the drive, so that a replace has an
// existing file to act on and untouched content is easy to tell from new content.
class ReplaceFixture : public CaptureFixture {
public:
    // The base set-up comes first, because the lines after it use its api and drive.
    void SetUp() override
    {
        CaptureFixture::SetUp();
        transport = std::make_shared<HookedTransport>(api);
        preview = drive->addFile(user, std::nullopt, QStringLiteral("Screen recording.mp4"), QByteArray(1000, 'p'));
        ASSERT_FALSE(preview.isEmpty());
    }

    // Blocks until the coroutine has finished while the event loop keeps running. The defaults
    // describe a finished 61-second recording; a test passes nullopt for the duration or the
    // quality to see how a missing value is sent.
    capture::CaptureResult<Outcome> replace(const QString& file, std::optional<qint64> durationMs = 61'000,
                                            QString mime = LiveUpload::mime,
                                            std::optional<QString> quality = QStringLiteral("full"))
    {
        return QCoro::waitFor(LiveUpload::replaceFull(transport, preview, file, durationMs, mime, quality));
    }
    // With no call to the rpc this is an empty object, so a comparison fails with a readable
    // message instead of first() being called on an empty list.
    QJsonObject firstParams(const QString& rpc) const
    {
        const QList<FakeDrive::Call> calls = drive->callsTo(rpc);
        return calls.isEmpty() ? QJsonObject() : calls.first().params;
    }
    int callsTo(const QString& rpc) const { return int(drive->callsTo(rpc).size()); }

    std::shared_ptr<HookedTransport> transport;
    QString preview;
};

class LiveUploadReplaceTest : public ReplaceFixture {};

// A fixture that a table can build once per row. testing::Test leaves TestBody pure virtual, so it
// needs an empty body here, and since the test runner does not drive this object, the loop calls
// SetUp and TearDown itself.
struct ReplaceRun final : ReplaceFixture {
    void TestBody() override {}
};

// What the begin and commit codes make of a replace.
TEST(LiveUploadReplaceCodesTest, OutcomeOfEachServiceCode)
{
    struct Row {
        QString rpc;
        QString code;
        // How many calls in a row get the code; calls after that get the drive's normal answer.
        int times;
        std::optional<Outcome> outcome; // none: the error is returned
        std::vector<std::chrono::milliseconds> sleeps;
        int calls; // of `rpc`
    };
    std::vector<Row> rows;
    // The codes come from LiveUpload's own list, so a code added there is covered at once. A skip
    // code ends the replace on the first call, without a wait, and counts as a result rather than
    // an error.
    for (const char* rpc : {"drive_sync_replace_begin", "drive_sync_replace_commit"})
        for (const QString& code : LiveUpload::skipCodes())
            rows.push_back({QLatin1String(rpc), code, 1, Outcome::skipped(code), {}, 1});
    // The first call and three more, 15 seconds apart, are all busy, and then the error is
    // returned. The next row is busy once, so its second call goes through after a single wait.
    rows.push_back({"drive_sync_replace_begin", "busy", 4, std::nullopt, {15s, 15s, 15s}, 4});
    rows.push_back({"drive_sync_replace_begin", "busy", 1, Outcome::replaced(), {15s}, 2});
    rows.push_back({"drive_sync_replace_begin", "quota_exceeded", 1, std::nullopt, {}, 1});
    // At the commit a missing object gets up to three attempts, with waits of 1 and 2 seconds: one
    // failure ends in a replace on the second call, three failures end in the error.
    rows.push_back({"drive_sync_replace_commit", "r2_object_missing", 1, Outcome::replaced(), {1s}, 2});
    rows.push_back({"drive_sync_replace_commit", "r2_object_missing", 3, std::nullopt, {1s, 2s}, 3});
    // Busy is waited out at the begin only; at the commit the same code is returned after one
    // call.
    rows.push_back({"drive_sync_replace_commit", "busy", 1, std::nullopt, {}, 1});

    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 x%3").arg(row.rpc, row.code).arg(row.times).toStdString());
        ReplaceRun t;
        t.SetUp();
        const QByteArray full(4000, 'F');
        const QString file = t.bytesFile(QStringLiteral("full.mp4"), full);
        // The failure has HTTP status 200, so the status says nothing and the outcome has to come
        // from the code in the answer.
        t.drive->failNext(row.rpc, 200, row.code, {}, row.times);
        const auto result = t.replace(file);
        EXPECT_EQ(t.callsTo(row.rpc), row.calls);
        EXPECT_EQ(t.sleeps(), row.sleeps);
        if (row.outcome) {
            ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
            EXPECT_EQ(result.value(), *row.outcome);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(LiveUpload::errorCode(result.error()), row.code);
        }
        // Only a replaced outcome changes the drive file.
        const bool replaced = result.ok() && result.value() == Outcome::replaced();
        // A skip is an ok result too, so ok() alone does not tell whether the content changed. In
        // every row that is not a replace the drive must still hold the 1000 bytes from SetUp.
        EXPECT_EQ(t.drive->fileBytes(t.preview), replaced ? full : QByteArray(1000, 'p'));
        t.TearDown();
    }
}

// 10,485,760 bytes are exactly two parts of 5,242,880. Dividing up a size with no remainder must
// not add an empty third part.
TEST_F(LiveUploadReplaceTest, MultipartOfExactlyTwoParts)
{
    QByteArray full(2 * kPart, Qt::Uninitialized);
    FakeService::fillPattern(full.data(), 0, full.size());
    const QString file = bytesFile(QStringLiteral("full.mp4"), full);
    const auto result = replace(file);
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    EXPECT_EQ(result.value(), Outcome::replaced());
    EXPECT_EQ(partPutSizes(service), (QList<qint64>{kPart, kPart}));
    EXPECT_EQ(drive->fileBytes(preview), full);
    const std::optional<FakeDrive::Item> item = drive->item(preview);
    EXPECT_EQ(item->quality, "full");
    EXPECT_EQ(item->durationMs, 61'000);
    // The whole object is compared, so an extra or a missing parameter fails as well. The quality
    // travels with the begin, the duration with the commit.
    EXPECT_EQ(firstParams(QStringLiteral("drive_sync_replace_begin")),
              (QJsonObject{{"p_file_id", preview},
                           {"p_size", 2 * kPart},
                           {"p_mime", "video/mp4"},
                           {"p_if_version", kNull},
                           {"p_quality", "full"}}));
    const QJsonObject commit = firstParams(QStringLiteral("drive_sync_replace_commit"));
    EXPECT_EQ(commit.value(QStringLiteral("p_duration_ms")).toInteger(), 61'000);
    EXPECT_EQ(commit.value(QStringLiteral("p_if_version")), kNull);
}

TEST_F(LiveUploadReplaceTest, OnePieceTakesTheStagedContentTypeAndSendsNulls)
{
    // The length is 26: 8 bytes of PNG signature and 18 of text.
    const QByteArray png("\x89PNG\r\n\x1a\n-edited-screenshot", 26);
    const QString file = bytesFile(QStringLiteral("edit.png"), png);
    // Only the begin's answer is changed, and its other fields stay as they were so that the
    // upload still works. The replaced type differs from the image/png passed in, so a PUT
    // carrying it can only have taken it from the answer.
    transport->setRewrite([](const QString& name, const QJsonValue& answer) -> std::optional<QJsonValue> {
        if (name != QLatin1String("drive_sync_replace_begin"))
            return std::nullopt;
        QJsonObject changed = answer.toObject();
        changed.insert(QStringLiteral("mime_type"), QStringLiteral("image/x-staged"));
        return changed;
    });
    const auto result = replace(file, std::nullopt, QStringLiteral("image/png"), std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    EXPECT_EQ(result.value(), Outcome::replaced());
    QList<QByteArray> types;
    for (const FakeRequest& request : service.requests())
        if (request.method == "PUT")
            types.append(request.header("Content-Type"));
    // One entry also proves that the content went in a single PUT.
    EXPECT_EQ(types, QList<QByteArray>{"image/x-staged"});
    EXPECT_EQ(firstParams(QStringLiteral("drive_sync_replace_begin")).value(QStringLiteral("p_quality")), kNull);
    EXPECT_EQ(firstParams(QStringLiteral("drive_sync_replace_begin")).value(QStringLiteral("p_mime")), "image/png");
    EXPECT_EQ(firstParams(QStringLiteral("drive_sync_replace_commit")).value(QStringLiteral("p_duration_ms")), kNull);
    EXPECT_EQ(drive->fileBytes(preview), png);
    EXPECT_EQ(drive->item(preview)->durationMs, std::nullopt);
}

// An empty file is a skip and an absent one is an error of kind File. Both are settled before the
// service is asked for anything, so no staged upload is left behind.
TEST_F(LiveUploadReplaceTest, EmptyFileIsSkippedWithoutACall)
{
    const auto result = replace(bytesFile(QStringLiteral("empty.mp4"), {}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), Outcome::skipped(QStringLiteral("empty file")));
    EXPECT_TRUE(drive->calls().isEmpty());

    const auto missing = replace(dir.filePath(QStringLiteral("gone.mp4")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), capture::CaptureError::Kind::File);
    EXPECT_TRUE(drive->calls().isEmpty());
}

// Begin answers the fake would never give, each a returned error.
TEST(LiveUploadReplaceAnswersTest, BadBeginAnswersFail)
{
    struct Row {
        const char* name;
        QJsonObject answer;
        QString error;
    };
    // Without multipart_id the content goes in one piece and needs an http upload_url; another
    // scheme counts as none. With multipart_id the part size is needed instead, which is why the
    // last row fails on part_size_bytes although it has no upload_url either.
    const Row rows[] = {
        {"neither multipart_id nor upload_url", QJsonObject{{"staged_file_id", "s1"}},
         "drive_sync_replace_begin: no upload_url"},
        {"upload_url of another scheme", QJsonObject{{"staged_file_id", "s1"}, {"upload_url", "file:///etc/passwd"}},
         "drive_sync_replace_begin: no upload_url"},
        {"no staged_file_id", QJsonObject{{"upload_url", "http://127.0.0.1:1/x"}},
         "drive_sync_replace_begin: no staged_file_id"},
        {"part size 0", QJsonObject{{"staged_file_id", "s1"}, {"multipart_id", "m"}, {"part_size_bytes", 0}},
         "drive_sync_replace_begin: bad part_size_bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReplaceRun t;
        t.SetUp();
        const QJsonObject answer = row.answer;
        // The drive's own answer is dropped and the row's is put in its place; other calls pass
        // through unchanged.
        t.transport->setRewrite([answer](const QString& name, const QJsonValue&) -> std::optional<QJsonValue> {
            if (name == QLatin1String("drive_sync_replace_begin"))
                return answer;
            return std::nullopt;
        });
        const auto result = t.replace(t.bytesFile(QStringLiteral("full.mp4"), QByteArray(100, 'F')));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().isFailure());
        EXPECT_EQ(result.error().description(), row.error);
        // A refused begin answer must stop the replace before it asks for a part address or
        // commits anything.
        EXPECT_EQ(t.callsTo(QStringLiteral("drive_sync_replace_commit")), 0);
        EXPECT_EQ(t.callsTo(QStringLiteral("files_mpu_part_url")), 0);
        t.TearDown();
    }
}

// The live upload's file, then its full quality in its place: one drive
// file, the same id and link, the new bytes.
TEST_F(LiveUploadReplaceTest, StreamedPreviewGetsItsFullQuality)
{
    auto live = LiveUpload::create(transport, QStringLiteral("Screen recording.mp4"), dir.path());
    live->start();
    const QByteArray previewBytes(200'000, 'p');
    // The first append carries the init flag, as the stream must open with it. The pieces of 1,000
    // and 199,000 bytes make up the 200,000; the upload does not need them to be real video.
    live->append(previewBytes.left(1000), true);
    live->append(previewBytes.mid(1000), false);
    live->previewFinished(4000);
    const auto done = QCoro::waitFor(live->complete());
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    EXPECT_EQ(drive->item(done.value().fileId)->quality, "preview");

    const QByteArray full(300'000, 'F');
    // Leaves out the type and the quality, so the "full" expected below comes from the defaults of
    // replaceFull.
    const auto result = QCoro::waitFor(
        LiveUpload::replaceFull(transport, done.value().fileId, bytesFile(QStringLiteral("full.mp4"), full), 4100));
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    EXPECT_EQ(result.value(), Outcome::replaced());
    const std::optional<FakeDrive::Item> item = drive->item(done.value().fileId);
    EXPECT_EQ(item->quality, "full");
    EXPECT_EQ(item->durationMs, 4100);
    EXPECT_EQ(drive->fileBytes(item->id), full);
    // The link handed out when the preview was completed must still be the file's link after its
    // content has changed.
    EXPECT_EQ(drive->publicLink(item->id), done.value().link->toString());
}

} // namespace
} // namespace nuvaro::test
