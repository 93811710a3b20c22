// The bar and a tile as windows under openbox, with and without picom: who
// takes the keyboard focus, where typed keys go, and the panels' place above
// a full-screen client on every workspace.
#include "assistant/panels/KovaBarPanel.h"
#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "assistant/panels/KovaWavesPanel.h"
#include "assistant/panels/PillButton.h"

#include "platform/capture/ScreenRegistry.h"
#include "platform/overlay/LevelStack.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/display/ActiveWindow.h"
#include "support/display/ColouredWindow.h"
#include "support/display/RootWindow.h"
#include "support/display/XProbe.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

const test::DisplayForSuite kPicom("KovaPanelsUnderPicom", {.compositor = test::picomCompositor()});
const test::DisplayForSuite kWavesPicom("KovaWavesUnderPicom", {.compositor = test::picomCompositor()});


xcb_window_t idOf(const QWidget& widget) { return static_cast<xcb_window_t>(widget.winId()); }

void tilesNeverTakeTheFocusAndTheBarTakesTypedKeys()
{
    test::ActiveWindow app(QRect(900, 600, 300, 120));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window));
    XProbe x;
    const xcb_window_t before = x.inputFocus();

    NoticeTile tile(QStringLiteral("Kova"), QStringLiteral("A notice with selectable text."), QStringLiteral("Open"),
                    [] {});
    tile.panel()->setFrame(QRectF(100, 500, KovaTile::kWidth, tile.height()));
    tile.panel()->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.panel()));
    const QPoint body = tile.body()->mapToGlobal(tile.body()->rect().center());
    x.click(body);
    x.click(tile.button()->mapToGlobal(tile.button()->rect().center()));
    EXPECT_EQ(x.inputFocus(), before);
    EXPECT_EQ(QGuiApplication::focusWindow(), app.window.windowHandle());

    KovaBarPanel bar;
    std::vector<QString> submitted;
    bar.onSubmit = [&](const QString& text) { submitted.push_back(text); };
    bar.setFrame(QRectF(100, 300, KovaBarPanel::kWidth, bar.frame().height()));
    bar.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.focusField();
    ASSERT_TRUE(waitFor([&] { return x.inputFocus() == idOf(bar); }));
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == bar.windowHandle(); }));
    // "a", "s" and Return on Xvfb's key map.
    x.tapKey(38);
    x.tapKey(39);
    ASSERT_TRUE(waitFor([&] { return bar.field()->toPlainText() == QStringLiteral("as"); }))
        << bar.field()->toPlainText().toStdString();
    x.tapKey(36);
    EXPECT_TRUE(waitFor([&] { return submitted == std::vector<QString>{QStringLiteral("as")}; }));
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
    full->raise();
    full->activateWindow();
    XProbe x;
    EXPECT_TRUE(waitFor([&] {
        const int screen = x.stackIndex(idOf(*full));
        return x.stackIndex(idOf(bar)) > screen && x.stackIndex(idOf(*tile.panel())) > screen;
    }));

    // Another workspace: the panels still show there.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    test::askWindowManager(c, root, "_NET_CURRENT_DESKTOP", 1);
    xcb_flush(c);
    QTest::qWait(300);
    EXPECT_TRUE(x.isViewable(idOf(bar)));
    EXPECT_TRUE(x.isViewable(idOf(*tile.panel())));
    xcb_disconnect(c);
}

} // namespace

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
    EXPECT_EQ(QRectF(waves.panel()->geometry()), screens.geometry().toTopLeft(QRectF(231, 330, 620, 220)));
    EXPECT_TRUE(waves.view()->isTicking());
    // Silence: the waves fade out, stop and the panel goes.
    waves.update(0, 0, false);
    EXPECT_TRUE(waitFor([&] { return !waves.panel()->isOrderedFront(); }, 15000));
    EXPECT_FALSE(waves.view()->isTicking());
    // A later signal brings them back.
    waves.update(0, 0.4, false);
    EXPECT_TRUE(waves.panel()->isOrderedFront());
    EXPECT_TRUE(waves.view()->isTicking());
    waves.hide();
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
    EXPECT_EQ(log.messages(QStringLiteral("app")).filter(QStringLiteral("kova waves")).size(), 1);
}
