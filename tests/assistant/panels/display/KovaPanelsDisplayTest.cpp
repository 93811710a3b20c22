// The bar and a tile as windows under openbox, with and without picom: who
// takes the keyboard focus, where typed keys go, and the panels' place above
// a full-screen client on every workspace.
#include "assistant/panels/KovaBarPanel.h"
#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "assistant/panels/KovaWavesPanel.h"
#include "assistant/panels/PillButton.h"

#include "assistant/panels/KovaOrbPanel.h"
#include "assistant/panels/KovaOrbView.h"
#include "overlays/StringForms.h"
#include "platform/Defaults.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/input/WindowControl.h"
#include "platform/overlay/LevelStack.h"
#include "support/LogCapture.h"
#include "support/MotionAlwaysOn.h"
#include "support/PrivateDisplay.h"
#include "support/TestXClient.h"
#include "support/display/ActiveWindow.h"
#include "support/display/ColouredWindow.h"
#include "support/display/RootWindow.h"
#include "support/display/XProbe.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

// Checks the assistant's panels as real X windows: a probe sends pointer and key input through the
// X server and reads focus and stacking back from it. The window manager acts on its own time, so
// most results are polled for and not read at once. Steps that must hold with and without a
// compositor live in free functions, which two suites call. These constants tie a suite's name to
// a display with picom, so the names here must match those in the TEST macros below.
const test::DisplayForSuite kPicom("KovaPanelsUnderPicom", {.compositor = test::picomCompositor()});
const test::DisplayForSuite kWavesPicom("KovaWavesUnderPicom", {.compositor = test::picomCompositor()});
const test::DisplayForSuite kOrbPicom("KovaOrbUnderPicom", {.compositor = test::picomCompositor()});


// winId() creates the native window when there is none yet, so asking for the id can itself make
// the window. Qt's type is wider than an X id, hence the cast.
xcb_window_t idOf(const QWidget& widget) { return static_cast<xcb_window_t>(widget.winId()); }

// Returns void because the ASSERT macros leave the function they stand in with a plain return; the
// same goes for the other shared bodies.
void tilesNeverTakeTheFocusAndTheBarTakesTypedKeys()
{
    test::ActiveWindow app(QRect(900, 600, 300, 120));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window));
    XProbe x;
    // Qt calls the window active before the window manager has handed it
    // the X focus: what the clicks must leave alone is the settled focus.
    ASSERT_TRUE(waitFor([&] { return x.inputFocus() == idOf(app.window); }));
    const xcb_window_t before = x.inputFocus();

    NoticeTile tile(QStringLiteral("Kova"), QStringLiteral("A notice with selectable text."), QStringLiteral("Open"),
                    [] {});
    tile.panel()->setFrame(QRectF(100, 500, KovaTile::kWidth, tile.height()));
    tile.panel()->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.panel()));
    const QPoint body = tile.body()->mapToGlobal(tile.body()->rect().center());
    // Clicks the text and then the button: neither may move the keyboard focus away from the other
    // window.
    x.click(body);
    x.click(tile.button()->mapToGlobal(tile.button()->rect().center()));
    // The X server's focus and Qt's own record of it can differ for a while, so both are checked.
    EXPECT_EQ(x.inputFocus(), before);
    EXPECT_EQ(QGuiApplication::focusWindow(), app.window.windowHandle());

    KovaBarPanel bar;
    std::vector<QString> submitted;
    bar.onSubmit = [&](const QString& text) { submitted.push_back(text); };
    bar.setFrame(QRectF(100, 300, KovaBarPanel::kWidth, bar.frame().height()));
    bar.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.focusField();
    // Both waits must come before the typing: the server sends keys to the window that holds the X
    // focus, and Qt hands them on by its own focus window. Keys tapped earlier could end up in the
    // other window's field.
    ASSERT_TRUE(waitFor([&] { return x.inputFocus() == idOf(bar); }));
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == bar.windowHandle(); }));
    // "a", "s" and Return on Xvfb's key map.
    x.tapKey(38);
    x.tapKey(39);
    ASSERT_TRUE(waitFor([&] { return bar.field()->toPlainText() == QStringLiteral("as"); }))
        << bar.field()->toPlainText().toStdString();
    x.tapKey(36);
    // Return submits the text and adds no line break to it.
    EXPECT_TRUE(waitFor([&] { return submitted == std::vector<QString>{QStringLiteral("as")}; }));
    // The window that had the focus before must not have received a single key.
    EXPECT_TRUE(app.field->text().isEmpty());
}

void panelsStayAboveAFullScreenClientOnEveryWorkspace()
{
    KovaBarPanel bar;
    ResultsTile tile(KovaResults{});
    tile.panel()->setFrame(QRectF(100, 400, KovaTile::kWidth, tile.height()));
    bar.orderFront();
    tile.panel()->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.panel()));
    EXPECT_EQ(platform::LevelStack::shared().level(bar.windowHandle()),
              int(platform::WindowLevel::AssistantFloat));
    EXPECT_TRUE(bar.isExcludedFromCapture() && tile.panel()->isExcludedFromCapture());

    auto full = test::colouredWindow(Qt::blue, {0, 0, 400, 300});
    full->showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(full.get()));
    // Raising and activating give the full-screen client its strongest claim to the top, and the
    // panels must still end up above it.
    full->raise();
    full->activateWindow();
    XProbe x;
    EXPECT_TRUE(waitFor([&] {
        // A higher index is nearer the top. All the indexes are read afresh at each poll, because
        // the window manager may restack after the requests above.
        const int screen = x.stackIndex(idOf(*full));
        return x.stackIndex(idOf(bar)) > screen && x.stackIndex(idOf(*tile.panel())) > screen;
    }));

    // Another workspace: the panels still show there.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Workspaces count from 0, so 1 asks for the second one.
    test::askWindowManager(c, root, "_NET_CURRENT_DESKTOP", 1);
    // xcb buffers its requests; without the flush the wait below could end with the switch never
    // sent.
    xcb_flush(c);
    // A fixed wait, because the panels are viewable before the switch too: polling would succeed
    // at once, before the window manager has acted.
    QTest::qWait(300);
    EXPECT_TRUE(x.isViewable(idOf(bar)));
    EXPECT_TRUE(x.isViewable(idOf(*tile.panel())));
    xcb_disconnect(c);
}

// XTest's pointer moves by whole pixels: (2, 2) is 2.83 points, under the
// drag threshold; (3, 0) reaches it.
void orbClicksAndDragsLeavingTheOtherProgramActive()
{
    // The settings live in a temporary folder, so the orb starts with no saved place and the check
    // for a missing key below means something.
    QTemporaryDir dir;
    platform::Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    test::TestXClient other({QStringLiteral("--geometry"), QStringLiteral("100,100,400,300")});
    ASSERT_NE(other.window(), 0u);
    platform::input::WindowControl windows;
    windows.activate(other.window());
    ASSERT_TRUE(waitFor([&] { return windows.activeWindow() == other.window(); }));

    KovaOrbPanel orb(&defaults, nullptr, &test::motionAlwaysOn());
    int clicks = 0, hides = 0;
    orb.onClick = [&] { ++clicks; };
    orb.onHide = [&] { ++hides; };
    orb.show(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(orb.panel()));
    EXPECT_TRUE(orb.panel()->isExcludedFromCapture());
    EXPECT_EQ(orb.panel()->geometry().size(), QSize(64, 64));
    XProbe x;
    // Read once the orb is on screen, as the focus that its clicks must leave alone.
    const xcb_window_t focus = x.inputFocus();
    const QPoint centre = orb.panel()->geometry().center();

    // Presses at `from`, moves to each of `path` and releases.
    auto pressMoveRelease = [&x](QPoint from, std::initializer_list<QPoint> path) {
        x.movePointer(from);
        // The orb belongs to this process, and qWait runs its event loop, so the press and each
        // move can be handled before the next one is sent.
        QTest::qWait(30);
        x.button(true);
        for (const QPoint& to : path) {
            QTest::qWait(30);
            x.movePointer(to);
        }
        QTest::qWait(30);
        x.button(false);
    };
    // The pointer over the orb swells it.
    x.movePointer(centre);
    EXPECT_TRUE(waitFor([&] { return orb.view()->look().hover == 1.06; }));
    pressMoveRelease(centre, {centre + QPoint(2, 2)});
    EXPECT_TRUE(waitFor([&] { return clicks == 1; }));
    // A press that moves less than the threshold is a click alone: the orb stays where it was and
    // no place is saved.
    EXPECT_EQ(orb.panel()->geometry().center(), centre);
    EXPECT_EQ(windows.activeWindow(), other.window());
    EXPECT_EQ(x.inputFocus(), focus);
    EXPECT_FALSE(defaults.string(KovaOrbPanel::kOriginKey));

    // A drag from 3 points on moves the orb and saves its place.
    const QPoint dropped = centre + QPoint(-120, -90);
    // The first move is exactly 3 points and starts the drag. The press was on the centre and the
    // orb keeps its offset to the pointer, so its centre must end at the release point.
    pressMoveRelease(centre, {centre + QPoint(3, 0), centre + QPoint(-40, -30), dropped});
    EXPECT_TRUE(waitFor([&] { return orb.panel()->geometry().center() == dropped; }))
        << orb.panel()->geometry().center().x() << "," << orb.panel()->geometry().center().y();
    EXPECT_TRUE(waitFor([&] {
        return defaults.string(KovaOrbPanel::kOriginKey) == overlays::pointString(orb.frame().topLeft());
    }));
    // Still 1 from the earlier click: the release that ends a drag must not count as another.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(windows.activeWindow(), other.window());

    // Lent to Spatial Mode, a drag moves it but is not its desktop place.
    const std::optional<QString> saved = defaults.string(KovaOrbPanel::kOriginKey);
    orb.desktopOrigin = orb.frame().topLeft();
    // The orb's centre is now at dropped, so the drag starts on the orb, and 50 points is far past
    // the threshold.
    x.drag(dropped, dropped + QPoint(50, 0));
    EXPECT_TRUE(waitFor([&] { return orb.panel()->geometry().center() == dropped + QPoint(50, 0); }));
    EXPECT_EQ(defaults.string(KovaOrbPanel::kOriginKey), saved);
    orb.desktopOrigin.reset();

    // Shown again while showing: no second pop.
    orb.show(true);
    // A pop starts at a scale of 0.4, so a value above 0.95 right after the call shows that none
    // began.
    EXPECT_GT(orb.view()->look().scale, 0.95) << "popped again from 0.4";

    // The right-click menu's "Hide Orb".
    const QPoint at = orb.panel()->geometry().center();
    x.movePointer(at);
    QTest::qWait(30);
    // Button 3 is the right one in X.
    x.button(true, 3);
    QTest::qWait(30);
    x.button(false, 3);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The cast gives null when no popup is open or when it is not a menu, so the loop keeps
        // polling until a visible menu can be clicked.
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Talk to Kova"));
    QAction* hide = menu->actions()[1];
    EXPECT_EQ(hide->text(), QStringLiteral("Hide Orb"));
    // actionGeometry is relative to the menu, so the point is mapped to the screen before the
    // probe clicks it.
    x.click(menu->mapToGlobal(menu->actionGeometry(hide).center()));
    EXPECT_TRUE(waitFor([&] { return hides == 1; }));
    EXPECT_EQ(windows.activeWindow(), other.window());
    // After the menu has had the pointer, the orb must still notice it leaving and shrink back to
    // its normal size.
    x.movePointer(QPoint(5, 5));
    EXPECT_TRUE(waitFor([&] { return orb.view()->look().hover == 1.0; }));
}

} // namespace

TEST(KovaOrb, ClicksAndDragsLeavingTheOtherProgramActive) { orbClicksAndDragsLeavingTheOtherProgramActive(); }

TEST(KovaOrbUnderPicom, ClicksAndDragsLeavingTheOtherProgramActive)
{
    orbClicksAndDragsLeavingTheOtherProgramActive();
}

TEST(KovaOrbUnderPicom, StaysDirectlyAboveItsWavesWithItsGlowUnmasked)
{
    KovaOrbPanel orb(nullptr, nullptr, &test::motionAlwaysOn());
    // Without settings there is no saved place to read, so the origin is set by hand.
    orb.setOrigin({500, 400});
    orb.show(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(orb.panel()));
    EXPECT_TRUE(orb.panel()->isComposited());
    // An empty mask means the window is not cut to a shape: the compositor blends its soft edge.
    // Without one the orb is cut out by a mask instead, as the next test shows.
    EXPECT_TRUE(orb.panel()->mask().isEmpty());
    // The waves' window is made after the orb's, at its level.
    KovaWavesPanel waves;
    waves.follow(orb.frame());
    waves.update(0.6, 0, false, orb.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(waves.panel()));
    KovaBarPanel bar;
    bar.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    XProbe x;
    EXPECT_TRUE(waitFor([&] {
        // The order from the bottom is waves, orb, bar. Requiring w to be at least 0 keeps a
        // negative index from passing as the lowest place.
        const int w = x.stackIndex(idOf(*waves.panel()));
        const int o = x.stackIndex(idOf(*orb.panel()));
        return w >= 0 && o > w && x.stackIndex(idOf(bar)) > o;
    }));
    // Shown again later, the waves stay below the orb.
    waves.hide();
    waves.update(0.6, 0, false, orb.panel());
    EXPECT_TRUE(waitFor([&] { return x.stackIndex(idOf(*orb.panel())) > x.stackIndex(idOf(*waves.panel())); }));
}

TEST(KovaOrb, IsRoundWithoutACompositor)
{
    KovaOrbPanel orb(nullptr, nullptr, &test::motionAlwaysOn());
    orb.show(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(orb.panel()));
    // Without a compositor the window cannot be blended with what is behind it, so it is fully
    // opaque and the mask alone gives it its shape.
    EXPECT_EQ(orb.panel()->alphaValue(), 1.0);
    const QRegion idle = orb.panel()->mask();
    EXPECT_TRUE(idle.contains(QPoint(32, 32)));
    // The orb is 64 wide with its centre at 32, so this point lies 27 from the centre, outside the
    // idle disc.
    EXPECT_FALSE(idle.contains(QPoint(5, 32))) << "no glow, no ring";
    EXPECT_FALSE(idle.contains(QPoint(2, 2)));
    orb.setActive(true);
    EXPECT_TRUE(orb.panel()->mask().contains(QPoint(3, 32))) << "the ring";
    // The ring stands apart from the disc: x = 3 is 29 from the centre and on the ring, while x =
    // 6 is 26 from it and in the gap between the two.
    EXPECT_FALSE(orb.panel()->mask().contains(QPoint(6, 32)));
}

TEST(KovaPanels, TilesNeverTakeTheFocusAndTheBarTakesTypedKeys) { tilesNeverTakeTheFocusAndTheBarTakesTypedKeys(); }

TEST(KovaPanels, StayAboveAFullScreenClientOnEveryWorkspace) { panelsStayAboveAFullScreenClientOnEveryWorkspace(); }

TEST(KovaPanelsUnderPicom, TilesNeverTakeTheFocusAndTheBarTakesTypedKeys)
{
    tilesNeverTakeTheFocusAndTheBarTakesTypedKeys();
}

TEST(KovaPanelsUnderPicom, StayAboveAFullScreenClientOnEveryWorkspace)
{
    panelsStayAboveAFullScreenClientOnEveryWorkspace();
}

TEST(KovaWavesUnderPicom, ShowClickThroughCentredOnTheOrbAndGoWhenIdle)
{
    KovaWavesPanel waves;
    // The odd width puts the centre on a half point, 500 + 40.5 = 540.5, so the rounding of the
    // waves' frame is tested.
    waves.follow(QRectF(500, 400, 81, 80));
    waves.update(0.6, 0, false);
    ASSERT_NE(waves.panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(waves.panel()));
    EXPECT_TRUE(waves.panel()->ignoresMouseEvents());
    EXPECT_TRUE(waves.panel()->isExcludedFromCapture());
    EXPECT_EQ(platform::LevelStack::shared().level(waves.panel()->windowHandle()),
              int(platform::WindowLevel::AssistantFloat));
    // Centred on the orb, halves away from zero: x = 540.5 − 310, y = 440 − 110.
    const platform::capture::ScreenRegistry screens;
    // 540.5 − 310 is 230.5, which rounds to 231; cutting the fraction off would give 230.
    EXPECT_EQ(QRectF(waves.panel()->geometry()), screens.geometry().toTopLeft(QRectF(231, 330, 620, 220)));
    EXPECT_TRUE(waves.view()->isTicking());
    // Silence: the waves fade out, stop and the panel goes.
    waves.update(0, 0, false);
    // The fade runs on real timers here, so the limit is generous.
    EXPECT_TRUE(waitFor([&] { return !waves.panel()->isOrderedFront(); }, 15000));
    EXPECT_FALSE(waves.view()->isTicking());
    // A later signal brings them back.
    waves.update(0, 0.4, false);
    // Read without waiting: update must have the panel shown and the timer running by the time it
    // returns.
    EXPECT_TRUE(waves.panel()->isOrderedFront());
    EXPECT_TRUE(waves.view()->isTicking());
    waves.hide();
    // hide() does not fade: the panel is gone and the timer stopped as soon as it returns.
    EXPECT_FALSE(waves.panel()->isOrderedFront());
    EXPECT_FALSE(waves.view()->isTicking());
}

TEST(KovaWaves, WithoutACompositorShowNothingAndSaySoOnce)
{
    test::LogCapture log;
    KovaWavesPanel waves;
    waves.update(0.6, 0.2, true);
    waves.update(0.7, 0.2, true);
    EXPECT_EQ(waves.panel(), nullptr);
    // filter keeps the messages that contain the text, so one match after two updates shows that
    // the second added none.
    EXPECT_EQ(log.messages(QStringLiteral("app")).filter(QStringLiteral("kova waves")).size(), 1);
}
