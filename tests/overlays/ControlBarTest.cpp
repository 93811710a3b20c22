/*
 * Checks the ControlBar's size, its placement and saved position, its button faces and callbacks,
 * and the warning window that floats above it. Each test builds bars through the fixture's bar(),
 * which gives them a screen from the registry and a throwaway settings file. Fades, pulses and
 * delayed saves run on the fixture's manual scheduler, while mapping, stacking, clicks and drags
 * go through the real X server and are awaited. Bar frames are in coordinates whose y grows
 * upwards, panel geometry is in native ones whose y grows downwards, so comparisons between them
 * need care.
 */
#include "overlays/ControlBar.h"
#include "overlays/HUDPanel.h"
#include "overlays/ScreenKeys.h"

#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"

#include "OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/display/XProbe.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::overlays::CaptureLabels;
using nuvaro::overlays::ControlBar;
using nuvaro::overlays::screenDefaultsKey;
using nuvaro::platform::Defaults;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;
using Warning = nuvaro::overlays::ControlBar::Warning;

namespace {

// Each name is that of a test class below, and the display with its compositor, size or monitors
// belongs to that suite. ControlBarTest has no entry of its own here.
const nuvaro::test::DisplayForSuite kPicom("ControlBarUnderPicom", {.compositor = nuvaro::test::picomCompositor()});
const nuvaro::test::DisplayForSuite kNarrow("ControlBarOnANarrowScreen", {.size = QSize(420, 300)});
const nuvaro::test::DisplayForSuite kTwo("ControlBarOnTwoMonitors",
                                         {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)}});

// Under this key lies a dictionary from a screen's key to a centre written as text, such as "{400,
// 300}".
const QString kKey = QStringLiteral("capture.controlBar.center");

// Not a ::testing::Test itself, so that each suite can be a class of its own name and share this
// one as a second base.
class ControlBarFixture {
protected:
    ControlBarFixture() { Scheduler::setCurrent(&scheduler); }
    // Runs before the members are destroyed, so the current scheduler never points at a dead
    // object. Bars are locals of the test bodies and are gone by then.
    ~ControlBarFixture() { Scheduler::setCurrent(nullptr); }

    std::unique_ptr<ControlBar> bar(ControlBar::Options options = {}, std::optional<ScreenInfo> on = {})
    {
        // Falls back to the temporary store, so a test that names no store cannot write into the
        // user's own settings.
        if (!options.store)
            options.store = &defaults;
        // Without a screen the primary one is used, which therefore has to exist.
        return std::make_unique<ControlBar>(registry, on ? *on : *registry.primary(), std::move(options));
    }
    bool isShown(nuvaro::overlays::HUDPanel* panel)
    {
        return x.isViewable(static_cast<xcb_window_t>(panel->winId()));
    }

    ManualScheduler scheduler;
    ScreenRegistry registry;
    XProbe x;
    // Must stay above defaults: members are initialised in order of declaration, and the file path
    // below comes from this directory.
    QTemporaryDir store;
    Defaults defaults{store.filePath(QStringLiteral("standard.json"))};
};

class ControlBarTest : public ::testing::Test, protected ControlBarFixture {};
class ControlBarUnderPicom : public ::testing::Test, protected ControlBarFixture {};
class ControlBarOnANarrowScreen : public ::testing::Test, protected ControlBarFixture {};
class ControlBarOnTwoMonitors : public ::testing::Test, protected ControlBarFixture {};

} // namespace

// The plain bar is 252 wide and each optional button adds 38, so one gives 290 and both give 328.
// The height stays 48.
TEST_F(ControlBarTest, WidthFollowsTheButtonsAndTheHint)
{
    const struct {
        bool teleprompter;
        bool camera;
        double width;
    } rows[] = {{false, false, 252}, {true, false, 290}, {false, true, 290}, {true, true, 328}};
    for (const auto& row : rows) {
        auto built = bar({.hasTeleprompter = row.teleprompter, .hasCamera = row.camera});
        EXPECT_EQ(built->frame().size(), QSizeF(row.width, 48)) << row.teleprompter << row.camera;
        EXPECT_EQ(bool(built->teleprompterButton()), row.teleprompter);
        EXPECT_EQ(bool(built->cameraButton()), row.camera);
    }
    // The hint's width is rounded up and gets 10 of spacing: 80.2 becomes 81, so the bar is 328 +
    // 81 + 10 = 419.
    EXPECT_EQ(ControlBar::width(true, true, 80.2), 328 + 81 + 10);
    auto hinted = bar({.hasTeleprompter = true, .hasCamera = true, .gestureHint = QStringLiteral("✌️ to pause")});
    // Only a lower bound, because the real width of the hint depends on the font.
    EXPECT_GT(hinted->frame().width(), 328 + 10);
}

TEST_F(ControlBarTest, StartsAtTheSavedCentreOfItsScreenRoundedAndKeptInside)
{
    const ScreenInfo screen = *registry.primary();
    const QRectF v = screen.visibleFrame;
    // Nothing saved (or only another screen's place): centred, 28 above the bottom.
    ASSERT_TRUE(defaults.setValue(kKey, QVariantMap{{QStringLiteral("12345"), QStringLiteral("{10, 10}")}}));
    // With y growing upwards, v.top() is the lower edge of the screen. The centre lies 28 plus
    // half the height of 48 above it, which is 52.
    EXPECT_EQ(bar({.positionKey = kKey})->frame().center(), QPointF(v.center().x(), v.top() + 52));
    EXPECT_EQ(ControlBar::savedCenter(defaults, kKey, screen), std::nullopt);

    // Origins follow from the stored centre less half the size, 126 and 24. In the first row 400.5
    // and 300.5 round to 401 and 301, which gives 275 and 277. In the fourth row the entry for
    // this screen is fine, but a number under another key spoils the whole dictionary.
    const struct {
        QVariant stored;
        QPointF origin;
    } rows[] = {
        // Halves go away from zero.
        {QVariantMap{{screenDefaultsKey(screen), QStringLiteral("{400.5, 300.5}")}}, {275, 277}},
        // Off screen: moved inside, against the nearest edges.
        {QVariantMap{{screenDefaultsKey(screen), QStringLiteral("{5000, -300}")}}, {v.right() - 252, v.top()}},
        {QVariantMap{{screenDefaultsKey(screen), QStringLiteral("{-40, 99999}")}}, {v.left(), v.bottom() - 48}},
        // Unreadable: not a dictionary of texts, so nothing saved.
        {QVariantMap{{screenDefaultsKey(screen), QStringLiteral("{400, 300}")}, {QStringLiteral("1"), 2}},
         {v.center().x() - 126, v.top() + 28}},
        {QStringLiteral("{400, 300}"), {v.center().x() - 126, v.top() + 28}},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(defaults.setValue(kKey, row.stored));
        EXPECT_EQ(bar({.positionKey = kKey})->frame().topLeft(), row.origin) << row.stored.toString().toStdString();
    }
    // Building and showing a bar saves nothing.
    ASSERT_TRUE(defaults.remove(kKey));
    // The key was removed first, so finding it again could only mean that the bar had stored its
    // default place.
    auto shown = bar({.positionKey = kKey});
    shown->show();
    QTest::qWait(100);
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(ControlBarTest, SettersChangeTheTimeTheFacesAndTheDotAndButtonsOnlyCall)
{
    auto built = bar({.hasTeleprompter = true, .hasCamera = true});
    // Minutes are not carried into hours: 3600 s reads 60:00, and 6000 s grows to three digits.
    const struct {
        int seconds;
        const char* text;
    } times[] = {{0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {3599, "59:59"}, {3600, "60:00"}, {6000, "100:00"}};
    EXPECT_EQ(built->timeText(), QStringLiteral("00:00"));
    for (const auto& row : times) {
        built->setElapsed(row.seconds);
        EXPECT_EQ(built->timeText(), QString::fromLatin1(row.text));
    }

    built->show();
    EXPECT_TRUE(built->isDotPulsing());
    // The second round repeats a state already set, which must change nothing.
    for (int twice = 0; twice < 2; ++twice) {
        built->setPaused(true);
        EXPECT_FALSE(built->isDotPulsing());
        // The pulse may be stopped at any point, so pausing has to bring the dot back to full
        // opacity or it would stay dimmed.
        EXPECT_EQ(built->dotOpacity(), 1);
        EXPECT_EQ(built->dotColor(), QColor(255, 149, 0));
    }
    // The button shows what a press would do next, not the present state: a paused bar offers to
    // resume.
    EXPECT_EQ(built->pauseButton()->property("symbol").toString(), QStringLiteral("play.fill"));
    EXPECT_EQ(built->pauseButton()->toolTip(), QStringLiteral("Resume recording"));
    built->setPaused(false);
    EXPECT_TRUE(built->isDotPulsing());
    EXPECT_EQ(built->pauseButton()->accessibleName(), QStringLiteral("Pause recording"));

    built->setCameraActive(false);
    EXPECT_EQ(built->cameraButton()->property("symbol").toString(), QStringLiteral("video.slash.fill"));
    EXPECT_EQ(built->cameraButton()->toolTip(), QStringLiteral("Show camera"));
    built->setCameraActive(true);
    EXPECT_EQ(built->cameraButton()->toolTip(), QStringLiteral("Don't include camera"));
    built->setTeleprompterActive(true);
    EXPECT_EQ(built->teleprompterButton()->property("tint").value<QColor>(), QColor(255, 149, 0));

    // Without those buttons the setters do nothing.
    auto bare = bar();
    // This bar was built with neither button, so the setters must not reach for one.
    bare->setCameraActive(false);
    bare->setTeleprompterActive(true);

    // Each button calls its callback and nothing else; unset ones are inert.
    QStringList calls;
    // Restart, teleprompter and delete are left without a callback on purpose: all six buttons are
    // clicked below, and only these three may leave a trace.
    built->onStop = [&] { calls << QStringLiteral("stop"); };
    built->onTogglePause = [&] { calls << QStringLiteral("pause"); };
    built->onToggleCamera = [&] { calls << QStringLiteral("camera"); };
    QStringList clicked;
    // Goes through the buttons in the order the panel holds them, so the list compared below fixes
    // their order as well as their tooltips.
    for (QPushButton* button : built->panel()->findChildren<QPushButton*>()) {
        clicked << button->toolTip();
        button->click();
    }
    EXPECT_EQ(clicked, (QStringList{QStringLiteral("Stop recording"), QStringLiteral("Pause recording"),
                                    QStringLiteral("Restart recording"), QStringLiteral("Teleprompter"),
                                    QStringLiteral("Don't include camera"), QStringLiteral("Delete recording")}));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("stop"), QStringLiteral("pause"), QStringLiteral("camera")}));
    // Still the last time set above, and the dot still pulses although Pause was clicked. A click
    // only reports, and it is for the owner to answer with setPaused().
    EXPECT_EQ(built->timeText(), QStringLiteral("100:00"));
    EXPECT_TRUE(built->isDotPulsing());

    built->close();
    // close() takes both windows off the screen, but the panels stay readable for as long as the
    // bar itself lives.
    EXPECT_FALSE(built->panel()->isOrderedFront());
    EXPECT_FALSE(built->warningPanel()->isOrderedFront());
}

TEST_F(ControlBarUnderPicom, AWarningDuringTheFadeOutOfAnotherStaysAndOnlyTheRedOnePulses)
{
    auto built = bar({.hasTeleprompter = true, .hasCamera = true, .glass = true,
                      .gestureHint = QStringLiteral("Raise a hand to pause")});
    built->hideWarning(); // none shown: nothing
    EXPECT_EQ(built->warning(), std::nullopt);
    built->show();
    scheduler.advance(400ms);
    ASSERT_TRUE(waitFor([&] { return isShown(built->panel()); }));
    // Only the height is really checked, since the width varies with the hint's font.
    EXPECT_EQ(built->frame().size(), QSizeF(built->frame().width(), 48));

    built->showWarning(Warning::MicSilent);
    EXPECT_EQ(built->warning(), Warning::MicSilent);
    EXPECT_TRUE(built->isWarningPulsing());
    scheduler.advance(300ms);
    EXPECT_DOUBLE_EQ(built->warningPanel()->alphaValue(), 1);
    // The warning's geometry is native, with y growing downwards, so it is converted before being
    // compared with the bar's frame.
    const QRectF warning = nuvaro::platform::Geometry(registry.geometry()).toBottomLeft(
        QRectF(built->warningPanel()->geometry()));
    // In the converted rectangle bottom() is the upper edge on screen, so taking off the height
    // gives the lower one. That has to lie 8 above the bar's upper edge.
    EXPECT_EQ(warning.bottom() - warning.height(), built->frame().bottom() + 8);
    // Window positions are whole pixels, so the two centres may differ by up to one.
    EXPECT_NEAR(warning.center().x(), built->frame().center().x(), 1);
    QTest::qWait(100);
    nuvaro::test::renderOverlay(built->panel(), QStringLiteral("control-bar-glass"));
    nuvaro::test::renderOverlay(built->warningPanel(), QStringLiteral("control-bar-warning-red"));

    const int redWidth = built->warningPanel()->width();
    built->hideWarning();
    EXPECT_EQ(built->warning(), std::nullopt);
    // Stops partway through the fade-out, so that the next warning arrives while the old one is
    // still leaving.
    scheduler.advance(100ms);
    EXPECT_TRUE(built->warningPanel()->isFading());
    built->showWarning(Warning::NoSound);
    // The shorter text gets a narrower warning, still centred over the bar.
    EXPECT_LT(built->warningPanel()->width(), redWidth - 100);
    EXPECT_NEAR(built->warningPanel()->geometry().center().x(), built->panel()->geometry().center().x(), 1);
    EXPECT_FALSE(built->isWarningPulsing());
    // Long enough for the interrupted fade to have ended. If its completion still ran, it would
    // hide the new warning or clear its state.
    scheduler.advance(1s);
    EXPECT_EQ(built->warning(), Warning::NoSound);
    EXPECT_EQ(built->warningText(), QStringLiteral("Recording without sound"));
    EXPECT_DOUBLE_EQ(built->warningPanel()->alphaValue(), 1);
    EXPECT_FALSE(built->isWarningPulsing());
    QTest::qWait(100);
    nuvaro::test::renderOverlay(built->warningPanel(), QStringLiteral("control-bar-warning-grey"));

    // Red again, hidden for good: the pulse goes when the fade ends.
    built->showWarning(Warning::MicSilent);
    built->hideWarning();
    EXPECT_TRUE(built->isWarningPulsing());
    scheduler.advance(1s);
    EXPECT_FALSE(built->isWarningPulsing());
    EXPECT_DOUBLE_EQ(built->warningPanel()->alphaValue(), 0);
}

TEST_F(ControlBarTest, ClicksPassThroughTheWarning)
{
    struct Target : QWidget {
        int presses = 0;
        // Counts the presses that reach the window beneath, which they can do only if the warning
        // lets them through.
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } beneath;
    auto built = bar();
    built->show();
    built->showWarning(Warning::NoSound);
    scheduler.advance(1s);
    const QRect warning = built->warningPanel()->geometry();
    // Reaches 20 beyond the warning on every side, so the clicked point is certain to lie over
    // this window.
    beneath.setGeometry(warning.adjusted(-20, -20, 20, 20));
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    ASSERT_TRUE(waitFor([&] { return isShown(built->warningPanel()); }));
    // Without this wait the window beneath might still be on top, and the click would reach it
    // without proving anything.
    ASSERT_TRUE(waitFor([&] {
        return x.stackIndex(static_cast<xcb_window_t>(built->warningPanel()->winId())) >
               x.stackIndex(static_cast<xcb_window_t>(beneath.winId()));
    }));
    x.click(warning.center());
    EXPECT_TRUE(waitFor([&] { return beneath.presses == 1; }));
    nuvaro::test::renderOverlay(built->panel(), QStringLiteral("control-bar-plain"));
}

TEST_F(ControlBarOnANarrowScreen, ALongWarningKeepsEightPointsFromBothEdgesAndIsCut)
{
    CaptureLabels labels;
    labels.micSilent = QStringLiteral("Your microphone is silent — check it's not muted, unplugged or turned down");
    auto built = bar({.labels = labels});
    built->show();
    built->showWarning(Warning::MicSilent);
    const QRectF v = registry.primary()->visibleFrame;
    const QRect warning = built->warningPanel()->geometry();
    // The warning gives up 32 of the screen's width in all. If the visible frame is the full 420,
    // that leaves 388.
    EXPECT_EQ(warning.width(), v.width() - 32);
    EXPECT_GE(warning.left(), v.left() + 8);
    // QRect::right() is the last pixel inside while QRectF::right() is the edge itself, hence the
    // + 1 on one side only.
    EXPECT_LE(warning.right() + 1, v.right() - 8);
    // Only the drawing is shortened: warningText() still returns the full label.
    EXPECT_EQ(built->warningText(), labels.micSilent);
    scheduler.advance(1s);
    QTest::qWait(100);
    nuvaro::test::renderOverlay(built->warningPanel(), QStringLiteral("control-bar-warning-narrow"));
}

TEST_F(ControlBarOnTwoMonitors, ADragSavesTheCentreUnderTheScreenWhereItEnds)
{
    const auto screens = registry.screens();
    ASSERT_EQ(screens.size(), 2u);
    // An entry for some other screen, which has to survive the drag: saving adds to the dictionary
    // and does not replace it.
    ASSERT_TRUE(defaults.setValue(kKey, QVariantMap{{QStringLiteral("777"), QStringLiteral("{1, 2}")}}));
    auto built = bar({.positionKey = kKey});
    built->show();
    ASSERT_TRUE(waitFor([&] { return isShown(built->panel()); }));
    // Grab the bar by its background: the time passes presses to it.
    const QRect start = built->panel()->geometry();
    const QPoint grip(start.left() + 45, start.center().y());
    // Moves the bar's left edge to about 1280 + 300 = 1580, well inside the second monitor, and
    // 200 up, as native y grows downwards.
    x.drag(grip, grip + QPoint(1280 + 300 - start.left(), -200));
    ASSERT_TRUE(waitFor([&] { return built->panel()->geometry().left() > 1280; }));
    const QRectF moved = built->frame();
    const QVariantMap saved = defaults.dictionary(kKey).value_or(QVariantMap{});
    EXPECT_EQ(saved.value(QStringLiteral("777")), QStringLiteral("{1, 2}"));
    // Filed under the second screen, although the bar was built for the primary one. The
    // coordinates are rounded and so appear in the text without decimals.
    EXPECT_EQ(saved.value(screenDefaultsKey(screens[1])).toString(),
              QStringLiteral("{%1, %2}").arg(std::round(moved.center().x())).arg(std::round(moved.center().y())));
    // Reading the place back gives the exact centre, so a bar reopened there does not creep by a
    // fraction.
    EXPECT_EQ(ControlBar::savedCenter(defaults, kKey, screens[1]), moved.center());
    // The drag's many saves reach the file together.
    scheduler.advance(250ms);
    // A second Defaults on the same path reads what is in the file, not what the first one holds
    // in memory.
    EXPECT_EQ(Defaults(defaults.filePath()).dictionary(kKey), saved);
    // The warning went with the bar.
    built->showWarning(Warning::NoSound);
    // The warning is placed from where the bar is now, not from the screen it was built for.
    EXPECT_GT(built->warningPanel()->geometry().left(), 1280);
}
