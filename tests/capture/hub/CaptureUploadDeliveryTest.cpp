// A finished capture's way to the drive: its name, the staging, the link
// delivered as the follow-up settings say, and where a failed upload waits.
#include "HubTestSupport.h"
#include "support/UrlCatcher.h"
#include "platform/Files.h"
#include "platform/ProcessMemory.h"
#include "shell/QtPrinters.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimeZone>

namespace nuvaro::test {
namespace {

using capture::CaptureKind;
using capture::DesktopCapture;
using status::CaptureFollowUp;

// The inherited fixture does all the work; the type gives the delivery tests their suite name.
class CaptureUploadDeliveryTest : public HubFixture {};

// Leftover staging folders in the private temporary folder.
QStringList stagingLeft()
{
    // Without a private temporary folder nothing can be left in it, so that case gives an empty
    // list. Hidden entries are listed as well, so a leftover cannot escape notice by its
    // attributes.
    const std::optional<QString> temp = platform::Files::privateTempDir();
    return temp ? QDir(*temp).entryList({QStringLiteral("nuvaro_capture_*")}, QDir::AllEntries | QDir::Hidden)
                : QStringList();
}

// Needs no hub, because the name comes from a static function of the kind and the moment alone.
TEST(CaptureNameTest, LocalDateAndTimeWithPrefixAndExtension)
{
    // The 750 ms are cut off and not rounded: 14:05:09.750 is named 14.05.09, not 14.05.10.
    const QDateTime at(QDate(2025, 3, 7), QTime(14, 5, 9, 750));
    EXPECT_EQ(DesktopCapture::captureName(CaptureKind::Screenshot, at), "Screenshot 2025-03-07 at 14.05.09.png");
    EXPECT_EQ(DesktopCapture::captureName(CaptureKind::Recording, at), "Screen recording 2025-03-07 at 14.05.09.mp4");
    // A moment given in another zone is named in the local one.
    const QDateTime utc = at.toUTC();
    EXPECT_EQ(DesktopCapture::captureName(CaptureKind::Screenshot, utc), "Screenshot 2025-03-07 at 14.05.09.png");
}

// Runs deliver() over combinations of kind, follow-up, in-app handler and link, and compares every
// visible effect, including those that must not happen.
TEST_F(CaptureUploadDeliveryTest, DeliveryFollowsKindSettingAndOwner)
{
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QUrl link(QStringLiteral("https://nuvaro.test/s/abc?x=1"));

    // The first four fields are the input and the rest what must follow. The browser and in-app
    // columns are separate because a link opens in one of them at most.
    struct Row {
        CaptureKind kind;
        CaptureFollowUp followUp;
        bool inAppSet;
        bool hasLink;
        bool copied, inApp, browser;
        QString text;
        double seconds;
    };
    const CaptureKind R = CaptureKind::Recording, S = CaptureKind::Screenshot;
    const QString copiedText = QStringLiteral("Link copied · Click to open");
    const QString uploadedText = QStringLiteral("Uploaded · Click to open");
    const QString savedText = QStringLiteral("Saved to Drive");
    // A recording with a link goes to the app whenever a handler is set, even under CopyLink, and
    // only without one does OpenLink use the browser. A screenshot ignores the handler: OpenLink
    // opens the browser although inAppSet is true. With no link nothing is copied or opened, and
    // the toast lasts 3 seconds instead of 4.
    const std::vector<Row> rows{
        {R, CaptureFollowUp::CopyLink, true, true, true, true, false, copiedText, 4},
        {R, CaptureFollowUp::CopyLink, false, true, true, false, false, copiedText, 4},
        {R, CaptureFollowUp::OpenLink, false, true, false, false, true, uploadedText, 4},
        {R, CaptureFollowUp::OpenLink, true, true, false, true, false, uploadedText, 4},
        {R, CaptureFollowUp::CopyAndOpen, true, true, true, true, false, copiedText, 4},
        {R, CaptureFollowUp::CopyAndOpen, true, false, false, false, false, savedText, 3},
        {S, CaptureFollowUp::OpenLink, true, true, false, false, true, uploadedText, 4},
        {S, CaptureFollowUp::CopyLink, true, true, true, false, false, copiedText, 4},
        {S, CaptureFollowUp::CopyAndOpen, false, true, true, false, true, copiedText, 4},
        {S, CaptureFollowUp::CopyLink, false, false, false, false, false, savedText, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 inApp=%3 link=%4")
                         .arg(capture::CaptureKinds::rawValue(row.kind), status::rawValue(row.followUp))
                         .arg(row.inAppSet)
                         .arg(row.hasLink)
                         .toStdString());
        // The kind not under test is held at CopyLink, so reading the wrong setting in an OpenLink
        // row would copy the link and fail.
        settings.setAfterRecording(row.kind == R ? row.followUp : CaptureFollowUp::CopyLink);
        settings.setAfterScreenshot(row.kind == S ? row.followUp : CaptureFollowUp::CopyLink);
        QList<QUrl> inApp;
        // The explicit std::function type is needed because a lambda and nullptr have no common
        // type for the conditional operator.
        hub->onOpenInApp = row.inAppSet ? std::function<void(const QUrl&)>([&](const QUrl& u) { inApp.append(u); })
                                        : nullptr;
        browser.opened.clear();
        toasts.clear();
        libraryReloads = 0;
        // A known text makes "not copied" visible; otherwise the link from the previous row could
        // still be there and hide a missing copy.
        clipboard->setText(QStringLiteral("before"));
        const QDateTime toastAtBefore = hub->linkToastAt();
        // Moves time on so that this row's toast moment differs from the last one. With a link
        // linkToastAt() must equal the new time, and without one it must stay at the old value.
        clock.manual.advance(std::chrono::seconds(10));

        // Called directly with a ready link, so no upload takes part and all effects are in place
        // when it returns.
        hub->deliver(row.hasLink ? std::optional<QUrl>(link) : std::nullopt, row.kind);

        EXPECT_EQ(clipboard->text(), row.copied ? link.toString(QUrl::FullyEncoded) : QStringLiteral("before"));
        EXPECT_EQ(inApp, row.inApp ? QList<QUrl>{link} : QList<QUrl>{});
        EXPECT_EQ(browser.opened, row.browser ? QList<QUrl>{link} : QList<QUrl>{});
        ASSERT_EQ(toasts.size(), 1);
        EXPECT_EQ(toasts[0].text, row.text);
        EXPECT_EQ(toasts[0].style, "success");
        EXPECT_EQ(toasts[0].seconds, row.seconds);
        EXPECT_EQ(toasts[0].url, row.hasLink ? link : QUrl());
        EXPECT_EQ(hub->linkToastAt(), row.hasLink ? clock.manual.now() : toastAtBefore);
        // A recording refreshes the library once, with or without a link; a screenshot does not.
        EXPECT_EQ(libraryReloads, row.kind == R ? 1 : 0);
    }
    // The handler is registered for the whole application and points to a local object, so it is
    // removed before the test ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// Follows one screenshot from the grab to the drive, with an edit arriving while the first version
// is still on its way.
TEST_F(CaptureUploadDeliveryTest, ScreenshotGoesUpUnderItsNameAndCarriesAnEditMadeMeanwhile)
{
    const QString name = QStringLiteral("Screenshot 2026-12-17 at 10.00.00.png");
    const QString capture = pngFile(QStringLiteral("grab.png"));
    const auto session = screenshots::ScreenshotSession::capture(capture, name, 1.0);
    ASSERT_TRUE(session);

    // The counter is read first because only its growth means anything; earlier tests in the
    // process may have raised it.
    const int releases = platform::freeMemoryReleases();
    hub->upload(capture, CaptureKind::Screenshot, name, session);
    // Checked before anything is waited for: the progress toast has to be up as soon as upload()
    // returns.
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0].text, "Uploading to Drive…");
    EXPECT_EQ(toasts[0].seconds, 0);
    // The user saves an edit while the upload runs.
    QImage edited(8, 6, QImage::Format_RGB32);
    edited.fill(Qt::blue);
    // Saving changes the session's own file, not the grab being uploaded; edited() then tells the
    // session that the drive's copy is out of date.
    ASSERT_TRUE(edited.save(session->file(), "PNG"));
    session->edited();

    ASSERT_TRUE(uploadEnded());
    // The end of the upload is not the end of the work: the edit goes up afterwards, and the byte
    // comparison below would be too early without this wait.
    ASSERT_TRUE(waitFor([&] { return !session->syncing; }));
    // What the upload's buffers held went back to the system.
    EXPECT_GT(platform::freeMemoryReleases(), releases);
    // A single name shows that the edit replaced the uploaded file's content and did not add a
    // second screenshot.
    EXPECT_EQ(driveNames(QStringLiteral("screenshot")), QStringList{name});
    ASSERT_TRUE(session->fileId());
    EXPECT_EQ(session->link(), QUrl(drive->publicLink(*session->fileId())));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), session->link()->toString());
    EXPECT_EQ(toasts.last().text, "Link copied · Click to open");
    EXPECT_EQ(drive->fileBytes(*session->fileId()), fileContents(session->file()));
    EXPECT_EQ(session->status(), "Saved to Pictures · Updated in Nuvaro");
    EXPECT_FALSE(QFile::exists(capture));
    EXPECT_EQ(stagingLeft(), QStringList());
    // Nothing waits in the outbox after a success, so the session must not point to a file there.
    EXPECT_FALSE(session->outboxFile);
}

// Every failure has to keep the movie, queue it under a free name and tell the user why, in a
// toast and in a notification alike.
TEST_F(CaptureUploadDeliveryTest, FailedUploadWaitsInTheOutboxAndSaysWhy)
{
    const QString name = QStringLiteral("Screen recording 2026-12-17 at 10.00.00.mp4");
    const QString second = QStringLiteral("Screen recording 2026-12-17 at 10.00.00 (2).mp4");
    // The fault gets the fixture as a parameter because the table is built once and each fault is
    // applied only when its row runs. nameWaits puts an older file of the same name in the outbox
    // first, and waitsAs is the name the new one must then get.
    struct Row {
        QString label;
        std::function<void(HubFixture&)> fault;
        bool nameWaits;
        QString text;
        QString waitsAs;
        bool quota;
    };
    // The quota row comes last: the report is remembered for half an hour.
    const std::vector<Row> rows{
        {"signed out", [](HubFixture& f) { f.token.reset(); }, false,
         "Sign in to Nuvaro Desktop · it will upload then", name, false},
        {"503", [](HubFixture& f) { f.drive->failNext("files_ensure_capture_folder", 503, "unavailable"); }, false,
         "Upload failed · Nuvaro will try again", name, false},
        {"name waits", [](HubFixture& f) { f.drive->failNext("files_ensure_capture_folder", 503, "unavailable"); },
         true, "Upload failed · Nuvaro will try again", second, false},
        {"quota", [](HubFixture& f) { f.drive->failNext("files_ensure_capture_folder", 200, "quota_exceeded"); },
         false, "Your Nuvaro storage is full · it will upload once there is space", name, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        QDir(outbox()).removeRecursively();
        toasts.clear();
        notices.clear();
        // Undoes the signed-out row, which would otherwise make all later rows fail for the wrong
        // reason.
        token = bearer;
        if (row.nameWaits)
            waiting(QStringLiteral("recording"), name, "older");
        // Applied right before the upload, so the injected failure meets this row's own request
        // and not an earlier one.
        row.fault(*this);
        const QString movie = bytesFile(QStringLiteral("movie.mp4"), "movie bytes");

        hub->upload(movie, CaptureKind::Recording, name);
        ASSERT_TRUE(uploadEnded());

        // The last toast is the one that counts, since the progress toast comes before it.
        EXPECT_EQ(toasts.last().text, row.text);
        EXPECT_EQ(toasts.last().style, "error");
        EXPECT_EQ(toasts.last().seconds, 5);
        // The toast goes by itself; the notification stays.
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].title, "Recording not uploaded");
        EXPECT_EQ(notices[0].body, row.text);
        // When the name is taken the new movie waits with " (2)" before the ending, and the older
        // file keeps its content.
        EXPECT_EQ(fileContents(outbox(QStringLiteral("recording/")) + row.waitsAs), "movie bytes");
        if (row.nameWaits) {
            EXPECT_EQ(fileContents(outbox(QStringLiteral("recording/")) + name), "older");
        }
        EXPECT_EQ(quotaReported(), row.quota);
        // The movie was moved on its way to the outbox, so neither its first place nor the staging
        // folder may still hold a copy.
        EXPECT_FALSE(QFile::exists(movie));
        EXPECT_EQ(stagingLeft(), QStringList());
    }
}

TEST_F(CaptureUploadDeliveryTest, ACaptureThatCannotBeQueuedStaysStagedAndPromisesNothing)
{
    // The outbox's folder for screenshots cannot be made.
    QDir().mkpath(outbox());
    // A plain file where the folder belongs makes creating that folder fail, whatever rights the
    // test runs with.
    ASSERT_TRUE(writeFile(outbox(QStringLiteral("screenshot")), "in the way"));
    const QString name = QStringLiteral("Screenshot 2026-12-17 at 10.00.00.png");
    const auto session = screenshots::ScreenshotSession::capture(pngFile(QStringLiteral("grab.png")), name, 1.0);
    ASSERT_TRUE(session);
    // Set to an old value so that the check below proves it is cleared, and not merely left unset,
    // when queueing fails.
    session->outboxFile = QStringLiteral("stale");
    // Signed out, the upload fails and the capture is sent towards the blocked outbox.
    token.reset();

    hub->upload(dir.filePath(QStringLiteral("grab.png")), CaptureKind::Screenshot, name, session);
    ASSERT_TRUE(uploadEnded());

    // The text stops here on purpose: with nothing queued, the usual "Nuvaro will try again" would
    // be untrue.
    EXPECT_EQ(toasts.last().text, "Upload failed");
    EXPECT_EQ(toasts.last().style, "error");
    EXPECT_FALSE(session->outboxFile);
    // The one failure after which a staging folder remains, as the capture has nowhere else to go.
    // It is found there under its proper name.
    const QStringList staging = stagingLeft();
    ASSERT_EQ(staging.size(), 1);
    EXPECT_TRUE(QFile::exists(*platform::Files::privateTempDir() + QLatin1Char('/') + staging[0] + QLatin1Char('/') + name));
}

TEST_F(CaptureUploadDeliveryTest, AnUnsafeNameIsReplacedByTheCaptureName)
{
    const QString movie = bytesFile(QStringLiteral("movie.mp4"), "movie bytes");
    const DesktopCapture::Staged staged =
        DesktopCapture::rename(movie, CaptureKind::Recording, QStringLiteral("../../escape.mp4"));
    // The whole name is dropped, not trimmed to "escape.mp4". The manual clock stands still
    // between the two calls, so both arrive at the same second and the same name.
    EXPECT_EQ(QFileInfo(staged.file).fileName(),
              DesktopCapture::captureName(CaptureKind::Recording, clock.manual.now()));
    // Joined to the folder as given, the name would have climbed two levels up; the file must lie
    // directly inside the staging folder.
    EXPECT_EQ(QFileInfo(staged.file).absolutePath(), staged.folder);
    EXPECT_EQ(fileContents(staged.file), "movie bytes");
    // No upload follows that would clear the staging folder, so the test removes it itself.
    QDir(staged.folder).removeRecursively();
}

} // namespace
} // namespace nuvaro::test
