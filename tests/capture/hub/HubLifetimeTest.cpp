// A hub that goes while its uploads, outbox passes and edit syncs await the
// service: each ends at its next step without touching the hub, and no
// capture is lost. Meant to run under the address sanitizer as well.
#include "HubTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace nuvaro::test {
namespace {

using capture::CaptureKind;
using capture::DesktopCapture;
using screenshots::ScreenshotSession;

class HubLifetimeTest : public HubFixture {};

TEST_F(HubLifetimeTest, AnUploadWhoseHubGoesStillLandsOrWaits)
{
    const QString name = QStringLiteral("Screen recording 2026-12-17 at 10.00.00.mp4");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails" : "succeeds");
        QDir(outbox()).removeRecursively();
        makeHub();
        if (fails)
            drive->failNext(QStringLiteral("files_ensure_capture_folder"), 503, QStringLiteral("unavailable"));
        hub->upload(bytesFile(QStringLiteral("movie.mp4"), "movie bytes"), CaptureKind::Recording, name);
        hub.reset();

        if (fails) {
            ASSERT_TRUE(waitFor([&] { return QFile::exists(outbox(QStringLiteral("recording/")) + name); }));
        } else {
            ASSERT_TRUE(waitFor([&] { return driveNames(QStringLiteral("recording")).contains(name); }));
            ASSERT_TRUE(waitFor([&] { return !drive->callsTo(QStringLiteral("files_create_public_link")).isEmpty(); }));
        }
        // Whatever the upload does after its answer happens on a later turn.
        QTest::qWait(100);
        EXPECT_EQ(toasts.size(), 1); // "Uploading to Drive…" only
        EXPECT_TRUE(notices.isEmpty());
        toasts.clear();
    }
}

TEST_F(HubLifetimeTest, AnOutboxPassWhoseHubGoesEndsThere)
{
    waiting(QStringLiteral("recording"), QStringLiteral("a.mp4"), "a");
    waiting(QStringLiteral("recording"), QStringLiteral("b.mp4"), "b");
    QCoro::Task<void> pass = hub->retryOutbox();
    hub.reset();
    QCoro::waitFor(std::move(pass));
    // The entry under way went up; the next waits for a later run.
    EXPECT_EQ(driveNames(QStringLiteral("recording")).size(), 1);
    EXPECT_EQ(names(outbox(QStringLiteral("recording"))).size(), 1);
    EXPECT_TRUE(notices.isEmpty());

    // A queued full-quality movie: swapped in all the same.
    QDir(outbox()).removeRecursively();
    makeHub();
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("preview.mp4"), QByteArray(100, 'p'));
    waiting(QStringLiteral("replace"), id + QStringLiteral(".mp4"), "full");
    waiting(QStringLiteral("replace"), id + QStringLiteral(".json"), QJsonDocument(QJsonObject{{"file_id", id}}).toJson());
    pass = hub->retryOutbox();
    hub.reset();
    QCoro::waitFor(std::move(pass));
    EXPECT_EQ(drive->fileBytes(id), "full");
    EXPECT_EQ(names(outbox(QStringLiteral("replace"))), QStringList());
}

TEST_F(HubLifetimeTest, AnEditSyncWhoseHubGoesStops)
{
    struct Row {
        QString label;
        bool duringWait; // else during the replace
    };
    for (const Row& row : {Row{"replace", false}, Row{"wait", true}}) {
        SCOPED_TRACE(row.label.toStdString());
        makeHub();
        const auto shot = ScreenshotSession::capture(pngFile(QStringLiteral("grab.png")),
                                                     QStringLiteral("Screenshot 2026-12-17 at 10.00.00.png"), 1.0);
        ASSERT_TRUE(shot);
        shot->setFileId(drive->addFile(user, std::nullopt, shot->name(), fileContents(shot->file())));
        drive->clearCalls();
        if (row.duringWait) {
            // Every replace fails for a while: the sync waits between tries.
            drive->failNext(QStringLiteral("drive_sync_replace_begin"), 503, QStringLiteral("unavailable"), {}, 100);
            onWait = [this](double seconds) {
                if (seconds == DesktopCapture::kEditRetryStep)
                    hub.reset();
            };
        }
        QImage edited(8, 6, QImage::Format_RGB32);
        edited.fill(Qt::blue);
        ASSERT_TRUE(edited.save(shot->file(), "PNG"));
        shot->edited();
        hub->syncEdit(shot);
        ASSERT_TRUE(shot->syncing);
        if (!row.duringWait)
            hub.reset();

        ASSERT_TRUE(waitFor([&] { return !shot->syncing; }));
        const qsizetype begins = drive->callsTo(QStringLiteral("drive_sync_replace_begin")).size();
        QTest::qWait(100);
        EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).size(), begins);
        EXPECT_FALSE(hub);
        onWait = nullptr;
    }
}

} // namespace
} // namespace nuvaro::test
