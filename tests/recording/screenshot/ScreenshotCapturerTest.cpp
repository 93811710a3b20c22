/*
 * Takes real screenshots on private displays and checks the PNG files that come out. Captures go
 * through one helper, which starts the shot, turns the Qt event loop until the callback has
 * answered and returns the result like a blocking call. Another helper then compares reported
 * size, decoded size, permissions, folder and name prefix. The same area in points is taken at
 * different scales, so the expected pixel sizes show how fractions are cut; that arithmetic is
 * also checked without a capture.
 */
#include "recording/ScreenshotCapturer.h"

#include "platform/Files.h"
#include "platform/ManualClock.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/ScreenRegistry.h"

#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"

#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using nuvaro::platform::Result;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::recording::RecorderError;
using nuvaro::recording::Screenshot;
using nuvaro::recording::ScreenshotCapturer;

namespace {

// 1920 x 1080 pixels: 960 x 540 points at 2, 1280 x 720 at 1.5.
const nuvaro::test::DisplayForSuite kScale2("ScreenshotAtScale2", {.scaleFactor = "2"});
// The string has to match the suite name in TEST. Only this scale tells truncation from rounding
// here: 101 points give 151.5 pixels at 1.5, but a whole 202 at 2.
const nuvaro::test::DisplayForSuite kScale15("ScreenshotAtScale15", {.scaleFactor = "1.5"});

// Filled in by the callback. The optional stays empty until then, which is also what the wait
// tests.
struct Taken {
    std::optional<Result<Screenshot, RecorderError>> result;
    bool onMainThread = false;
};

// Without an answer in 10 s the expectation fails and the caller gets a "no answer" error, so its
// own ok() check still has something to look at.
Result<Screenshot, RecorderError> take(std::uint32_t displayId, std::optional<QRectF> rect)
{
    Taken taken;
    ScreenshotCapturer::capture(displayId, rect, [&taken](Result<Screenshot, RecorderError> result) {
        taken.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        taken.result = std::move(result);
    });
    // Never synchronously: the caller gets control back first.
    EXPECT_FALSE(taken.result.has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return taken.result.has_value(); }, 10000));
    EXPECT_TRUE(taken.onMainThread);
    return taken.result.value_or(RecorderError(QStringLiteral("no answer")));
}

// The registry is built anew for each call. A primary screen has to exist.
std::uint32_t mainDisplay()
{
    return ScreenRegistry().primary()->displayId;
}

// The PNG as written: its size, and that only its owner can read it.
void expectPng(const Screenshot& shot, QSize size)
{
    EXPECT_EQ(QSize(shot.width, shot.height), size);
    const QImage image(shot.path, "PNG");
    EXPECT_EQ(image.size(), size);
    struct stat st {};
    // ASSERT leaves only this helper, so the mode is not read from a struct that stat never
    // filled.
    ASSERT_EQ(stat(QFile::encodeName(shot.path).constData(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(shot.path).absolutePath(), *nuvaro::platform::Files::privateTempDir());
    EXPECT_TRUE(QFileInfo(shot.path).fileName().startsWith(QStringLiteral("nuvaro_shot_")));
}

} // namespace

TEST(Screenshot, PixelRectIsThePointRectTimesTheScaleTruncated)
{
    // No rectangle means the whole frame. Third row: 10 and 20 become 15 and 30, while 101 x 1.5 =
    // 151.5 and 51 x 1.5 = 76.5 lose their halves.
    const struct {
        QSizeF frame;
        double scale;
        std::optional<QRectF> rect;
        QRect expected;
    } cases[] = {
        {{1512, 982}, 2.0, std::nullopt, {0, 0, 3024, 1964}},
        {{1512, 982}, 2.0, QRectF(10, 20, 101, 51), {20, 40, 202, 102}},
        {{1512, 982}, 1.5, QRectF(10, 20, 101, 51), {15, 30, 151, 76}},
        {{1280, 720}, 1.5, std::nullopt, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenshotCapturer::pixelRect(c.frame, c.scale, c.rect), c.expected);
}

TEST(ScreenshotAtScale2, WholeDisplayAndAreaComeOutAtTheScreensScale)
{
    const Result<Screenshot, RecorderError> whole = take(mainDisplay(), std::nullopt);
    ASSERT_TRUE(whole.ok()) << qPrintable(whole.error().message());
    expectPng(whole.value(), QSize(1920, 1080));

    const Result<Screenshot, RecorderError> area = take(mainDisplay(), QRectF(10, 20, 101, 51));
    ASSERT_TRUE(area.ok());
    expectPng(area.value(), QSize(202, 102));
}

TEST(ScreenshotAtScale15, AnAreaIsTruncatedNotRounded)
{
    // Rounding up would give 152 x 77 here.
    const Result<Screenshot, RecorderError> area = take(mainDisplay(), QRectF(10, 20, 101, 51));
    ASSERT_TRUE(area.ok());
    expectPng(area.value(), QSize(151, 76));
}

TEST(Screenshot, AnUnknownDisplayIsNoLongerConnected)
{
    const Result<Screenshot, RecorderError> shot = take(mainDisplay() + 1, std::nullopt);
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error().message(), QStringLiteral("The screen is no longer connected"));
}

TEST(Screenshot, LeavesOutOnlyRegisteredWindows)
{
    auto ordinary = nuvaro::test::colouredWindow(Qt::green, {100, 100, 300, 200}, true);
    auto overlay = nuvaro::test::colouredWindow(Qt::red, {200, 150, 100, 50}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ordinary.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.get()));
    // Exposed means that a window may paint, not that its pixels have reached the screen yet.
    QTest::qWait(100);
    CaptureExclusion::shared().add(static_cast<std::uint32_t>(overlay->winId()));

    const Result<Screenshot, RecorderError> shot = take(mainDisplay(), QRectF(100, 100, 300, 200));
    ASSERT_TRUE(shot.ok());
    // The shot starts at (100, 100), so at one pixel per point the overlay would cover x 100 to
    // 200 and y 50 to 100 of the image, with (150, 75) at its centre.
    const QImage image(shot.value().path, "PNG");
    EXPECT_EQ(image.pixelColor(150, 75), QColor(Qt::green)); // under the overlay
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::green));
}

TEST(Screenshot, TwoShotsInOneMillisecondGetTwoFiles)
{
    // The clock stands still, so both shots get the same millisecond in their names. The different
    // sizes show that the second did not overwrite the first.
    nuvaro::platform::ManualClock clock;
    nuvaro::platform::Clock::setCurrent(&clock);
    const Result<Screenshot, RecorderError> first = take(mainDisplay(), QRectF(0, 0, 10, 10));
    const Result<Screenshot, RecorderError> second = take(mainDisplay(), QRectF(0, 0, 20, 20));
    // Put back before the first ASSERT: a failing one returns at once and would leave the current
    // clock pointing at a dead local.
    nuvaro::platform::Clock::setCurrent(nullptr);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    const QString ms = QString::number(clock.now().toMSecsSinceEpoch());
    EXPECT_EQ(QFileInfo(first.value().path).fileName(), QStringLiteral("nuvaro_shot_%1.png").arg(ms));
    EXPECT_EQ(QFileInfo(second.value().path).fileName(), QStringLiteral("nuvaro_shot_%1_1.png").arg(ms));
    EXPECT_EQ(QImage(first.value().path).size(), QSize(10, 10));
    EXPECT_EQ(QImage(second.value().path).size(), QSize(20, 20));
}
