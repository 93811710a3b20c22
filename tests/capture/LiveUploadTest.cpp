// A recording streamed to the fake drive while it is recorded: a real
// fragmented MP4 stream appended from another thread, parts that leave only
// when full, the completion and its link, and every way it can end.
#include "LiveUploadTestSupport.h"
#include "shell/QtPrinters.h"

#include "support/FragmentedMovie.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <thread>

namespace nuvaro::test {
namespace {

using capture::LiveUpload;
using namespace std::chrono_literals;

// 256 KiB, small enough for the short test movie to fill at least one part while it is still being
// appended.
constexpr qint64 kSmallPart = 256 * 1024;
const QString kName = QStringLiteral("Screen recording 2026-12-16 at 10.00.00.mp4");

// The uploader takes its part size from the drive's answer, so a test chooses it here and not on
// the upload.
FakeDrive::Options driveOptions(qint64 partSize)
{
    FakeDrive::Options options;
    options.minPartSize = 1; // parts far below S3's 5 MiB keep the tests small
    options.streamPartSize = partSize;
    return options;
}

class LiveUploadFixture : public CaptureFixture {
public:
    explicit LiveUploadFixture(FakeDrive::Options options = driveOptions(kSmallPart)) : CaptureFixture(options) {}

    // The spool directory is checked before any upload is made, since every upload in these tests
    // keeps its file there.
    void SetUp() override
    {
        CaptureFixture::SetUp();
        ASSERT_TRUE(spoolDir.isValid());
        transport = std::make_shared<HookedTransport>(api);
    }

    // Six seconds in 2-second segments, made once per process; other
    // settings make one for this fixture.
    const FragmentedMovie& movie(std::optional<FragmentedMovie::Settings> settings = std::nullopt)
    {
        // The shared movie outlives the fixtures, while one with its own settings goes with its
        // fixture, and so do references to it. Settings count only on the first such call in a
        // fixture; later calls return the movie already made.
        static std::optional<FragmentedMovie> shared;
        std::optional<FragmentedMovie>& made = settings ? m_movie : shared;
        if (!made) {
            // This directory is deleted at the end of the block, so the movie has to be held in
            // memory and not refer to files in it.
            QTemporaryDir work;
            QString error;
            made = makeFragmentedMovie(work.path(), settings.value_or(FragmentedMovie::Settings{}), &error);
            EXPECT_TRUE(made) << error.toStdString();
            EXPECT_GE(made->segments.size(), 3);
        }
        return *made;
    }

    // Returns with the stream only being opened; a test that needs it open waits for
    // files_stream_init itself.
    std::shared_ptr<LiveUpload> makeUpload()
    {
        auto upload = LiveUpload::create(transport, kName, spoolDir.path());
        upload->start();
        return upload;
    }

    // The init segment, then every segment, from a thread of their own (as
    // the preview writer's encoder thread hands them over).
    static void feed(LiveUpload& upload, const FragmentedMovie& movie)
    {
        // The join blocks the calling thread without running its event loop, so append() has to
        // return without waiting for that thread. After it the whole movie has been appended, but
        // nothing has been said about its end.
        std::thread writer([&] {
            upload.append(movie.init, true);
            for (const QByteArray& segment : movie.segments)
                upload.append(segment, false);
        });
        writer.join();
    }

    // Can be called again on the same upload and then gives the same result, which several tests
    // check.
    static capture::CaptureResult<LiveUpload::Completed> finish(LiveUpload& upload)
    {
        return QCoro::waitFor(upload.complete());
    }

    // Calls that reached the service, answered by the drive or by a fault.
    int callsTo(const QString& rpc) const
    {
        return int(service.requestsTo(QStringLiteral("/rpc/") + rpc).size());
    }
    // Hidden files are listed too, so an empty list proves that no spool is left under any name.
    QStringList spools() const { return QDir(spoolDir.path()).entryList(QDir::Files | QDir::Hidden); }

    // Kept apart from the fixture's other directory, so that files a test writes for itself do not
    // show up among the spools.
    QTemporaryDir spoolDir;
    std::shared_ptr<HookedTransport> transport;

private:
    std::optional<FragmentedMovie> m_movie;
};

class LiveUploadTest : public LiveUploadFixture {};

// One fixture per row of a table.
struct LiveUploadRun final : LiveUploadFixture {
    using LiveUploadFixture::LiveUploadFixture;
    // Never run: the tests that build this object call SetUp and TearDown themselves and use it as
    // a plain value.
    void TestBody() override {}
};

// ---- streaming ----

TEST_F(LiveUploadTest, SpoolIsAPrivateFileNamedForTheRecording)
{
    // The spool exists as soon as the upload is created, before start().
    auto upload = LiveUpload::create(transport, kName, spoolDir.path());
    const QFileInfo spool(upload->spoolPath());
    EXPECT_TRUE(spool.exists());
    EXPECT_EQ(spool.absolutePath(), QFileInfo(spoolDir.path()).absoluteFilePath());
    // The anchors hold the pattern to the whole name. The capital hex digits matter, because the
    // clean-up of leftovers goes by them and leaves a lower-case name alone.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "\\Anuvaro_live_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp4\\z"))
                    .match(spool.fileName())
                    .hasMatch())
        << spool.fileName().toStdString();
    // The owner's read and write bits are masked out, and Qt reports these both as User and as
    // Owner. What remains are the rights to execute and those of group and others, and there must
    // be none.
    EXPECT_EQ(spool.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
              QFile::Permissions());
    upload.reset();
    EXPECT_FALSE(QFile::exists(spool.filePath())); // released with the object
}

// Each row streams the same real movie with another part size; the parts
// may only leave once full, and the last one only after the end.
TEST(LiveUploadStreamingTest, PartsLeaveWhenFullAndTheLastAtTheEnd)
{
    struct Row {
        const char* name;
        // A function of the movie's size, which is known only after the movie has been made.
        std::function<qint64(qint64 size)> partSize;
    };
    // With size + 1000 no part fills up, so nothing may leave before the end. With size exactly,
    // the single part leaves during the recording and the end must not add an empty one.
    const Row rows[] = {
        {"several parts", [](qint64) { return kSmallPart; }},
        {"shorter than one part", [](qint64 size) { return size + 1000; }},
        {"ends on a part boundary", [](qint64 size) { return size; }},
    };
    // Made here and not by the fixture, because the part size depends on it and the fixture needs
    // the part size when it is built.
    QTemporaryDir movieDir;
    QString error;
    const std::optional<FragmentedMovie> movie = makeFragmentedMovie(movieDir.path(), {}, &error);
    ASSERT_TRUE(movie) << error.toStdString();
    const qint64 size = movie->size();

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qint64 partSize = row.partSize(size);
        LiveUploadRun t(driveOptions(partSize));
        t.SetUp();
        auto upload = t.makeUpload();
        LiveUploadFixture::feed(*upload, *movie);

        // Every full part goes out while the recording still runs, and no more.
        const qsizetype full = qsizetype(size / partSize);
        // In the row that is shorter than one part this holds at once, as 0 parts are expected;
        // there the wait on the next line does the checking.
        ASSERT_TRUE(spinUntil([&] { return partPutSizes(t.service).size() >= full; }));
        // The condition is never true, so this runs the event loop for the full 300 ms and gives a
        // part sent too early the time to show up.
        spinUntil([] { return false; }, 300ms);
        EXPECT_EQ(partPutSizes(t.service).size(), full);
        // All the bytes are in by now, but only previewFinished() says that there will be no more,
        // so the completion has to wait for it.
        EXPECT_EQ(t.callsTo(QStringLiteral("files_stream_complete")), 0);

        upload->previewFinished(6000);
        const auto done = LiveUploadFixture::finish(*upload);
        ASSERT_TRUE(done.ok()) << done.error().description().toStdString();

        QList<qint64> expected;
        // Takes full parts off the size until the rest is smaller. 600,000 bytes in parts of
        // 262,144 would give 262,144, 262,144 and 75,712.
        for (qint64 left = size; left > 0; left -= partSize)
            expected.append(std::min(left, partSize));
        EXPECT_EQ(partPutSizes(t.service), expected);
        EXPECT_EQ(done.value().previewBytes, size);
        const std::optional<FakeDrive::Item> item = t.drive->item(done.value().fileId);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name, kName);
        EXPECT_EQ(item->mimeType, "video/mp4");
        EXPECT_EQ(item->durationMs, 6000);
        EXPECT_EQ(item->parentId, t.drive->captureFolder(LiveUploadFixture::user, QStringLiteral("recording")));
        EXPECT_EQ(t.drive->fileBytes(item->id), movie->whole());
        EXPECT_EQ(done.value().link, QUrl(t.drive->publicLink(item->id)));
        const QJsonObject completion = t.drive->callsTo(QStringLiteral("files_stream_complete")).first().params;
        EXPECT_EQ(completion.value(QStringLiteral("p_size")).toInteger(), size);
        EXPECT_EQ(completion.value(QStringLiteral("p_duration_ms")).toInteger(), 6000);
        // The completion already brought the link, so asking for it separately would be a wasted
        // call.
        EXPECT_EQ(t.callsTo(QStringLiteral("files_create_public_link")), 0);
        EXPECT_EQ(t.callsTo(QStringLiteral("files_stream_abort")), 0);
        // The upload object is still alive here, so the spool must go with the completion and not
        // only with the object.
        EXPECT_TRUE(t.spools().isEmpty());
        t.TearDown();
    }
}

TEST_F(LiveUploadTest, StoredStreamIsAPlayableMovie)
{
    auto upload = makeUpload();
    feed(*upload, movie());
    upload->previewFinished(6000);
    const auto done = finish(*upload);
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    const QString stored = dir.filePath(QStringLiteral("stored.mp4"));
    ASSERT_TRUE(writeFile(stored, *drive->fileBytes(done.value().fileId)));
    // Six seconds at 30 frames are 180 packets; a part lost or stored out of place would break the
    // count.
    EXPECT_EQ(readPackets(stored, 0).size(), 6 * 30); // every frame of the six seconds
}

TEST(LiveUploadLinkTest, LinkFromThePublicLinkWhenTheCompletionGivesNone)
{
    FakeDrive::Options options = driveOptions(kSmallPart);
    // The upload must then ask for the link with a call of its own, exactly once.
    options.streamCompleteGivesLink = false;
    LiveUploadRun t(options);
    t.SetUp();
    auto upload = t.makeUpload();
    LiveUploadFixture::feed(*upload, t.movie());
    upload->previewFinished(6000);
    const auto done = LiveUploadFixture::finish(*upload);
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    EXPECT_EQ(t.callsTo(QStringLiteral("files_create_public_link")), 1);
    EXPECT_EQ(done.value().link, QUrl(t.drive->publicLink(done.value().fileId)));

    // No link at all is still a completed upload.
    LiveUploadRun u(options);
    u.SetUp();
    // An answer whose address is not a web address counts as no link. The file is already stored
    // by then, so this must not turn the upload into a failure.
    u.service.onRpc(QStringLiteral("files_create_public_link"), FakeReply::json(QJsonObject{{"share_url", "ftp://x/y"}}));
    auto second = u.makeUpload();
    LiveUploadFixture::feed(*second, u.movie());
    second->previewFinished(6000);
    const auto linkless = LiveUploadFixture::finish(*second);
    ASSERT_TRUE(linkless.ok()) << linkless.error().description().toStdString();
    EXPECT_EQ(linkless.value().link, std::nullopt);
    u.TearDown();
    t.TearDown();
}

// ---- failures ----

TEST(LiveUploadFailureTest, EachFailureEndsTheStreamOnce)
{
    using Setup = std::function<void(LiveUploadFixture&)>;
    struct Row {
        const char* name;
        FakeDrive::Options options;
        // Runs before the upload is made, so that a fault is in place before the first call goes
        // out.
        Setup setup;
        // Runs the writer's side; the default appends the movie and ends it.
        std::function<void(LiveUploadFixture&, LiveUpload&)> write;
        QString failure; // empty: the description holds `contains`
        QString contains;
        std::vector<std::chrono::milliseconds> sleeps;
        QString rpc; // how often it was called
        // Together with the waits this tells an error that is tried again from one that ends the
        // stream at once.
        int calls = 0;
    };
    const auto normal = [](LiveUploadFixture& t, LiveUpload& upload) {
        LiveUploadFixture::feed(upload, t.movie());
        upload.previewFinished(6000);
    };
    // The two zero answers open a stream whose terms cannot be used. With 0 parts allowed even the
    // first is too many; the part size arrives as the text "0", which reads as a number and is
    // then refused.
    FakeDrive::Options zeroMaxParts = driveOptions(kSmallPart);
    zeroMaxParts.streamMaxPartsAnswer = 0;
    FakeDrive::Options zeroPartSize = driveOptions(kSmallPart);
    zeroPartSize.streamPartSizeAnswer = QStringLiteral("0");
    const Row rows[] = {
        {"first segment not the init segment", driveOptions(kSmallPart), {},
         [](LiveUploadFixture& t, LiveUpload& upload) {
             // Without the init segment the stream could not be played, so this fails before a
             // part is asked for. The init segment coming afterwards does not repair it.
             upload.append(t.movie().segments.first(), false);
             upload.append(t.movie().init, true); // ignored from now on
             upload.previewFinished(6000);
         },
         QStringLiteral("first segment is not the init segment"), {}, {}, QStringLiteral("files_mpu_part_url"), 0},
        {"preview failed", driveOptions(kSmallPart), {},
         [](LiveUploadFixture& t, LiveUpload& upload) {
             upload.append(t.movie().init, true);
             // No duration means that the preview writer failed, so what was appended must not be
             // completed into a file.
             upload.previewFinished(std::nullopt);
         },
         QStringLiteral("preview failed"), {}, {}, QStringLiteral("files_stream_complete"), 0},
        {"part answer without part_url", driveOptions(kSmallPart),
         [](LiveUploadFixture& t) {
             // The answer arrives intact but lacks the field that is needed. Asking again is not
             // expected to help, so there is one call and no wait.
             t.transport->setRewrite([](const QString& name, const QJsonValue&) -> std::optional<QJsonValue> {
                 if (name == QLatin1String("files_mpu_part_url"))
                     return QJsonObject{{"url", "http://127.0.0.1/"}};
                 return std::nullopt;
             });
         },
         normal, QStringLiteral("files_mpu_part_url: no part_url"), {}, {}, QStringLiteral("files_mpu_part_url"), 1},
        {"passing error on every attempt", driveOptions(kSmallPart),
         [](LiveUploadFixture& t) {
             // Six failures use up all six attempts. The five waits between them follow the
             // back-off 1, 2, 4, 8 and 15, the last held down from 16.
             t.drive->failNext(QStringLiteral("files_mpu_part_url"), 503, QStringLiteral("unavailable"), {}, 6);
         },
         normal, {}, QStringLiteral("HTTP 503"), {1s, 2s, 4s, 8s, 15s}, QStringLiteral("files_mpu_part_url"), 6},
        {"max_parts 0", zeroMaxParts, {}, normal, QStringLiteral("recording too long for live upload"), {}, {},
         QStringLiteral("files_mpu_part_url"), 0},
        {"part size 0", zeroPartSize, {}, normal, QStringLiteral("files_stream_init: bad part_size_bytes"), {}, {},
         QStringLiteral("files_mpu_part_url"), 0},
        {"completion answered with no object", driveOptions(kSmallPart),
         [](LiveUploadFixture& t) {
             // A null answer with status 200 is no usable completion. It is tried three times,
             // with waits of 1 and 2 seconds, before the stream fails.
             t.service.injectRpcFault(QStringLiteral("files_stream_complete"),
                                      Fault::withStatus(200, QJsonValue(QJsonValue::Null)), 3);
         },
         normal, QStringLiteral("files_stream_complete returned no object"), {}, {1s, 2s},
         QStringLiteral("files_stream_complete"), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LiveUploadRun t(row.options);
        t.SetUp();
        if (row.setup)
            row.setup(t);
        auto upload = t.makeUpload();
        // The stream is open before the writer starts, so that every row
        // has one to abort.
        ASSERT_TRUE(spinUntil([&] { return t.callsTo(QStringLiteral("files_stream_init")) == 1; }));
        row.write(t, *upload);
        const auto done = LiveUploadFixture::finish(*upload);
        ASSERT_FALSE(done.ok());
        EXPECT_TRUE(done.error().isFailure());
        // The rows with their own wording are compared in full; an HTTP error's description holds
        // more than the status, so there only a part of it is looked for.
        if (!row.failure.isEmpty())
            EXPECT_EQ(done.error().description(), row.failure);
        else
            EXPECT_TRUE(done.error().description().contains(row.contains)) << done.error().description().toStdString();
        EXPECT_TRUE(upload->hasFailed());
        EXPECT_EQ(t.sleeps(), row.sleeps);
        EXPECT_EQ(t.callsTo(row.rpc), row.calls);
        // Also holds for the rows that refuse the answer of files_stream_init: the drive has
        // opened an upload by then, and it would stay open without the abort.
        EXPECT_EQ(t.callsTo(QStringLiteral("files_stream_abort")), 1);
        EXPECT_EQ(t.drive->openMultipartUploads(LiveUploadFixture::user), 0);
        EXPECT_TRUE(t.spools().isEmpty());
        EXPECT_EQ(LiveUploadFixture::finish(*upload).error(), done.error()); // the same every time
        t.TearDown();
    }
}

// The caller gets an error at once instead of waiting for a stream that nobody opened.
TEST_F(LiveUploadTest, CompleteWithoutStartFails)
{
    auto upload = LiveUpload::create(transport, kName, spoolDir.path());
    const auto done = finish(*upload);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().description(), "not started");
}

// ---- aborts ----

TEST_F(LiveUploadTest, AbortTwiceSendsOneStreamAbort)
{
    auto upload = makeUpload();
    feed(*upload, movie());
    // A part on its way to storage proves that the stream is open, so there is something on the
    // drive to abort.
    ASSERT_TRUE(spinUntil([&] { return !partPutSizes(service).isEmpty(); }));
    upload->abort();
    upload->abort();
    const auto done = finish(*upload);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().description(), "cancelled");
    EXPECT_TRUE(upload->hasFailed());
    // Leaves time for a second files_stream_abort to arrive, if the second abort() were to send
    // one.
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(callsTo(QStringLiteral("files_stream_abort")), 1);
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_TRUE(spools().isEmpty());
    upload->append(movie().segments.first(), false); // ignored, and no spool comes back
    EXPECT_TRUE(spools().isEmpty());
}

TEST_F(LiveUploadTest, AbortWhileTheStreamOpensAbortsItWithTheLateId)
{
    // Holds back the answer by half a second, so the abort falls between the request and the
    // answer, when the upload does not yet know the id of the stream it has to abort.
    service.injectRpcFault(QStringLiteral("files_stream_init"), Fault::delayed(500ms));
    auto upload = makeUpload();
    // Looks at the requests that have arrived, not at those answered, to catch that moment.
    ASSERT_TRUE(spinUntil([&] { return !service.requestsTo(QStringLiteral("/rpc/files_stream_init")).isEmpty(); }));
    upload->abort();
    const auto done = finish(*upload);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().description(), "cancelled");
    // Read right after finish() without another wait, so complete() must not return before the
    // abort with the late id has reached the drive.
    const QList<FakeDrive::Call> aborts = drive->callsTo(QStringLiteral("files_stream_abort"));
    ASSERT_EQ(aborts.size(), 1);
    const QList<FakeDrive::Call> opened = drive->callsTo(QStringLiteral("files_stream_init"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(aborts.first().params.value(QStringLiteral("p_file_id")).toString().isEmpty());
    EXPECT_EQ(aborts.first().error, QString()); // it named the open stream
    EXPECT_EQ(drive->openMultipartUploads(user), 0);
    EXPECT_TRUE(spools().isEmpty());
}

TEST_F(LiveUploadTest, AbortAfterCompletionLeavesTheFileAlone)
{
    auto upload = makeUpload();
    feed(*upload, movie());
    upload->previewFinished(6000);
    const auto done = finish(*upload);
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    // Any call after this point, a stream abort above all, would raise the count.
    const int callsBefore = int(drive->calls().size());
    upload->abort();
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(drive->calls().size(), callsBefore);
    EXPECT_EQ(drive->fileBytes(done.value().fileId), movie().whole());
    // The stored result stays a success; a late abort does not turn it into "cancelled".
    EXPECT_EQ(finish(*upload).value(), done.value());
    EXPECT_TRUE(spools().isEmpty());
}

// An abort ends what is in flight at once: a part crawling to storage, or a
// wait between attempts.
TEST_F(LiveUploadTest, AbortCutsATransferOrAWaitShort)
{
    service.setStorageRate(4 * 1024); // a 256 KiB part would take a minute
    auto upload = makeUpload();
    feed(*upload, movie());
    ASSERT_TRUE(spinUntil([&] { return !service.requestsTo(QStringLiteral("/rpc/files_mpu_part_url")).isEmpty(); }));
    // The address of the part has only been asked for; this gives the PUT itself time to begin, so
    // that the abort meets a running transfer.
    spinUntil([] { return false; }, 200ms);
    QElapsedTimer timer;
    timer.start();
    upload->abort();
    const auto done = finish(*upload);
    // At 4 KiB per second the part needs 64 seconds, so ending within 5 proves that the transfer
    // was cut and not waited for.
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().description(), "cancelled");
    service.setStorageRate(0);

    LiveUploadRun waiting;
    waiting.SetUp();
    waiting.drive->failNext(QStringLiteral("files_mpu_part_url"), 503, QStringLiteral("unavailable"), {}, 6);
    // Declared before the hook, which holds it by reference, and set afterwards. The hook cannot
    // run too early: the first wait follows a failed part, and no part is full before feed().
    std::shared_ptr<LiveUpload> second;
    waiting.clock.onSleep = [&] { second->abort(); };
    second = waiting.makeUpload();
    feed(*second, movie());
    const auto stopped = finish(*second);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().description(), "cancelled");
    // Five more failures are lined up, but an abort during the first wait must prevent any further
    // attempt.
    EXPECT_EQ(waiting.callsTo(QStringLiteral("files_mpu_part_url")), 1);
    EXPECT_TRUE(spinUntil([&] { return waiting.callsTo(QStringLiteral("files_stream_abort")) == 1; }));
    waiting.TearDown();
}

// ---- leftovers ----

TEST_F(LiveUploadTest, LeftoverSpoolsOfACrashedRunGo)
{
    // Has a name of the same form as the crashed run's file, so the clean-up must tell by more
    // than the name that this one is in use.
    auto running = LiveUpload::create(transport, kName, spoolDir.path());
    const QString crashed = QDir(spoolDir.path()).filePath(QStringLiteral("nuvaro_live_0F8FAD5B-D9CB-469F-A165-70867728950E.mp4"));
    const QString lowerCase = QDir(spoolDir.path()).filePath(QStringLiteral("nuvaro_live_0f8fad5b-d9cb-469f-a165-70867728950e.mp4"));
    const QString other = QDir(spoolDir.path()).filePath(QStringLiteral("nuvaro_live_notes.mp4"));
    for (const QString& path : {crashed, lowerCase, other})
        ASSERT_TRUE(writeFile(path, "x"));
    // The link's name fits the pattern, but it is neither removed nor followed to the file it
    // points to.
    const QString linked = QDir(spoolDir.path()).filePath(QStringLiteral("nuvaro_live_1F8FAD5B-D9CB-469F-A165-70867728950E.mp4"));
    ASSERT_TRUE(QFile::link(other, linked));

    // Of the five entries in the directory only one goes: the name has to fit, the entry must be a
    // real file and no running upload may hold it.
    EXPECT_EQ(LiveUpload::removeLeftoverSpools(spoolDir.path()), 1);
    EXPECT_FALSE(QFile::exists(crashed));
    EXPECT_TRUE(QFile::exists(running->spoolPath())); // in use
    EXPECT_TRUE(QFile::exists(lowerCase));
    EXPECT_TRUE(QFile::exists(other));
    // Asks about the link itself; QFile::exists() would follow it and report on its target.
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
}

// ---- stress ----

// A writer thread appends 1,000 segments while the worker uploads and the
// fake cuts connections at random; what the drive stores is the stream.
TEST_F(LiveUploadTest, ThousandSegmentsThroughCutConnections)
{
    // A small clip keeps a thousand segments cheap. They are its few segments over and over, so
    // the result is compared byte for byte and not played.
    FragmentedMovie::Settings settings;
    settings.seconds = 5;
    settings.segmentSeconds = 1;
    settings.width = 160;
    settings.height = 120;
    settings.bitRate = 100'000;
    const FragmentedMovie& clip = movie(settings);
    drive->setStorageCutRate(0.3);
    // Three cuts in a row stay below the six attempts that a part address gets, so the upload has
    // to come through.
    service.injectRpcFault(QStringLiteral("files_mpu_part_url"), Fault::cut(), 3);

    auto upload = makeUpload();
    QByteArray expected = clip.init;
    std::thread writer([&] {
        upload->append(clip.init, true);
        for (int i = 0; i < 1000; ++i) {
            const QByteArray& segment = clip.segments[i % clip.segments.size()];
            upload->append(segment, false);
            // Twenty short pauses over the loop let the worker catch up now and then, so that
            // appends meet both a waiting and a busy worker.
            if (i % 50 == 0)
                std::this_thread::sleep_for(1ms);
        }
        // Comes from the writer's thread after its last append, so the end cannot overtake a
        // segment.
        upload->previewFinished(1'000'000);
    });
    // Builds the expected stream while the writer is still running. Both threads only read the
    // clip, and through a const reference, so no byte array is detached.
    for (int i = 0; i < 1000; ++i)
        expected += clip.segments[i % clip.segments.size()];
    // Called while segments may still be coming in, so complete() has to wait for the end of the
    // preview. Joining first would block this thread and its event loop during the appends.
    const auto done = finish(*upload);
    writer.join();
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    EXPECT_EQ(done.value().previewBytes, expected.size());
    // Compared as a bool, so a mismatch does not print both streams in full.
    EXPECT_TRUE(drive->fileBytes(done.value().fileId) == expected);
    EXPECT_TRUE(spools().isEmpty());
}

} // namespace
} // namespace nuvaro::test
