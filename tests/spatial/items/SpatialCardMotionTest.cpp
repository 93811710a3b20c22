/*
 * Drives a card's motion step by step and checks its poses, animations and callbacks against
 * worked numbers. The fixture makes a manual scheduler current, and the tests move animations on
 * with its advance. Two values are kept apart: the model value, read through the Animator, and the
 * transform or opacity the card shows while an animation runs or holds its end. Grabbing, flinging
 * and dismissing put the card into states in which other calls are refused or merely stored, so
 * the order of calls in a test matters.
 */
#include "spatial/items/SpatialCardView.h"

#include "platform/Animator.h"
#include "platform/ManualScheduler.h"
#include "support/RecordingHaptics.h"

#include "SpatialKitSupport.h"
#include "SpatialTestStage.h"

#include <QGraphicsEffect>
#include <QTest>
#include <gtest/gtest.h>

#include <numbers>

using namespace nuvaro::spatial;
using namespace std::chrono_literals;
using nuvaro::platform::Animator;
using nuvaro::platform::HapticFeedback;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::test::SpatialTestStage;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

QMatrix4x4 scale(float s)
{
    QMatrix4x4 m;
    m.scale(s, s, 1);
    return m;
}
QMatrix4x4 translate(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}
QMatrix4x4 rotate(float degrees, float x, float y)
{
    QMatrix4x4 m;
    m.rotate(degrees, x, y, 0);
    return m;
}

// QMatrix4x4 stores floats and the expected poses are products of several matrices, so the cells
// are compared with a tolerance instead of for equality.
void expectNear(const QMatrix4x4& actual, const QMatrix4x4& expected, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), 1e-3) << what << " (" << r << ", " << c << ")";
}

SpatialItem note()
{
    SpatialItem item(QStringLiteral("n1"), SpatialKind::note, QStringLiteral("Call Ana"));
    item.actions = {action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/n/1"))}};
    return item;
}

class SpatialCardMotionTest : public ::testing::Test {
protected:
    SpatialCardMotionTest()
    {
        Scheduler::setCurrent(&scheduler);
    }
    // This body runs before the members are destroyed, so the globals are cleared while the
    // scheduler and the haptics still exist.
    ~SpatialCardMotionTest() override
    {
        HapticFeedback::setCurrent(nullptr);
        Scheduler::setCurrent(nullptr);
    }
    // Gives the value the card has apart from any running animation. It can differ from
    // card->transform(): after a fling the model is still the identity while the card is shown at
    // its flung pose.
    QMatrix4x4 model(const SpatialCardView* card) const
    {
        return Animator::shared().modelValue(card, "transform").value<QMatrix4x4>();
    }
    ManualScheduler scheduler;
    nuvaro::test::RecordingHaptics haptics;
    SpatialTestStage stage;
};

} // namespace

TEST_F(SpatialCardMotionTest, TransformsAreThePoses)
{
    const QSizeF size(560, 300);
    // Speed 5000, direction (0.6, 0.8), 1100 points (not 1250) along it.
    expectNear(SpatialCardView::flingTransform({3000, 4000}, 1, size),
               translate(660, 880, -1400) * rotate(30, 0, 1) * rotate(-40, 1, 0) * scale(0.18f), "fling");
    // Standing still: straight back, no turn.
    expectNear(SpatialCardView::flingTransform({0, 0}, 1, size), translate(0, 0, -1400) * scale(0.18f), "still");
    // The pinch multiplies the final scale: 1.5 * 0.18 = 0.27. The distance flown back does not
    // change with it.
    expectNear(SpatialCardView::flingTransform({0, 0}, 1.5, size), translate(0, 0, -1400) * scale(0.27f), "pinched");
    // A speed of 2200 already gives the full 12 degrees, and 5000 gives no more. Sideways speed
    // turns the card about y, downward speed about x with the opposite sign.
    EXPECT_NEAR(SpatialCardView::tiltTarget({2200, 0}).y(), 12 * kDegree, 1e-9);
    EXPECT_NEAR(SpatialCardView::tiltTarget({0, 5000}).x(), -12 * kDegree, 1e-9);

    auto* card = stage.add(new SpatialCardView(note(), 800));
    // magnify takes a relative change, so the pinch becomes 1 * (1 + 0.2) = 1.2, and that scale is
    // part of both the rest and the grab pose.
    card->magnify(0.2);
    card->setDepth(-120, 1, false);
    expectNear(card->restTransform(), translate(0, 0, -120) * scale(1.2f), "rest");
    expectNear(model(card), card->restTransform(), "rest on the card");
    // Grabbing brings the card from depth -120 to the stage plane, which is why the grab pose
    // below has no translation.
    card->beginGrab();
    EXPECT_EQ(card->depth(), 0);
    card->tiltToward({2200, 2200});
    const QPointF tilt = card->tilt();
    // The tilt is in radians and rotate wants degrees, hence the divisions. The scale is the pinch
    // times a lift of 3 %: 1.2 * 1.03 = 1.236. In a matrix product the rightmost factor acts
    // first, so the card is scaled before it is turned.
    expectNear(card->grabTransform(),
               rotate(float(tilt.y() / kDegree), 0, 1) * rotate(float(tilt.x() / kDegree), 1, 0) * scale(1.236f), "grab");
}

TEST_F(SpatialCardMotionTest, DepthProjectsOnTheStageAndUnprojectsBack)
{
    auto* card = stage.add(new SpatialCardView(note(), 800));
    card->setDepth(-120, 0.75, false);
    const QRectF frame(card->geometry());
    // The perspective shrinks a point by 900 / (900 + 120) at depth -120. The offset of 113.3 from
    // the centre becomes 113.3 * 900 / 1020 = 100. The result maps card-local points relative to
    // the frame's top left, so that corner is added afterwards.
    const QTransform onStage = SpatialCardView::projected(card->restTransform(), frame, stage.scene.sceneRect());
    // A point 113.3 right of the card's centre shows 100 right of the stage's.
    const QPointF local(frame.width() / 2 + 340.0 / 3, frame.height() / 2);
    const QPointF shown = onStage.map(local) + frame.topLeft();
    EXPECT_NEAR(shown.x(), stage.centre().x() + 100, 1e-3);
    // (The frame's centre may lie half a point off the stage's.)
    EXPECT_NEAR(shown.y(), stage.centre().y() + (frame.center().y() - stage.centre().y()) * 900 / 1020, 1e-3);
    // The way back multiplies by 1020 / 900, so 100 on the stage becomes 113.3 on the card's own
    // plane. Pointer positions need this before they can be compared with the card's frame.
    const QPointF back = card->unproject(stage.centre() + QPointF(100, 0), stage.centre());
    EXPECT_NEAR(back.x() - stage.centre().x(), 340.0 / 3, 1e-9);

    // The proxy carries it, and the opacity.
    scheduler.advance(20ms);
    QGraphicsProxyWidget* proxy = card->stageItem();
    ASSERT_NE(proxy, nullptr);
    EXPECT_NEAR(proxy->sceneTransform().map(local).x(), stage.centre().x() + 100, 1e-2);
    EXPECT_NEAR(proxy->opacity(), 0.75, 1e-6);

    // Flat on the stage plane the card is exactly its frame.
    const QTransform flat = SpatialCardView::projected(QMatrix4x4(), frame, stage.scene.sceneRect());
    EXPECT_EQ(flat.map(QPointF(10, 20)) + frame.topLeft(), frame.topLeft() + QPointF(10, 20));
}

TEST_F(SpatialCardMotionTest, TiltFollowsTheDragAndRelaxes)
{
    auto* card = stage.add(new SpatialCardView(note(), 800));
    // Without a grab the call has no effect, so the tilt stays zero.
    card->tiltToward({2200, 0});
    EXPECT_EQ(card->tilt(), QPointF());

    card->beginGrab();
    EXPECT_EQ(haptics.performed, std::vector{HapticFeedback::Pattern::Alignment});
    card->tiltToward({2200, 0});
    // One call covers 35 % of the way to the target: 0.35 * 12 = 4.2 degrees, or 0.0733 rad. The
    // tilt therefore lags behind a sudden drag instead of jumping.
    EXPECT_NEAR(card->tilt().y(), 0.35 * 12 * kDegree, 1e-9);
    EXPECT_NEAR(card->tilt().y(), 0.0733, 1e-4);
    qreal last = card->tilt().y();
    // Repeated calls must approach 12 degrees without stepping back or overshooting. If each call
    // closes 35 % of the gap, 0.65^40 or about 3e-8 of it is left, far below the 1e-6 allowed
    // afterwards. The 1e-12 leaves room for rounding once the steps become tiny.
    for (int i = 0; i < 40; ++i) {
        card->tiltToward({9000, 0});
        EXPECT_GT(card->tilt().y(), last - 1e-12);
        EXPECT_LE(card->tilt().y(), 12 * kDegree);
        last = card->tilt().y();
    }
    EXPECT_NEAR(last, 12 * kDegree, 1e-6);
    for (int i = 0; i < 40; ++i)
        card->tiltToward({0, 5000});
    EXPECT_NEAR(card->tilt().x(), -12 * kDegree, 1e-6);

    // 90 ms after the last call it straightens; a call in between postpones it.
    scheduler.advance(60ms);
    card->tiltToward({0, 5000});
    // 120 ms have now passed since the drag loop but 60 ms since the last call, so the tilt must
    // still be there. The next 31 ms make it 91 and pass the limit.
    scheduler.advance(60ms);
    EXPECT_NE(card->tilt(), QPointF());
    scheduler.advance(31ms);
    EXPECT_EQ(card->tilt(), QPointF());
    // The tilt value drops to zero at once, while the card itself is still animating back to
    // straight.
    EXPECT_TRUE(Animator::shared().has(card, "spatial.transform"));

    card->settle();
    EXPECT_FALSE(card->isGrabbed());
    scheduler.advance(300ms);
    EXPECT_EQ(card->shadow(), SpatialCardView::Shadow{});
}

TEST_F(SpatialCardMotionTest, StateGuards)
{
    // Each row brings a fresh card into a state with before, then makes one call. A row with
    // transformAnimates false expects the call to start no transform animation and to leave the
    // model as it was.
    struct Case {
        const char* name;
        std::function<void(SpatialCardView*)> before;
        std::function<void(SpatialCardView*)> call;
        bool transformAnimates;
    };
    const auto flung = [](SpatialCardView* card) { card->fling({100, 0}, {}); };
    const auto dismissing = [](SpatialCardView* card) { card->dismiss(); };
    const Case cases[] = {
        {"grab when flung", flung, [](SpatialCardView* c) { c->beginGrab(); }, false},
        {"grab when dismissing", dismissing, [](SpatialCardView* c) { c->beginGrab(); }, false},
        {"rise when flung", flung, [](SpatialCardView* c) { c->riseIn(0); }, false},
        {"rise when dismissing", dismissing, [](SpatialCardView* c) { c->riseIn(0); }, false},
        {"pulse when flung", flung, [](SpatialCardView* c) { c->pulse(); }, false},
        {"pulse when held", [](SpatialCardView* c) { c->beginGrab(); }, [](SpatialCardView* c) { c->pulse(); },
         false},
        {"pulse at rest", {}, [](SpatialCardView* c) { c->pulse(); }, true},
        {"depth of a held card", [](SpatialCardView* c) { c->beginGrab(); },
         [](SpatialCardView* c) { c->setDepth(-120, 0.75, true); }, false},
        {"equal depth and alpha", [](SpatialCardView* c) { c->setDepth(-120, 0.75, false); },
         [](SpatialCardView* c) { c->setDepth(-120, 0.755, true); }, false},
        {"new depth at rest", {}, [](SpatialCardView* c) { c->setDepth(-120, 0.75, true); }, true},
    };
    for (const Case& c : cases) {
        auto* card = stage.add(new SpatialCardView(note(), 800));
        // The rows at rest have an empty function here, and calling an empty std::function throws.
        if (c.before)
            c.before(card);
        // Lets the animations started by before run out, so an animation found after the call was
        // started by the call itself.
        scheduler.advance(1000ms);
        const QMatrix4x4 before = model(card);
        const bool wasGrabbed = card->isGrabbed();
        c.call(card);
        EXPECT_EQ(Animator::shared().has(card, "spatial.transform"), c.transformAnimates) << c.name;
        if (!c.transformAnimates) {
            EXPECT_EQ(model(card), before) << c.name;
        }
        EXPECT_EQ(card->isGrabbed(), wasGrabbed) << c.name;
    }

    // A held card stores the depth and alpha for its next rest.
    auto* held = stage.add(new SpatialCardView(note(), 800));
    // While held, depth and opacity take the new values but the transform stays at the grab pose.
    // settle then moves the model to the stored depth.
    held->beginGrab();
    held->setDepth(-120, 0.75, false);
    EXPECT_EQ(held->depth(), -120);
    EXPECT_NEAR(held->opacity(), 0.75, 1e-9);
    held->settle();
    expectNear(model(held), translate(0, 0, -120), "settled at its new depth");
}

TEST_F(SpatialCardMotionTest, FlingRestoreAndDismiss)
{
    auto* card = stage.add(new SpatialCardView(note(), 800));
    int completions = 0;
    card->fling({3000, 4000}, [&] { ++completions; });
    EXPECT_TRUE(card->isFlung());
    EXPECT_EQ(card->zPosition(), -50);
    EXPECT_EQ(haptics.performed.back(), HapticFeedback::Pattern::LevelChange);
    EXPECT_NE(card->stageItem()->graphicsEffect(), nullptr);
    // 250 ms is in mid-flight, so the blur lies between its two ends. At 560 ms in all, the flight
    // is over and the completion has run exactly once.
    scheduler.advance(250ms);
    EXPECT_GT(card->blurRadius(), 2);
    EXPECT_LT(card->blurRadius(), 18);
    scheduler.advance(310ms);
    EXPECT_EQ(card->blurRadius(), 18);
    EXPECT_EQ(completions, 1);
    // The group holds the end; the model is untouched.
    expectNear(card->transform(), card->flungTransform(), "held at the end");
    EXPECT_NEAR(card->opacity(), 0, 1e-9);
    expectNear(model(card), QMatrix4x4(), "model");

    // Restored in mid-flight: back from where it is, and never completed.
    auto* second = stage.add(new SpatialCardView(note(), 800));
    second->fling({0, 0}, [&] { ++completions; });
    scheduler.advance(200ms);
    // The restore must start from the opacity shown at this moment, or the card would visibly
    // jump.
    const qreal midway = second->opacity();
    second->restoreFromDepth();
    EXPECT_FALSE(second->isFlung());
    EXPECT_NEAR(second->opacity(), midway, 1e-6);
    scheduler.advance(1000ms);
    // The count is still 1 from the first card. The second flight would have ended long before
    // these 1000 ms, so its completion was dropped by the restore, not just delayed.
    EXPECT_EQ(completions, 1);
    EXPECT_NEAR(second->opacity(), 1, 1e-9);
    expectNear(second->transform(), second->restTransform(), "back at rest");
    EXPECT_EQ(second->stageItem()->graphicsEffect(), nullptr);

    // A second dismissal removes at once.
    auto* third = stage.add(new SpatialCardView(note(), 800));
    third->dismiss();
    EXPECT_TRUE(third->isDismissing());
    EXPECT_NE(third->stageItem(), nullptr);
    third->dismiss();
    EXPECT_EQ(third->stageItem(), nullptr);
    // Once off the stage the card no longer has a proxy there, so the test deletes it itself.
    delete third;

    // The exit runs 0.24 s, then the card leaves the stage.
    auto* fourth = stage.add(new SpatialCardView(note(), 800));
    fourth->dismiss();
    scheduler.advance(260ms);
    EXPECT_EQ(fourth->stageItem(), nullptr);
    delete fourth;
}

TEST_F(SpatialCardMotionTest, RiseInWaitsThenComesUp)
{
    auto* card = stage.add(new SpatialCardView(note(), 800));
    card->riseIn(0.3);
    // The delay is given in seconds, so at 250 ms the 0.3 s are not over and the card must wait
    // unseen in its start pose, not flash at rest first.
    scheduler.advance(250ms);
    EXPECT_EQ(card->opacity(), 0);
    // From 60 points lower and 240 deeper.
    const QMatrix4x4 start = card->transform();
    // Column 3 of the matrix holds the translation: row 1 is y and row 2 is z.
    EXPECT_NEAR(start(1, 3), -60, 1e-3);
    EXPECT_NEAR(start(2, 3), -240, 1e-3);
    scheduler.advance(200ms);
    EXPECT_GT(card->opacity(), 0);
    scheduler.advance(2000ms);
    EXPECT_NEAR(card->opacity(), 1, 1e-9);
    expectNear(card->transform(), QMatrix4x4(), "risen");

    // Moving the origin springs from where the card was shown.
    card->animateOrigin(card->pos());
    EXPECT_FALSE(Animator::shared().has(card, "spatial.position"));
    const QPoint from = card->pos();
    card->animateOrigin(from + QPoint(200, 0));
    // The widget's position takes the new value at once, and only the shown item springs after it.
    // After 16 ms that item is still more than one point short of the target.
    EXPECT_EQ(card->pos(), from + QPoint(200, 0));
    EXPECT_TRUE(Animator::shared().has(card, "spatial.position"));
    scheduler.advance(16ms);
    EXPECT_LT(card->stageItem()->sceneTransform().map(QPointF(0, 0)).x(), from.x() + 200 - 1);
}

TEST_F(SpatialCardMotionTest, ACardOffTheStage)
{
    SpatialCardView card(note(), 800);
    int completions = 0;
    // With no stage there is nothing to animate. The completion still runs, before fling returns,
    // so a caller waiting for it is not left hanging, and the card does not count as flung.
    card.fling({100, 0}, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(card.isFlung());
    card.setDepth(-120, 0.75, true);
    EXPECT_EQ(card.depth(), -120);
    // An animated change off the stage still has to reach the model.
    EXPECT_NEAR(Animator::shared().modelValue(&card, "opacity").toDouble(), 0.75, 1e-9);
    card.riseIn(0);
    card.pulse();
    EXPECT_FALSE(Animator::shared().has(&card, "spatial.transform"));
    // The parent is declared after the card and so is destroyed first, and a QWidget deletes its
    // children. The dismissal has to detach the card, which lives on the stack, before that
    // happens.
    QWidget parent;
    card.setParent(&parent);
    card.dismiss();
    EXPECT_EQ(card.parentWidget(), nullptr);
}

TEST_F(SpatialCardMotionTest, ReduceMotion)
{
    // The setting cannot be changed on each system, so the test is skipped where the helper
    // reports failure.
    if (!nuvaro::test::setReduceMotion(true))
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    auto* card = stage.add(new SpatialCardView(note(), 800));
    card->riseIn(0);
    EXPECT_FALSE(Animator::shared().has(card, "spatial.transform"));
    card->pulse();
    EXPECT_FALSE(Animator::shared().has(card, "spatial.transform"));
    card->beginGrab();
    card->tiltToward({2200, 0});
    EXPECT_EQ(card->tilt(), QPointF());
    scheduler.advance(210ms);
    // The tilt was refused, so the grab pose is just the lift, and it is reached after a short
    // plain animation.
    expectNear(card->transform(), card->grabTransform(), "lifted in 0.2 s");
    card->fling({3000, 0}, {});
    scheduler.advance(210ms);
    EXPECT_NEAR(card->opacity(), 0, 1e-9);
    // With reduced motion the end of the fling is the pose the card was held in; only its opacity
    // changes.
    expectNear(card->flungTransform(), card->grabTransform(), "a plain fade");
    // The setting outlives this test, so it is put back. The checks above are EXPECTs, which do
    // not return early, so a failed one still gets here.
    nuvaro::test::setReduceMotion(false);
}
