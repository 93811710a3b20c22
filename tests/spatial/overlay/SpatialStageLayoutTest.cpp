// Where new cards land on the stage (y up) and how deep older ones stand,
// and where Tab moves the focus.

#include "spatial/overlay/SpatialStageLayout.h"

#include "spatial/overlay/SpatialStageGeometry.h"

#include <gtest/gtest.h>

namespace {

using nuvaro::spatial::SpatialStageGeometry;
using nuvaro::spatial::SpatialStageLayout;
using nuvaro::spatial::SpatialTabStep;
using nuvaro::spatial::spatialTabStep;

// The stage of a 1440 × 900 screen without a docked document: usable
// (24, 148, 1392, 716), its middle at (720, 506).
SpatialStageLayout screenLayout()
{
    const SpatialStageGeometry g({1440, 900});
    return {g.usableRect(false), [g](QPointF origin, QSizeF size) { return g.clamped(origin, size, false); }};
}

// A free-standing area whose clamp keeps rectangles inside it.
SpatialStageLayout areaLayout(QRectF area)
{
    return {area, [area](QPointF o, QSizeF s) {
                return QPointF(std::min(std::max(o.x(), area.left()), area.right() - s.width()),
                               std::min(std::max(o.y(), area.top()), area.bottom() - s.height()));
            }};
}

TEST(SpatialStageLayout, CascadeFromTheCentreThenRightAndLower)
{
    const auto layout = screenLayout();
    const QSizeF card(560, 300);
    // Its middle 40 points above the area's middle.
    const QPointF first = layout.cascadeOrigin(card, std::nullopt, {});
    EXPECT_EQ(first, QPointF(440, 396));
    const QRectF firstFrame(first, card);
    const QRectF strip(firstFrame.left(), firstFrame.bottom() - 110, firstFrame.width(), 110);
    // The next one 40 right and 40 lower (its top 40 below the first's).
    EXPECT_EQ(layout.cascadeOrigin(card, firstFrame, {strip}), QPointF(480, 356));
    // Without a placed card it starts at the centre again.
    EXPECT_EQ(layout.cascadeOrigin(card, std::nullopt, {}), first);

    // A card that would run out of the area goes to the base, 160 left and
    // 80 above the centre position, one step (56 right, 16 down) along.
    const QRectF atRightEdge(856, 396, 560, 300);
    EXPECT_EQ(layout.cascadeOrigin(card, atRightEdge, {}), QPointF(280 + 56, 476 - 16));

    // A card whose title strip the candidate covers moves on 40 right and
    // 40 down: the centre is taken, so the first card comes at (480, 356).
    EXPECT_EQ(layout.cascadeOrigin(card, std::nullopt, {QRectF(440, 586, 560, 110)}), QPointF(480, 356));
}

TEST(SpatialStageLayout, CascadeRestartsAtTheBaseEverySixthAttempt)
{
    // A card too tall for the centre position to fit (its top is above the
    // area): every attempt is out of the area, the 24th lands at the base
    // itself (24 is a multiple of 6), which the clamp then pulls in.
    // Without the restart it would have gone 24 steps right.
    const auto layout = areaLayout({0, 0, 2000, 400});
    const QSizeF tall(300, 350); // centre (850, 65), base (690, 145)
    EXPECT_EQ(layout.cascadeOrigin(tall, std::nullopt, {}), QPointF(690, 50));
}

TEST(SpatialStageLayout, ExactlyEightyFivePercentOfAStripDoesNotBlock)
{
    const QRectF strip(0, 0, 100, 100);
    EXPECT_FALSE(SpatialStageLayout::blocks(QRectF(15, 0, 100, 100), strip)); // 85 %
    EXPECT_TRUE(SpatialStageLayout::blocks(QRectF(14, 0, 100, 100), strip));  // 86 %
    EXPECT_FALSE(SpatialStageLayout::blocks(QRectF(0, 15, 100, 100), strip));
    EXPECT_FALSE(SpatialStageLayout::blocks(QRectF(500, 500, 10, 10), strip));
}

TEST(SpatialStageLayout, FanOfCards)
{
    const auto layout = screenLayout();
    // Three equal cards, 32 apart, centred; the outer two 14 lower.
    const std::vector<QSizeF> three(3, QSizeF(400, 300));
    EXPECT_EQ(layout.presentOrigins(three, std::nullopt, {}),
              (std::vector<QPointF>{{88, 342}, {520, 356}, {952, 342}}));
    // Too wide for the area: they overlap evenly from its left edge.
    const std::vector<QSizeF> wide(3, QSizeF(560, 300));
    EXPECT_EQ(layout.fanOrigins(wide, 720, 656), (std::vector<QPointF>{{24, 342}, {440, 356}, {856, 342}}));
    // Centred on a point near the right edge: the row ends inside the area.
    EXPECT_EQ(layout.fanOrigins({{400, 200}, {400, 100}}, 1400, 600),
              (std::vector<QPointF>{{584, 393}, {1016, 493}}));
    EXPECT_TRUE(layout.fanOrigins({}, 720, 656).empty());
    // A replacement keeps the old card's centre line and top.
    EXPECT_EQ(layout.replacementOrigins(QRectF(440, 396, 560, 300), {{680, 200}}),
              (std::vector<QPointF>{{380, 496}}));
    EXPECT_EQ(layout.replacementOrigins(QRectF(440, 396, 560, 300), {{400, 200}, {400, 300}}),
              (std::vector<QPointF>{{304, 489}, {736, 389}}));
}

TEST(SpatialStageLayout, NextToItsSource)
{
    const auto layout = screenLayout();
    struct Row {
        QRectF source;
        QSizeF size;
        QPointF origin;
    };
    const Row rows[] = {
        // 32 right of the source, tops aligned.
        {{24, 396, 400, 300}, {400, 200}, {456, 496}},
        // No room on the right: 32 to its left.
        {{1016, 396, 400, 300}, {560, 200}, {424, 496}},
        // Room on neither side: 60 right of and 60 below its top-left.
        {{440, 396, 560, 300}, {560, 200}, {500, 436}},
        // Clamped into the area: a source high up gives a top at the area's.
        {{24, 700, 400, 200}, {400, 300}, {456, 564}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(layout.originNextTo(row.source, row.size), row.origin) << row.source.x();
}

TEST(SpatialStageLayout, TheTwoOldestOfEightStandBack)
{
    using Depth = SpatialStageLayout::Depth;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(SpatialStageLayout::depth(i, 8), (i < 2 ? Depth{-120, 0.75} : Depth{0, 1})) << i;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(SpatialStageLayout::depth(i, 6), (Depth{0, 1})) << i;
    EXPECT_DOUBLE_EQ(SpatialStageLayout::zValue(3), 0.03);
}

TEST(SpatialStageLayout, TabWalk)
{
    struct Row {
        bool docked, inDocument, onStage, hasCards;
        SpatialTabStep step;
    };
    const Row rows[] = {
        // No document: the cards, from the oldest; nothing without cards.
        {false, false, false, true, SpatialTabStep::card},
        {false, false, true, true, SpatialTabStep::card},
        {false, false, false, false, SpatialTabStep::none},
        // A document: from the field to the document, then to the cards,
        // or back to the field when there are none.
        {true, false, false, true, SpatialTabStep::document},
        {true, false, false, false, SpatialTabStep::document},
        {true, true, false, true, SpatialTabStep::card},
        {true, true, false, false, SpatialTabStep::field},
        // Walking the cards on the stage goes on with the cards.
        {true, false, true, true, SpatialTabStep::card},
        {true, false, true, false, SpatialTabStep::none},
    };
    for (const Row& r : rows)
        EXPECT_EQ(spatialTabStep(r.docked, r.inDocument, r.onStage, r.hasCards), r.step)
            << r.docked << r.inDocument << r.onStage << r.hasCards;
}

} // namespace
