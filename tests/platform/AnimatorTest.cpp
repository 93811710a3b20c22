/*
 * Drives the shared animator with a hand-stepped scheduler, so values, completions and ticking can
 * be checked at exact moments without real waiting. The fixture installs its scheduler before a
 * test body runs and clears its layer's animations afterwards, because the animator is one object
 * that outlives every test here. A test adds animations under a key, advances the time and reads
 * the presentation value, which follows an animation while one applies and otherwise falls back to
 * the model value. The expected numbers count on basic animations running linearly.
 */
#include "platform/Animator.h"
#include "platform/ManualScheduler.h"

#include <QObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nuvaro::platform;
using namespace std::chrono_literals;

namespace {

class AnimatorTest : public ::testing::Test {
protected:
    AnimatorTest() { Scheduler::setCurrent(&scheduler); }
    ~AnimatorTest() override
    {
        // The animator outlives the fixture, so the layer's animations go first, while the layer
        // and the scheduler, both members, still exist. The current scheduler is then cleared
        // before the member it points to is destroyed.
        Animator::shared().removeAll(&layer);
        Scheduler::setCurrent(nullptr);
    }
    double shown(const QByteArray& keyPath = "opacity") const
    {
        return Animator::shared().presentationValue(&layer, keyPath).toDouble();
    }

    ManualScheduler scheduler;
    QObject layer;
    Animator& animator = Animator::shared();
};

} // namespace

TEST_F(AnimatorTest, AReplacedKeyContinuesFromWhatIsShown)
{
    animator.setModelValue(&layer, "opacity", 1.0);
    animator.add(&layer, "fade", Animation::basic("opacity", 0.0, 1.0, 1.0));
    // 0.496 of the way through a 1 s fade from 0 to 1 shows about 0.496, inside the 0.02 allowed
    // around 0.5.
    scheduler.advance(496ms);
    const double midway = shown();
    EXPECT_NEAR(midway, 0.5, 0.02);
    // Without a start value the animation begins at what is shown, not at the model's 1.0, so the
    // replacement causes no jump. A further 496 ms leaves about 0.496 × 0.504 = 0.25, against
    // midway / 2 = 0.248.
    animator.add(&layer, "fade", Animation::basic("opacity", std::nullopt, 0.0, 1.0));
    EXPECT_EQ(shown(), midway);
    scheduler.advance(496ms);
    EXPECT_NEAR(shown(), midway / 2, 0.02);
}

TEST_F(AnimatorTest, CompletionsRunOnceAndReplacementReportsUnfinished)
{
    std::vector<bool> results;
    auto first = Animation::basic("opacity", 0.0, 1.0, 1.0);
    first.completion = [&](bool finished) { results.push_back(finished); };
    animator.add(&layer, "fade", first);
    auto group = Animation::group({Animation::basic("opacity", 0.0, 1.0, 0.2),
                                   Animation::basic("position.x", 10.0, 20.0, 0.3)},
                                  0.3);
    group.completion = [&](bool finished) { results.push_back(finished); };
    animator.add(&layer, "fade", group);
    // No time has passed yet: the replaced animation's false arrives during the add call itself.
    EXPECT_EQ(results, std::vector<bool>{false});
    // Well past the group's 0.3 s. Its two children share one completion, and without a forwards
    // fill the key is dropped at the end.
    scheduler.advance(2s);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_FALSE(animator.has(&layer, "fade"));
}

TEST_F(AnimatorTest, BeginDelayFillsBackwardsAndForwardsFillHoldsTheEnd)
{
    animator.setModelValue(&layer, "strokeEnd", 0.0);
    auto delayed = Animation::basic("strokeEnd", 0.8, 0.2, 1.0);
    delayed.beginDelay = 0.5;
    delayed.fillForwards = true;
    animator.add(&layer, "countdown", delayed);
    EXPECT_EQ(shown("strokeEnd"), 0.8);
    // Still 100 ms short of the 0.5 s delay.
    scheduler.advance(400ms);
    EXPECT_EQ(shown("strokeEnd"), 0.8);
    // 2.4 s in total, past the end at 0.5 + 1.0 = 1.5 s.
    scheduler.advance(2s);
    // Ended, yet kept: the value holds its end, not the model's 0.
    EXPECT_TRUE(animator.has(&layer, "countdown"));
    EXPECT_EQ(shown("strokeEnd"), 0.2);
    // A held end value no longer changes, so keeping it needs no ticks.
    EXPECT_FALSE(animator.isTicking());
    animator.remove(&layer, "countdown");
    EXPECT_EQ(shown("strokeEnd"), 0.0);
}

TEST_F(AnimatorTest, NothingTicksWhenIdle)
{
    EXPECT_FALSE(animator.isTicking());
    int changes = 0;
    animator.setOnChange(&layer, [&] { ++changes; });
    animator.add(&layer, "fade", Animation::basic("opacity", 0.0, 1.0, 0.1));
    EXPECT_TRUE(animator.isTicking());
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(1s);
    EXPECT_FALSE(animator.isTicking());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    const int seen = changes;
    // 0.1 s at about 60 Hz gives roughly six ticks.
    EXPECT_GE(seen, 6);
    scheduler.advance(1s);
    EXPECT_EQ(changes, seen);
    // A destroyed object's animations stop with it.
    {
        QObject gone;
        animator.add(&gone, "fade", Animation::basic("opacity", 0.0, 1.0, 10.0));
    }
    // The animation had 10 s to run, so ticking can end this early only because its object is
    // gone.
    scheduler.advance(100ms);
    EXPECT_FALSE(animator.isTicking());
}

TEST_F(AnimatorTest, CurvesAndRepeats)
{
    // The fling curve starts fast: far along at a fifth of its time.
    EXPECT_GT((TimingCurve{0.22, 1.0, 0.36, 1.0}).at(0.2), 0.6);
    // This curve is symmetric about its middle, so half the time gives half the progress.
    EXPECT_NEAR(TimingCurve::easeInEaseOut().at(0.5), 0.5, 1e-6);
    EXPECT_NEAR(TimingCurve::linear().at(0.3), 0.3, 1e-6);
    auto sheen = Animation::basic("position.x", -25.0, 125.0, 1.0);
    sheen.repeatCount = std::numeric_limits<double>::infinity();
    animator.add(&layer, "sheen", sheen);
    // Ten full repeats and 0.496 of the next: −25 + 150 × 0.496 = 49.4.
    scheduler.advance(10'496ms);
    EXPECT_NEAR(shown("position.x"), 50, 3);
    EXPECT_TRUE(animator.isTicking());

    // A reversing pulse goes down in 0.8 s and comes back in the next 0.8 s.
    auto pulse = Animation::basic("opacity", 1.0, 0.3, 0.8);
    pulse.autoreverses = true;
    pulse.repeatCount = std::numeric_limits<double>::infinity();
    animator.add(&layer, "pulse", pulse);
    const double samples[][2] = {{0.4, 0.65}, {0.8, 0.3}, {1.2, 0.65}, {1.6, 1.0}, {2.0, 0.65}};
    double at = 0;
    for (const auto& [time, value] : samples) {
        // Advances by the gap since the previous sample. Rounding matters: 1.2 − 0.8 is slightly
        // under 0.4 in doubles and would truncate to 399 ms.
        scheduler.advance(std::chrono::milliseconds(qRound((time - at) * 1000)));
        at = time;
        EXPECT_NEAR(shown("opacity"), value, 1e-6) << time;
    }
}

TEST_F(AnimatorTest, SpringLastsItsOwnSettlingTime)
{
    // Integrate x'' = −k (x − 1) − c x' from rest at 0 in small steps and
    // find when it last leaves 0.1 % of the distance; the spring's duration
    // may be later (its envelope bounds it) but never earlier.
    for (const auto& [stiffness, damping] : {std::pair{240.0, 18.0}, std::pair{220.0, 12.0}, std::pair{300.0, 40.0}}) {
        // The set covers both kinds of motion. With mass 1, critical damping is 2√stiffness: about
        // 31 and 30 for the first two, which overshoot, and about 34.6 for the third, whose
        // damping of 40 does not.
        const Spring spring{.stiffness = stiffness, .damping = damping, .mass = 1};
        const Animation animation = Animation::springy("scale", 0.0, 1.0, spring);
        double x = 0, v = 0, lastOutside = 0;
        const double step = 1e-5;
        for (double t = 0; t < 5; t += step) {
            const double a = -stiffness * (x - 1) - damping * v;
            // Velocity is updated first and the position then uses the new velocity, which keeps
            // the oscillation from gaining energy over the 500,000 steps.
            v += a * step;
            x += v * step;
            if (std::abs(x - 1) > 0.001)
                lastOutside = t;
            // The summed t drifts by rounding and may never equal 0.1, so the step within half a
            // step of it is taken.
            if (std::abs(t - 0.1) < step / 2) {
                EXPECT_NEAR(spring.position(0.1), x, 1e-3);
            }
        }
        EXPECT_GE(animation.duration, lastOutside - 0.01) << stiffness << " " << damping;
        // The upper bound catches a duration that is long enough but wastefully so.
        EXPECT_LE(animation.duration, lastOutside * 1.6 + 0.05) << stiffness << " " << damping;
    }
}

TEST_F(AnimatorTest, ASlowAnimationStepsOnlyAtItsOwnPace)
{
    QObject quick;
    int slowChanges = 0, quickChanges = 0;
    animator.setOnChange(&layer, [&] { ++slowChanges; });
    animator.setOnChange(&quick, [&] { ++quickChanges; });
    auto breathe = Animation::basic("radius", 6.0, 12.0, 2.4);
    breathe.autoreverses = true;
    breathe.repeatCount = std::numeric_limits<double>::infinity();
    breathe.stepSeconds = 0.1;
    animator.add(&layer, "breathe", breathe);
    EXPECT_EQ(animator.tickInterval(), 100ms);
    scheduler.advance(1s);
    EXPECT_EQ(slowChanges, 10);
    // 1 s of the 2.4 s rise from 6 to 12 gives 8.5.
    EXPECT_NEAR(shown("radius"), 6 + 6 * (1.0 / 2.4), 1e-6);

    // A quick animation elsewhere ticks at 60 Hz; the slow one's target
    // still changes at its own pace, and the pace drops back after.
    animator.add(&quick, "fade", Animation::basic("opacity", 0.0, 1.0, 0.5));
    EXPECT_EQ(animator.tickInterval(), Animator::kFrame);
    slowChanges = 0;
    scheduler.advance(496ms);
    EXPECT_GE(quickChanges, 30);
    // 496 ms holds four whole steps of 0.1 s; a fifth depends on where the steps fall.
    EXPECT_GE(slowChanges, 4);
    EXPECT_LE(slowChanges, 5);
    // 696 ms after it was added, the 0.5 s fade is over and the slow pace returns.
    scheduler.advance(200ms);
    EXPECT_EQ(animator.tickInterval(), 100ms);
    EXPECT_TRUE(animator.isTicking());
    animator.removeAll(&layer);
    EXPECT_FALSE(animator.isTicking());
}
