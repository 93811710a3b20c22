/*
 * Feeds scripted presses, moves and releases to the double-tap detector and checks after each
 * release whether it completes a pair, then checks how the stored settings are read. Points and
 * times are passed in by the test, so no clock or window takes part. The detector remembers the
 * last good tap between calls, which is why each script gets a new one. The settings test works on
 * the shared standard store, and its steps build on one another.
 */
#include "spatial/items/SpatialDoubleTap.h"
#include "spatial/items/SpatialSettings.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <vector>

using namespace nuvaro::spatial;
using nuvaro::platform::Defaults;

namespace {

// One event fed to the detector; `up` steps say what their release returns.
struct Step {
    enum Kind { down, move, up } kind;
    QPointF point;
    // In seconds. Moves leave it at zero, since the detector takes no time for them.
    double time = 0;
    bool completes = false;
};

// With y fixed at 0, the distance between two points is simply the difference in x.
Step press(double x, double time) { return {Step::down, {x, 0}, time}; }
Step moveTo(double x) { return {Step::move, {x, 0}}; }
Step release(double x, double time, bool completes) { return {Step::up, {x, 0}, time, completes}; }

} // namespace

TEST(SpatialDoubleTap, Boundaries)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The interval runs from release to release: 0.25 to 0.75 is exactly 0.5 and still counts.
    // Those numbers are exact in binary, so rounding can't tip the limit. Travel of 8 points and a
    // spacing of 12 are also still allowed. After a hold or a drag the earlier tap is gone too: in
    // the 9-point case the releases at 0.1 and 0.4 are close enough, yet give no pair. A completed
    // pair starts afresh, so the third tap waits for the fourth.
    const Case cases[] = {
        {"releases 0.50 s apart",
         {press(0, 0), release(0, 0.25, false), press(0, 0.7), release(0, 0.75, true)}},
        {"releases 0.51 s apart; the second waits for a third",
         {press(0, 0), release(0, 0.25, false), press(0, 0.7), release(0, 0.76, false), press(0, 0.9),
          release(0, 1.0, true)}},
        {"held 0.61 s: no tap, and the earlier one is forgotten",
         {press(0, 0), release(0, 0.1, false), press(0, 0.2), release(0, 0.81, false), press(0, 0.85),
          release(0, 0.9, false)}},
        {"held 0.59 s: a tap",
         {press(0, 0), release(0, 0.59, false), press(0, 0.85), release(0, 0.9, true)}},
        {"moved 9 points and back: no tap",
         {press(0, 0), release(0, 0.1, false), press(0, 0.2), moveTo(9), moveTo(0), release(0, 0.3, false),
          press(0, 0.35), release(0, 0.4, false)}},
        {"moved exactly 8 points: a tap",
         {press(0, 0), release(0, 0.1, false), press(0, 0.2), moveTo(8), release(0, 0.3, true)}},
        {"released 9 points from the press: no tap",
         {press(0, 0), release(0, 0.1, false), press(0, 0.2), release(9, 0.3, false)}},
        {"second tap 12 points away",
         {press(0, 0), release(0, 0.1, false), press(12, 0.2), release(12, 0.3, true)}},
        {"second tap 12.5 points away",
         {press(0, 0), release(0, 0.1, false), press(12.5, 0.2), release(12.5, 0.3, false)}},
        {"third and fourth taps",
         {press(0, 0), release(0, 0.05, false), press(0, 0.1), release(0, 0.15, true), press(0, 0.2),
          release(0, 0.25, false), press(0, 0.3), release(0, 0.35, true)}},
        {"a release without a press keeps the last tap",
         {press(0, 0), release(0, 0.1, false), release(0, 0.15, false), press(0, 0.2), release(0, 0.3, true)}},
        {"a move without a press does nothing",
         {moveTo(30), press(0, 0), release(0, 0.1, false), press(0, 0.2), release(0, 0.3, true)}},
    };
    for (const Case& c : cases) {
        SpatialDoubleTap detector(0.5, 12);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.kind) {
            case Step::down: detector.down(step.point, step.time); break;
            case Step::move: detector.move(step.point); break;
            case Step::up:
                EXPECT_EQ(detector.up(step.point, step.time), step.completes) << c.name << ", step " << i;
                break;
            }
        }
    }

    SpatialDoubleTap cancelled(0.5, 12);
    cancelled.down({0, 0}, 0);
    EXPECT_FALSE(cancelled.up({0, 0}, 0.1));
    // Without this the second release, 0.2 s after the first and at the same point, would complete
    // a pair.
    cancelled.cancel();
    cancelled.down({0, 0}, 0.2);
    EXPECT_FALSE(cancelled.up({0, 0}, 0.3));

    EXPECT_EQ(SpatialDoubleTap::forPinches().interval, 0.5);
    EXPECT_EQ(SpatialDoubleTap::forPinches().spacing, 60);
    EXPECT_EQ(SpatialDoubleTap::forClicks().spacing, 12);
    // One flag set is enough for a no, whichever of the two it is.
    EXPECT_TRUE(SpatialDoubleTap::wakes(false, false));
    EXPECT_FALSE(SpatialDoubleTap::wakes(true, false));
    EXPECT_FALSE(SpatialDoubleTap::wakes(false, true));
}

TEST(SpatialSettings, ReadTheTypedStandardDefaults)
{
    Defaults& defaults = Defaults::standard();
    const QString opacityKey = QStringLiteral("SpatialBackdropOpacity");
    // The default can be seen only while nothing is stored, so this has to come before the first
    // write.
    ASSERT_FALSE(defaults.contains(opacityKey));
    EXPECT_EQ(SpatialSettings::backdropOpacity(), 0.8);
    struct Case {
        QVariant stored;
        qreal expected;
    };
    // Numbers are held between 0.3 and 0.95, whole numbers included. A string or a bool is not
    // converted and gives the default: true read as 1 would have come out as 0.95.
    const Case cases[] = {
        {0.1, 0.3}, {1.0, 0.95}, {0.5, 0.5}, {1, 0.95}, {QStringLiteral("0.5"), 0.8}, {true, 0.8},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(defaults.setValue(opacityKey, c.stored));
        EXPECT_EQ(SpatialSettings::backdropOpacity(), c.expected) << c.stored.toString().toStdString();
    }
    // Written as it is, read back through another store on the same file.
    ASSERT_TRUE(SpatialSettings::setBackdropOpacity(0.2));
    // The stored value stays 0.2, although reading it through the setting would raise it to 0.3.
    // The limits belong to reading, not writing.
    EXPECT_EQ(Defaults(defaults.filePath()).value(opacityKey), QVariant(0.2));

    EXPECT_FALSE(SpatialSettings::handGesturesEnabled());
    ASSERT_TRUE(SpatialSettings::setHandGesturesEnabled(true));
    EXPECT_TRUE(SpatialSettings::handGesturesEnabled());
    EXPECT_EQ(Defaults(defaults.filePath()).boolean(QStringLiteral("SpatialHandGestures")), true);
    // Replaces the true stored above with text. It reads as false, so the type has to match here
    // as well.
    ASSERT_TRUE(defaults.setValue(QStringLiteral("SpatialHandGestures"), QStringLiteral("true")));
    EXPECT_FALSE(SpatialSettings::handGesturesEnabled());
}
