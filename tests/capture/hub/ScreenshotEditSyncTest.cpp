// Screenshots through the hub, and the drive copy kept in step with the
// edits the user saves.
#include "HubTestSupport.h"
#include "shell/QtPrinters.h"

namespace nuvaro::test {
namespace {

using capture::CaptureKind;
using capture::ScreenshotOutcome;
using screenshots::ScreenshotSession;

// An edit here rewrites the shot's file and calls edited(), whose callback passes the shot to the
// hub's syncEdit(). The hub then replaces the drive's bytes with a begin and a commit call,
// keeping shot->syncing set while it works. The tests script failures of the begin call, wait for
// the flag to clear, and compare calls, waits, status and bytes.
class ScreenshotEditSyncTest : public HubFixture {
protected:
    // A captured screenshot already on the drive, wired as the hub wires
    // its own.
    std::shared_ptr<ScreenshotSession> uploadedShot()
    {
        auto shot = ScreenshotSession::capture(pngFile(QStringLiteral("grab.png")),
                                               QStringLiteral("Screenshot 2026-12-17 at 10.00.00.png"), 1.0);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(shot);
        // The drive starts with the same name and bytes as the local file, so a later difference
        // can come just from an edit. The file id is what ties the shot to that drive file.
        shot->setFileId(drive->addFile(user, std::nullopt, shot->name(), fileContents(shot->file())));
        wire(shot);
        return shot;
    }
    void wire(const std::shared_ptr<ScreenshotSession>& shot)
    {
        // The callback is stored in the shot itself; a shared pointer in it would make the shot
        // own itself and never be freed.
        std::weak_ptr<ScreenshotSession> weak = shot;
        shot->onEdited = [this, weak] { hub->syncEdit(weak.lock()); };
    }
    // The user saves an edit that paints the picture `color`.
    static void edit(ScreenshotSession& shot, QColor color)
    {
        // A single color fills the picture, so edits in different colors leave different bytes and
        // a comparison tells which one arrived.
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(color);
        EXPECT_TRUE(image.save(shot.file(), "PNG"));
        // Comes after the save, so that a sync started by the callback finds the new picture in
        // the file.
        shot.edited();
    }
    // False means the wait ran out. A shot with no sync running meets the condition already, as
    // after an edit the hub ignores.
    bool synced(const ScreenshotSession& shot) { return waitFor([&] { return !shot.syncing; }); }
    // Counts attempts, including the ones scripted to fail.
    int begins() const { return int(drive->callsTo(QStringLiteral("drive_sync_replace_begin")).size()); }
};

// Yellow is version 1. While its replace waits, green and blue make versions 2 and 3. The two
// edits share one further cycle, so there are two commits, not three, and the synced version ends
// at 3.
TEST_F(ScreenshotEditSyncTest, EditsSavedDuringAReplaceGiveExactlyOneMoreCycle)
{
    const auto shot = uploadedShot();
    // The first replace waits (the service is busy); two edits come then.
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("busy"));
    onWait = [&](double) {
        // The version is past 1 once these edits are made, so a later wait adds no more of them.
        if (shot->editVersion() == 1) {
            edit(*shot, Qt::green);
            edit(*shot, Qt::blue);
        }
    };
    edit(*shot, Qt::yellow);
    // Read before anything is waited for: the status has to change within the edit itself.
    EXPECT_EQ(shot->status(), "Saved to Pictures · Updating in Nuvaro…");
    ASSERT_TRUE(synced(*shot));

    EXPECT_EQ(drive->callsTo(QStringLiteral("drive_sync_replace_commit")).size(), 2);
    EXPECT_EQ(shot->syncedVersion, 3);
    // The file holds the blue picture by now, so this shows that the last edit won.
    EXPECT_EQ(drive->fileBytes(*shot->fileId()), fileContents(shot->file()));
    EXPECT_EQ(shot->status(), "Saved to Pictures · Updated in Nuvaro");
    EXPECT_EQ(drive->item(*shot->fileId())->mimeType, "image/png");
}

TEST_F(ScreenshotEditSyncTest, ADriveFileThatCannotTakeContentStopsSyncForGood)
{
    const auto shot = uploadedShot();
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("not_found"));
    edit(*shot, Qt::green);
    ASSERT_TRUE(synced(*shot));
    EXPECT_EQ(shot->status(), "Saved to Pictures · no longer in Nuvaro");

    edit(*shot, Qt::blue);
    ASSERT_TRUE(synced(*shot));
    // Still the one call from the first edit: after not_found the second edit does not reach the
    // drive.
    EXPECT_EQ(begins(), 1);
    EXPECT_EQ(shot->status(), "Saved to Pictures · no longer in Nuvaro");
}

TEST_F(ScreenshotEditSyncTest, PassingFailuresAreTriedThriceAndTheNextEditStartsAfresh)
{
    const auto shot = uploadedShot();
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 503, QStringLiteral("unavailable"), {}, 3);
    edit(*shot, Qt::green);
    ASSERT_TRUE(synced(*shot));
    // Three attempts have two waits between them, 3 and then 6; the third failure ends the sync
    // without another wait.
    EXPECT_EQ(waits, (QList<double>{3, 6}));
    EXPECT_EQ(begins(), 3);
    EXPECT_EQ(shot->status(), "Saved to Pictures · could not update Nuvaro");
    EXPECT_FALSE(quotaReported());

    // One failure this time, so the retry succeeds. Its wait is 3 again, which shows that the
    // count of attempts does not carry over from the previous edit.
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 503, QStringLiteral("unavailable"));
    edit(*shot, Qt::blue);
    ASSERT_TRUE(synced(*shot));
    EXPECT_EQ(waits, (QList<double>{3, 6, 3}));
    EXPECT_EQ(shot->status(), "Saved to Pictures · Updated in Nuvaro");
    EXPECT_EQ(drive->fileBytes(*shot->fileId()), fileContents(shot->file()));
}

TEST_F(ScreenshotEditSyncTest, AFullStorageIsReportedAndNotRetried)
{
    const auto shot = uploadedShot();
    drive->failNext(QStringLiteral("drive_sync_replace_begin"), 200, QStringLiteral("quota_exceeded"));
    edit(*shot, Qt::green);
    ASSERT_TRUE(synced(*shot));
    // No wait and a single attempt: unlike a 503, a full storage ends the sync at the first
    // answer. The status text is the same in both cases, so the quota report is what tells them
    // apart.
    EXPECT_EQ(waits, QList<double>());
    EXPECT_EQ(begins(), 1);
    EXPECT_TRUE(quotaReported());
    EXPECT_EQ(shot->status(), "Saved to Pictures · could not update Nuvaro");
}

TEST_F(ScreenshotEditSyncTest, AnEditOfAWaitingScreenshotRefreshesTheWaitingCopy)
{
    auto shot = ScreenshotSession::capture(pngFile(QStringLiteral("grab.png")),
                                           QStringLiteral("Screenshot 2026-12-17 at 10.00.00.png"), 1.0);
    ASSERT_TRUE(shot);
    wire(shot);
    // This shot has no file id, just a copy in the outbox, so an edit has to go to that copy and
    // not to the drive.
    shot->outboxFile = waiting(QStringLiteral("screenshot"), shot->name(), fileContents(shot->file()));

    edit(*shot, Qt::green);
    EXPECT_EQ(fileContents(*shot->outboxFile), fileContents(shot->file()));
    EXPECT_EQ(shot->status(), "Saved to Pictures · Nuvaro upload waiting");
    // One entry under the same name: the copy was overwritten in place, not joined by a second
    // one.
    EXPECT_EQ(names(outbox(QStringLiteral("screenshot"))), QStringList{shot->name()});

    // Once a pass has sent it, an edit changes nothing.
    QFile::remove(*shot->outboxFile);
    // A marker text, so that any status set by the edit would show.
    shot->setStatus(QStringLiteral("before"));
    edit(*shot, Qt::blue);
    // Writing the copy again would put a screenshot that was already sent back among the waiting
    // ones.
    EXPECT_FALSE(QFile::exists(*shot->outboxFile));
    EXPECT_EQ(shot->status(), "before");
    EXPECT_EQ(begins(), 0);
}

TEST_F(ScreenshotEditSyncTest, ScreenshotRequestOutcomes)
{
    int asked = 0;
    std::optional<ScreenshotOutcome> next;
    bool granted = false;
    int permissionWindows = 0;
    int shutters = 0;
    services.screenCaptureGranted = [&] { return granted; };
    services.presentPermissions = [&](std::function<void(bool)> done) {
        ++permissionWindows;
        granted = true;
        done(true);
    };
    services.takeScreenshot = [&](bool, std::function<void(ScreenshotOutcome)> done) {
        ++asked;
        // Answers within the call, so next must be set before a request, and the results of a
        // cancelled or failed one can be checked without waiting.
        done(*next);
    };
    services.playShutter = [&] { ++shutters; };
    makeHub();

    // Without the permission the window comes first; granted, the capture
    // follows. A cancelled selection shows nothing.
    next = ScreenshotOutcome{ScreenshotOutcome::Kind::Cancelled, {}};
    hub->screenshot(true);
    EXPECT_EQ(permissionWindows, 1);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(shutters, 0);

    next = ScreenshotOutcome{ScreenshotOutcome::Kind::Failed, QStringLiteral("no display")};
    hub->screenshot(false);
    // The single toast belongs to the failure, as the cancelled request before it left none.
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0].text, "Capture failed");
    EXPECT_EQ(toasts[0].style, "error");
    EXPECT_EQ(toasts[0].seconds, 4);

    toasts.clear();
    const QString capture = pngFile(QStringLiteral("taken.png"));
    next = ScreenshotOutcome{ScreenshotOutcome::Kind::Taken, capture};
    hub->screenshot(false);
    EXPECT_EQ(shutters, 1);
    // Still the one from the first request: once granted, the window does not come back.
    EXPECT_EQ(permissionWindows, 1);
    ASSERT_TRUE(uploadEnded());
    // The name is worked out from the test's manual clock, so it matches as long as that clock has
    // not moved since the capture.
    const QString name = capture::DesktopCapture::captureName(CaptureKind::Screenshot, clock.manual.now());
    EXPECT_EQ(driveNames(QStringLiteral("screenshot")), QStringList{name});
    EXPECT_EQ(toasts.last().text, "Link copied · Click to open");
    // No thumbnail could show: the session is idle and dropped at once.
    EXPECT_TRUE(hub->shots().empty());
}

} // namespace
} // namespace nuvaro::test
