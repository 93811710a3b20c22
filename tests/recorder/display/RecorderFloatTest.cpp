/*
 * Drives the recorder's floating panel, its drag grip and its glass controls in real windows on an
 * X display. Two clocks are at work: animations move only when a test advances the fixture's
 * manual scheduler, while exposure, focus and pointer events take real time and are waited for.
 * Panel frames have y growing upward, so `bottom()` of a frame is its top edge on screen, whereas
 * pointer positions are native, with y growing downward. Saved corners go through a defaults file
 * in a temporary directory, which the tests also write and read directly to check what is stored.
 * Drag tests build on the same fixture and count the saves, resets and haptics that a drag causes.
 */
#include "recorder/RecorderFloat.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderGlassPanel.h"

#include "overlays/OverlayTestSupport.h"
#include "overlays/ScreenKeys.h"
#include "platform/ManualScheduler.h"
#include "platform/overlay/LevelStack.h"
#include "support/PrivateDisplay.h"
#include "support/RecordingHaptics.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;
using namespace nuvaro::recorder;
using nuvaro::overlays::screenDefaultsKey;
using nuvaro::platform::Defaults;
using nuvaro::platform::HapticFeedback;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

const QRect kLeft(0, 0, 1280, 800);
// Starts where the left monitor ends, so the pointer can cross without a gap, and is 32 pixels
// shorter, so the two monitors give different bounds.
const QRect kRight(1280, 0, 1024, 768);
// The string is the suite name of the two-monitor test below; rename them together.
const nuvaro::test::DisplayForSuite kTwo("RecorderFloatOnTwoMonitors", {.monitors = {kLeft, kRight}});

// A hosted cluster: a grip at its leading edge and some content.
QWidget* cluster(const ScreenRegistry& screens, QSize content = {160, 40})
{
    auto* root = new QWidget;
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(6, 6, 12, 6);
    row->addWidget(new RecorderGrip(screens));
    // A line edit in spite of its name: the focus test finds it by type and types into it.
    auto* label = new QLineEdit;
    label->setFixedSize(content);
    row->addWidget(label);
    return root;
}

// What every test here needs to build a float. Member order matters: `defaults` lives in `dir`,
// and floats hold on to `screens` and `defaults`, so a float must be declared after the fixture in
// order to be destroyed before it.
struct Fixture {
    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ScreenRegistry screens;
    ManualScheduler scheduler;
    Fixture() { Scheduler::setCurrent(&scheduler); }
    // Cleared before the members go, so the current scheduler never points at a destroyed one.
    ~Fixture() { Scheduler::setCurrent(nullptr); }
    std::unique_ptr<RecorderFloat> make(bool remembers = true, const QString& id = QStringLiteral("audio"))
    {
        // Floats made with the same id share one defaults key, whatever `remembers` says. The
        // saved-corner test relies on this.
        return std::make_unique<RecorderFloat>(id, 18, cluster(screens), remembers, screens, defaults);
    }
};

// Compares with a small tolerance, since animated frames come from floating-point arithmetic.
void expectRect(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

TEST(RecorderFloat, FittingSizeIsAtLeast40By30RoundedUp)
{
    // Each side is rounded up to a whole point and then held to the minimum: 120.2 becomes 121,
    // 30.01 becomes 31, and 29.9 becomes 30.
    const struct {
        QSizeF measured;
        QSizeF fitted;
    } rows[] = {{{10, 10}, {40, 30}},   {{120.2, 44.1}, {121, 45}}, {{40, 30}, {40, 30}},
                {{40.3, 29.9}, {41, 30}}, {{0, 0}, {40, 30}},       {{300, 30.01}, {300, 31}}};
    for (const auto& row : rows)
        EXPECT_EQ(RecorderFloat::fittingSizeFor(row.measured), row.fitted)
            << row.measured.width() << "x" << row.measured.height();

    // Without content: an empty view at the smallest size.
    Fixture f;
    RecorderFloat empty(QStringLiteral("empty"), 12, nullptr, false, f.screens, f.defaults);
    ASSERT_TRUE(empty.hostedWidget());
    EXPECT_EQ(empty.fittingSize(), QSizeF(40, 30));
}

TEST(RecorderFloat, ShowGrowsFromASmallerLowerFrameAndHidesShrinkTowardAPointOrInPlace)
{
    Fixture f;
    auto floating = f.make();
    RecorderGlassPanel* panel = floating->panel();
    floating->show({100, 100, 200, 100});
    // The start frame is 90% of the target about its centre, which would be {110, 105, 180, 90},
    // then lowered by 10 points to y 95. show() sets it at once, with the panel ordered front but
    // fully transparent.
    expectRect(panel->frame(), {110, 95, 180, 90});
    EXPECT_EQ(panel->alphaValue(), 0.0);
    EXPECT_TRUE(panel->isOrderedFront());
    f.scheduler.advance(200ms);
    EXPECT_TRUE(floating->isAnimating());
    EXPECT_GT(panel->alphaValue(), 0.0);
    // 430 ms in all, by which time the show has ended.
    f.scheduler.advance(230ms);
    expectRect(panel->frame(), {100, 100, 200, 100});
    EXPECT_EQ(panel->alphaValue(), 1.0);

    floating->hide(true, QPointF(500, 40));
    f.scheduler.advance(250ms);
    EXPECT_TRUE(panel->isOrderedFront());
    f.scheduler.advance(20ms);
    // Shrinks to a quarter of the size, 50 by 25, centred on the given point: 500 - 25 = 475 and
    // 40 - 12.5 = 27.5. The panel is still ordered front at 250 ms and gone by 270 ms.
    expectRect(panel->frame(), {475, 27.5, 50, 25});
    EXPECT_EQ(panel->alphaValue(), 0.0);
    EXPECT_FALSE(panel->isOrderedFront());
    EXPECT_FALSE(panel->isVisible());

    floating->show({100, 100, 200, 100});
    f.scheduler.advance(500ms);
    floating->hide(true);
    f.scheduler.advance(170ms);
    // Without a point the panel shrinks to 92% about its own centre: 200 becomes 184, leaving 8 on
    // each side, and 100 becomes 92, leaving 4.
    expectRect(panel->frame(), {108, 104, 184, 92});
    EXPECT_FALSE(panel->isOrderedFront());

    // move: at once, or animated; neither touches the token.
    const int token = floating->token();
    floating->move({300, 300}, false);
    // `topLeft()` of a QRectF is the corner with the smallest y, which is the lower left on screen
    // here. savedTopLeft() means the upper one, left with `bottom()`.
    EXPECT_EQ(panel->frame().topLeft(), QPointF(300, 300));
    floating->move({320, 280}, true);
    f.scheduler.advance(400ms);
    EXPECT_EQ(panel->frame().topLeft(), QPointF(320, 280));
    EXPECT_EQ(floating->token(), token);
}

TEST(RecorderFloat, TheLatestShowOrHideWins)
{
    Fixture f;
    auto floating = f.make();
    RecorderGlassPanel* panel = floating->panel();

    // A hide during the show's delay: gone at once, never animates in.
    floating->show({100, 100, 200, 100}, 105ms);
    f.scheduler.advance(50ms);
    floating->hide(false);
    EXPECT_FALSE(panel->isVisible());
    f.scheduler.advance(1s);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(floating->isAnimating());
    // Still the start frame that show() set before its delay ran out, so the cancelled animation
    // never moved the panel.
    expectRect(panel->frame(), {110, 95, 180, 90});
    EXPECT_EQ(panel->alphaValue(), 0.0);

    // A show during an animated hide: not ordered out, lands in the new frame.
    floating->show({100, 100, 200, 100});
    f.scheduler.advance(500ms);
    floating->hide(true, QPointF(500, 40));
    f.scheduler.advance(100ms);
    floating->show({400, 300, 240, 120});
    // 300 ms after the hide began. If its ending still counted, the panel would be ordered out
    // here, under the new show.
    f.scheduler.advance(200ms); // past the hide's end
    EXPECT_TRUE(panel->isOrderedFront());
    EXPECT_TRUE(panel->isVisible());
    f.scheduler.advance(300ms);
    expectRect(panel->frame(), {400, 300, 240, 120});
    EXPECT_EQ(panel->alphaValue(), 1.0);
}

TEST(RecorderFloat, RefitKeepsTheTopLeftCornerAndTheScreen)
{
    Fixture f;
    auto floating = f.make();
    floating->refit(); // hidden: nothing
    EXPECT_EQ(floating->panel()->frame(), QRectF(0, 0, 200, 100));

    const QSizeF fitted = floating->fittingSize();
    floating->show({1800, 900, 100, 50});
    f.scheduler.advance(500ms);
    floating->refit();
    const QRectF frame = floating->panel()->frame();
    // The height changes from 50 to the fitted one, so y has to become 950 minus that height for
    // the top edge, 900 + 50, to stay where it was.
    EXPECT_EQ(frame.size(), fitted);
    // The top edge stays; the right edge is pulled inside the screen.
    EXPECT_EQ(frame.bottom(), 950);
    const ScreenInfo screen = *f.screens.primary();
    EXPECT_LE(frame.right(), screen.visibleFrame.right());
}

TEST(RecorderFloat, SavedCornersArePerScreenWithinTwentyPoints)
{
    Fixture f;
    auto floating = f.make();
    const ScreenInfo screen = *f.screens.primary();
    const QRectF v = screen.visibleFrame;
    const QString key = screenDefaultsKey(screen);
    const auto store = [&](const QVariantMap& map) { f.defaults.setValue(floating->defaultsKey(), map); };
    const auto point = [](qreal x, qreal y) { return QStringLiteral("{%1, %2}").arg(x).arg(y); };

    EXPECT_FALSE(floating->savedTopLeft(screen));
    // Exactly 20 points outside the visible frame, to the left and above, is still accepted. One
    // point more, in the next store, is refused but not erased.
    store({{key, point(v.left() - 20, v.bottom() + 20)}, {QStringLiteral("other"), point(5, 5)}});
    EXPECT_EQ(floating->savedTopLeft(screen), QPointF(v.left() - 20, v.bottom() + 20));
    store({{key, point(v.right() + 21, 300)}, {QStringLiteral("other"), point(5, 5)}});
    EXPECT_FALSE(floating->savedTopLeft(screen));
    EXPECT_EQ(f.defaults.dictionary(floating->defaultsKey())->value(key), point(v.right() + 21, 300)); // kept

    // A float that does not remember offers nothing.
    store({{key, point(300, 300)}, {QStringLiteral("other"), point(5, 5)}});
    auto tiles = f.make(false);
    EXPECT_FALSE(tiles->savedTopLeft(screen));
    // The same stored point is offered to the float that remembers, so the refusal above comes
    // from the flag and not from the data.
    EXPECT_EQ(floating->savedTopLeft(screen), QPointF(300, 300));

    // Forgetting keeps the other screens' entries, whatever `remembers`.
    tiles->forgetPosition(screen);
    EXPECT_EQ(*f.defaults.dictionary(floating->defaultsKey()), (QVariantMap{{QStringLiteral("other"), point(5, 5)}}));

    // A value of the wrong shape reads as nothing saved.
    store({{key, point(300, 300)}, {QStringLiteral("bad"), 3}});
    // This screen's own entry is well formed; one number under another key is enough to make the
    // whole map unreadable.
    EXPECT_FALSE(floating->savedTopLeft(screen));
    // Forgetting starts from that unreadable map as if it were empty, so "bad" is not carried over
    // and an empty map is stored.
    floating->forgetPosition(screen);
    EXPECT_EQ(*f.defaults.dictionary(floating->defaultsKey()), QVariantMap{});
}

TEST(RecorderFloat, TakesNoFocusUntilMadeKeyAndStaysAboveANormalWindow)
{
    Fixture f;
    auto normal = nuvaro::test::colouredWindow(Qt::darkGreen, {0, 0, 900, 700});
    normal->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(normal.get()));
    auto floating = f.make();
    floating->show({200, 500, 240, 60});
    f.scheduler.advance(500ms);
    RecorderGlassPanel* panel = floating->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    XProbe x;
    const auto panelId = static_cast<xcb_window_t>(panel->winId());
    // Focus changes arrive late from the X server. Without this pause the check that the panel has
    // not taken the focus could pass too early.
    QTest::qWait(100);
    EXPECT_NE(x.inputFocus(), panelId);
    EXPECT_EQ(nuvaro::platform::LevelStack::shared().level(panel->windowHandle()), 101);
    EXPECT_TRUE(panel->isExcludedFromCapture());

    // The user clicks the other window: it comes forward and takes the focus.
    x.click(QPoint(700, 100));
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == normal->windowHandle(); }));
    // Being clicked raises the normal window, so the float has to be above it again afterwards.
    // The order is polled because restacking is not immediate.
    EXPECT_TRUE(waitFor([&] {
        return x.stackIndex(panelId) > x.stackIndex(static_cast<xcb_window_t>(normal->winId()));
    }));

    auto* field = floating->hostedWidget()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    ASSERT_TRUE(panel->makeKey());
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));
    field->setFocus();
    // With no target widget the keys go to whatever has the focus in the application, so the text
    // arrives only if the panel really became key.
    QTest::keyClicks(nullptr, QStringLiteral("abc"));
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
}

// The grip's drags, with real pointer events.
struct DragFixture : Fixture {
    // make() uses members of the base, which is fully built by now and is destroyed after this
    // member.
    std::unique_ptr<RecorderFloat> floating = make();
    nuvaro::test::RecordingHaptics haptics;
    int saves = 0;
    int resets = 0;
    RecorderGrip* grip = nullptr;
    XProbe x;

    explicit DragFixture(const QRectF& frame)
    {
        // Only counts: the owner decides what a reset does, so the float stays put in these tests.
        floating->onResetPosition = [this] { ++resets; };
        floating->show(frame);
        scheduler.advance(500ms);
        // A constructor cannot assert; each test checks the drag it makes.
        (void)QTest::qWaitForWindowExposed(floating->panel());
        grip = floating->hostedWidget()->findChild<RecorderGrip*>();
        // Wraps the handler the float installed instead of replacing it, so corners are still
        // saved while the calls are counted.
        const auto save = floating->panel()->onUserMoved;
        floating->panel()->onUserMoved = [this, save] {
            ++saves;
            save();
        };
    }
    // In native coordinates, ready for the pointer. Ask again after each drag, since the grip
    // moves with the panel.
    QPoint gripCentre() const { return grip->mapToGlobal(grip->rect().center()); }

    // Drags the grip to `to` and lets go once `arrived` holds (a loaded
    // machine may still be handling the last moves).
    void dragTo(QPoint to, const std::function<bool()>& arrived)
    {
        const QPoint from = gripCentre();
        x.movePointer(from);
        QTest::qWait(30);
        x.button(true);
        QTest::qWait(30);
        // Four even steps, the last exactly on `to`: an offset of (100, -40) passes through (25,
        // -10), (50, -20) and (75, -30).
        for (int step = 1; step <= 4; ++step) {
            x.movePointer(from + (to - from) * step / 4);
            QTest::qWait(30);
        }
        // The result is dropped on purpose: if `arrived` never holds, the button is still released
        // and the test's own expectations report the failure.
        waitFor([&] {
            if (arrived())
                return true;
            // Moving the pointer to where it already is produces no motion event, so it steps one
            // pixel away and back.
            x.movePointer(to + QPoint(0, 1)); // a nudge, in case moves were dropped
            QTest::qWait(20);
            x.movePointer(to);
            return false;
        });
        x.button(false);
        QTest::qWait(60);
    }
};

TEST(RecorderGrip, ADragStopsAtTheVisibleFrameAndSavesTheRoundedCornerOnce)
{
    DragFixture f({300, 400, 240, 60});
    ASSERT_TRUE(f.grip);
    const ScreenInfo screen = *f.screens.primary();
    QAccessibleInterface* handle = QAccessible::queryAccessibleInterface(f.grip);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->role(), QAccessible::Grip);
    EXPECT_EQ(handle->text(QAccessible::Name), QStringLiteral("Move these controls"));

    // A press and release without movement: one press haptic, no save.
    f.x.click(f.gripCentre());
    // Past the double-click time, so the next press starts a drag.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    EXPECT_EQ(f.saves, 0);
    EXPECT_EQ(f.haptics.performed, std::vector{HapticFeedback::Pattern::Generic});

    f.haptics.performed.clear();
    const QPoint from = f.gripCentre();
    // The grip sits at the leading edge, so with the pointer 3 pixels from the screen's right edge
    // most of the panel would lie outside. It has to stop with its own right edge on the visible
    // frame.
    f.dragTo(QPoint(screen.nativeGeometry.right() - 3, from.y() - 40),
             [&] { return f.floating->panel()->frame().right() == screen.visibleFrame.right(); });
    EXPECT_TRUE(waitFor([&] { return f.saves == 1; }));
    const QRectF frame = f.floating->panel()->frame();
    EXPECT_EQ(frame.right(), screen.visibleFrame.right());
    EXPECT_EQ(frame.x(), std::round(frame.x()));
    EXPECT_EQ(f.saves, 1);
    // One haptic for the press, as in the plain click above, and one more for the drag.
    EXPECT_EQ(f.haptics.performed,
              (std::vector{HapticFeedback::Pattern::Generic, HapticFeedback::Pattern::Generic}));
    // The saved corner is the upper left on screen: the frame's left with its `bottom()`, as y
    // grows upward.
    EXPECT_EQ(f.floating->savedTopLeft(screen), QPointF(frame.left(), frame.bottom()));

    // A double-click puts back through the owner, with the level-change haptic.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    f.haptics.performed.clear();
    const QPoint at = f.gripCentre();
    f.x.movePointer(at);
    QTest::qWait(30);
    // Two clicks 20 ms apart at one spot, close enough together to count as a double-click.
    for (int i = 0; i < 2; ++i) {
        f.x.button(true);
        QTest::qWait(20);
        f.x.button(false);
        QTest::qWait(20);
    }
    EXPECT_TRUE(waitFor([&] { return f.resets == 1; }));
    // Still the one save from the drag: a double-click asks for a reset and stores nothing itself.
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.haptics.performed.back(), HapticFeedback::Pattern::LevelChange);
}

TEST(RecorderGrip, ATallWindowEndsWithItsTopOnTheVisibleFrame)
{
    const QRectF visible(0, 0, 1280, 800);
    // Start origin plus pointer travel is (110.5, 79.5). A window 900 tall cannot fit in 800, so
    // the top edge wins and the lower 100 points hang below the visible frame.
    const QPointF origin = RecorderGrip::dragOrigin({100, 100}, {0, 0}, {10.5, -20.5}, {200, 900}, visible);
    EXPECT_EQ(origin, QPointF(111, -100)); // 800 - 900; x rounded half away from zero
    // Without a visible frame there is only the rounding, and y may go as far as the pointer does.
    EXPECT_EQ(RecorderGrip::dragOrigin({0, 0}, {0, 0}, {-2.5, 5000}, {10, 10}, std::nullopt), QPointF(-3, 5000));
}

TEST(RecorderFloatOnTwoMonitors, ADragOntoTheOtherMonitorIsBoundedByIt)
{
    DragFixture f({200, 600, 240, 60});
    ASSERT_TRUE(f.grip);
    const auto screens = f.screens.screens();
    // Must stop the test on failure, because the next line indexes the second screen.
    ASSERT_EQ(screens.size(), 2u);
    const ScreenInfo& right = screens[1];
    // Onto the right monitor (shorter than the left one), high up.
    f.dragTo(QPoint(kRight.center().x(), 2),
             [&] { return f.floating->panel()->frame().bottom() == right.visibleFrame.bottom(); });
    EXPECT_TRUE(waitFor([&] { return f.saves == 1; }));
    const QRectF frame = f.floating->panel()->frame();
    EXPECT_TRUE(right.visibleFrame.contains(frame)) << frame.x() << "," << frame.y();
    EXPECT_EQ(frame.bottom(), right.visibleFrame.bottom());
    EXPECT_EQ(f.saves, 1);
    // The corner is stored for the screen the panel was dropped on, not the one the drag started
    // from.
    EXPECT_TRUE(f.floating->savedTopLeft(right));
    EXPECT_FALSE(f.floating->savedTopLeft(screens[0]));
}

} // namespace

namespace {

// The chips read and write the caller's two flags by reference, so both flags must outlive the
// returned row. The row has no parent yet; the caller hands it to a float or a layout.
QWidget* controlsRow(const ScreenRegistry& screens, bool& sound, bool& countdown)
{
    auto* root = new QWidget;
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(6, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(new RecorderGrip(screens));
    row->addWidget(new RecorderGlassChip(QStringLiteral("speaker.wave.2.fill"), QStringLiteral("speaker.slash.fill"),
                                         QStringLiteral("Computer sound"),
                                         {[&] { return sound; }, [&](bool v) { sound = v; }}));
    row->addWidget(new RecorderGlassChip(QStringLiteral("timer"), std::nullopt, QStringLiteral("Countdown"),
                                         {[&] { return countdown; }, [&](bool v) { countdown = v; }}));
    row->addWidget(new RecorderGlassIcon(QStringLiteral("ellipsis"), QStringLiteral("More"), {}));
    row->addWidget(new RecorderGlassIcon(QStringLiteral("xmark"), QStringLiteral("Close"), {}, 12));
    return root;
}

} // namespace

TEST(RecorderFloat, RendersAChipAndAnIconInBothAppearances)
{
    Fixture f;
    // One chip on and one off, so each picture shows both states.
    bool sound = true;
    bool countdown = false;
    RecorderFloat floating(QStringLiteral("audio"), 18, controlsRow(f.screens, sound, countdown), true, f.screens,
                           f.defaults);
    // Shown at its fitting size, so that the row is neither clipped nor stretched in the picture.
    const QSizeF size = floating.fittingSize();
    floating.show({200, 500, size.width(), size.height()});
    f.scheduler.advance(500ms);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(floating.panel()));
    // Nothing set a scheme on the float's content, so dark is what it gets by itself.
    EXPECT_EQ(recorderSchemeFor(floating.hostedWidget()), nuvaro::platform::ColorScheme::Scheme::Dark);
    nuvaro::test::renderOverlay(floating.panel(), QStringLiteral("recorder-float-dark"));

    // The same controls in a light window.
    QWidget light;
    // The window paints its own light background, independent of the desktop's theme.
    light.setAutoFillBackground(true);
    QPalette palette = light.palette();
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    light.setPalette(palette);
    // Set on the window, not on the controls; the row and the capsule are added under it
    // afterwards.
    setRecorderScheme(&light, nuvaro::platform::ColorScheme::Scheme::Light);
    auto* column = new QVBoxLayout(&light);
    // A second row on the same flags. Being a child of `light`, it is destroyed with it, before
    // the flags go.
    column->addWidget(controlsRow(f.screens, sound, countdown));
    auto* capsule = new RecorderHoverCapsule;
    capsule->setFixedSize(180, 32);
    column->addWidget(capsule);
    light.adjustSize();
    light.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&light));
    nuvaro::test::renderOverlay(&light, QStringLiteral("recorder-controls-light"));
}
