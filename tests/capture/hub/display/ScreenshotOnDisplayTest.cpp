// A real screenshot of a private X display through the hub: from the
// capture to the fake drive, with its link on the clipboard.
#include "../HubTestSupport.h"
#include "platform/capture/ScreenRegistry.h"
#include "recording/ScreenshotCapturer.h"
#include "shell/QtPrinters.h"
#include "support/PrivateDisplay.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nuvaro::test {
namespace {

using capture::CaptureKind;
using capture::ScreenshotOutcome;

const DisplayForSuite kDisplay("ScreenshotOnDisplayTest", {});

class ScreenshotOnDisplayTest : public HubFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the two services below are then put in place before
        // makeHub() runs.
        HubFixture::SetUp();
        // The engine's screenshot: the display's own pixels; the area
        // selector is played by a user who always cancels.
        services.takeScreenshot = [this](bool area, std::function<void(ScreenshotOutcome)> done) {
            // Counted before the branch, so a cancelled area request counts too.
            ++asked;
            if (area) {
                done({ScreenshotOutcome::Kind::Cancelled, {}});
                return;
            }
            // The callback keeps its own copy of `done`, so it does not depend on this call's
            // parameter still existing when the result arrives.
            recording::ScreenshotCapturer::capture(
                registry.primary()->displayId, std::nullopt,
                [done](platform::Result<recording::Screenshot, recording::RecorderError> result) {
                    if (result.ok())
                        done({ScreenshotOutcome::Kind::Taken, result.value().path});
                    else
                        done({ScreenshotOutcome::Kind::Failed, result.error().description()});
                });
        };
        // Always the primary display, wherever the pointer is, and the same one the capture above
        // uses.
        services.screenUnderPointer = [this] { return registry.primary(); };
        makeHub();
    }

    platform::capture::ScreenRegistry registry;
    int asked = 0;
};

TEST_F(ScreenshotOnDisplayTest, AScreenshotReachesTheDriveWithItsLinkCopied)
{
    hub->screenshot(false);
    ASSERT_TRUE(uploadEnded());

    const QStringList onDrive = driveNames(QStringLiteral("screenshot"));
    ASSERT_EQ(onDrive.size(), 1);
    EXPECT_TRUE(onDrive[0].startsWith(QStringLiteral("Screenshot "))) << onDrive[0].toStdString();
    QString fileId;
    // The loop keeps the last id it meets; the size check above makes that the only one.
    for (const FakeDrive::Item& item : drive->children(user, drive->captureFolder(user, QStringLiteral("screenshot"))))
        fileId = item.id;
    QImage picture;
    // If the drive has no bytes for the id, an empty array fails to load and the test stops here.
    ASSERT_TRUE(picture.loadFromData(drive->fileBytes(fileId).value_or(QByteArray()), "PNG"));
    EXPECT_EQ(picture.size(), QSize(1920, 1080));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), drive->publicLink(fileId));
    EXPECT_EQ(toasts.last().text, "Link copied · Click to open");
}

TEST_F(ScreenshotOnDisplayTest, ACancelledAreaSelectionShowsNothing)
{
    hub->screenshot(true);
    // The checks below expect absences, so there is no event to wait for; the pause gives a wrong
    // toast or upload time to appear.
    QTest::qWait(200);
    // One request shows that the selector was really asked, so the empty lists below come from the
    // cancel.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_TRUE(drive->calls().isEmpty());
    EXPECT_TRUE(hub->shots().empty());
}

} // namespace
} // namespace nuvaro::test
