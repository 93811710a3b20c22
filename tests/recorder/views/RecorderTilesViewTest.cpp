// The tiles stage and the hand-sign widgets offscreen: subtitles, hints and
// glyphs, the hold and settle states, the entrance, and what a click and a
// hover reach in the model.
#include "recorder/RecorderHandWidgets.h"
#include "recorder/RecorderTilesView.h"

#include "RecorderViewsSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTest>

namespace nuvaro::test {
namespace {

using overlays::RecorderChoice;
using recorder::RecorderFingerGlyph;
using recorder::RecorderSourceTile;
using recorder::RecorderTilesView;
using platform::HapticFeedback;

// Puts a shown tiles view over the scripted model of the base fixture. Tests change the model
// directly and read the widgets back, mostly without running the event loop in between, so the
// view has to follow the model at once.
class RecorderTilesViewTest : public RecorderViewFixture {
protected:
    void SetUp() override
    {
        // Prepared before the view is made, so the tiles start out knowing the fixture's one
        // screen.
        model->prepare();
        view = std::make_unique<RecorderTilesView>(*model);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The view refers to the model, so it goes first, before the base fixture takes the model
    // down.
    void TearDown() override { view.reset(); }

    RecorderSourceTile* tile(Source source) const { return view->tile(source); }

    std::unique_ptr<RecorderTilesView> view;
};

TEST_F(RecorderTilesViewTest, SubtitlesFollowTheScreensAndTheLastArea)
{
    EXPECT_EQ(tile(Source::display)->subtitle(), QStringLiteral("Your entire screen"));
    EXPECT_EQ(tile(Source::window)->subtitle(), QStringLiteral("One app window"));
    EXPECT_EQ(tile(Source::area)->subtitle(), QStringLiteral("Drag out any region"));
    EXPECT_EQ(tile(Source::area)->accessibleName(), QStringLiteral("Area, Drag out any region"));

    // The model learns of the second screen just when prepare() asks for the list again, and with
    // two screens the display tile offers a choice.
    screens.push_back(namedScreen(8, QStringLiteral("HDMI-1")));
    model->prepare();
    // The fractions show that the size is cut and not rounded: 1280.9 becomes 1280, where rounding
    // would give 1281.
    model->setArea(RecorderChoice::Area{7, QRectF(10, 10, 1280.9, 720.4)});
    EXPECT_EQ(tile(Source::display)->subtitle(), QStringLiteral("Pick a screen"));
    EXPECT_EQ(tile(Source::area)->subtitle(), QStringLiteral("Last: 1280 \u00D7 720"));
    EXPECT_EQ(tile(Source::area)->accessibleName(), QStringLiteral("Area, Last: 1280 \u00D7 720"));
}

TEST_F(RecorderTilesViewTest, HandModeAddsBadgesFingerHintsAndTheGestureFooter)
{
    // The position in this list is also the tile's number less one, which the finger counts and
    // hints below rely on.
    const std::array<Source, 3> order{Source::display, Source::window, Source::area};
    for (const Source source : order) {
        EXPECT_FALSE(tile(source)->badge());
        EXPECT_EQ(tile(source)->accessibleDescription(), QStringLiteral("Shortcut %1").arg(tile(source)->number()));
    }
    EXPECT_FALSE(view->keyLine()->isHidden());
    EXPECT_EQ(view->keyLine()->text(), QStringLiteral("Press 1, 2 or 3 \u00B7 arrows and Return \u00B7 Esc to close"));
    // The line is shown on screen but hidden from screen readers, which get the same shortcuts
    // from each tile's description.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(view->keyLine())->state().invisible)
        << "the tiles' hints say it";
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(view.get());
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Choose what to record"));
    // Either the gate itself or a parent may be hidden outside hand mode; both pass.
    EXPECT_TRUE(view->gate()->isHidden() || !view->gate()->isVisibleTo(view.get()));

    model->setHandMode(true);
    const QStringList hints{QStringLiteral("Shortcut 1, or hold up 1 finger"),
                            QStringLiteral("Shortcut 2, or hold up 2 fingers"),
                            QStringLiteral("Shortcut 3, or hold up 3 fingers")};
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(tile(order[i])->badge());
        // The window tile, at index 1, must show two fingers, matching its shortcut 2.
        EXPECT_EQ(tile(order[i])->badge()->count(), int(i) + 1);
        EXPECT_EQ(tile(order[i])->accessibleDescription(), hints[int(i)]);
    }
    EXPECT_TRUE(view->keyLine()->isHidden());
    EXPECT_TRUE(view->gate()->isVisibleTo(view.get()));
    EXPECT_EQ(view->cancelHint()->accessibleName(), QStringLiteral("Hold a fist to cancel"));

    // Leaving hand mode has to undo everything, the badge as well as the finger part of the
    // description.
    model->setHandMode(false);
    EXPECT_FALSE(tile(Source::window)->badge());
    EXPECT_EQ(tile(Source::window)->accessibleDescription(), QStringLiteral("Shortcut 2"));
}

TEST(RecorderFingerGlyphTest, GlyphsPerCount)
{
    // Zero is a fist, one and two have signs of their own, and 11 stands for a thumbs-up. The
    // other counts listed put the digit before a raised hand, so 5 gives "5" and the hand.
    const std::vector<std::pair<int, QString>> cases{
        {0, QStringLiteral("\u270A")},           {1, QStringLiteral("\u261D\uFE0F")},
        {2, QStringLiteral("\u270C\uFE0F")},     {11, QStringLiteral("\U0001F44D")},
        {3, QStringLiteral("3\u270B")},          {5, QStringLiteral("5\u270B")},
    };
    for (const auto& [count, glyph] : cases)
        EXPECT_EQ(RecorderFingerGlyph::glyph(count), glyph) << count;
}

TEST_F(RecorderTilesViewTest, AHeldCountLightsOnlyItsBadgeOrHintAndSettlingShowsTheCountdown)
{
    model->setHandMode(true);
    auto& hand = model->hand();
    // Settled fully first, because until then the badges are greyed and the gate shows the
    // countdown.
    hand.setSettle(1.0);
    // Two fingers held for half the needed time. The count picks the window tile, and the fraction
    // becomes its ring.
    hand.set(2, 0.5);
    for (const Source source : RecorderChoice::allSources) {
        const auto* badge = tile(source)->badge();
        const bool window = source == Source::window;
        EXPECT_EQ(badge->active(), window);
        EXPECT_DOUBLE_EQ(badge->ringFraction(), window ? 0.5 : 0.0);
        // The lit badge also grows a little; the two others stay at their plain size with an empty
        // ring.
        EXPECT_DOUBLE_EQ(badge->scale(), window ? 1.08 : 1.0);
    }
    EXPECT_EQ(tile(Source::area)->badge()->glyphPixelSize(), 15);
    EXPECT_FALSE(view->cancelHint()->active());

    // A count of zero is the fist, which belongs to no tile: it lights the cancel hint, and no
    // badge may stay lit from the count before.
    hand.set(0, 0.8);
    EXPECT_TRUE(view->cancelHint()->active());
    EXPECT_DOUBLE_EQ(view->cancelHint()->ringFraction(), 0.8);
    EXPECT_FALSE(tile(Source::display)->badge()->active());

    // Settling over the flow's 3 s: the prompt gives way to "Get ready…".
    for (const auto& [settle, seconds] : std::vector<std::pair<double, int>>{{0.5, 2}, {0.9, 1}, {0.0, 3}}) {
        // The number shown is the time left, rounded up: at 0.5 there are 1.5 of 3 seconds left,
        // shown as 2, and at 0.9 there are 0.3 left, shown as 1. The last round returns to 0.0, so
        // the countdown must also be able to go back up.
        hand.setSettle(settle);
        EXPECT_TRUE(view->gate()->showsHint()) << settle;
        EXPECT_TRUE(view->gate()->hint()->isVisibleTo(view.get()));
        EXPECT_FALSE(view->gate()->content()->isVisibleTo(view.get()));
        EXPECT_EQ(view->gate()->hint()->shownNumber(), seconds) << settle;
        EXPECT_EQ(view->gate()->hint()->accessibleName(),
                  QStringLiteral("Get ready: hand signs are read in %1 seconds").arg(seconds));
        // While settling, the badges are greyed, as signs are not read yet.
        EXPECT_TRUE(tile(Source::window)->badge()->greyed());
    }
    // The countdown ends at exactly 1.0, where the prompt returns and the badges regain their
    // colour.
    hand.setSettle(1.0);
    EXPECT_FALSE(view->gate()->showsHint());
    EXPECT_TRUE(view->gate()->content()->isVisibleTo(view.get()));
    EXPECT_FALSE(tile(Source::window)->badge()->greyed());
}

TEST_F(RecorderTilesViewTest, TheEntranceReplaysWhenTheStageReturnsToTheTiles)
{
    EXPECT_TRUE(view->appeared());
    // Leaving the tiles does not hide them; the entrance is reset on the way back.
    model->setStage(Model::Stage::picking);
    EXPECT_TRUE(view->appeared());
    model->setStage(Model::Stage::tiles);
    EXPECT_FALSE(view->appeared()) << "hidden at once";
    // The tiles are hidden in the same call that sets the stage but rise on a later turn, so the
    // event loop has to run in between.
    settle();
    EXPECT_TRUE(view->appeared()) << "and rising again on the next turn";
}

TEST_F(RecorderTilesViewTest, AClickChoosesItsSourceWithOneHapticAndHoverMovesTheFocus)
{
    std::vector<Source> chosen;
    model->onChooseSource = [&](Source source) { chosen.push_back(source); };
    ASSERT_EQ(model->tileFocus(), Source::display);

    QTest::mouseClick(tile(Source::area), Qt::LeftButton, {}, tile(Source::area)->rect().center());
    EXPECT_EQ(chosen, std::vector{Source::area});
    // Exactly one haptic for the click, not one for the press and another for the release.
    EXPECT_EQ(haptics.performed, std::vector{HapticFeedback::Pattern::Generic});
    EXPECT_EQ(model->tileFocus(), Source::display) << "a click does not move the focus";

    // The margin around the tile, left for its lift, takes no click.
    QTest::mouseClick(tile(Source::area), Qt::LeftButton, {}, QPoint(2, 2));
    // Still the one choice from the click before.
    EXPECT_EQ(chosen.size(), 1u);

    // A made-up enter event, sent straight to the tile, so the test does not depend on where the
    // real pointer is. sendEvent() returns after the tile has handled it, and the checks can
    // follow at once.
    QEnterEvent enter{QPointF(90, 90), QPointF(90, 90), QPointF(90, 90)};
    QCoreApplication::sendEvent(tile(Source::window), &enter);
    EXPECT_EQ(model->tileFocus(), Source::window);
    EXPECT_TRUE(tile(Source::window)->focused());
    EXPECT_FALSE(tile(Source::display)->focused());
    // Screen readers learn of the focus through the selected state, which has to move along with
    // it.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(tile(Source::window))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(tile(Source::display))->state().selected);
    EXPECT_EQ(tile(Source::window)->pose().scale, 1.035);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile(Source::window), &leave);
    EXPECT_EQ(model->tileFocus(), Source::window) << "leaving keeps the focus";
    // The lift follows the pointer and the focus follows the model, so a tile can stay focused
    // while lying flat.
    EXPECT_EQ(tile(Source::window)->pose().scale, 1.0) << "but drops the lift";
}

TEST_F(RecorderTilesViewTest, TheIconsReachTheirHooksAndStayInertWithoutThem)
{
    // Clicked before any hook is set: the clicks must do nothing, and must not be made up for once
    // the hooks are there, as the single menu and single close below show.
    view->moreButton()->click();
    view->closeButton()->click();
    std::vector<Model::MenuKind> menus;
    int closes = 0;
    model->presentMenu = [&](Model::MenuKind kind) { menus.push_back(kind); };
    model->onClose = [&] { ++closes; };
    view->moreButton()->click();
    view->closeButton()->click();
    EXPECT_EQ(menus, std::vector{Model::MenuKind::more});
    EXPECT_EQ(closes, 1);
}

TEST(RecorderLiftStyleTest, PressShrinksEvenWhileLifted)
{
    using Style = recorder::RecorderLiftButtonStyle;
    // The argument tells whether the button is pressed, the style's own flag whether it is lifted.
    // Pressing wins: a lifted button drops its rise of 3 and shrinks to 0.97, and without either
    // the pose is the default one.
    EXPECT_EQ(Style{true}.pose(true).scale, 0.97);
    EXPECT_EQ(Style{true}.pose(true).rise, 0);
    EXPECT_EQ(Style{true}.pose(false).scale, 1.035);
    EXPECT_EQ(Style{true}.pose(false).rise, 3);
    EXPECT_EQ(Style{false}.pose(false), Style::Pose{});
}

TEST_F(RecorderTilesViewTest, RendersWithAndWithoutHandMode)
{
    // Leaves time for the entrance, so that the first picture shows the tiles in place.
    QTest::qWait(700);
    model->setArea(RecorderChoice::Area{7, QRectF(0, 0, 1280, 720)});
    render(*view, "tiles");
    model->setHandMode(true);
    // Together with the hover below, this puts a lit badge on a lifted tile in one picture.
    model->hand().set(2, 0.6);
    QEnterEvent enter{QPointF(90, 90), QPointF(90, 90), QPointF(90, 90)};
    QCoreApplication::sendEvent(tile(Source::window), &enter);
    render(*view, "tiles-hand");
    // Half settled, so the last picture shows the countdown at 2 in place of the prompt. The
    // pictures are not compared with anything; the test passes when all three can be drawn.
    model->hand().setSettle(0.5);
    render(*view, "tiles-hand-settling");
}

} // namespace
} // namespace nuvaro::test
