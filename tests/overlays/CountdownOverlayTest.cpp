/*
 * Runs CountdownOverlay through whole, empty, dismissed and abandoned counts and checks what each
 * digit brings: a haptic tap, a tick and a spring animation. The seconds are counted on a manual
 * scheduler, but the spring is a Qt animation on its own clock, so the test sets its time by hand.
 * Sound goes from the overlay through a CaptureSoundPlayer into a player that only writes down
 * what it was asked to play. The sound hooks are static and so shared by all overlays, which is
 * why the fixture sets them before each test.
 */
#include "overlays/CountdownOverlay.h"
#include "overlays/HUDPanel.h"
#include "overlays/SpringAnimator.h"

#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"
#include "platform/desktop/SoundPlayer.h"
#include "status/CaptureSettings.h"
#include "status/CaptureSounds.h"

#include "OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/RecordingHaptics.h"
#include "support/display/XProbe.h"

#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::overlays::CountdownOverlay;
using nuvaro::overlays::SpringAnimator;
using nuvaro::platform::Defaults;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::SoundPlayer;
using nuvaro::platform::SoundSource;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;

namespace {

// Carries the suite name of the last test, the only one here that needs a second monitor.
const nuvaro::test::DisplayForSuite kTwo("CountdownOnTwoMonitors",
                                         {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)}});

// Every sound loads; plays are kept with their volume.
class ListeningPlayer final : public SoundPlayer {
public:
    bool load(const SoundSource&) override { return true; }
    // Keeps one line for each play, such as "audio-volume-change at 0.25", so a test can compare
    // the name, the volume and the number of ticks at once.
    bool play(const SoundSource& source, unsigned, double volume) override
    {
        plays.append(source.name + QStringLiteral(" at ") + QString::number(volume));
        return true;
    }
    void stop(unsigned) override {}
    QStringList plays;
};

// Counts run on a scheduler the test moves, tick into a listening player.
class CountdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scheduler::setCurrent(&scheduler);
        CountdownOverlay::setSoundPlayer(&sounds);
        // The switch is static and would carry over from a test that turned it off, so each test
        // starts by turning it on.
        CountdownOverlay::setSoundsEnabled(true);
    }
    void TearDown() override
    {
        // The sound player is a member of this fixture and dies with it, so the static pointer has
        // to be cleared first.
        CountdownOverlay::setSoundPlayer(nullptr);
        Scheduler::setCurrent(nullptr);
    }
    std::unique_ptr<CountdownOverlay> overlay(std::optional<QRectF> centeredOn = {})
    {
        return std::make_unique<CountdownOverlay>(*registry.primary(), centeredOn, registry.geometry());
    }
    bool isShown(CountdownOverlay& countdown)
    {
        return x.isViewable(static_cast<xcb_window_t>(countdown.panel()->winId()));
    }

    ManualScheduler scheduler;
    ScreenRegistry registry;
    XProbe x;
    nuvaro::test::RecordingHaptics haptics;
    // The order from here on matters: each member is built from ones above it, from the directory
    // through the defaults and settings to the sound player.
    QTemporaryDir store;
    Defaults defaults{store.filePath(QStringLiteral("standard.json"))};
    nuvaro::status::CaptureSettings settings{
        defaults, nuvaro::platform::LoginItem(QStringLiteral("com.example.countdown"), QStringLiteral("/bin/true"))};
    ListeningPlayer player;
    nuvaro::status::CaptureSoundPlayer sounds{player, settings};
};

} // namespace

TEST_F(CountdownTest, ShowsEachDigitWithATapAndATickAndCompletesOnceAtTheEnd)
{
    // The capture sounds' own switch does not silence the count.
    settings.setPlaySounds(false);
    auto countdown = overlay();
    int completions = 0;
    countdown->run(3, [&] { ++completions; });
    EXPECT_TRUE(waitFor([&] { return isShown(*countdown); }));
    // The first digit is there as soon as run() returns, so two more seconds are enough to collect
    // all three.
    QStringList digits{countdown->digit()};
    for (int second = 0; second < 2; ++second) {
        scheduler.advance(1s);
        digits << countdown->digit();
    }
    EXPECT_EQ(digits, (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(haptics.performed.size(), 3u);
    // One tick for each digit, three equal entries in all.
    EXPECT_EQ(player.plays, QStringList(3, QStringLiteral("audio-volume-change at 0.25")));
    // The last digit gets its full second too: completion comes at 3000 ms, not when "1" appears
    // at 2000.
    scheduler.advance(999ms);
    EXPECT_EQ(completions, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(countdown->isCounting());
    EXPECT_TRUE(waitFor([&] { return !isShown(*countdown); }));
    // Further time must bring neither a second completion nor another tap.
    scheduler.advance(10s);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(haptics.performed.size(), 3u);
}

TEST_F(CountdownTest, NoSecondsCompleteOnALaterTurnWithoutShowingAndDismissStopsACount)
{
    for (int seconds : {0, -2}) {
        auto countdown = overlay();
        int completions = 0;
        countdown->run(seconds, [&] { ++completions; });
        // Even with nothing to count, the callback does not run inside run(), so a caller is not
        // re-entered before the call returns.
        EXPECT_EQ(completions, 0) << seconds;
        // Unlike a running count, this completion is already owed, and dismissing does not cancel
        // it.
        countdown->dismiss();
        // Advancing by nothing still runs what is due now.
        scheduler.advance(0ms);
        EXPECT_EQ(completions, 1) << seconds;
        EXPECT_FALSE(countdown->panel()->isOrderedFront());
        EXPECT_TRUE(countdown->digit().isEmpty());
    }
    EXPECT_TRUE(player.plays.isEmpty());

    auto countdown = overlay();
    bool completed = false;
    countdown->run(3, [&] { completed = true; });
    scheduler.advance(1s);
    countdown->dismiss();
    scheduler.advance(5s);
    // The digit stays where the count stopped, as dismissing does not clear it.
    EXPECT_EQ(countdown->digit(), QStringLiteral("2"));
    EXPECT_FALSE(completed);
    EXPECT_FALSE(countdown->panel()->isOrderedFront());
    // A released overlay never completes either.
    auto released = overlay();
    released->run(2, [&] { completed = true; });
    // Destroyed in mid-count: the steps it had queued must neither complete nor touch the freed
    // overlay.
    released.reset();
    scheduler.advance(5s);
    EXPECT_FALSE(completed);
}

TEST_F(CountdownTest, TheSoundSwitchTakesEffectAtTheNextDigitAndEachDigitPops)
{
    auto countdown = overlay();
    countdown->run(3, {});
    EXPECT_EQ(player.plays.size(), 1);
    CountdownOverlay::setSoundsEnabled(false);
    scheduler.advance(1s);
    EXPECT_EQ(player.plays.size(), 1);
    // The taps do not depend on the sound switch, so the silent second digit still gives one.
    EXPECT_EQ(haptics.performed.size(), 2u);
    CountdownOverlay::setSoundsEnabled(true);
    scheduler.advance(1s);
    EXPECT_EQ(player.plays.size(), 2);

    // The digit springs from 0.6, overshoots 1 and settles on it.
    SpringAnimator* pop = countdown->pop();
    ASSERT_EQ(pop->state(), QAbstractAnimation::Running);
    EXPECT_NEAR(pop->duration(), 1170, 20);
    // The time is set by hand, so the curve can be sampled without waiting for it to play.
    pop->setCurrentTime(0);
    EXPECT_NEAR(countdown->digitScale(), 0.6, 1e-9);
    double peak = 0;
    // Steps of 10 ms are fine enough to catch the peak, which has to overshoot by more than 5 but
    // less than 25 percent.
    for (int ms = 0; ms <= pop->duration(); ms += 10) {
        pop->setCurrentTime(ms);
        peak = std::max(peak, countdown->digitScale());
    }
    EXPECT_GT(peak, 1.05);
    EXPECT_LT(peak, 1.25);
    // Set explicitly, because the loop stops short of the end when the duration is not a multiple
    // of 10.
    pop->setCurrentTime(pop->duration());
    EXPECT_DOUBLE_EQ(countdown->digitScale(), 1.0);

    QTest::qWait(100);
    nuvaro::test::renderOverlay(countdown->panel(), QStringLiteral("countdown"));
    const QImage image = countdown->panel()->grab().toImage();
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0); // outside the disc
    // This point is on the vertical middle line, 80 above the centre of the 200 pixel panel, and
    // so inside the disc.
    EXPECT_GT(qAlpha(image.pixel(100, 20)), 150);
}

TEST_F(CountdownTest, ClicksPassThroughTheDisc)
{
    struct Target : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } beneath;
    const QRect screen = registry.primary()->nativeGeometry;
    beneath.setGeometry(screen.center().x() - 200, screen.center().y() - 200, 400, 400);
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    auto countdown = overlay();
    countdown->run(3, {});
    ASSERT_TRUE(waitFor([&] { return isShown(*countdown); }));
    // The click proves something only once the disc is stacked above the window meant to receive
    // it.
    ASSERT_TRUE(waitFor([&] {
        return x.stackIndex(static_cast<xcb_window_t>(countdown->panel()->winId())) >
               x.stackIndex(static_cast<xcb_window_t>(beneath.winId()));
    }));
    EXPECT_TRUE(countdown->panel()->geometry().contains(screen.center()));
    x.click(screen.center());
    EXPECT_TRUE(waitFor([&] { return beneath.presses == 1; }));
}

// Only the placement is checked and no count is run, so this test installs no scheduler.
TEST(CountdownOnTwoMonitors, CentresOnTheRectangleGivenEvenOnAnotherScreen)
{
    ScreenRegistry registry;
    const auto screens = registry.screens();
    ASSERT_EQ(screens.size(), 2u);
    // The second monitor's middle, given with the primary screen.
    CountdownOverlay onSecond(screens[0], screens[1].frame, registry.geometry());
    // The second monitor's middle is 1280 + 1024 / 2 = 1792 across and 768 / 2 = 384 down. Half
    // the panel's size off each puts the corner at 1692, 284.
    EXPECT_EQ(onSecond.panel()->geometry(), QRect(1280 + 512 - 100, 384 - 100, 200, 200));
    // Without a rectangle: the middle of the screen's full frame.
    CountdownOverlay onPrimary(screens[0], std::nullopt, registry.geometry());
    EXPECT_EQ(onPrimary.panel()->geometry(), QRect(640 - 100, 400 - 100, 200, 200));
    // A rectangle with NaN or infinity in it has no usable middle and is treated as if none had
    // been given.
    CountdownOverlay nowhere(screens[0], QRectF(qQNaN(), 0, 10, qInf()), registry.geometry());
    EXPECT_EQ(nowhere.panel()->geometry(), onPrimary.panel()->geometry());
}
