/*
 * Drives the panel, the chrome pieces and the screen keys on a live X display and judges the panel
 * mostly from the server's side. XProbe clicks, drags and reads focus, stacking and viewability,
 * and the widget's winId() ties the two views together. X requests take effect asynchronously, so
 * tests wait for exposure or for the wanted stacking before they act. The fade tests install a
 * ManualScheduler before they build a panel and uninstall it at the end. The chrome tests check
 * widget properties and the pixels of a grabbed image instead.
 */
#include "overlays/HUDChrome.h"
#include "overlays/HUDPanel.h"
#include "overlays/ScreenKeys.h"

#include "platform/ManualScheduler.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/overlay/LevelStack.h"

#include "OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/display/ActiveWindow.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using nuvaro::overlays::HUDGlass;
using nuvaro::overlays::hudButton;
using nuvaro::overlays::HUDPanel;
using nuvaro::overlays::HUDSurface;
using nuvaro::overlays::screenDefaultsKey;
using nuvaro::overlays::screenFor;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::ActiveWindow;
using nuvaro::test::colouredWindow;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

// The string equals the name of the suite below that needs a compositor. Renaming one without the
// other would part that suite from its display.
const nuvaro::test::DisplayForSuite kPicom("HUDPanelUnderPicom",
                                           {.compositor = nuvaro::test::picomCompositor()});
// The second monitor starts at x 1280, exactly where the first one ends, so the desktop is 2304
// wide without a gap or an overlap.
const nuvaro::test::DisplayForSuite kTwo("HUDScreensOnTwoMonitors",
                                         {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)}});

// A panel filled with one colour, as an overlay's content would fill it.
std::unique_ptr<HUDPanel> filledPanel(const QRect& rect, HUDPanel::Options options = {})
{
    auto panel = std::make_unique<HUDPanel>(rect, options);
    // Both the fill and the layout have the panel as parent, so Qt deletes them with it and the
    // raw pointers need no other owner.
    auto* fill = new QWidget(panel.get());
    // A child widget paints its palette's Window colour only with auto fill on; without this the
    // panel's middle would stay unfilled.
    fill->setAutoFillBackground(true);
    QPalette palette = fill->palette();
    palette.setColor(QPalette::Window, Qt::darkGray);
    fill->setPalette(palette);
    auto* layout = new QHBoxLayout(panel.get());
    // With no margins the fill covers the panel up to its edges. Clicks and drags then land on
    // this child first, and a plain QWidget ignores them, which lets Qt pass them up to the panel.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fill);
    return panel;
}


} // namespace

TEST(HUDPanel, AClickLeavesTheFocusWhereItWasUnlessAllowsKey)
{
    // Another window must own the focus first, or there would be nothing for the panel to leave
    // alone.
    ActiveWindow app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window));
    auto panel = std::make_unique<HUDPanel>(QRect(100, 100, 300, 80));
    auto* field = new QLineEdit(panel.get());
    field->setGeometry(10, 10, 200, 30);
    panel->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EXPECT_FALSE(panel->allowsKey());

    XProbe x;
    // Qt calls the window active before the window manager has handed it
    // the X focus: what the clicks must leave alone is the settled focus.
    ASSERT_TRUE(waitFor([&] { return x.inputFocus() == static_cast<xcb_window_t>(app.window.winId()); }));
    const xcb_window_t before = x.inputFocus();
    // If the panel already had the focus, comparing before and after the clicks would prove
    // nothing.
    ASSERT_NE(before, static_cast<xcb_window_t>(panel->winId()));
    // The field lies at (10, 10) inside a panel at (100, 100), so it covers x 110 to 310 and y 110
    // to 140. The first click falls inside it. The second, at x 350, is past the field but within
    // the panel, which reaches to x 400 and y 180.
    x.click({150, 125}); // on the text field
    x.click({350, 160}); // on the background
    EXPECT_EQ(x.inputFocus(), before);
    EXPECT_EQ(QGuiApplication::focusWindow(), app.window.windowHandle());
    // Given no widget, QTest sends the keys to whatever Qt takes for the focus widget or active
    // window, so an empty field also shows that Qt's own idea of the focus did not move.
    QTest::keyClicks(nullptr, QStringLiteral("abc"));
    EXPECT_TRUE(field->text().isEmpty());

    // The panel is already on screen here, so the switch has to work without building or showing
    // it again. The click that was harmless before must now take the focus.
    panel->setAllowsKey(true);
    x.click({150, 125});
    EXPECT_TRUE(waitFor([&] { return x.inputFocus() == static_cast<xcb_window_t>(panel->winId()); }));
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));
}

TEST(HUDPanel, StaysAboveAFullScreenClientAfterItIsRaised)
{
    auto panel = filledPanel({100, 100, 240, 60});
    panel->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    auto full = colouredWindow(Qt::blue, {0, 0, 400, 300});
    full->showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(full.get()));
    // Raising and activating come after the panel is up, which gives the client the latest claim
    // to the top. The panel has to end up above it all the same.
    full->raise();
    full->activateWindow();
    XProbe x;
    // A greater index means nearer to the top. The order is polled because the window manager
    // restacks in its own time.
    EXPECT_TRUE(waitFor([&] {
        return x.stackIndex(static_cast<xcb_window_t>(panel->winId())) >
               x.stackIndex(static_cast<xcb_window_t>(full->winId()));
    }));
    // Levels are looked up by QWindow, hence windowHandle() and not the widget itself.
    EXPECT_EQ(nuvaro::platform::LevelStack::shared().level(panel->windowHandle()), 25);
}

TEST(HUDPanel, AClickThroughPanelPassesClicksToTheWindowBeneath)
{
    // Counts presses instead of noting that one came, so a click delivered twice would fail the
    // test too.
    struct Target : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } beneath;
    beneath.setGeometry(100, 100, 400, 300);
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    // The panel spans (150, 150) to (350, 250), wholly inside the target's (100, 100) to (500,
    // 400). The click at (250, 200) is the panel's centre, so it can reach the target only by
    // passing through.
    auto panel = filledPanel({150, 150, 200, 100}, {.movable = false, .ignoresMouseEvents = true});
    panel->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    XProbe x;
    // Without this wait the click could reach the target merely because the panel was not above it
    // yet.
    ASSERT_TRUE(waitFor([&] {
        return x.stackIndex(static_cast<xcb_window_t>(panel->winId())) >
               x.stackIndex(static_cast<xcb_window_t>(beneath.winId()));
    }));
    x.click({250, 200});
    EXPECT_TRUE(waitFor([&] { return beneath.presses == 1; }));
}

TEST(HUDPanel, AMovablePanelMovesByADragOnItsBackground)
{
    auto movable = filledPanel({100, 100, 200, 60});
    auto fixed = filledPanel({100, 300, 200, 60}, {.movable = false});
    movable->orderFront();
    fixed->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fixed.get()));
    XProbe x;
    // The pointer goes 200 right and 100 down, and the panel must follow by the same amount: (100,
    // 100) becomes (300, 200).
    x.drag({150, 130}, {350, 230});
    EXPECT_TRUE(waitFor([&] { return movable->pos() == QPoint(300, 200); }))
        << movable->pos().x() << "," << movable->pos().y();
    // The same movement, begun inside the fixed panel. The movable one now spans (300, 200) to
    // (500, 260), clear of the fixed one, whose top is at y 300.
    x.drag({150, 330}, {350, 430});
    EXPECT_EQ(fixed->pos(), QPoint(100, 300));
}

TEST(HUDPanel, IsKeptOutOfCapturesFromConstructionUnlessReleased)
{
    // Declared outside the block so that the number can still be looked up once the panel is gone.
    std::uint32_t id = 0;
    {
        HUDPanel panel(QRect(10, 10, 50, 50));
        // The panel is never shown in this test, so both the window number and its exclusion must
        // exist from construction on.
        id = panel.windowNumber();
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(CaptureExclusion::shared().contains(id));
        // The camera bubble's panel must be recorded.
        panel.setExcludedFromCapture(false);
        EXPECT_FALSE(CaptureExclusion::shared().contains(id));
        panel.setExcludedFromCapture(true);
        EXPECT_TRUE(CaptureExclusion::shared().contains(id));
    }
    // Destroying the panel must take its number out of the shared set: X can give an id out again,
    // and a stale entry would then apply to another window.
    EXPECT_FALSE(CaptureExclusion::shared().contains(id));
}

// Without a compositing manager nothing can be partly transparent.
TEST(HUDPanel, WithoutACompositorFadesSnapAndAlphaZeroIsUnmapped)
{
    ManualScheduler scheduler;
    // This test never advances the scheduler, so a fade that depended on a tick would stay
    // unfinished for good.
    Scheduler::setCurrent(&scheduler);
    auto panel = filledPanel({100, 100, 200, 60});
    panel->setRoundedShape(20);
    // Set before orderFront(), so that the panel is asked to show while its alpha is already zero.
    panel->setAlphaValue(0.0);
    panel->orderFront();
    EXPECT_FALSE(panel->isComposited());
    XProbe x;
    const auto id = static_cast<xcb_window_t>(panel->winId());
    // A fixed wait, because the check is that nothing appears and there is no event to wait for.
    QTest::qWait(100);
    EXPECT_FALSE(x.isViewable(id));

    bool done = false;
    panel->fadeTo(1.0, 200ms, QEasingCurve::OutQuad, [&] { done = true; });
    // Checked with no time passed: the fade jumps to its end and calls the completion before
    // fadeTo() returns, whatever duration it was given.
    EXPECT_TRUE(done);
    EXPECT_EQ(panel->alphaValue(), 1.0);
    EXPECT_TRUE(waitFor([&] { return x.isViewable(id); }));
    // The rounded shape is the window's mask: the corner pixel is out.
    EXPECT_FALSE(panel->mask().contains(QPoint(0, 0)));
    // (100, 30) is the centre of the 200 x 60 panel. The corner (0, 0) lies about 28 from the
    // arc's centre at (20, 20), beyond the radius of 20.
    EXPECT_TRUE(panel->mask().contains(QPoint(100, 30)));

    panel->fadeTo(0.0, 200ms);
    EXPECT_TRUE(waitFor([&] { return !x.isViewable(id); }));
    // The scheduler is a local of this test, so the global pointer to it has to be cleared before
    // it goes out of scope.
    Scheduler::setCurrent(nullptr);
}

TEST(HUDPanelUnderPicom, FadesRunOnTheSchedulerAndAlphaZeroStaysMapped)
{
    ManualScheduler scheduler;
    Scheduler::setCurrent(&scheduler);
    auto panel = filledPanel({100, 100, 200, 60});
    panel->setRoundedShape(20);
    // Each round orders the panel front again and asks anew, until the compositor has been
    // noticed.
    ASSERT_TRUE(waitFor([&] {
        panel->orderFront();
        return panel->isComposited();
    }));
    // An empty region from QWidget::mask() means that no mask is set, not that everything is cut
    // away. With a compositor the corners need no mask.
    EXPECT_TRUE(panel->mask().isEmpty());
    panel->setAlphaValue(0.0);
    XProbe x;
    EXPECT_TRUE(waitFor([&] { return x.isViewable(static_cast<xcb_window_t>(panel->winId())); }));

    bool done = false;
    panel->fadeTo(1.0, 200ms, QEasingCurve::Linear, [&] { done = true; });
    scheduler.advance(96ms);
    // A linear fade from 0 to 1 over 200 ms stands at 96 / 200 = 0.48 after 96 ms.
    EXPECT_NEAR(panel->alphaValue(), 0.48, 0.01);
    EXPECT_NEAR(panel->windowOpacity(), 0.48, 0.01);
    EXPECT_FALSE(done);
    // A new fade replaces the running one, whose completion never comes.
    bool secondDone = false;
    panel->fadeTo(0.2, 100ms, QEasingCurve::Linear, [&] { secondDone = true; });
    // Brings the clock to 396 ms, past the 100 ms of the second fade and also past the 200 ms at
    // which the first would have ended, so a leftover completion would have shown itself.
    scheduler.advance(300ms);
    EXPECT_FALSE(done);
    EXPECT_TRUE(secondDone);
    EXPECT_NEAR(panel->alphaValue(), 0.2, 0.001);
    Scheduler::setCurrent(nullptr);
}

TEST(HUDChrome, SurfaceGlassAndButtonsKeepTheirRecipe)
{
    const HUDSurface surface(24);
    EXPECT_DOUBLE_EQ(surface.alpha(), 0.92);
    // The tolerance leaves room for an alpha held in 8 bits: 0.92 x 255 rounds to 235, and 235 /
    // 255 is about 0.9216.
    EXPECT_NEAR(surface.fillColor().alphaF(), 0.92, 0.005);
    EXPECT_EQ(HUDGlass::roundedMask(0).size(), QSize(1, 1));
    EXPECT_EQ(HUDGlass::roundedMask(0).pixelColor(0, 0), QColor(Qt::black));
    const QImage mask = HUDGlass::roundedMask(10);
    // The side is twice the radius plus one: 2 x 10 + 1 = 21, and 1 for radius 0. The extra pixel,
    // here (10, 10), is the middle between the corners.
    EXPECT_EQ(mask.size(), QSize(21, 21));
    EXPECT_EQ(qAlpha(mask.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(mask.pixel(10, 10)), 255);

    int clicks = 0;
    // Held by pointer so that the test can destroy it halfway, while the button lives on.
    auto context = std::make_unique<QObject>();
    // hudButton() returns a button without a parent, so the caller has to own it. No size is
    // passed here, which gives the 28 x 28 expected below.
    std::unique_ptr<QPushButton> unknown(
        hudButton(QStringLiteral("no.such.symbol"), QStringLiteral("Mystery"), Qt::white, context.get(), [&] { ++clicks; }));
    EXPECT_EQ(unknown->size(), QSize(28, 28));
    EXPECT_EQ(unknown->toolTip(), QStringLiteral("Mystery"));
    EXPECT_EQ(unknown->accessibleName(), QStringLiteral("Mystery"));
    EXPECT_TRUE(unknown->icon().isNull());
    EXPECT_EQ(unknown->focusPolicy(), Qt::NoFocus);
    unknown->click();
    EXPECT_EQ(clicks, 1);
    // The click goes with the context.
    context.reset();
    // The button still works, but its connection ended with the context object, so the count stays
    // at 1.
    unknown->click();
    EXPECT_EQ(clicks, 1);

    // Names that are not plain symbol names never reach a path.
    for (const char* odd : {"", "../icons/stop.circle.fill", "stop.circle.fill/", ":/symbols/stop.circle.fill"}) {
        // Three of these strings contain the very name that yields an icon further down. A null
        // icon shows that the string is refused as a whole and not trimmed to its usable part.
        std::unique_ptr<QPushButton> button(hudButton(QString::fromLatin1(odd), QStringLiteral("Odd"), Qt::white, nullptr, {}));
        EXPECT_TRUE(button->icon().isNull()) << odd;
    }

    std::unique_ptr<QPushButton> stop(
        hudButton(QStringLiteral("stop.circle.fill"), QStringLiteral("Stop recording"), Qt::red, nullptr, {}, 34));
    EXPECT_EQ(stop->size(), QSize(34, 34));
    EXPECT_FALSE(stop->icon().isNull());
    // The icon takes half the button's side, 34 / 2 = 17.
    EXPECT_EQ(stop->iconSize(), QSize(17, 17));
}

TEST(HUDChrome, RendersASurfaceAndAGlassBar)
{
    // A surface pill with a caption, and a glass bar of buttons, as the
    // picker's hint and the control bar use them.
    HUDSurface pill(20);
    pill.resize(320, 40);
    auto* caption = new QLabel(QStringLiteral("Click a window to record it"), &pill);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(QStringLiteral("color: white"));
    caption->setGeometry(20, 10, 280, 20);
    // Only writes a picture to look at, and only when a folder is set. The checks below use their
    // own grab, so they hold either way.
    nuvaro::test::renderOverlay(&pill, QStringLiteral("hud-surface"));
    const QImage pillImage = pill.grab().toImage();
    EXPECT_EQ(qAlpha(pillImage.pixel(0, 0)), 0); // the rounded corner
    // Three pixels below the middle of the top edge, far from both corners. The surface's 0.92
    // gives an alpha near 235 there, well above 200.
    EXPECT_GT(qAlpha(pillImage.pixel(160, 3)), 200);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 6, 10, 6);
    // addWidget() makes row the parent of each button, so these raw pointers are owned from here
    // on.
    layout->addWidget(hudButton(QStringLiteral("stop.circle.fill"), QStringLiteral("Stop recording"),
                                QColor(255, 69, 58), nullptr, {}, 34));
    layout->addWidget(hudButton(QStringLiteral("pause.circle"), QStringLiteral("Pause recording"), Qt::white, nullptr, {}));
    layout->addWidget(hudButton(QStringLiteral("arrow.counterclockwise.circle"), QStringLiteral("Restart recording"),
                                Qt::white, nullptr, {}));
    layout->addWidget(hudButton(QStringLiteral("no.such.symbol"), QStringLiteral("Unknown"), Qt::white, nullptr, {}));
    std::unique_ptr<QWidget> glass(HUDGlass::make(24, row));
    glass->resize(220, 48);
    nuvaro::test::renderOverlay(glass.get(), QStringLiteral("hud-glass"));
    const QImage glassImage = glass->grab().toImage();
    EXPECT_EQ(qAlpha(glassImage.pixel(0, 0)), 0);
    // The stop symbol is drawn red in its button.
    bool red = false;
    // Walks along the middle line of the 48 high bar. With a left margin of 10 the 34 wide stop
    // button covers about x 10 to 44. The limit on green keeps the white symbols out, since white
    // is strong in red as well.
    for (int x = 10; x < 50 && !red; ++x)
        red = QColor(glassImage.pixel(x, 24)).red() > 200 && QColor(glassImage.pixel(x, 24)).green() < 120;
    EXPECT_TRUE(red);
}

TEST(HUDScreens, KeysAreDecimalIdsStableAcrossRegistriesOrMain)
{
    ScreenRegistry first;
    ScreenRegistry second;
    const auto screen = first.primary();
    ASSERT_TRUE(screen);
    ASSERT_NE(screen->displayId, 0u);
    EXPECT_EQ(screenDefaultsKey(*screen), QString::number(screen->displayId));
    // The second registry was built on its own, so equal keys mean that the id comes from the
    // monitor and not from the registry object.
    EXPECT_EQ(screenDefaultsKey(*screen), screenDefaultsKey(*second.primary()));
    EXPECT_EQ(screenDefaultsKey(ScreenInfo{}), QStringLiteral("main"));

    EXPECT_EQ(screenFor(first, screen->displayId)->outputName, screen->outputName);
    // An id can be worked out for an output name that is not attached; the lookup must then come
    // back empty and not fall back to the primary screen.
    EXPECT_FALSE(screenFor(first, ScreenRegistry::displayIdFor(QStringLiteral("HDMI-9"))));
    EXPECT_FALSE(screenFor(first, 0));
}

TEST(HUDScreensOnTwoMonitors, EachMonitorHasItsOwnKey)
{
    ScreenRegistry registry;
    const auto screens = registry.screens();
    // Must stop the test on failure, because the lines below index the second screen.
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_NE(screenDefaultsKey(screens[0]), screenDefaultsKey(screens[1]));
    EXPECT_EQ(screenFor(registry, screens[1].displayId)->nativeGeometry, screens[1].nativeGeometry);
}
