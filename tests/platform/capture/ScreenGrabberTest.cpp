#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/ScreenGrabber.h"

#include "platform/media/HostClock.h"

#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <future>
#include <mutex>

using namespace std::chrono_literals;
using nuvaro::platform::capture::GrabError;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::GrabOptions;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::frameSlot;
using nuvaro::platform::capture::nextFrameTick;
using nuvaro::platform::capture::ScreenGrabber;
using nuvaro::platform::capture::ScreenReader;
using nuvaro::platform::media::HostClock;
using nuvaro::platform::media::VideoFrame;
using nuvaro::test::colouredWindow;

namespace {

// xcompmgr paints the windows onto the root window; picom paints them into
// the Composite overlay window, which covers the root.
const nuvaro::test::DisplayForSuite kXcompmgr("ScreenGrabberUnderXcompmgr", {.compositor = {"xcompmgr"}});
const nuvaro::test::DisplayForSuite kPicom("ScreenGrabberUnderPicom",
                                           {.compositor = nuvaro::test::picomCompositor()});
// Without shared memory the screen and the repainted holes come back in
// replies, and are patched together on our side.
const nuvaro::test::DisplayForSuite kNoShm("ScreenGrabberWithoutShm",
                                           {.serverArguments = {"-extension", "MIT-SHM"}});

const QRect kMonitor(0, 0, 1920, 1080);

GrabOptions withPointer()
{
    GrabOptions options;
    options.showCursor = true;
    return options;
}

QColor pixel(const VideoFrame& frame, QPoint at)
{
    const std::uint8_t* p = frame.row(at.y()) + at.x() * 4;
    return QColor(p[2], p[1], p[0]);
}

// Runs `work` on another thread while this one keeps painting our windows.
template <typename F>
auto offThread(F work)
{
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

VideoFrame grab(const GrabTarget& target, const GrabOptions& options = {})
{
    auto result = offThread([&] { return ScreenGrabber::grabOnce(target, options); });
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value() : VideoFrame();
}

// Waits until our windows are on screen and painted.
void settle(std::initializer_list<QWidget*> windows)
{
    for (QWidget* w : windows)
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(100);
}

// Frames and the end of a stream, as its thread delivers them.
struct Recorder {
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    std::optional<GrabError> end;

    ScreenGrabber::FrameHandler frameHandler()
    {
        return [this](const VideoFrame& f) {
            std::lock_guard lock(mutex);
            frames.push_back(f);
        };
    }
    ScreenGrabber::EndHandler endHandler()
    {
        return [this](const GrabError& e) {
            std::lock_guard lock(mutex);
            end = e;
        };
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    VideoFrame last()
    {
        std::lock_guard lock(mutex);
        return frames.empty() ? VideoFrame() : frames.back();
    }
    std::optional<GrabError> ended()
    {
        std::lock_guard lock(mutex);
        return end;
    }
    // Waits until no frame came for `quiet`; the frames so far, or none when
    // the stream never came to rest.
    std::optional<size_t> stillAfter(std::chrono::milliseconds quiet)
    {
        size_t still = 0;
        const bool rested = QTest::qWaitFor(
            [&] {
                still = count();
                QTest::qWait(static_cast<int>(quiet.count()));
                return count() == still;
            },
            15000);
        return rested ? std::optional(still) : std::nullopt;
    }
};

} // namespace

TEST(ScreenGrabber, RegisteredWindowsAreLeftOutOfMonitorAndAreaGrabs)
{
    auto green = colouredWindow(Qt::green, {100, 100, 600, 400});
    // A managed window (openbox reparents it into a frame) and an
    // override-redirect panel, both over the green one.
    auto managed = colouredWindow(Qt::red, {150, 150, 200, 150});
    auto panel = colouredWindow(Qt::red, {450, 300, 120, 80}, true);
    settle({green.get(), managed.get(), panel.get()});
    const QPoint overManaged(250, 225);
    const QPoint overPanel(500, 340);
    const QPoint greenOnly(650, 450);

    // Without registration both show.
    VideoFrame before = grab(GrabTarget::ofMonitor(kMonitor));
    ASSERT_TRUE(before.isValid());
    EXPECT_EQ(pixel(before, overManaged), QColor(Qt::red));
    EXPECT_EQ(pixel(before, overPanel), QColor(Qt::red));

    CaptureExclusion::shared().add(static_cast<std::uint32_t>(managed->winId()));
    CaptureExclusion::shared().add(static_cast<std::uint32_t>(panel->winId()));
    const VideoFrame after = grab(GrabTarget::ofMonitor(kMonitor));
    ASSERT_TRUE(after.isValid());
    EXPECT_EQ(after.width(), 1920);
    EXPECT_EQ(after.height(), 1080);
    for (const QPoint& p : {overManaged, overPanel, greenOnly})
        EXPECT_EQ(pixel(after, p), QColor(Qt::green)) << p.x() << "," << p.y();
    // The managed window's title bar went with it: openbox draws it above
    // the client, over the green window.
    EXPECT_EQ(pixel(after, managed->frameGeometry().topLeft() + QPoint(40, 4)), QColor(Qt::green));
    // Where nothing lies below, the root's background shows (black here).
    EXPECT_EQ(pixel(after, QPoint(1500, 900)), QColor(Qt::black));

    // An area: cut to its monitor, left-out windows too.
    const VideoFrame area = grab(GrabTarget::ofArea(QRect(0, 0, 800, 600), QRect(200, 200, 700, 500)));
    ASSERT_TRUE(area.isValid());
    EXPECT_EQ(QSize(area.width(), area.height()), QSize(600, 400));
    EXPECT_EQ(pixel(area, overManaged - QPoint(200, 200)), QColor(Qt::green));
    EXPECT_EQ(pixel(area, overPanel - QPoint(200, 200)), QColor(Qt::green));

    // Taken out of the registry, the panel shows again in the next grab.
    CaptureExclusion::shared().remove(static_cast<std::uint32_t>(panel->winId()));
    EXPECT_EQ(pixel(grab(GrabTarget::ofMonitor(kMonitor)), overPanel), QColor(Qt::red));
}

// Under a compositing manager what lies below the left-out windows must
// still show.
static void expectRegisteredWindowsLeftOut()
{
    auto green = colouredWindow(Qt::green, {100, 100, 600, 400});
    auto managed = colouredWindow(Qt::red, {150, 150, 200, 150});
    auto panel = colouredWindow(Qt::red, {450, 300, 120, 80}, true);
    settle({green.get(), managed.get(), panel.get()});
    QTest::qWait(300);
    const QPoint overManaged(250, 225);
    const QPoint overPanel(500, 340);

    const VideoFrame before = grab(GrabTarget::ofMonitor(kMonitor));
    ASSERT_TRUE(before.isValid());
    EXPECT_EQ(pixel(before, overManaged), QColor(Qt::red));
    EXPECT_EQ(pixel(before, overPanel), QColor(Qt::red));

    CaptureExclusion::shared().add(static_cast<std::uint32_t>(managed->winId()));
    CaptureExclusion::shared().add(static_cast<std::uint32_t>(panel->winId()));
    const VideoFrame after = grab(GrabTarget::ofMonitor(kMonitor));
    ASSERT_TRUE(after.isValid());
    for (const QPoint& p : {overManaged, overPanel, QPoint(650, 450)})
        EXPECT_EQ(pixel(after, p), QColor(Qt::green)) << p.x() << "," << p.y();
    CaptureExclusion::shared().remove(static_cast<std::uint32_t>(managed->winId()));
    CaptureExclusion::shared().remove(static_cast<std::uint32_t>(panel->winId()));
}

TEST(ScreenGrabberUnderXcompmgr, RegisteredWindowsAreLeftOut)
{
    expectRegisteredWindowsLeftOut();
}

TEST(ScreenGrabberUnderPicom, RegisteredWindowsAreLeftOut)
{
    expectRegisteredWindowsLeftOut();
}

TEST(ScreenGrabber, TargetsOffTheScreenFail)
{
    EXPECT_EQ(ScreenGrabber::grabOnce(GrabTarget::ofMonitor(QRect(1920, 0, 1280, 1024))).error().kind(),
              GrabError::Kind::ScreenGone);
    EXPECT_EQ(ScreenGrabber::grabOnce(GrabTarget::ofArea(kMonitor, QRect(2000, 10, 50, 50))).error().kind(),
              GrabError::Kind::ScreenGone);
    EXPECT_EQ(ScreenGrabber::grabOnce(GrabTarget::ofWindow(0x7ffffff)).error().kind(), GrabError::Kind::WindowGone);
    ScreenGrabber stream(GrabTarget::ofWindow(0x7ffffff), {});
    EXPECT_EQ(stream.start([](const VideoFrame&) {}, [](const GrabError&) {}).error().kind(),
              GrabError::Kind::WindowGone);
}

TEST(ScreenGrabber, DrawsThePointerOnlyWhenAsked)
{
    auto green = colouredWindow(Qt::green, {100, 100, 400, 300});
    settle({green.get()});
    QCursor::setPos(300, 250);
    const QRect around(280, 230, 40, 40);
    const auto countNotGreen = [](const VideoFrame& f) {
        int n = 0;
        for (int y = 0; y < f.height(); ++y) {
            for (int x = 0; x < f.width(); ++x)
                n += pixel(f, QPoint(x, y)) != QColor(Qt::green);
        }
        return n;
    };
    EXPECT_EQ(countNotGreen(grab(GrabTarget::ofArea(kMonitor, around))), 0);
    EXPECT_GT(countNotGreen(grab(GrabTarget::ofArea(kMonitor, around), withPointer())), 20);
}

TEST(ScreenGrabber, AWindowIsGrabbedWholeEvenWhenCovered)
{
    auto green = colouredWindow(Qt::green, {100, 100, 400, 300});
    auto cover = colouredWindow(Qt::red, {300, 100, 400, 400});
    settle({green.get(), cover.get()});
    const VideoFrame frame = grab(GrabTarget::ofWindow(static_cast<std::uint32_t>(green->winId())));
    ASSERT_TRUE(frame.isValid());
    // Its frame, decorations included.
    EXPECT_EQ(QSize(frame.width(), frame.height()), green->frameGeometry().size());
    const QPoint clientOrigin = green->geometry().topLeft() - green->frameGeometry().topLeft();
    EXPECT_EQ(pixel(frame, clientOrigin + QPoint(50, 150)), QColor(Qt::green));
    // The right half lies under the red window on screen.
    EXPECT_EQ(pixel(frame, clientOrigin + QPoint(350, 150)), QColor(Qt::green));
}

TEST(ScreenGrabber, AStillScreenGivesNoFrameAndAPointerMoveGivesOne)
{
    auto green = colouredWindow(Qt::green, {100, 100, 400, 300});
    settle({green.get()});
    QCursor::setPos(800, 800);
    Recorder recorder;
    ScreenGrabber stream(GrabTarget::ofMonitor(kMonitor), withPointer());
    const auto size = stream.start(recorder.frameHandler(), recorder.endHandler());
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value(), QSize(1920, 1080));
    // The first frame shows what is there; the window manager and our own
    // window may still be drawing (late on a busy machine), so wait for the
    // screen to come to rest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() >= 1; }));
    const std::optional<size_t> rested = recorder.stillAfter(700ms);
    ASSERT_TRUE(rested);
    const size_t still = *rested;
    QTest::qWait(500);
    EXPECT_EQ(recorder.count(), still);

    QCursor::setPos(900, 820);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() == still + 1; }));

    // A change on screen gives a frame too.
    green->move(150, 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() >= still + 2; }));
    stream.stop();
    const size_t stopped = recorder.count();
    QTest::qWait(100);
    EXPECT_EQ(recorder.count(), stopped);
    EXPECT_FALSE(recorder.ended());
}

// The stream looks at the pointer as each slot opens, and waits for its
// answer; a draw reported meanwhile reaches us with that answer. Another
// client holds the server across a slot's opening and draws while the
// stream waits: the draw is grabbed as the server lets go, not a slot late.
TEST(ScreenGrabber, ADrawReportedWhileAnAnswerIsAwaitedIsGrabbedInItsSlot)
{
    using Time = HostClock::Time;
    const auto now = [] { return HostClock::current().now(); };
    const auto sleepUntil = [&](Time t) {
        while (now() < t)
            QTest::qWait(static_cast<int>(std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(t - now()).count())));
    };
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, root, 0, nullptr);
    const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };

    Recorder recorder;
    GrabOptions options;
    options.maxFramesPerSecond = 2; // slots of half a second
    ScreenGrabber stream(GrabTarget::ofMonitor(kMonitor), options);
    ASSERT_TRUE(stream.start(recorder.frameHandler(), recorder.endHandler()).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() >= 1; }));
    // The first frame opens the first slot.
    Time firstSlot{};
    {
        std::lock_guard lock(recorder.mutex);
        firstSlot = recorder.frames.front().time();
    }
    const std::chrono::milliseconds slot(500);
    const std::optional<size_t> rested = recorder.stillAfter(1100ms);
    ASSERT_TRUE(rested);
    const size_t still = *rested;

    Time opens = firstSlot;
    while (opens < now() + 200ms)
        opens += slot;
    sleepUntil(opens - 100ms);
    xcb_grab_server(c);
    sync();
    sleepUntil(opens + 50ms);
    const std::uint32_t colour = 0x00ff8800;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t area{10, 10, 50, 50};
    xcb_poly_fill_rectangle(c, root, gc, 1, &area);
    sync();
    QTest::qWait(30);
    xcb_ungrab_server(c);
    sync();
    const Time letGo = now();

    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() > still; }, 2000));
    const Time grabbed = recorder.last().time();
    EXPECT_LT(grabbed, letGo + 200ms) << "grabbed "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(grabbed - letGo).count()
                                      << " ms after the server let go";
    EXPECT_EQ(pixel(recorder.last(), {30, 30}), QColor(0xff, 0x88, 0x00));
    stream.stop();
    xcb_free_gc(c, gc);
    xcb_disconnect(c);
}

TEST(ScreenGrabber, AWindowStreamKeepsItsSizeAndEndsWhenTheWindowCloses)
{
    auto green = colouredWindow(Qt::green, {100, 100, 400, 300});
    settle({green.get()});
    Recorder recorder;
    ScreenGrabber stream(GrabTarget::ofWindow(static_cast<std::uint32_t>(green->winId())), {});
    const auto size = stream.start(recorder.frameHandler(), recorder.endHandler());
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value(), green->frameGeometry().size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() >= 1; }));

    // Resized: scaled into the size of the stream.
    green->resize(600, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() >= 2; }));
    QTest::qWait(200);
    const VideoFrame resized = recorder.last();
    EXPECT_EQ(QSize(resized.width(), resized.height()), size.value());
    EXPECT_EQ(pixel(resized, QPoint(resized.width() / 2, resized.height() / 2)), QColor(Qt::green));

    green.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.ended().has_value(); }));
    EXPECT_EQ(recorder.ended()->kind(), GrabError::Kind::WindowGone);
    EXPECT_EQ(recorder.ended()->message(), QStringLiteral("The window is no longer open"));
}

namespace {

// A left-out panel over two windows while one reader keeps grabbing: it
// must stay out however it and the windows around it change.
void expectLeftOutThroughChanges()
{
    // Managed windows, so that the window manager restacks them.
    auto green = colouredWindow(Qt::green, {100, 100, 600, 400});
    auto blue = colouredWindow(Qt::blue, {400, 300, 300, 200});
    auto panel = colouredWindow(Qt::red, {350, 250, 200, 150}, true);
    settle({green.get(), blue.get(), panel.get()});
    GrabOptions options;
    options.excluded = {static_cast<std::uint32_t>(panel->winId())};
    auto opened = offThread([&] { return ScreenReader::open(GrabTarget::ofMonitor(kMonitor), options); });
    ASSERT_TRUE(opened.ok());
    ScreenReader& reader = *opened.value();
    std::unique_ptr<QWidget> yellow;

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<QPoint, QColor>> expected;
    };
    const std::vector<Step> steps{
        {"as it is", [] {}, {{{370, 270}, Qt::green}, {{500, 350}, Qt::blue}}},
        {"moved", [&] { panel->move(600, 150); }, {{{650, 200}, Qt::green}, {{750, 200}, Qt::black}}},
        {"resized", [&] { panel->resize(300, 250); }, {{{650, 350}, Qt::blue}, {{850, 380}, Qt::black}}},
        // Restacked: green now over blue where they meet, under the panel.
        {"restacked",
         [&] {
             green->raise();
             green->activateWindow();
             ASSERT_TRUE(QTest::qWaitFor([] {
                 const auto plain = ScreenGrabber::grabOnce(GrabTarget::ofMonitor(kMonitor));
                 return plain.ok() && pixel(plain.value(), {450, 450}) == QColor(Qt::green);
             }));
         },
         {{{650, 350}, Qt::green}}},
        // A window that did not exist when the reader started.
        {"a new window below",
         [&] {
             yellow = colouredWindow(Qt::yellow, {820, 160, 60, 60}, true);
             settle({yellow.get()});
         },
         {{{850, 190}, Qt::yellow}, {{650, 350}, Qt::green}}},
        {"partly off the screen", [&] { panel->move(1850, 1000); }, {{{1900, 1050}, Qt::black}}},
        {"hidden, moved and shown again",
         [&] {
             panel->hide();
             QTest::qWait(100);
             panel->move(120, 120);
             panel->show();
             settle({panel.get()});
         },
         {{{150, 150}, Qt::green}, {{300, 250}, Qt::green}}},
        {"destroyed", [&] { panel.reset(); }, {{{150, 150}, Qt::green}}},
    };
    for (const Step& step : steps) {
        step.change();
        QTest::qWait(200);
        const auto frame = offThread([&] { return reader.read(); });
        ASSERT_TRUE(frame.ok()) << step.what;
        for (const auto& [at, colour] : step.expected)
            EXPECT_EQ(pixel(frame.value(), at), colour) << step.what << " at " << at.x() << "," << at.y();
    }
}

} // namespace

TEST(ScreenGrabber, ALeftOutWindowStaysOutThroughChanges)
{
    expectLeftOutThroughChanges();
}

TEST(ScreenGrabberWithoutShm, ALeftOutWindowStaysOutThroughChanges)
{
    expectLeftOutThroughChanges();
}

TEST(ScreenGrabber, AStreamFollowsALeftOutWindowThatMoves)
{
    auto green = colouredWindow(Qt::green, {100, 100, 600, 400}, true);
    auto panel = colouredWindow(Qt::red, {150, 150, 120, 80}, true);
    settle({green.get(), panel.get()});
    GrabOptions options;
    options.excluded = {static_cast<std::uint32_t>(panel->winId())};
    Recorder recorder;
    ScreenGrabber stream(GrabTarget::ofMonitor(kMonitor), options);
    ASSERT_TRUE(stream.start(recorder.frameHandler(), recorder.endHandler()).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.count() >= 1 && pixel(recorder.last(), {200, 180}) == Qt::green; }));

    panel->move(500, 350);
    const auto showsGreenAt = [&](QPoint at) {
        return QTest::qWaitFor([&] {
            const VideoFrame last = recorder.last();
            return last.isValid() && pixel(last, at) == QColor(Qt::green);
        });
    };
    EXPECT_TRUE(showsGreenAt({550, 400}));
    // Still there in the frames that follow.
    QTest::qWait(200);
    EXPECT_EQ(pixel(recorder.last(), {550, 400}), QColor(Qt::green));
    stream.stop();
}

// A stream at 30 frames a second keeps that rate although each grab takes
// time: the ticks stay on their grid instead of each starting one interval
// after the last grab ended (which gave 1 / (33 ms + the grab's time), 15
// frames a second on a loaded machine). A grab that runs into the next slot
// leaves that slot open (grabbing late in a slot once skipped the next one,
// a third of all frames against a player at the same rate); one that overruns
// whole slots skips them rather than grabbing twice in a row.
TEST(ScreenGrabber, FrameTicksKeepTheirRateWhateverAGrabTakes)
{
    using Clock = std::chrono::steady_clock;
    const Clock::duration interval = std::chrono::microseconds(1'000'000 / 30);
    const Clock::time_point due = Clock::time_point() + 10s;
    struct Case {
        const char* what;
        Clock::duration lookTook;
        Clock::time_point next;
    };
    const Case cases[] = {
        {"a look that found nothing to grab", 0ms, due + interval},
        {"a grab that took 20 ms", 20ms, due + interval},
        {"a grab that took just under an interval", interval - 1us, due + interval},
        {"a grab that ran into the next slot", interval + 5ms, due + interval},
        {"a grab that overran two slots whole", 3 * interval + 1ms, due + 3 * interval},
    };
    const auto afterDue = [&](Clock::time_point t) { return std::chrono::duration_cast<std::chrono::microseconds>(t - due).count(); };
    for (const Case& c : cases)
        EXPECT_EQ(afterDue(nextFrameTick(due, due + c.lookTook, interval)), afterDue(c.next)) << c.what;

    // Thirty grabs of 20 ms each take a second, not a second and a half.
    Clock::time_point tick = due;
    for (int frame = 0; frame < 30; ++frame)
        tick = nextFrameTick(tick, tick + 20ms, interval);
    EXPECT_EQ(afterDue(tick), afterDue(due + 30 * interval));
}

// A tick with nothing new leaves its slot open until the slot ends, so a
// change drawn a few milliseconds after the tick is still this slot's frame
// rather than a slot left without one.
TEST(ScreenGrabber, ASlotWithNothingNewStaysOpenUntilItEnds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::duration interval = std::chrono::microseconds(1'000'000 / 30);
    const Clock::time_point due = Clock::time_point() + 10s;
    struct Case {
        const char* what;
        Clock::duration after;
        Clock::duration slot;
    };
    const Case cases[] = {
        {"before the tick", -5ms, 0ms},
        {"at the tick", 0ms, 0ms},
        {"a change 5 ms after the tick", 5ms, 0ms},
        {"just before the slot ends", interval - 1us, 0ms},
        {"at the next tick", interval, interval},
        {"three slots on", 3 * interval + 2ms, 3 * interval},
    };
    const auto afterDue = [&](Clock::time_point t) { return std::chrono::duration_cast<std::chrono::microseconds>(t - due).count(); };
    for (const Case& c : cases)
        EXPECT_EQ(afterDue(frameSlot(due, due + c.after, interval)), afterDue(due + c.slot)) << c.what;
}
