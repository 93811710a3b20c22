// The overlay shows over the screen under the pointer and hides again by
// the show, hide and focus rules, on a real X display with a window manager
// and other programs' windows; its waits run on a clock the test releases.

#include "spatial/overlay/SpatialOverlayController.h"

#include "overlays/HUDPanel.h"
#include "platform/Async.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "platform/input/InputInjector.h"
#include "platform/input/WindowControl.h"
#include "platform/input/WorkspaceControl.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"
#include "support/HeldClock.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/TestXClient.h"
#include "support/display/RootWindow.h"
#include "support/display/XProbe.h"

#include <QCoroFuture>
#include <QPromise>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using nuvaro::platform::input::InputInjector;
using nuvaro::platform::input::WindowControl;
using nuvaro::platform::input::WorkspaceControl;
using nuvaro::spatial::SpatialOverlayController;
using nuvaro::test::HeldClock;
using nuvaro::test::TestXClient;

const nuvaro::test::DisplayForSuite kDisplay("SpatialOverlay", {.size = {1280, 800}});
const nuvaro::test::DisplayForSuite kFadeDisplay("SpatialOverlayFade",
                                                 {.size = {1280, 800}, .compositor = nuvaro::test::picomCompositor()});

class SpatialOverlay : public ::testing::Test {
protected:
    void SetUp() override { nuvaro::platform::Clock::setCurrent(&clock); }
    void TearDown() override { nuvaro::platform::Clock::setCurrent(nullptr); }

    // A controller on the real desktop, its focus hand-back recorded.
    std::unique_ptr<SpatialOverlayController> make(SpatialOverlayController::Desktop desktop =
                                                       SpatialOverlayController::Desktop::system())
    {
        auto activate = desktop.activate;
        desktop.activate = [this, activate](std::uint32_t window) {
            activated.push_back(window);
            activate(window);
        };
        auto controller = std::make_unique<SpatialOverlayController>(nullptr, [](QUrl) {}, std::move(desktop));
        controller->onActiveChange = [this](bool active) { changes.push_back(active); };
        return controller;
    }
    static bool waitShown(SpatialOverlayController& c)
    {
        return QTest::qWaitFor([&] { return c.panel()->isOrderedFront() && c.panel()->isVisible(); }, 5000);
    }

    HeldClock clock;
    std::vector<bool> changes;
    std::vector<std::uint32_t> activated;
};

TEST_F(SpatialOverlay, ShowAndHideFollowTheGeneration)
{
    nuvaro::test::LogCapture log;
    auto c = make();
    ASSERT_TRUE(c->panel()) << "no panel";
    EXPECT_FALSE(c->activeScreenFrame());
    EXPECT_FALSE(c->kovaOrbOrigin(64));

    c->show();
    ASSERT_TRUE(waitShown(*c));
    EXPECT_EQ(c->visibilityGeneration(), 1);
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_EQ(c->activeScreenFrame(), QRectF(0, 0, 1280, 800));
    EXPECT_EQ(c->kovaOrbOrigin(64), QPointF(1020, 44));
    EXPECT_EQ(c->panel()->geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(c->panel()->accessibleName(), QStringLiteral("Nuvaro Spatial Mode"));
    EXPECT_EQ(c->commandBar()->geometry(), QRect(280, 800 - 44 - 64, 720, 64));

    // Shown: a second show only gives the field the focus again.
    c->show();
    EXPECT_EQ(c->visibilityGeneration(), 1);
    EXPECT_EQ(changes, std::vector<bool>{true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->commandBar()->field()->hasFocus(); }, 5000));

    // A transcript ends with the hide.
    c->commandBar()->field()->setText(QStringLiteral("spoken"));
    c->commandBar()->setShowingTranscript(true);
    c->hide(false);
    EXPECT_EQ(c->visibilityGeneration(), 2);
    EXPECT_EQ((changes), (std::vector<bool>{true, false}));
    EXPECT_FALSE(c->commandBar()->showingTranscript());
    EXPECT_TRUE(c->commandBar()->field()->text().isEmpty());
    // Hidden: a hide does nothing, not even a log line.
    c->hide(true);
    EXPECT_EQ(log.messages(QStringLiteral("app")).filter(QStringLiteral("spatial: hidden")).size(), 1);
    EXPECT_EQ(changes.size(), 2u);

    // Shown again within the 0.27 s: the first hide's order-out finds a newer
    // generation, and the panel stays on screen.
    c->show();
    EXPECT_EQ(c->visibilityGeneration(), 3);
    clock.release();
    EXPECT_TRUE(c->panel()->isOrderedFront());
    EXPECT_EQ(c->panel()->alphaValue(), 1);

    // A hide that nothing follows orders the panel out after 0.27 s.
    c->hide(false);
    EXPECT_TRUE(c->panel()->isOrderedFront());
    clock.release();
    EXPECT_FALSE(c->panel()->isOrderedFront());
    EXPECT_EQ(c->panel()->alphaValue(), 1);
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{270ms, 270ms}));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial: shown (0 cards)")));
}

TEST_F(SpatialOverlay, LosingFocusHidesAfterAQuarterSecondUnlessDictatingOrBack)
{
    bool appActive = true;
    auto desktop = SpatialOverlayController::Desktop::system();
    desktop.isAppActive = [&] { return appActive; };
    desktop.activeWindow = [] { return std::optional<std::uint32_t>(4242); };
    desktop.isOwnWindow = [](std::uint32_t) { return false; };
    desktop.windowExists = [](std::uint32_t) { return true; };
    desktop.activate = [](std::uint32_t) {};
    auto c = make(std::move(desktop));
    c->show();
    ASSERT_TRUE(waitShown(*c));
    EXPECT_EQ(c->previousWindow(), 4242u);

    // Focus came back within the 0.25 s: the overlay stays.
    appActive = false;
    c->hideIfAppInactive();
    appActive = true;
    clock.release();
    EXPECT_TRUE(c->isActive());

    // Dictating: it stays.
    appActive = false;
    c->setListeningForTest(true);
    c->hideIfAppInactive();
    clock.release();
    EXPECT_TRUE(c->isActive());
    c->setListeningForTest(false);

    // Still inactive after 0.25 s: hidden, the other window keeps the focus.
    c->hideIfAppInactive();
    EXPECT_TRUE(c->isActive());
    clock.release();
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(clock.sleeps.front(), 250ms);

    // A show and toggle hand the focus back to the window it came from.
    c->show();
    c->toggle();
    EXPECT_EQ(activated, std::vector<std::uint32_t>{4242});
}

TEST_F(SpatialOverlay, CoversTheScreenTakesTypingAndGivesFocusBack)
{
    WindowControl windows;
    TestXClient other({QStringLiteral("--geometry"), QStringLiteral("100,100,400,300")});
    ASSERT_NE(other.window(), 0u);
    windows.activate(other.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.activeWindow() == other.window(); }, 5000));

    auto c = make();
    c->show();
    ASSERT_TRUE(waitShown(*c));
    EXPECT_EQ(c->previousWindow(), other.window());
    EXPECT_EQ(c->panel()->geometry(), QRect(0, 0, 1280, 800));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->commandBar()->field()->hasFocus(); }, 5000));
    InputInjector& injector = InputInjector::shared();
    ASSERT_TRUE(injector.typeText(QStringLiteral("invoice 1042")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->commandBar()->field()->text() == "invoice 1042"; }, 5000));
    EXPECT_TRUE(other.waitForText(1, 200).isEmpty()); // nothing reached the other window

    // On every workspace: another one keeps the panel on screen, over the rest.
    nuvaro::test::XProbe probe;
    const auto panel = xcb_window_t(c->panel()->windowNumber());
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const auto desktop = [&] { return nuvaro::test::rootCardinal(x, root, "_NET_CURRENT_DESKTOP"); };
    WorkspaceControl workspaces;
    ASSERT_TRUE(workspaces.nextDesktop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop() == 1; }, 5000));
    QTest::qWait(100);
    EXPECT_TRUE(probe.isViewable(panel));
    // Asked again while it does not take: a loaded window manager may drop
    // a switch that comes right after another.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (desktop() == 0)
                return true;
            workspaces.previousDesktop();
            QTest::qWait(200);
            return desktop() == 0;
        },
        5000));
    xcb_disconnect(x);

    c->toggle();
    EXPECT_FALSE(c->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.activeWindow() == other.window(); }, 5000));
    clock.release();

    // Shown again, then another window takes the focus: the lose-focus hide
    // leaves it there rather than going back to the first.
    c->show();
    ASSERT_TRUE(waitShown(*c));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->commandBar()->field()->hasFocus(); }, 5000));
    TestXClient third({QStringLiteral("--geometry"), QStringLiteral("600,100,300,200")});
    ASSERT_NE(third.window(), 0u);
    windows.activate(third.window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { clock.release(); return !c->isActive(); }, 5000));
    EXPECT_EQ(activated, std::vector<std::uint32_t>{other.window()});
    EXPECT_EQ(windows.activeWindow(), third.window());
}

TEST_F(SpatialOverlay, EmptyStageClicksReachTheBackgroundAndTheRingTakesNone)
{
    // Something bright on the screen beneath, to show through the backdrop.
    QWidget beneath;
    beneath.setWindowFlags(Qt::FramelessWindowHint);
    beneath.setGeometry(0, 0, 1280, 800);
    beneath.setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1e6fd9, "
                                         "stop:0.5 #f2a03d, stop:1 #2bb673); color: white; font-size: 64px;"));
    auto* words = new QLabel(QStringLiteral("A window beneath"), &beneath);
    words->setGeometry(400, 300, 700, 120);
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));

    auto c = make();
    int background = 0;
    c->root()->onBackgroundClick = [&] { ++background; };
    // One card on the stage, off centre.
    nuvaro::spatial::SpatialItem item(QStringLiteral("c1"), nuvaro::spatial::SpatialKind::invoice,
                                      QStringLiteral("Invoice 1042"));
    item.body = QStringLiteral("Due on Friday.");
    auto* card = new nuvaro::spatial::SpatialCardView(item, 600);
    card->move(200, 150);
    c->stage()->stageScene()->addWidget(card);
    card->attachToStage();
    c->stage()->cardsProvider = [card] { return std::vector<nuvaro::spatial::SpatialCardView*>{card}; };
    c->handRing()->setRingOpacity(1);
    c->handRing()->setRingCenter(card->geometry().center());

    c->show();
    ASSERT_TRUE(waitShown(*c));
    InputInjector& injector = InputInjector::shared();
    const auto click = [&](QPointF at) {
        ASSERT_TRUE(injector.moveTo(at));
        ASSERT_TRUE(injector.pressButton(at));
        ASSERT_TRUE(injector.releaseButton(at));
    };
    click(QPointF(1100, 200)); // empty stage
    ASSERT_TRUE(QTest::qWaitFor([&] { return background == 1; }, 5000));
    // On the card, under the ring: the card takes it, not the background.
    click(QPointF(card->geometry().center()));
    QTest::qWait(300);
    EXPECT_EQ(background, 1);
    EXPECT_TRUE(c->stage()->stageHit(QPointF(card->geometry().center())));
    EXPECT_FALSE(c->stage()->stageHit(QPointF(1100, 200)));

    // How it looks: the blurred, tinted screen, the card and the bar.
    const QString path = QStringLiteral("/tmp/spatial-overlay.png");
    EXPECT_TRUE(c->panel()->grab().save(path));
}

// With a compositing manager the panel fades: in over 0.35 s, out over
// 0.25 s, and is ordered out 0.27 s after the hide.
class SpatialOverlayFade : public SpatialOverlay {
protected:
    void SetUp() override
    {
        SpatialOverlay::SetUp();
        nuvaro::platform::Scheduler::setCurrent(&scheduler);
    }
    void TearDown() override
    {
        nuvaro::platform::Scheduler::setCurrent(nullptr);
        SpatialOverlay::TearDown();
    }
    nuvaro::platform::ManualScheduler scheduler;
};

TEST_F(SpatialOverlayFade, FadesInAndOutOnTheScheduler)
{
    auto c = make();
    c->show();
    ASSERT_TRUE(waitShown(*c));
    ASSERT_TRUE(c->panel()->isComposited());
    EXPECT_EQ(c->panel()->alphaValue(), 0);
    scheduler.advance(100ms);
    EXPECT_GT(c->panel()->alphaValue(), 0);
    EXPECT_LT(c->panel()->alphaValue(), 1);
    scheduler.advance(300ms);
    EXPECT_EQ(c->panel()->alphaValue(), 1);

    c->handRing()->setRingOpacity(1);
    c->hide(false);
    scheduler.advance(100ms);
    EXPECT_LT(c->panel()->alphaValue(), 1);
    // The hand ring fades out over 0.2 s.
    EXPECT_GT(c->handRing()->shownRingOpacity(), 0);
    EXPECT_LT(c->handRing()->shownRingOpacity(), 1);
    EXPECT_EQ(c->handRing()->ringOpacity(), 0);
    scheduler.advance(200ms);
    EXPECT_EQ(c->panel()->alphaValue(), 0);
    EXPECT_EQ(c->handRing()->shownRingOpacity(), 0);
    EXPECT_TRUE(c->panel()->isOrderedFront()); // until the 0.27 s are up
    clock.release();
    EXPECT_FALSE(c->panel()->isOrderedFront());
    EXPECT_EQ(c->panel()->alphaValue(), 1);
}

} // namespace
