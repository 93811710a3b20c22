// When the outbox is tried again: on a backoff after a failure, when the
// network comes back and after another capture went up; and how the user
// learns of a waiting capture that went up.
#include "HubTestSupport.h"
#include "platform/ManualScheduler.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nuvaro::test {
namespace {

using namespace std::chrono_literals;
using capture::CaptureKind;
using capture::DesktopCapture;

class OutboxRetryTest : public HubFixture {
protected:
    void SetUp() override
    {
        platform::Scheduler::setCurrent(&scheduler);
        HubFixture::SetUp();
    }
    void TearDown() override
    {
        HubFixture::TearDown();
        platform::Scheduler::setCurrent(nullptr);
    }
    int uploadStarts() const { return drive->callsTo(QStringLiteral("files_ensure_capture_folder")).size(); }
    // Moves time on and lets a pass started meanwhile end.
    void advance(std::chrono::milliseconds by)
    {
        scheduler.advance(by);
        ASSERT_TRUE(waitFor([this] { return !hub->retrying(); }));
    }
    // The service is down for the next upload.
    void serviceDown() { drive->failNext(QStringLiteral("files_ensure_capture_folder"), 503, QStringLiteral("unavailable")); }
    // The link of the drive file named `name` in the recordings folder.
    QString linkOf(const QString& name)
    {
        for (const FakeDrive::Item& item : drive->children(user, drive->captureFolder(user, QStringLiteral("recording"))))
            if (item.name == name)
                return drive->publicLink(item.id);
        return {};
    }

    platform::ManualScheduler scheduler;
};

TEST_F(OutboxRetryTest, AFailedUploadIsTriedAgainOnABackoffUntilItGoesUp)
{
    const QString name = QStringLiteral("Screen recording 2026-12-17 at 10.00.00.mp4");
    serviceDown();
    hub->upload(bytesFile(QStringLiteral("movie.mp4"), "movie bytes"), CaptureKind::Recording, name);
    ASSERT_TRUE(uploadEnded());
    ASSERT_EQ(names(outbox(QStringLiteral("recording"))), QStringList{name});
    EXPECT_TRUE(hub->retryScheduled());
    notices.clear();

    // The service stays down: each pass waits twice as long as the last, at
    // most five minutes.
    for (const std::chrono::seconds delay : {30s, 60s, 120s, 240s, 300s, 300s}) {
        SCOPED_TRACE(delay.count());
        const int before = uploadStarts();
        serviceDown();
        advance(delay - 1s);
        EXPECT_EQ(uploadStarts(), before);
        advance(1s);
        EXPECT_EQ(uploadStarts(), before + 1);
        EXPECT_TRUE(hub->retryScheduled());
    }
    EXPECT_TRUE(notices.isEmpty());

    // The service is back: the next pass sends the recording and says so.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    advance(300s);
    EXPECT_EQ(names(outbox(QStringLiteral("recording"))), QStringList());
    EXPECT_EQ(driveNames(QStringLiteral("recording")), QStringList{name});
    EXPECT_FALSE(hub->retryScheduled());
    EXPECT_EQ(libraryReloads, 1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, "Recording uploaded");
    EXPECT_EQ(notices[0].body, name + " · Click to copy the link");
    // Only its click copies the link.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    ASSERT_TRUE(notices[0].clicked);
    notices[0].clicked();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), linkOf(name));
    EXPECT_FALSE(linkOf(name).isEmpty());

    // A later failure starts the backoff over.
    serviceDown();
    hub->upload(bytesFile(QStringLiteral("movie.mp4"), "movie bytes"), CaptureKind::Recording,
                QStringLiteral("Screen recording 2026-12-17 at 11.00.00.mp4"));
    ASSERT_TRUE(uploadEnded());
    const int before = uploadStarts();
    advance(30s);
    EXPECT_EQ(uploadStarts(), before + 1);
    EXPECT_FALSE(hub->retryScheduled());
}

TEST_F(OutboxRetryTest, TheNetworkComingBackTriesAtOnce)
{
    const QString name = QStringLiteral("Screenshot 2026-12-17 at 10.00.00.png");
    waiting(QStringLiteral("screenshot"), name, "png");
    serviceDown();
    QCoro::waitFor(hub->retryOutbox());
    EXPECT_TRUE(hub->retryScheduled());

    hub->networkReturned();
    ASSERT_TRUE(waitFor([this] { return !hub->retrying(); }));
    EXPECT_EQ(driveNames(QStringLiteral("screenshot")), QStringList{name});
    EXPECT_FALSE(hub->retryScheduled());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, "Screenshot uploaded");
    EXPECT_EQ(libraryReloads, 0);
}

TEST_F(OutboxRetryTest, AnotherCaptureKeepsItsOwnLinkOnTheClipboard)
{
    const QString waitingName = QStringLiteral("Screen recording 2026-12-17 at 09.00.00.mp4");
    const QString newName = QStringLiteral("Screen recording 2026-12-17 at 10.00.00.mp4");
    waiting(QStringLiteral("recording"), waitingName, "waiting movie");

    hub->upload(bytesFile(QStringLiteral("movie.mp4"), "new movie"), CaptureKind::Recording, newName);
    ASSERT_TRUE(uploadEnded());

    EXPECT_EQ(driveNames(QStringLiteral("recording")), (QStringList{waitingName, newName}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), linkOf(newName));
    EXPECT_EQ(toasts.last().url, QUrl(linkOf(newName)));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].body, waitingName + " · Click to copy the link");
    notices[0].clicked();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), linkOf(waitingName));
    EXPECT_NE(linkOf(waitingName), linkOf(newName));
}

} // namespace
} // namespace nuvaro::test
