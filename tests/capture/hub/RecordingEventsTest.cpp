// The engine's events as the hub follows them, and the live upload behind a
// recording: the real LiveUpload against the fake drive, with the engine's
// events and preview segments scripted.
#include "HubTestSupport.h"
#include "common/SpatialHands.h"
#include "shell/QtPrinters.h"
#include "support/MediaFixtures.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace nuvaro::test {
namespace {

using namespace std::chrono_literals;
using capture::DesktopCapture;
using common::SpatialHands;
using LivePreview = recording::RecordingSession::LivePreview;

const QString kUploading = QStringLiteral("Uploading to Drive…");
const QString kFullQuality = QStringLiteral("Full quality uploaded");
const QString kFailed = QStringLiteral("Recording failed");
const QString kLinkCopied = QStringLiteral("Link copied · Click to open");

class RecordingEventsTest : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        services.hub.playSound = [this](status::CaptureSound sound) {
            calls << (sound == status::CaptureSound::Start  ? QStringLiteral("sound start")
                          : sound == status::CaptureSound::Stop ? QStringLiteral("sound stop")
                                                                : QStringLiteral("sound other"));
        };
        services.hub.setRecordingSigns = [this](bool on) {
            calls << (on ? QStringLiteral("signs on") : QStringLiteral("signs off"));
        };
        services.hub.startEngine = [](const auto&) { return std::optional<QString>(); };
        const auto shown = services.toast;
        services.toast = [this, shown](const QString& text, const QString& style, const QUrl& url, double seconds) {
            toastTimes.append(clock.now());
            shown(text, style, url, seconds);
        };
        makeHub();
        SpatialHands::palmToggleSuppressed = false;
    }

    void event(const QString& type, QVariantMap more = {})
    {
        more.insert(QStringLiteral("type"), type);
        hub->handle(more);
    }
    // A recording whose capture began: its preview streams its first
    // segments (the first one not an init segment when `broken`).
    void capture(bool broken = false)
    {
        event(QStringLiteral("countdown"));
        preview = hub->beginLiveUpload();
        ASSERT_TRUE(preview);
        event(QStringLiteral("started"));
        const qsizetype opened = drive->callsTo(QStringLiteral("files_stream_init")).size();
        preview->onPreviewSegment(previewInit, !broken);
        preview->onPreviewSegment(previewMedia, false);
        // The stream is open on the service (unless the preview broke it).
        if (!broken)
            ASSERT_TRUE(waitFor([&] { return drive->callsTo(QStringLiteral("files_stream_init")).size() > opened; }));
    }
    void previewEnds() { preview->onPreviewFinished(1000); }
    // The finished full-quality movie, a second long.
    QString movie(const QString& name = QStringLiteral("full.mp4"))
    {
        const QString path = dir.filePath(name);
        SynthMovie synth;
        synth.duration = 1000ms;
        EXPECT_EQ(writeSynthMovie(path, synth), QString());
        return path;
    }
    void stopped(const QString& file) { event(QStringLiteral("stopped"), {{QStringLiteral("filePath"), file}}); }
    // The captured recording ends as the engine ends it, with `file` as its
    // full-quality movie.
    void finish(const QString& file)
    {
        event(QStringLiteral("finalizing"));
        previewEnds();
        stopped(file);
    }

    QStringList texts() const
    {
        QStringList list;
        for (const ToastShown& toast : toasts)
            list << toast.text;
        return list;
    }
    int indexOf(const QString& text) const { return int(texts().indexOf(text)); }
    bool shows(const QString& text) { return waitFor([&] { return texts().contains(text); }); }
    // The drive's streamed recordings.
    QList<FakeDrive::Item> recordings() const
    {
        const QString folder = drive->captureFolder(user, QStringLiteral("recording"));
        return folder.isEmpty() ? QList<FakeDrive::Item>() : drive->children(user, folder);
    }
    int streamAborts() const { return int(drive->callsTo(QStringLiteral("files_stream_abort")).size()); }
    static QString clipboard() { return QGuiApplication::clipboard()->text(); }
    // The drive recording whose link is on the clipboard; empty for none.
    QString linked() const
    {
        for (const FakeDrive::Item& item : recordings())
            if (!clipboard().isEmpty() && drive->publicLink(item.id) == clipboard())
                return item.id;
        return {};
    }

    QStringList calls;
    QList<QDateTime> toastTimes;
    std::optional<LivePreview> preview;
    const QByteArray previewInit = QByteArray("ftyp-moov ") + QByteArray(200, 'i');
    const QByteArray previewMedia = QByteArray(3000, 'm');
};

// The events that touch only the hub's clock and sounds.
TEST_F(RecordingEventsTest, EventTable)
{
    struct Row {
        const char* name;
        QVariantMap event;
        int elapsed;
        QStringList calls;
    };
    const QString type = QStringLiteral("type");
    const QString seconds = QStringLiteral("seconds");
    const QString duration = QStringLiteral("duration");
    const std::vector<Row> rows = {
        {"empty", {}, 7, {}},
        {"no type", {{seconds, 12}}, 7, {}},
        {"numeric type", {{type, 3}}, 7, {}},
        {"type as bytes", {{type, QByteArray("started")}}, 7, {}},
        {"int seconds", {{type, duration}, {seconds, 12}}, 12, {}},
        {"64-bit seconds", {{type, duration}, {seconds, qint64(42)}}, 42, {}},
        {"seconds beyond an int", {{type, duration}, {seconds, qint64(1) << 40}}, 7, {}},
        {"double seconds", {{type, duration}, {seconds, 3.0}}, 7, {}},
        {"text seconds", {{type, duration}, {seconds, QStringLiteral("3")}}, 7, {}},
        {"Boolean seconds", {{type, duration}, {seconds, true}}, 7, {}},
        {"no seconds", {{type, duration}}, 7, {}},
        {"started", {{type, QStringLiteral("started")}}, 0, {"sound start"}},
        {"paused", {{type, QStringLiteral("paused")}}, 7, {}},
        {"unknown", {{type, QStringLiteral("teleport")}}, 7, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeHub();
        hub->handle({{type, duration}, {seconds, 7}});
        calls.clear();
        clock.manual.advance(1s);
        hub->handle(row.event);
        EXPECT_EQ(hub->elapsed(), row.elapsed);
        EXPECT_EQ(calls, row.calls);
        const bool started = QString::fromLatin1(row.name) == QStringLiteral("started");
        EXPECT_EQ(hub->recordingStartedAt(), started ? std::optional<QDateTime>(clock.now()) : std::nullopt);
        EXPECT_FALSE(SpatialHands::palmToggleSuppressed);
    }
    EXPECT_TRUE(toasts.isEmpty());
}

// Recording signs (only when the choice asked for them) and the open-palm
// suppression go on at "countdown" and off at every end, together.
TEST_F(RecordingEventsTest, SignsAndPalmSuppressionLastAsLongAsTheRecording)
{
    for (const bool wanted : {true, false}) {
        for (const char* end : {"finalizing", "stopped", "cancelled", "error"}) {
            SCOPED_TRACE(std::string(end) + (wanted ? " with signs" : " without signs"));
            makeHub();
            overlays::RecorderChoice choice;
            choice.handGestures = wanted;
            hub->begin(choice, QStringLiteral("display"), 1, std::nullopt);
            ASSERT_EQ(hub->gesturesWanted(), wanted);
            calls.clear();

            event(QStringLiteral("countdown"));
            EXPECT_EQ(calls, QStringList{wanted ? "signs on" : "signs off"});
            EXPECT_TRUE(SpatialHands::palmToggleSuppressed);
            event(QStringLiteral("started"));
            EXPECT_TRUE(hub->recordingStartedAt());
            calls.clear();

            event(QLatin1String(end));
            EXPECT_TRUE(calls.contains(QStringLiteral("signs off")));
            EXPECT_FALSE(calls.contains(QStringLiteral("signs on")));
            EXPECT_FALSE(SpatialHands::palmToggleSuppressed);
            EXPECT_FALSE(hub->recordingStartedAt());
            EXPECT_EQ(hub->handFlow().stage(), hands::HandRecordFlow::Stage::idle());
        }
    }
}

TEST_F(RecordingEventsTest, CancelledRecordingUploadsNothing)
{
    capture();
    event(QStringLiteral("cancelled"));
    EXPECT_FALSE(hub->live());
    EXPECT_FALSE(hub->liveCompleting());
    // The stream the live upload opened is aborted on the service.
    ASSERT_TRUE(waitFor([&] { return streamAborts() == 1 && drive->openMultipartUploads(user) == 0; }));
    QTest::qWait(50);
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(RecordingEventsTest, ErrorBeforeTheRecordingEndsShowsTheFailureAndLeavesNoLiveUpload)
{
    // During the countdown: nothing was streamed.
    event(QStringLiteral("countdown"));
    event(QStringLiteral("error"), {{QStringLiteral("message"), QStringLiteral("no screen")}});
    ASSERT_TRUE(shows(kFailed));
    EXPECT_EQ(toasts.last().style, QStringLiteral("error"));
    EXPECT_EQ(toasts.last().seconds, 4);
    EXPECT_FALSE(hub->live());

    // While recording: the stream is aborted.
    toasts.clear();
    capture();
    event(QStringLiteral("error"), {{QStringLiteral("message"), 17}});
    EXPECT_FALSE(hub->live());
    ASSERT_TRUE(shows(kFailed));
    ASSERT_TRUE(waitFor([&] { return streamAborts() == 1 && drive->openMultipartUploads(user) == 0; }));
    EXPECT_EQ(texts(), QStringList{kFailed});
}

// An error after "finalizing" (the mixdown failed, say): the live upload
// that was completing still gives the recording its link, and only when it
// fails does the user see the failure.
TEST_F(RecordingEventsTest, ErrorAfterFinalizingDependsOnTheCompletion)
{
    for (const bool completes : {true, false}) {
        SCOPED_TRACE(completes ? "completes" : "fails");
        makeHub();
        toasts.clear();
        QGuiApplication::clipboard()->clear();
        if (!completes)
            drive->failNext(QStringLiteral("files_stream_complete"), 400, QStringLiteral("invalid_part"), {}, 3);
        capture();
        event(QStringLiteral("finalizing"));
        EXPECT_TRUE(hub->liveCompleting());
        previewEnds();
        event(QStringLiteral("error"), {{QStringLiteral("message"), QStringLiteral("mixdown failed")}});
        EXPECT_FALSE(hub->live());
        EXPECT_FALSE(hub->liveCompleting());
        if (completes) {
            ASSERT_TRUE(shows(kLinkCopied));
            EXPECT_FALSE(linked().isEmpty());
            QTest::qWait(100);
            EXPECT_EQ(texts(), (QStringList{kUploading, kLinkCopied}));
            EXPECT_EQ(streamAborts(), 0);
        } else {
            ASSERT_TRUE(shows(kFailed));
            EXPECT_EQ(texts(), (QStringList{kUploading, kFailed}));
            EXPECT_TRUE(clipboard().isEmpty());
            ASSERT_TRUE(waitFor([&] { return drive->openMultipartUploads(user) == 0; }));
        }
    }
}

// The normal road: the link at Stop, then the full quality behind it,
// announced exactly 4.5 s after the link toast when the swap is quicker;
// "stopped" arrives while the completion is still under way.
TEST_F(RecordingEventsTest, LinkAtStopThenFullQualityBehindTheSameLink)
{
    capture();
    event(QStringLiteral("finalizing"));
    EXPECT_EQ(calls.last(), QStringLiteral("sound stop"));
    ASSERT_EQ(texts(), QStringList{kUploading});
    // Said twice, it still delivers one link.
    event(QStringLiteral("finalizing"));
    ASSERT_EQ(texts(), QStringList{kUploading});
    EXPECT_EQ(toasts.last().style, QStringLiteral("info"));
    EXPECT_EQ(toasts.last().seconds, 0);
    previewEnds();
    const QString file = movie();
    const QByteArray full = contents(file);
    stopped(file);
    EXPECT_FALSE(hub->live());

    ASSERT_TRUE(shows(kFullQuality));
    ASSERT_EQ(texts(), (QStringList{kUploading, kLinkCopied, kFullQuality}));
    EXPECT_EQ(toasts[2].style, QStringLiteral("success"));
    EXPECT_EQ(toasts[2].seconds, 2.5);
    EXPECT_EQ(toastTimes[2], toastTimes[1].addMSecs(4500));
    EXPECT_EQ(toastTimes[1], hub->linkToastAt());

    ASSERT_EQ(recordings().size(), 1);
    const FakeDrive::Item item = recordings()[0];
    EXPECT_EQ(clipboard(), drive->publicLink(item.id));
    EXPECT_EQ(drive->fileBytes(item.id), full);
    EXPECT_EQ(item.quality, QStringLiteral("full"));
    ASSERT_TRUE(item.durationMs);
    EXPECT_NEAR(double(*item.durationMs), 1000.0, 100.0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(libraryReloads, 2); // the link, then the swap
    EXPECT_TRUE(!storage.uploads());
    EXPECT_TRUE(names(outbox(QStringLiteral("replace"))).isEmpty());
}

// The hub gone before the completion ends: the movie is not left where the
// engine wrote it but waits in the replace outbox for a later run.
TEST_F(RecordingEventsTest, MovieOfAHubThatWentWaitsInTheOutbox)
{
    capture();
    const QString file = movie();
    const QByteArray full = contents(file);
    finish(file);
    hub.reset();
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(file); }));
    ASSERT_EQ(recordings().size(), 1);
    const QString queued = outbox(QStringLiteral("replace/")) + recordings()[0].id + QStringLiteral(".mp4");
    EXPECT_EQ(contents(queued), full);
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).isEmpty());
}

// A swap slower than the hold is announced as soon as it is done.
TEST_F(RecordingEventsTest, SlowSwapIsAnnouncedAtOnce)
{
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("busy"));
    onWait = [this](double seconds) { clock.manual.advance(std::chrono::milliseconds(qint64(seconds * 1000))); };
    capture();
    event(QStringLiteral("finalizing"));
    previewEnds();
    ASSERT_TRUE(shows(kLinkCopied));
    const QDateTime link = hub->linkToastAt();
    const QString file = movie();
    const QByteArray full = contents(file);
    stopped(file);
    ASSERT_TRUE(shows(kFullQuality));
    EXPECT_EQ(toastTimes.last(), link.addSecs(15));
    EXPECT_TRUE(clock.manual.sleeps().empty()) << "the hold waited";
    EXPECT_EQ(drive->fileBytes(recordings()[0].id), full);
    EXPECT_FALSE(QFile::exists(file));
}

// A live upload that failed: the whole movie is uploaded the ordinary way,
// and no full-quality swap is announced.
TEST_F(RecordingEventsTest, FailedLiveUploadFallsBackToTheWholeMovie)
{
    struct Row {
        const char* name;
        bool early; // failed before "finalizing", else while completing
        int uploadingToasts;
    };
    for (const Row& row : {Row{"early", true, 1}, Row{"while completing", false, 2}}) {
        SCOPED_TRACE(row.name);
        makeHub();
        toasts.clear();
        drive->clearCalls();
        if (!row.early)
            drive->failNext(QStringLiteral("files_stream_complete"), 400, QStringLiteral("invalid_part"), {}, 3);
        capture(row.early);
        if (row.early)
            ASSERT_TRUE(hub->live()->hasFailed());
        event(QStringLiteral("finalizing"));
        EXPECT_EQ(hub->liveCompleting(), !row.early);
        previewEnds();
        const QString file = movie(QStringLiteral("whole %1.mp4").arg(row.early));
        const QByteArray whole = contents(file);
        stopped(file);
        ASSERT_TRUE(uploadEnded());
        EXPECT_EQ(texts().count(kUploading), row.uploadingToasts);
        EXPECT_EQ(texts().last(), kLinkCopied);
        EXPECT_FALSE(texts().contains(kFullQuality));
        EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).isEmpty());
        // The uploaded recording holds the whole movie.
        bool found = false;
        for (const FakeDrive::Item& item : recordings())
            found = found || drive->fileBytes(item.id) == whole;
        EXPECT_TRUE(found);
        ASSERT_TRUE(waitFor([&] { return drive->openMultipartUploads(user) == 0; }));
    }
}

// A swap that fails leaves the preview and its link, and queues the movie
// with the live upload's file id and the measured duration; a full quota is
// reported as such.
TEST_F(RecordingEventsTest, FailedSwapWaitsInTheReplaceOutbox)
{
    for (const bool quota : {false, true}) {
        SCOPED_TRACE(quota ? "quota" : "server error");
        makeHub();
        toasts.clear();
        QDir(outbox()).removeRecursively();
        if (quota)
            drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("quota_exceeded"));
        else
            drive->failNext(QStringLiteral("drive_sync_replace_begin"), 500, QStringLiteral("internal"));
        capture();
        const QString file = movie();
        const QByteArray full = contents(file);
        finish(file);
        ASSERT_TRUE(shows(kLinkCopied));
        const QString id = linked();
        ASSERT_FALSE(id.isEmpty());
        const QString queued = outbox(QStringLiteral("replace/")) + id + QStringLiteral(".mp4");
        ASSERT_TRUE(waitFor([&] { return QFile::exists(queued) && !storage.uploads(); }));
        EXPECT_EQ(contents(queued), full);
        EXPECT_FALSE(QFile::exists(file));
        const QJsonObject sidecar =
            QJsonDocument::fromJson(contents(outbox(QStringLiteral("replace/")) + id + QStringLiteral(".json"))).object();
        EXPECT_EQ(sidecar.value(QStringLiteral("file_id")).toString(), id);
        EXPECT_NEAR(sidecar.value(QStringLiteral("duration_ms")).toDouble(), 1000.0, 100.0);
        if (quota)
            EXPECT_TRUE(waitFor([&] { return quotaReported(); }));
        else
            EXPECT_FALSE(quotaReported());
        EXPECT_EQ(drive->fileBytes(id), previewInit + previewMedia);
        EXPECT_FALSE(texts().contains(kFullQuality));
        EXPECT_EQ(clipboard(), drive->publicLink(id));
    }
}

// A swap the service declines for good, or an empty movie: the local movie
// goes, nothing is announced.
TEST_F(RecordingEventsTest, SkippedSwapDeletesTheMovieQuietly)
{
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty movie" : "not a preview any more");
        makeHub();
        toasts.clear();
        if (!empty)
            drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("not_preview"));
        capture();
        const QString file = empty ? bytesFile(QStringLiteral("empty.mp4"), {}) : movie();
        finish(file);
        ASSERT_TRUE(waitFor([&] { return !QFile::exists(file) && !storage.uploads(); }));
        QTest::qWait(50);
        EXPECT_EQ(texts(), (QStringList{kUploading, kLinkCopied}));
        ASSERT_FALSE(linked().isEmpty());
        EXPECT_EQ(drive->fileBytes(linked()), previewInit + previewMedia);
        EXPECT_TRUE(names(outbox(QStringLiteral("replace"))).isEmpty());
    }
}

// A recording that reached "finalizing" but never "stopped": the next
// recording's capture drops its live upload, which keeps its link when its
// completion succeeds; one that never reached "finalizing" is aborted.
TEST_F(RecordingEventsTest, LeftoverLiveUploadAtTheNextRecording)
{
    for (const bool finalized : {true, false}) {
        SCOPED_TRACE(finalized ? "finalized" : "never finalized");
        makeHub();
        toasts.clear();
        drive->clearCalls();
        const int before = int(recordings().size());
        capture();
        if (finalized) {
            event(QStringLiteral("finalizing"));
            previewEnds();
        }
        const std::shared_ptr<capture::LiveUpload> leftover = hub->live();
        ASSERT_TRUE(hub->beginLiveUpload());
        EXPECT_NE(hub->live(), leftover);
        if (finalized) {
            ASSERT_TRUE(shows(kLinkCopied));
            EXPECT_EQ(int(recordings().size()), before + 1);
            EXPECT_EQ(streamAborts(), 0);
            EXPECT_FALSE(leftover->hasFailed());
        } else {
            ASSERT_TRUE(waitFor([&] { return streamAborts() == 1; }));
            EXPECT_TRUE(leftover->hasFailed());
            EXPECT_EQ(int(recordings().size()), before);
        }
        hub->dropLiveUpload();
        ASSERT_TRUE(waitFor([&] { return drive->openMultipartUploads(user) == 0; }));
    }
}

// A "stopped" event with no usable file ends the recording and uploads
// nothing; a live upload that had not completed is not left open.
TEST_F(RecordingEventsTest, StoppedWithoutAFileUploadsNothing)
{
    for (const QVariant& path : {QVariant(), QVariant(QString()), QVariant(42)}) {
        SCOPED_TRACE(path.typeName() ? path.typeName() : "none");
        makeHub();
        toasts.clear();
        capture();
        event(QStringLiteral("stopped"), {{QStringLiteral("filePath"), path}});
        EXPECT_FALSE(hub->live());
        ASSERT_TRUE(waitFor([&] { return drive->openMultipartUploads(user) == 0; }));
        EXPECT_TRUE(toasts.isEmpty());
    }
}

} // namespace
} // namespace nuvaro::test
