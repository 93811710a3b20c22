// Capture on a display with two monitors of different sizes, the second to
// the left of the primary one and lower.
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/ScreenRegistry.h"

#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"

#include <QCursor>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

using nuvaro::platform::capture::GrabError;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenGrabber;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::platform::media::VideoFrame;
using nuvaro::test::colouredWindow;

namespace {

// The bottom-left corner of this monitor, root (1280, 1080), is the origin of bottom-left space.
// The second monitor ends at row 200 + 1024 = 1224, hence 144 below it.
const QRect kPrimary(1280, 0, 1920, 1080);
const QRect kSecond(0, 200, 1280, 1024);
const nuvaro::test::DisplayForSuite kTwo("TwoMonitors", {.monitors = {kPrimary, kSecond}});

QColor pixel(const VideoFrame& frame, QPoint at)
{
    // Pixels take four bytes in the order blue, green, red and one that is ignored here. x = 250
    // starts at byte 1000 of its row, and its red value is at byte 1002.
    const std::uint8_t* p = frame.row(at.y()) + at.x() * 4;
    return QColor(p[2], p[1], p[0]);
}

} // namespace

TEST(TwoMonitors, TheRegistryListsBothPrimaryFirstInBothSpaces)
{
    ScreenRegistry registry;
    const std::vector<ScreenInfo> screens = registry.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].outputName, QStringLiteral("DUMMY0"));
    EXPECT_EQ(screens[0].nativeGeometry, kPrimary);
    EXPECT_EQ(screens[1].nativeGeometry, kSecond);
    // Bottom-left space has its origin at the primary monitor's bottom-left
    // corner: the second one lies left of it and 144 points below.
    EXPECT_EQ(screens[0].frame, QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(screens[1].frame, QRectF(-1280, -144, 1280, 1024));

    // Going to bottom-left space, x loses 1280 and y becomes 1080 - y: (640, 712) gives (-640,
    // 368). Each pair is checked in both directions.
    const auto geometry = registry.geometry();
    const struct {
        QPointF topLeft;
        QPointF bottomLeft;
    } points[] = {
        {{1280, 1080}, {0, 0}},
        {{1280, 0}, {0, 1080}},
        {{0, 1224}, {-1280, -144}},
        {{640, 712}, {-640, 368}},
        {{3200, 500}, {1920, 580}},
    };
    for (const auto& p : points) {
        EXPECT_EQ(geometry.toBottomLeft(p.topLeft), p.bottomLeft) << p.topLeft.x() << "," << p.topLeft.y();
        EXPECT_EQ(geometry.toTopLeft(p.bottomLeft), p.topLeft) << p.bottomLeft.x() << "," << p.bottomLeft.y();
    }
    EXPECT_EQ(geometry.toTopLeft(QRectF(-1280, -144, 1280, 1024)), QRectF(kSecond));
    // A rectangle's origin also moves from its top edge to its bottom edge. This one ends at row
    // 300 + 100 = 400, so y is 1080 - 400 = 680 and x is 100 - 1280 = -1180.
    EXPECT_EQ(geometry.toBottomLeft(QRectF(100, 300, 200, 100)), QRectF(-1180, 680, 200, 100));

    ASSERT_TRUE(registry.screenAt(QPointF(-10, 0)));
    EXPECT_EQ(registry.screenAt(QPointF(-10, 0))->displayId, screens[1].displayId);
    EXPECT_EQ(registry.screenAt(QPointF(10, 0))->displayId, screens[0].displayId);
    // This is row 1080 + 200 = 1280 of the root, below the second monitor's end at 1224, so no
    // monitor holds it.
    EXPECT_FALSE(registry.screenAt(QPointF(-10, -200)));

    // Ids differ between the monitors and repeat in another registry.
    EXPECT_NE(screens[0].displayId, screens[1].displayId);
    ScreenRegistry again;
    EXPECT_EQ(again.screens()[0].displayId, screens[0].displayId);
    EXPECT_EQ(again.screens()[1].displayId, screens[1].displayId);
}

TEST(TwoMonitors, TheSecondMonitorIsGrabbedAndExcludeAlsoAppliesFromTheNextFrame)
{
    // Red lies wholly within green and both are on the second monitor, so leaving red out of the
    // capture has to uncover green.
    auto green = colouredWindow(Qt::green, {100, 300, 600, 400}, true);
    auto red = colouredWindow(Qt::red, {200, 400, 200, 100}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(green.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(red.get()));
    // Exposed means only that painting can begin. The wait keeps the event loop running so that
    // both colours have time to reach the screen before the first frame.
    QTest::qWait(200);

    // Guards frames, which the stream's callback fills while the test reads it. Every access takes
    // this lock.
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    ScreenGrabber stream(GrabTarget::ofMonitor(kSecond), {});
    const auto size = stream.start(
        [&](const VideoFrame& f) {
            std::lock_guard lock(mutex);
            frames.push_back(f);
        },
        [](const GrabError&) {});
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value(), kSecond.size());
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return frames.size();
    };
    // Returns the frame by value, so its pixels are examined after the lock is released. Needs at
    // least one frame, which is why the checks first wait for count() to reach 1.
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return frames.back();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return count() >= 1; }));
    // Monitor pixels: the red window at root (250, 450) is (250, 250) here.
    EXPECT_EQ(pixel(last(), QPoint(250, 250)), QColor(Qt::red));
    EXPECT_EQ(pixel(last(), QPoint(150, 150)), QColor(Qt::green));

    // Called while the stream runs: the window stays on screen and only the capture should lose
    // it.
    stream.excludeAlso(static_cast<std::uint32_t>(red->winId()));
    // A change on screen brings the next frame.
    green->update();
    red->update();
    // A frame that still shows red may arrive first, so the newest frame is read again on each
    // poll until green appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count() >= 2 && pixel(last(), QPoint(250, 250)) == QColor(Qt::green); }));
    stream.stop();
}

TEST(TwoMonitors, TheRegistrySignalsAMonitorThatGoes)
{
    ScreenRegistry registry;
    ASSERT_EQ(registry.screens().size(), 2u);
    // The spy is in place before the monitor is switched off, so the signal cannot be missed.
    QSignalSpy changed(&registry, &ScreenRegistry::changed);
    // execute blocks until xrandr exits and returns its exit code; a negative value means it
    // crashed or could not be started.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--output"), QStringLiteral("DUMMY1"),
                                                           QStringLiteral("--off")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }));
    // The list is polled separately, so the test doesn't rely on it being up to date at the first
    // signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return registry.screens().size() == 1; }));
    EXPECT_EQ(registry.screens()[0].nativeGeometry.size(), kPrimary.size());
    EXPECT_EQ(registry.primary()->outputName, QStringLiteral("DUMMY0"));
}

TEST(TwoMonitors, AStreamLeavingWindowsOutEndsWhenItsMonitorGoes)
{
    auto red = colouredWindow(Qt::red, {200, 400, 200, 100}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(red.get()));
    nuvaro::platform::capture::GrabOptions options;
    options.excluded = {static_cast<std::uint32_t>(red->winId())};
    std::mutex mutex;
    std::optional<GrabError> ended;
    ScreenGrabber stream(GrabTarget::ofMonitor(kSecond), options);
    // Atomic because the callback raises it while the wait below reads it, without taking the
    // mutex.
    std::atomic<int> frames{0};
    ASSERT_TRUE(stream
                    .start([&](const VideoFrame&) { ++frames; },
                           [&](const GrabError& e) {
                               std::lock_guard lock(mutex);
                               ended = e;
                           })
                    .ok());
    // At least one frame has to arrive before the monitor goes, which shows that the stream was
    // working and that the error comes from the change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames > 0; }));

    // The screen shrinks to the primary monitor: what the stream read is
    // gone, and no frame of stale memory may stand in for it.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--output"), QStringLiteral("DUMMY1"),
                                                           QStringLiteral("--off")}),
              0);
    int step = 0;
    // Each poll has a side effect: it moves the pointer between x = 1520 and x = 1500, so there is
    // always a new change to report. EXPECT rather than ASSERT lets stop run even when no error
    // arrives in time.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Pointer moves bring frames.
        QCursor::setPos(1500 + (++step % 2) * 20, 500);
        std::lock_guard lock(mutex);
        return ended.has_value();
    }));
    stream.stop();
}
