// Cards on the overlay's stage: where they land, how they stack, how Tab
// walks them, and which close by themselves when.

#include "OverlayStageFixture.h"

#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QTest>

namespace {

using namespace std::chrono_literals;
using nuvaro::spatial::SpatialAutoClose;
using nuvaro::spatial::SpatialCardView;
using nuvaro::spatial::SpatialItem;
using nuvaro::spatial::SpatialKind;
using nuvaro::test::OverlayStage;
using nuvaro::test::StandInDocument;

namespace action = nuvaro::spatial::action;

SpatialItem confirmation()
{
    return SpatialItem::confirmation(
        action::SendEmail{QStringLiteral("jonas@example.com"), QStringLiteral("Invoice"), QStringLiteral("Hi")});
}

TEST_F(OverlayStage, PresentedCardsCascadeAndFan)
{
    c->present({});
    EXPECT_TRUE(c->cards().empty());
    EXPECT_EQ(c->lastPlaced(), nullptr);

    c->present({item(QStringLiteral("a"))});
    SpatialCardView* a = c->cards().back();
    // Its middle 40 points above the usable area's middle.
    EXPECT_EQ(frame(a).center(), QPointF(960, 636));
    EXPECT_EQ(c->lastPlaced(), a);
    c->present({item(QStringLiteral("b"))});
    SpatialCardView* b = c->cards().back();
    EXPECT_EQ(frame(b).topLeft(), frame(a).topLeft() + QPointF(40, -40));

    // Three at once: a fan, 32 apart, the outer two 14 lower.
    c->present({item(QStringLiteral("x")), item(QStringLiteral("y")), item(QStringLiteral("z"))});
    ASSERT_EQ(c->cards().size(), 5u);
    const QRectF x = frame(c->cards()[2]), y = frame(c->cards()[3]), z = frame(c->cards()[4]);
    EXPECT_EQ(y.left() - x.right(), 32);
    EXPECT_EQ(z.left() - y.right(), 32);
    EXPECT_EQ(x.top(), y.top() - 14);
    EXPECT_EQ(z.top(), y.top() - 14);
    EXPECT_EQ(y.center().x(), 960);
    EXPECT_EQ(c->lastPlaced(), c->cards()[4]);
    // Every card is on the stage's scene, back to front in z.
    for (std::size_t i = 0; i < c->cards().size(); ++i) {
        ASSERT_NE(c->cards()[i]->stageItem(), nullptr);
        EXPECT_DOUBLE_EQ(c->cards()[i]->stageItem()->zValue(), 0.01 * double(i));
    }
}

TEST_F(OverlayStage, ReplacingMovesTheFocusToTheLastNewCard)
{
    c->present({item(QStringLiteral("old"))});
    SpatialCardView* old = c->cards().back();
    c->cycleCards();
    ASSERT_EQ(c->focusedCard(), old);
    const QRectF was = frame(old);

    const auto made = c->replace(old, {item(QStringLiteral("n1")), item(QStringLiteral("n2"))});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(c->focusedCard(), made[1]);
    EXPECT_EQ(c->lastPlaced(), made[1]);
    EXPECT_EQ(ids(), (std::vector<QString>{QStringLiteral("n1"), QStringLiteral("n2")}));
    // A fan about the old card's centre line and top.
    EXPECT_EQ((frame(made[0]).left() + frame(made[1]).right()) / 2, was.center().x());
    // (Two cards both stand half a step, 7 points, below the arch's top.)
    EXPECT_EQ(frame(made[0]).bottom(), was.bottom() - 7);
    EXPECT_EQ(frame(made[1]).bottom(), was.bottom() - 7);

    // With no items the focus and the last placed card are gone.
    EXPECT_TRUE(c->replace(made[1], {}).empty());
    EXPECT_EQ(c->focusedCard(), nullptr);
    EXPECT_EQ(c->lastPlaced(), nullptr);
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("n1")});
}

TEST_F(OverlayStage, TheTwoOldestOfEightStandBack)
{
    for (int i = 0; i < 8; ++i)
        c->present({item(QString::number(i))});
    const auto depths = [&] {
        std::vector<qreal> depths;
        for (const SpatialCardView* card : c->cards())
            depths.push_back(card->depth());
        return depths;
    };
    EXPECT_EQ(depths(), (std::vector<qreal>{-120, -120, 0, 0, 0, 0, 0, 0}));
    // The oldest comes to the front and the next one goes back.
    c->bringToFront(c->cards().front());
    EXPECT_EQ(ids().back(), QStringLiteral("0"));
    EXPECT_EQ(depths(), (std::vector<qreal>{-120, -120, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ids().front(), QStringLiteral("1"));
    EXPECT_EQ(ids()[1], QStringLiteral("2"));

    // Bringing the front card to the front changes nothing, not even depths.
    c->cards().front()->setDepth(-30, 0.5, false);
    c->bringToFront(c->cards().back());
    EXPECT_EQ(c->cards().front()->depth(), -30);
    c->bringToFront(c->cards()[3]);
    EXPECT_EQ(c->cards().front()->depth(), -120);
}

TEST_F(OverlayStage, TabWalksTheCardsFromTheOldest)
{
    c->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->commandBar()->field()->hasFocus(); }, 5000));
    c->cycleCards(); // no cards: nothing
    EXPECT_EQ(c->focusedCard(), nullptr);
    c->present({item(QStringLiteral("a"))});
    c->present({item(QStringLiteral("b"))});
    c->present({item(QStringLiteral("c"))});
    for (const QString& expected : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}) {
        c->cycleCards();
        ASSERT_NE(c->focusedCard(), nullptr);
        EXPECT_EQ(c->focusedCard()->item.id(), expected);
        EXPECT_EQ(ids().back(), expected);
        EXPECT_TRUE(c->stage()->hasFocus());
    }
}

TEST_F(OverlayStage, TabWithADockedDocument)
{
    StandInDocument document(c->stage());
    c->setDocked(&document);
    c->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->commandBar()->field()->hasFocus(); }, 5000));
    // From the field to the document, back to the field without cards.
    c->cycleCards();
    EXPECT_EQ(document.bodyFocused, 1);
    EXPECT_TRUE(document.body->hasFocus());
    c->cycleCards();
    EXPECT_TRUE(c->commandBar()->field()->hasFocus());

    // With cards: field, document, then the cards.
    c->present({item(QStringLiteral("a"))});
    c->present({item(QStringLiteral("b"))});
    c->cycleCards();
    EXPECT_EQ(document.bodyFocused, 2);
    EXPECT_EQ(c->focusedCard(), nullptr);
    c->cycleCards();
    ASSERT_NE(c->focusedCard(), nullptr);
    EXPECT_EQ(c->focusedCard()->item.id(), QStringLiteral("a"));
    c->cycleCards();
    EXPECT_EQ(c->focusedCard()->item.id(), QStringLiteral("b"));
    EXPECT_EQ(document.bodyFocused, 2);
    c->setDocked(nullptr);
}

TEST_F(OverlayStage, AConfirmationCountsDownAndCancelsItselfThenGetsAFreshHalfMinute)
{
    c->present({confirmation()});
    SpatialCardView* card = c->cards().back();
    clock.advance(19'900ms);
    EXPECT_EQ(card->countdownRing(), nullptr);
    clock.advance(100ms);
    EXPECT_NE(card->countdownRing(), nullptr) << "no countdown 10 s before the end";
    clock.advance(9'900ms);
    EXPECT_EQ(c->cards().size(), 1u);
    clock.advance(100ms);
    EXPECT_TRUE(c->cards().empty());
    EXPECT_EQ(c->recentlyFlung(), std::vector<SpatialCardView*>{card});
    EXPECT_EQ(logged(QStringLiteral("spatial: confirmation timed out (cancelled, nothing sent)")), 1);
    EXPECT_EQ(card->countdownRing(), nullptr);

    // Brought back: 30 s again from now.
    c->restoreLastFlung();
    EXPECT_EQ(c->cards().size(), 1u);
    clock.advance(29'900ms);
    EXPECT_EQ(c->cards().size(), 1u);
    clock.advance(100ms);
    EXPECT_TRUE(c->cards().empty());
}

TEST_F(OverlayStage, ATouchRestartsConfirmationsAndResultsButNotApprovedCards)
{
    c->present({confirmation()});
    SpatialCardView* confirm = c->cards().back();
    c->present({item(QStringLiteral("result-1"), SpatialKind::result)});
    SpatialCardView* result = c->cards().back();
    c->present({item(QStringLiteral("done"), SpatialKind::result)});
    SpatialCardView* approved = c->cards().back();
    c->armAutoClose(approved, SpatialAutoClose::Rule::approved);

    clock.advance(1s);
    c->touchAutoClose(approved);
    c->touchAutoClose(result);
    clock.advance(500ms); // 1.5 s: the approved card leaves whatever was done
    EXPECT_EQ(card(QStringLiteral("done")), nullptr);
    clock.advance(3'400ms); // 4.9 s: the touched result stays until 5 s
    EXPECT_EQ(card(QStringLiteral("result-1")), result);
    clock.advance(100ms);
    EXPECT_EQ(card(QStringLiteral("result-1")), nullptr);

    // 25 s: the countdown runs; a touch hides it and starts 30 s again.
    clock.advance(20s);
    EXPECT_NE(confirm->countdownRing(), nullptr);
    c->touchAutoClose(confirm);
    EXPECT_EQ(confirm->countdownRing(), nullptr);
    clock.advance(29'900ms);
    EXPECT_EQ(c->cards().size(), 1u);
    clock.advance(100ms);
    EXPECT_TRUE(c->cards().empty());
}

TEST_F(OverlayStage, AnApprovedCardTakesItsPartnerButNotAConfirmation)
{
    // The same item id on a confirmation card (skipped) and on the draft.
    c->present({SpatialItem(QStringLiteral("draft-1"), SpatialKind::confirmation, QStringLiteral("Send?"))});
    c->present({SpatialItem(QStringLiteral("draft-1"), SpatialKind::emailDraft, QStringLiteral("Draft"))});
    c->present({item(QStringLiteral("other"), SpatialKind::emailDraft)});
    c->present({item(QStringLiteral("sent"), SpatialKind::result)});
    SpatialCardView* sent = c->cards().back();
    sent->closesWithItemId = QStringLiteral("draft-1");
    c->armAutoClose(sent, SpatialAutoClose::Rule::approved);
    clock.advance(1'500ms);
    ASSERT_EQ(c->cards().size(), 2u);
    EXPECT_EQ(c->cards()[0]->item.kind, SpatialKind::confirmation);
    EXPECT_EQ(c->cards()[1]->item.id(), QStringLiteral("other"));
    // Neither can be brought back.
    EXPECT_TRUE(c->recentlyFlung().empty());
}

TEST_F(OverlayStage, ACardSendingAtItsDeadlineStays)
{
    c->present({confirmation()});
    SpatialCardView* card = c->cards().back();
    clock.advance(5s);
    card->setSending(true);
    clock.advance(30s);
    EXPECT_EQ(c->cards(), std::vector<SpatialCardView*>{card});
    EXPECT_EQ(card->countdownRing(), nullptr);
    // A card armed with no rule keeps no timer.
    c->armAutoClose(card, std::nullopt);
    EXPECT_FALSE(card->autoClose.has_value());
    EXPECT_EQ(clock.pending(), 0u);
}

} // namespace
