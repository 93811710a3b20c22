/*
 * Drives a CameraBubble through its public calls and mouse events, then checks its frame, what it
 * stores in Defaults and when its bar and grip appear. BubbleFixture supplies a clock moved by
 * hand, a fresh settings file, a list of changed keys and a scripted pointer, so delays can be
 * checked to the millisecond. A test usually stores a frame, builds a bubble that starts there,
 * acts on it and advances the clock. Bubble frames and pointerAt have y pointing up, so a QRectF's
 * bottom() is the upper edge on screen, while view and X coordinates have y pointing down.
 */
#include "overlays/CameraBubble.h"
#include "overlays/CameraBubblePrefs.h"
#include "overlays/HUDPanel.h"
#include "overlays/ScreenKeys.h"

#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"
#include "platform/camera/CameraBroker.h"

#include "OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/RecordingHaptics.h"
#include "support/display/XProbe.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::overlays::BubbleEdges;
using nuvaro::overlays::CameraBubble;
using nuvaro::overlays::CameraBubblePrefs;
using nuvaro::overlays::CameraBubbleShape;
using nuvaro::overlays::screenDefaultsKey;
using nuvaro::platform::Defaults;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;
using Size = CameraBubble::Size;

namespace {

// The string equals the name of the fixture class, which gtest uses as the suite name, so the two
// have to be renamed together. CameraBubbleTest has no entry here, and its tests run without a
// compositor.
const nuvaro::test::DisplayForSuite kPicom("CameraBubbleUnderPicom", {.compositor = nuvaro::test::picomCompositor()});
// The second monitor is only 400 high, less than the 533 of the bubble dragged onto it, so that
// bubble has to shrink.
const nuvaro::test::DisplayForSuite kTwo("CameraBubbleOnTwoMonitors",
                                         {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 400)}});

constexpr auto Circle = CameraBubbleShape::Circle;
constexpr auto Vertical = CameraBubbleShape::Vertical;
constexpr auto Horizontal = CameraBubbleShape::Horizontal;

// State shared by the three suites. gtest builds a new instance for each test, so neither stored
// settings nor clock time carry over from one test to the next.
class BubbleFixture {
protected:
    BubbleFixture()
    {
        // Bubbles made by the tests run their fades and delays on this clock, so nothing timed
        // happens until a test calls advance().
        Scheduler::setCurrent(&scheduler);
        // Only the key is noted, not the value. Saving a bubble's place therefore shows up as two
        // entries, one for the size and one for the origin.
        QObject::connect(&defaults, &Defaults::changed, [this](const QString& key) { writes << key; });
    }
    // The scheduler is a member and is destroyed after this body, so it must stop being the
    // current one first, or a dangling pointer would remain.
    ~BubbleFixture() { Scheduler::setCurrent(nullptr); }

    ScreenInfo screen() const { return *registry.primary(); }

    // Remembers `frame` for `shape`, so that a new bubble starts there.
    void remember(const QRectF& frame, CameraBubbleShape shape, std::optional<ScreenInfo> on = {})
    {
        CameraBubblePrefs(defaults).save(frame, on ? *on : screen(), shape);
        // The save above reports its own changes. Clearing them leaves the list to what the test
        // itself causes.
        writes.clear();
    }

    // Builds the bubble without showing it. With scriptedPointer the lambda reads pointerAt at
    // each call, so a test may move the pointer after construction; without it the option stays
    // unset, for tests that use the X server's pointer. The camera is passed as a bare pointer, so
    // the caller keeps the subscription alive for longer than the bubble.
    std::unique_ptr<CameraBubble> bubble(CameraBubbleShape shape = Circle, bool shapeSwitching = false,
                                         const nuvaro::platform::camera::CameraSubscription* camera = nullptr,
                                         bool scriptedPointer = true)
    {
        CameraBubble::Options options{.shape = shape, .shapeSwitching = shapeSwitching, .store = &defaults};
        if (scriptedPointer)
            options.pointer = [this] { return pointerAt; };
        auto made = std::make_unique<CameraBubble>(registry, camera, screen(), std::move(options));
        writes.clear();
        return made;
    }

    // A bubble of `shape` at `frame`, shown.
    std::unique_ptr<CameraBubble> shownAt(const QRectF& frame, CameraBubbleShape shape = Circle,
                                          bool shapeSwitching = false)
    {
        // The frame has to be stored before the bubble is built, since a new bubble takes its
        // starting place from the store.
        remember(frame, shape);
        auto made = bubble(shape, shapeSwitching);
        made->show();
        // Long enough for the fade-in to end: the first test finds the panel at alpha 1 after the
        // same 300 ms.
        scheduler.advance(300ms);
        return made;
    }

    // Mouse events straight to a view; where the pointer is comes from
    // pointerAt (bottom-left space), as the bubble reads it.
    static void send(QWidget* view, QEvent::Type type, QPointF local = {1, 1},
                     Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // Qt's last button argument is the state after the event, which is why a press carries
        // LeftButton and release() passes NoButton. sendEvent delivers before it returns, so the
        // result can be checked on the next line.
        QMouseEvent event(type, local, view->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    }
    static void press(QWidget* view, QPointF local = {1, 1}) { send(view, QEvent::MouseButtonPress, local); }
    // The local point is (1, 1) at every step. How far the drag goes comes from pointerAt alone,
    // so set that first.
    static void dragTo(QWidget* view) { send(view, QEvent::MouseMove); }
    static void release(QWidget* view) { send(view, QEvent::MouseButtonRelease, {1, 1}, Qt::NoButton); }
    static void enter(QWidget* view)
    {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), view->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(view, &event);
    }
    static void leave(QWidget* view)
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(view, &event);
    }
    // The bottom-left frame of one of the bubble's windows.
    QRectF frameOf(const QWidget* window) const
    {
        // QWidget geometry has y pointing down, and the bubble's frame() has it pointing up; the
        // two can be compared only after this conversion.
        return registry.geometry().toBottomLeft(QRectF(window->geometry()));
    }

    ManualScheduler scheduler;
    ScreenRegistry registry;
    // Must stay above defaults, whose initialiser asks it for a path: members are built in the
    // order of their declaration.
    QTemporaryDir store;
    Defaults defaults{store.filePath(QStringLiteral("standard.json"))};
    QStringList writes;
    // Far away from the windows, so a test that never sets the pointer doesn't hold the chrome
    // open with it.
    QPointF pointerAt{-5000, -5000};
};

class CameraBubbleTest : public ::testing::Test, protected BubbleFixture {};
class CameraBubbleUnderPicom : public ::testing::Test, protected BubbleFixture {};
class CameraBubbleOnTwoMonitors : public ::testing::Test, protected BubbleFixture {};

} // namespace

TEST_F(CameraBubbleTest, ANewBubbleStartsAtItsRememberedPlaceWithTheChromeHidden)
{
    auto made = bubble();
    const QRectF v = screen().visibleFrame;
    // Nothing is stored yet, so this is the fallback place: a 150 circle, 32 in from the left and
    // from the lower edge, as top() is the smallest y here.
    EXPECT_EQ(made->frame(), QRectF(v.left() + 32, v.top() + 32, 150, 150));
    EXPECT_FALSE(made->panel()->isExcludedFromCapture());
    EXPECT_TRUE(made->controls()->isExcludedFromCapture());
    EXPECT_TRUE(made->grip()->isExcludedFromCapture());
    EXPECT_EQ(made->chromeWindowNumbers(),
              (std::vector<std::uint32_t>{made->controls()->windowNumber(), made->grip()->windowNumber()}));
    // Three sizes, a divider and the close button; with shapes, 89 more.
    EXPECT_EQ(made->controls()->width(), 121);
    EXPECT_TRUE(made->shapeButtons().empty());
    EXPECT_EQ(bubble(Circle, true)->controls()->width(), 210);

    made->show();
    EXPECT_TRUE(made->isShown());
    scheduler.advance(300ms);
    EXPECT_TRUE(made->panel()->isOrderedFront());
    EXPECT_DOUBLE_EQ(made->panel()->alphaValue(), 1);
    EXPECT_DOUBLE_EQ(made->controls()->alphaValue(), 0);
    // A transparent window still takes clicks, so the bar has to let the mouse pass for as long as
    // it is hidden.
    EXPECT_TRUE(made->controls()->ignoresMouseEvents());
    EXPECT_FALSE(made->isChromeShown());
    EXPECT_TRUE(writes.isEmpty());

    made->close();
    // There is no advance() after close(), so the windows must be gone at once, whereas hide()
    // under picom keeps the panel in front while it fades.
    EXPECT_FALSE(made->isShown());
    for (auto* window : {made->panel(), made->controls(), made->grip()})
        EXPECT_FALSE(window->isOrderedFront());
}

TEST_F(CameraBubbleTest, ReshapingAnimatesAboutTheCentreAndRemembersTheShapeOnlyWithSwitching)
{
    for (const bool switching : {false, true}) {
        SCOPED_TRACE(switching);
        // The second pass would otherwise find the shape and frame left by the first. The removal
        // must also succeed on the first pass, when nothing has been stored.
        ASSERT_TRUE(defaults.remove(CameraBubblePrefs::shapeKey));
        ASSERT_TRUE(defaults.remove(CameraBubblePrefs::rectKey));
        remember(QRectF(380, 380, 240, 240), Circle);
        auto made = bubble(Circle, switching);
        made->show();
        // Nothing composites here: the window's mask is the shape.
        EXPECT_FALSE(made->panel()->mask().contains(QPoint(10, 10)));
        std::vector<CameraBubbleShape> reported;
        made->onShapeChanged = [&](CameraBubbleShape shape) { reported.push_back(shape); };
        EXPECT_EQ(made->cornerRadius(), 120);

        // Setting the shape it already has must do nothing: no report, no write and no animation.
        made->setShape(Circle);
        EXPECT_TRUE(reported.empty());
        EXPECT_TRUE(writes.isEmpty());
        EXPECT_FALSE(made->isAnimating());

        made->setShape(Vertical);
        EXPECT_EQ(reported, std::vector<CameraBubbleShape>{Vertical});
        EXPECT_EQ(made->shape(), Vertical);
        // Without switching, the new shape is used but not remembered, so the key stays absent
        // even though remember() saved a frame for a circle.
        EXPECT_EQ(defaults.contains(CameraBubblePrefs::shapeKey), switching);
        if (switching) {
            EXPECT_EQ(defaults.value(CameraBubblePrefs::shapeKey).toString(), QStringLiteral("vertical"));
        }
        // Partway through, the radius lies between the circle's 120 and the rectangle's 22, and
        // the centre may be off by at most 1.
        scheduler.advance(100ms);
        EXPECT_GT(made->cornerRadius(), 22);
        EXPECT_LT(made->cornerRadius(), 120);
        EXPECT_LE((made->frame().center() - QPointF(500, 500)).manhattanLength(), 1);
        // 100 + 500 makes the full 600 ms. The centre (500, 500) is kept: 500 − 90 = 410 and 500 −
        // 160 = 340.
        scheduler.advance(500ms);
        EXPECT_FALSE(made->isAnimating());
        EXPECT_EQ(made->frame(), QRectF(410, 340, 180, 320));
        EXPECT_EQ(made->cornerRadius(), 22);
        // With radius 22 the corner's arc is centred on (22, 22). The point (10, 10) is about 17
        // from there, so it is inside; (2, 2) is about 28 away, so it is cut off.
        EXPECT_TRUE(made->panel()->mask().contains(QPoint(10, 10)));
        EXPECT_FALSE(made->panel()->mask().contains(QPoint(2, 2)));
        // Only the shape button of the shape is marked.
        for (const auto& [shape, button] : made->shapeButtons())
            EXPECT_EQ(button->property("selected").toBool(), shape == Vertical);
    }
}

TEST_F(CameraBubbleTest, PresetsGiveTheShortSideAndKeepTheAspect)
{
    // Large means 340 for a circle but 272 for the short side of a rectangle. The long side
    // follows from the 16:9 of the starting frame: 272 × 16 / 9 = 483.6, rounded to 484.
    const struct {
        CameraBubbleShape shape;
        QRectF from;
        Size preset;
        QSizeF result;
    } rows[] = {
        {Vertical, QRectF(400, 300, 180, 320), Size::Large, {272, 484}},
        {Horizontal, QRectF(400, 300, 320, 180), Size::Large, {484, 272}},
        {Circle, QRectF(400, 300, 150, 150), Size::Large, {340, 340}},
        {Circle, QRectF(400, 300, 240, 240), Size::Small, {150, 150}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result.width());
        remember(row.from, row.shape);
        auto made = bubble(row.shape);
        made->setSize(row.preset);
        // Saved at once, before the animation: the target.
        EXPECT_EQ(CameraBubblePrefs(defaults).size(row.shape), row.result);
        scheduler.advance(600ms);
        EXPECT_EQ(made->frame().size(), row.result);
        EXPECT_EQ(made->frame().center(), row.from.center());
        for (const auto& [size, button] : made->sizeButtons())
            EXPECT_EQ(button->property("selected").toBool(), size == row.preset);
    }
    // Near the screen's edge the bubble grows inward.
    const QRectF v = screen().visibleFrame;
    // Grown about its centre, the bubble would reach 170 − 75 = 95 past the right edge and 95
    // below the lower one. It is pushed back by that much on both axes and keeps its full 340.
    auto edge = shownAt(QRectF(v.right() - 150, v.top(), 150, 150));
    edge->setSize(Size::Large);
    scheduler.advance(600ms);
    EXPECT_EQ(edge->frame(), QRectF(v.right() - 340, v.top(), 340, 340));
}

TEST_F(CameraBubbleTest, AnimationsEndOnTheTargetFollowOnFromEachOtherAndSaveOnce)
{
    remember(QRectF(400, 300, 150, 150), Circle);
    auto made = bubble();
    made->setSize(Size::Large);
    // The bubble was never shown, yet setSize still saves, and does so before the clock has moved.
    EXPECT_EQ(writes, (QStringList{CameraBubblePrefs::sizeKey, CameraBubblePrefs::originKey}));
    writes.clear();
    scheduler.advance(100ms);
    const QRectF midway = made->frame();
    EXPECT_GT(midway.width(), 150);
    EXPECT_LT(midway.width(), 340);
    // The second starts where the first had got to: its first step is near.
    made->setSize(Size::Medium);
    EXPECT_EQ(writes.size(), 2);
    writes.clear();
    scheduler.advance(8ms);
    EXPECT_LT(std::abs(made->frame().width() - midway.width()), 10);
    // 8 + 591 is 599 ms after the second setSize, so the animation is still running, and the next
    // millisecond ends it. The 600 ms count from the latest call, not from the first, which came
    // 100 ms earlier.
    scheduler.advance(591ms);
    EXPECT_TRUE(made->isAnimating());
    scheduler.advance(1ms);
    EXPECT_FALSE(made->isAnimating());
    // The centre is still (475, 375) after the interrupted growth: 475 − 120 = 355 and 375 − 120 =
    // 255.
    EXPECT_EQ(made->frame(), QRectF(355, 255, 240, 240));
    // Each target was saved when setSize was called, so reaching it writes nothing more.
    EXPECT_TRUE(writes.isEmpty());

    // A direct resize: at once, saved once.
    made->setSide(300, false);
    // No advance() comes before this check. The centre holds again: 475 − 150 = 325 and 375 − 150
    // = 225.
    EXPECT_EQ(made->frame(), QRectF(325, 225, 300, 300));
    EXPECT_EQ(writes.size(), 2);
    EXPECT_EQ(CameraBubblePrefs(defaults).side(), 300);
}

TEST_F(CameraBubbleTest, KeepInsideShrinksAndMovesIntoTheAreaWithoutSaving)
{
    // A bubble that is moved in lands 16 inside the area's lower left corner, at 600 + 16 and 300
    // + 16. The 340 circle is also cut to 227, while 150 is small enough to stay. In the 100 area
    // it shrinks to 80 and ends at 696, still inside 700; an area of 70 can't hold 80, so the
    // bubble is left alone.
    const struct {
        QRectF area;
        QRectF bubble;
        QRectF result; // empty: unchanged
    } rows[] = {
        {QRectF(600, 300, 1000, 600), QRectF(100, 100, 340, 340), QRectF(616, 316, 227, 227)},
        {QRectF(600, 300, 1000, 600), QRectF(100, 100, 150, 150), QRectF(616, 316, 150, 150)},
        {QRectF(600, 300, 100, 100), QRectF(100, 100, 150, 150), QRectF(616, 316, 80, 80)},
        {QRectF(600, 300, 70, 70), QRectF(100, 100, 150, 150), QRectF()},
        // Already inside.
        {QRectF(50, 50, 1000, 600), QRectF(100, 100, 150, 150), QRectF()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.area.width());
        remember(row.bubble, Circle);
        auto made = bubble();
        made->keepInside(row.area);
        EXPECT_EQ(made->frame(), row.result.isEmpty() ? row.bubble : row.result);
        // The stored place must survive, so that a bubble pushed aside for an area can still
        // return to where the user left it.
        EXPECT_TRUE(writes.isEmpty());
    }
}

TEST_F(CameraBubbleTest, EdgesResizeTheRectanglesWithinTheirRulesAndTheVisibleFrame)
{
    // resized() is static and is handed the visible frame, so no bubble is built and the rows
    // don't depend on the display's size.
    const QRectF v(0, 0, 1920, 1080);
    // Its right edge is at 720 and its upper edge at 480. In the corner row both stay put: 320 +
    // 400 = 720 and 260 + 220 = 480.
    const QRectF wide(400, 300, 320, 180);
    const struct {
        QRectF start;
        int edges;
        // y points up here, so a positive y on the Top edge makes the bubble taller and a negative
        // y on the Bottom edge does too.
        QPointF offset;
        CameraBubbleShape shape;
        QRectF result;
    } rows[] = {
        {wide, BubbleEdges::Top, {0, 100}, Horizontal, QRectF(400, 300, 320, 280)},
        // The width cannot go below the height.
        {wide, BubbleEdges::Right, {-300, 0}, Horizontal, QRectF(400, 300, 180, 180)},
        // The lower-left corner: the top-right corner stays.
        {wide, BubbleEdges::Left | BubbleEdges::Bottom, {-80, -40}, Horizontal, QRectF(320, 260, 400, 220)},
        // The visible frame stops each edge.
        {QRectF(1700, 300, 180, 320), BubbleEdges::Right, {500, 0}, Vertical, QRectF(1700, 300, 220, 320)},
        {QRectF(100, 300, 180, 320), BubbleEdges::Left, {-500, 0}, Vertical, QRectF(0, 300, 280, 320)},
        {QRectF(400, 900, 320, 150), BubbleEdges::Top, {0, 500}, Horizontal, QRectF(400, 900, 320, 180)},
        {QRectF(400, 50, 320, 150), BubbleEdges::Bottom, {0, -500}, Horizontal, QRectF(400, 0, 320, 200)},
        // The short side's rule still holds: at least 96.
        {QRectF(400, 300, 180, 320), BubbleEdges::Top, {0, -400}, Vertical, QRectF(400, 300, 96, 96)},
    };
    // Where the two sides collide, the height wins. The horizontal row asks for a width of 320 −
    // 300 = 20 and gets its height, 180. The vertical row asks for a height of 320 − 400 = −80 and
    // gets 96, and its width drops from 180 to 96 with it.
    for (const auto& row : rows) {
        EXPECT_EQ(CameraBubble::resized(row.start, BubbleEdges{row.edges}, row.offset, row.shape, v), row.result)
            << row.edges << " " << row.offset.x() << "," << row.offset.y();
    }
}

TEST_F(CameraBubbleTest, PressesAndCursorsAtTheEdgesOfARectangle)
{
    // View coordinates of a 180 × 320 bubble, y down.
    const struct {
        QPointF at;
        int edges;
        Qt::CursorShape cursor;
    } rows[] = {
        {{5, 160}, BubbleEdges::Left, Qt::SizeHorCursor},
        {{5, 315}, BubbleEdges::Left | BubbleEdges::Bottom, Qt::SizeBDiagCursor},
        {{175, 315}, BubbleEdges::Right | BubbleEdges::Bottom, Qt::SizeFDiagCursor},
        {{90, 3}, BubbleEdges::Top, Qt::SizeVerCursor},
        {{90, 160}, BubbleEdges::None, Qt::ArrowCursor},
    };
    auto made = shownAt(QRectF(600, 300, 180, 320), Vertical);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edges);
        // A move with no button held only sets the cursor. The press that follows at the same
        // point fixes the edges, so the cursor and the resize must agree.
        send(made->bubbleView(), QEvent::MouseMove, row.at, Qt::NoButton);
        EXPECT_EQ(made->bubbleView()->cursor().shape(), row.cursor);
        press(made->bubbleView(), row.at);
        EXPECT_TRUE(made->isInteracting());
        EXPECT_EQ(made->resizeEdges(), BubbleEdges{row.edges});
        release(made->bubbleView());
        EXPECT_FALSE(made->isInteracting());
    }
    // On a circle the body only moves.
    auto round = shownAt(QRectF(600, 300, 150, 150));
    // This is 3 in from the left side, where a rectangle would start a resize; a circle is resized
    // by its grip instead.
    press(round->bubbleView(), {3, 75});
    EXPECT_TRUE(round->isInteracting());
    EXPECT_TRUE(round->resizeEdges().isEmpty());
    release(round->bubbleView());
    // shownAt() emptied the list when it made the circle, so this check covers the last press and
    // release.
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(CameraBubbleTest, TheGripResizesACircleFromItsTopLeftCorner)
{
    const QRectF v = screen().visibleFrame;
    const struct {
        QRectF start;
        QPointF pointer;
        double side;
    } rows[] = {
        {QRectF(400, 300, 150, 150), {600, 300}, 200},
        {QRectF(400, 300, 150, 150), {420, 440}, 120},
        {QRectF(400, 300, 150, 150), {2000, -900}, 420},
        // Never past the visible frame's right or bottom edge.
        {QRectF(v.right() - 200, 300, 150, 150), {v.right() + 500, 300}, 200},
        {QRectF(400, 50, 150, 150), {600, -500}, 200},
    };
    // In the first row the pointer is 200 right of the fixed left edge at 400, which gives 200.
    // The second pointer would give far less and stops at 120, and the third stops at 420. In the
    // last row the upper edge is at 200, which leaves 200 down to the edge of the screen.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.side);
        auto made = shownAt(row.start);
        // Set before the press, so that the drag starts from a known point.
        pointerAt = made->frame().bottomRight();
        press(made->gripView());
        EXPECT_TRUE(made->isInteracting());
        pointerAt = row.pointer;
        dragTo(made->gripView());
        // The top-left corner (maximum y) stays.
        EXPECT_EQ(made->frame(), QRectF(row.start.left(), row.start.bottom() - row.side, row.side, row.side));
        release(made->gripView());
        EXPECT_FALSE(made->isInteracting());
        // remember() had stored 150, so finding the new side here shows that the drag saved it.
        // The sides in the table are 120 or more, so max() leaves them as they are.
        EXPECT_EQ(CameraBubblePrefs(defaults).side(), std::max(120.0, row.side));
    }
}

TEST_F(CameraBubbleTest, DoubleClicksStepThroughThePresets)
{
    // A size between two presets goes up to the next one, as 200 does to 240. The largest preset,
    // and anything beyond it, wraps round to 150.
    const struct {
        double from;
        double to;
    } rows[] = {{150, 240}, {240, 340}, {340, 150}, {200, 240}, {400, 150}};
    for (const auto& row : rows) {
        auto made = shownAt(QRectF(300, 300, row.from, row.from));
        // Qt reports a double click as press, release, double click, release. The first pair must
        // pass as a plain click that neither moves nor resizes the bubble.
        press(made->bubbleView(), {40, 40});
        release(made->bubbleView());
        send(made->bubbleView(), QEvent::MouseButtonDblClick, {40, 40});
        release(made->bubbleView());
        scheduler.advance(600ms);
        EXPECT_EQ(made->frame().size(), QSizeF(row.to, row.to)) << row.from;
    }
}

TEST_F(CameraBubbleTest, TheBarStaysInsideTheVisibleFrameAndTheGripSitsOnTheRing)
{
    const QRectF v = screen().visibleFrame;
    auto high = shownAt(QRectF(600, v.bottom() - 10 - 150, 150, 150));
    const QRectF bar = frameOf(high->controls());
    // The bubble's upper edge is 10 below the limit, too close for the bar to sit at its usual
    // height, so the bar is stopped 2 inside the visible frame.
    EXPECT_EQ(bar.bottom(), v.bottom() - 2);
    // The bar is 121 wide, an odd number, so on whole pixels its middle falls half a point beside
    // the bubble's: 615 + 60.5 = 675.5.
    EXPECT_EQ(bar.center().x(), high->frame().center().x() + 0.5);
    const QRectF grip = frameOf(high->grip());
    // The circle's centre is at x = 675 and its radius is 75. The grip sits on the ring at 45
    // degrees, where the cosine is 0.7071, so at about 728.
    EXPECT_NEAR(grip.center().x(), 675 + 75 * 0.7071, 1);

    // The wide bar (with the shapes) of a bubble at the left edge.
    auto left = shownAt(QRectF(v.left(), 300, 150, 150), Circle, true);
    // The bar is 210 wide here. Centred on the bubble it would begin at 75 − 105 = −30, so it is
    // held 2 inside the left edge.
    EXPECT_EQ(frameOf(left->controls()).left(), v.left() + 2);
    // In the middle: centred, its middle 4 points below the bubble's top.
    auto middle = shownAt(QRectF(600, 300, 150, 150), Vertical);
    EXPECT_EQ(frameOf(middle->controls()).center().y(), middle->frame().bottom() - 4);
}

TEST_F(CameraBubbleTest, TheChromeShowsOnHoverAndHidesAfterThePointerLeftAllThree)
{
    auto made = shownAt(QRectF(600, 300, 150, 150));
    pointerAt = made->frame().center();
    enter(made->bubbleView());
    EXPECT_TRUE(made->isChromeShown());
    EXPECT_FALSE(made->controls()->ignoresMouseEvents());
    scheduler.advance(200ms);
    EXPECT_DOUBLE_EQ(made->controls()->alphaValue(), 1);

    // Onto the bar: its enter comes before the check.
    leave(made->bubbleView());
    pointerAt = frameOf(made->controls()).center();
    enter(made->controlsView());
    scheduler.advance(1s);
    EXPECT_TRUE(made->isChromeShown());
    // Left for a point within 2 of the grip: stays.
    leave(made->controlsView());
    pointerAt = frameOf(made->grip()).bottomRight() + QPointF(1.5, 0);
    scheduler.advance(400ms);
    EXPECT_TRUE(made->isChromeShown());
    // Away from all three: hidden 0.35 s later.
    enter(made->gripView());
    leave(made->gripView());
    pointerAt = QPointF(50, 900);
    // The pointer's position counts when the delay runs out, not at the leave itself, so it can be
    // set after leave(). 340 ms is just short of the 350, and the next 10 complete it.
    scheduler.advance(340ms);
    EXPECT_TRUE(made->isChromeShown());
    scheduler.advance(10ms);
    EXPECT_FALSE(made->isChromeShown());
    EXPECT_TRUE(made->controls()->ignoresMouseEvents());
    scheduler.advance(300ms);
    EXPECT_DOUBLE_EQ(made->grip()->alphaValue(), 0);

    // Never during a drag, even when the pointer runs ahead.
    pointerAt = made->frame().center();
    enter(made->bubbleView());
    press(made->bubbleView(), {75, 75});
    leave(made->bubbleView());
    pointerAt += QPointF(400, 0);
    scheduler.advance(1s);
    EXPECT_TRUE(made->isChromeShown());
    release(made->bubbleView());
    // The leave came during the drag and hid nothing then. Once the button is up, the chrome still
    // has to go without another leave event.
    scheduler.advance(400ms);
    EXPECT_FALSE(made->isChromeShown());

    // The close button hides the chrome at once and tells the owner.
    int closed = 0;
    made->onClose = [&] { ++closed; };
    enter(made->bubbleView());
    // The close button is the last child button of the bar.
    made->controlsView()->findChildren<QPushButton*>().back()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(made->isChromeShown());
    EXPECT_DOUBLE_EQ(made->controls()->alphaValue(), 0);
    // The button only reports through onClose. Taking the bubble away is left to the owner, so it
    // is still shown.
    EXPECT_TRUE(made->isShown());
    // Hidden, the bubble shows no chrome.
    made->hide();
    enter(made->bubbleView());
    EXPECT_FALSE(made->isChromeShown());
}

TEST_F(CameraBubbleTest, ButtonsResizeAndReshape)
{
    nuvaro::test::RecordingHaptics haptics;
    remember(QRectF(600, 300, 150, 150), Circle);
    auto made = bubble(Circle, true);
    made->show();
    // Index 2 is Large here and Horizontal among the shapes below.
    made->sizeButtons()[2].second->click();
    scheduler.advance(600ms);
    EXPECT_EQ(made->frame().size(), QSizeF(340, 340));
    made->shapeButtons()[2].second->click();
    scheduler.advance(600ms);
    EXPECT_EQ(made->shape(), Horizontal);
    // The 340 of the circle isn't carried over: the rectangle takes 320 × 180, the same measures
    // that a 240 circle gets when reshaped.
    EXPECT_EQ(made->frame().size(), QSizeF(320, 180));
    EXPECT_EQ(haptics.performed, (std::vector{nuvaro::platform::HapticFeedback::Pattern::Generic,
                                              nuvaro::platform::HapticFeedback::Pattern::LevelChange}));
    QStringList tips;
    // findChildren follows the order in which the buttons were added, so this also pins their
    // order on the bar.
    for (QPushButton* button : made->controlsView()->findChildren<QPushButton*>())
        tips << button->toolTip();
    EXPECT_EQ(tips, (QStringList{QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large"),
                                 QStringLiteral("Camera shape: Circle"), QStringLiteral("Camera shape: Vertical rectangle"),
                                 QStringLiteral("Camera shape: Horizontal rectangle"),
                                 QStringLiteral("Don't include camera")}));
}

TEST_F(CameraBubbleTest, AClickSavesNothingAndADragSavesWhereItEnds)
{
    auto made = shownAt(QRectF(600, 300, 150, 150));
    pointerAt = QPointF(675, 375);
    press(made->bubbleView(), {75, 75});
    release(made->bubbleView());
    EXPECT_TRUE(writes.isEmpty());

    // Two steps of (100, 50) must add up to (200, 100). If each step added the whole distance
    // since the press to a frame already moved, the bubble would end at x = 900 instead of 800.
    press(made->bubbleView(), {75, 75});
    pointerAt += QPointF(100, 50);
    dragTo(made->bubbleView());
    pointerAt += QPointF(100, 50);
    dragTo(made->bubbleView());
    EXPECT_EQ(made->frame(), QRectF(800, 400, 150, 150));
    EXPECT_TRUE(writes.isEmpty());
    release(made->bubbleView());
    EXPECT_EQ(CameraBubblePrefs(defaults).frame(screen()), QRectF(800, 400, 150, 150));
    // Dragged past the edge: kept inside.
    press(made->bubbleView(), {75, 75});
    pointerAt = QPointF(-400, 2000);
    dragTo(made->bubbleView());
    release(made->bubbleView());
    // The pointer went beyond the left and upper edges, so x stops at 0 and y at 1080 − 150 = 930.
    EXPECT_EQ(made->frame(), QRectF(0, 930, 150, 150));
}

TEST_F(CameraBubbleOnTwoMonitors, ADragOntoASmallMonitorShrinksTheBubbleAndSavesThere)
{
    const auto screens = registry.screens();
    ASSERT_EQ(screens.size(), 2u);
    auto made = shownAt(QRectF(200, 100, 300, 533), Vertical);
    ASSERT_EQ(made->frame(), QRectF(200, 100, 300, 533));
    pointerAt = QPointF(350, 300);
    press(made->bubbleView(), {150, 250});
    // An x of 1780 lies on the second monitor, which covers 1280 to 2304. The size follows the
    // height available there: 300 × 400 / 533 is about 225.
    pointerAt = QPointF(1280 + 500, 600);
    dragTo(made->bubbleView());
    const QRectF w = screens[1].visibleFrame;
    const QRectF moved = made->frame();
    EXPECT_EQ(moved.size(), QSizeF(225, 400));
    EXPECT_TRUE(w.contains(moved)) << moved.x() << "," << moved.y();
    release(made->bubbleView());
    const QVariantMap origins = defaults.dictionary(CameraBubblePrefs::originKey).value_or(QVariantMap{});
    EXPECT_EQ(origins.value(screenDefaultsKey(screens[1])).toString(),
              QStringLiteral("{%1, %2}").arg(moved.x()).arg(moved.y()));
    // Origins are kept per screen, so the place on the first monitor survives the drag. The size
    // is kept per shape, and the smaller one replaces it.
    EXPECT_EQ(origins.value(screenDefaultsKey(screens[0])).toString(), QStringLiteral("{200, 100}"));
    EXPECT_EQ(CameraBubblePrefs(defaults).size(Vertical), QSizeF(225, 400));
}

TEST_F(CameraBubbleUnderPicom, HideThenShowDuringTheFadeKeepsTheWindows)
{
    auto made = shownAt(QRectF(600, 300, 150, 150));
    pointerAt = made->frame().center();
    enter(made->bubbleView());
    scheduler.advance(300ms);
    // The chrome drops to alpha 0 without any advance(), while the panel is still fading and in
    // front 100 ms later.
    made->hide();
    EXPECT_DOUBLE_EQ(made->controls()->alphaValue(), 0);
    scheduler.advance(100ms);
    EXPECT_TRUE(made->panel()->isOrderedFront());
    made->show();
    // One second is well past the end of the interrupted fade, whose final step must no longer
    // take the windows away.
    scheduler.advance(1s);
    for (auto* window : {made->panel(), made->controls(), made->grip()})
        EXPECT_TRUE(window->isOrderedFront());
    EXPECT_DOUBLE_EQ(made->panel()->alphaValue(), 1);

    made->hide();
    // The fade ends between 170 and 180 ms, and only then do the three windows go.
    scheduler.advance(170ms);
    EXPECT_TRUE(made->panel()->isOrderedFront());
    scheduler.advance(10ms);
    for (auto* window : {made->panel(), made->controls(), made->grip()})
        EXPECT_FALSE(window->isOrderedFront());
}

// The real windows, with the synthetic camera: the picture is mirrored, and
// presses arriving from the X server pick a move or an edge resize.
TEST_F(CameraBubbleUnderPicom, ShowsTheCameraMirroredAndTakesRealPresses)
{
    CameraBroker broker;
    // Blue on the camera's left, red on its right.
    broker.registerSyntheticDevice({QStringLiteral("halves"), QStringLiteral("Halves")},
                                   QStringLiteral("color=c=red:size=320x240:rate=30,"
                                                  "drawbox=x=0:y=0:w=160:h=240:color=blue:t=fill,"
                                                  "format=yuyv422,realtime"));
    // Declared before the bubble and so destroyed after it, which keeps the bare pointer passed to
    // the bubble valid.
    auto engine = broker.subscribe(QStringLiteral("halves"), {}, CameraBroker::onReadingThread(), {}, {});
    ASSERT_TRUE(engine.ok());

    remember(QRectF(300, 300, 320, 180), Horizontal);
    auto made = bubble(Horizontal, true, engine.value().get(), false);
    EXPECT_FALSE(made->hasPicture());
    QImage before = made->bubbleView()->grab().toImage();
    // Before the first picture the view is a dark, neutral grey, with red equal to blue.
    EXPECT_NEAR(before.pixelColor(160, 90).red(), 26, 2);
    EXPECT_EQ(before.pixelColor(160, 90).blue(), before.pixelColor(160, 90).red());
    made->show();
    scheduler.advance(300ms);
    // Camera pictures arrive in real time and not on the manual clock, so this has to wait instead
    // of advancing.
    ASSERT_TRUE(waitFor([&] { return made->hasPicture(); }));
    const QImage picture = made->bubbleView()->grab().toImage();
    // x = 60 and x = 260 are well to either side of the seam at 160. Red, on the camera's right,
    // must appear on the left.
    const QColor left = picture.pixelColor(60, 90), right = picture.pixelColor(260, 90);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);
    // The ring: white inside the edge.
    EXPECT_GT(picture.pixelColor(160, 1).green(), 200);

    XProbe x;
    ASSERT_TRUE(waitFor([&] { return x.isViewable(static_cast<xcb_window_t>(made->panel()->winId())); }));
    const QRect window = made->panel()->geometry();
    x.movePointer(QPoint(window.left() + 5, window.center().y()));
    // Gives the pointer move time to reach the bubble before the button goes down.
    QTest::qWait(50);
    x.button(true);
    ASSERT_TRUE(waitFor([&] { return made->isInteracting(); }));
    EXPECT_EQ(made->resizeEdges(), BubbleEdges{BubbleEdges::Left});
    EXPECT_TRUE(made->isChromeShown());
    // From 5 inside the left edge to 45 outside it is 50 to the left, so the width goes from 320
    // to 370 and x from 300 to 250, while the right edge stays at 620.
    x.movePointer(QPoint(window.left() - 45, window.center().y()));
    ASSERT_TRUE(waitFor([&] { return made->frame().width() == 370; }));
    x.button(false);
    ASSERT_TRUE(waitFor([&] { return !made->isInteracting(); }));
    EXPECT_EQ(made->frame(), QRectF(250, 300, 370, 180));
    EXPECT_EQ(CameraBubblePrefs(defaults).size(Horizontal), QSizeF(370, 180));

    const QRect now = made->panel()->geometry();
    x.movePointer(now.center());
    QTest::qWait(50);
    x.button(true);
    ASSERT_TRUE(waitFor([&] { return made->isInteracting(); }));
    EXPECT_TRUE(made->resizeEdges().isEmpty());
    x.movePointer(now.center() + QPoint(100, -50));
    ASSERT_TRUE(waitFor([&] { return made->panel()->geometry().topLeft() == now.topLeft() + QPoint(100, -50); }));
    x.button(false);
    ASSERT_TRUE(waitFor([&] { return !made->isInteracting(); }));
    // The chrome went with it.
    ASSERT_TRUE(waitFor([&] {
        return std::abs(made->controls()->geometry().center().x() - made->panel()->geometry().center().x()) <= 1;
    }));

    // Once hidden, the chrome lets clicks through to what is beneath it.
    struct Target : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } beneath;
    const QRect bar = made->controls()->geometry();
    // Reaches from 30 above the bar down into its upper half, so the click 3 below the bar's top
    // edge falls on both windows.
    beneath.setGeometry(bar.adjusted(-10, -30, 10, -bar.height() / 2 - 6));
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    // Puts the bar back above the new window; otherwise the click would reach the window without
    // passing through the bar.
    made->controls()->orderFront();
    x.movePointer(QPoint(50, 50));
    ASSERT_TRUE(waitFor([&] {
        // The leave event comes from the X server in real time, but the delay before hiding runs
        // on the manual clock, so both have to move on while waiting.
        scheduler.advance(100ms);
        return !made->isChromeShown();
    }));
    scheduler.advance(300ms);
    x.click(QPoint(bar.center().x(), bar.top() + 3));
    EXPECT_TRUE(waitFor([&] { return beneath.presses == 1; }));

    QTest::qWait(100);
    nuvaro::test::renderOverlay(made->panel(), QStringLiteral("camera-bubble-horizontal"));
    nuvaro::test::renderOverlay(made->controls(), QStringLiteral("camera-bubble-bar"));
    nuvaro::test::renderOverlay(made->grip(), QStringLiteral("camera-bubble-grip"));
}

// The three shapes on the test camera, with their chrome showing, drawn as
// they stand on a desktop (for looking at).
TEST_F(CameraBubbleUnderPicom, RendersEachShapeWithItsChrome)
{
    const QByteArray folder = qgetenv("NUVARO_OVERLAYS_PNG_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "NUVARO_OVERLAYS_PNG_DIR is not set";
    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("test"), QStringLiteral("Test")}, CameraBroker::testPattern());
    auto engine = broker.subscribe(QStringLiteral("test"), {}, CameraBroker::onReadingThread(), {}, {});
    ASSERT_TRUE(engine.ok());
    for (const CameraBubbleShape shape : {Circle, Vertical, Horizontal}) {
        remember(QRectF(300, 300, shape == Horizontal ? 320 : 180, shape == Vertical ? 320 : 180), shape);
        auto made = bubble(shape, true, engine.value().get());
        made->show();
        scheduler.advance(300ms);
        pointerAt = made->frame().center();
        enter(made->bubbleView());
        scheduler.advance(300ms);
        ASSERT_TRUE(waitFor([&] { return made->hasPicture(); }));
        QTest::qWait(100);
        const std::vector<QWidget*> windows{made->panel(), made->controls(), made->grip()};
        QRect all;
        for (QWidget* window : windows)
            all |= window->geometry();
        // Leaves 16 pixels of desktop round the union of the three windows.
        all.adjust(-16, -16, 16, 16);
        QImage image(all.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(90, 110, 140));
        // The painter is a temporary and ends with this statement, so the image is free again for
        // the render() calls below.
        QPainter(&image).fillRect(QRect(0, image.height() / 2, image.width(), image.height()), QColor(235, 235, 225));
        for (QWidget* window : windows)
            window->render(&image, window->geometry().topLeft() - all.topLeft(), QRegion(), QWidget::DrawChildren);
        // Indexed by the value of the enum, so the names must follow the order of its shapes.
        const QString names[] = {QStringLiteral("circle"), QStringLiteral("vertical"), QStringLiteral("horizontal")};
        image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/camera-bubble-chrome-") +
                   names[int(shape)] + QStringLiteral(".png"));
    }
}
