// Where the overlay's chrome and cards go, with y growing upwards.

#include "spatial/overlay/SpatialStageGeometry.h"

#include <gtest/gtest.h>

namespace {

using nuvaro::spatial::SpatialStageGeometry;
using nuvaro::spatial::spatialHistoryStep;
using nuvaro::spatial::spatialScreenFor;

std::string str(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

TEST(SpatialStageGeometry, DockAndUsableAreasForScreenSizes)
{
    struct Row {
        QSizeF screen;
        QRectF bar, dock, usable, cardArea;
    };
    const Row rows[] = {
        {{1440, 900}, {360, 44, 720, 64}, {24, 148, 680, 716}, {736, 148, 680, 716}, {24, 148, 1392, 716}},
        {{1920, 1080}, {600, 44, 720, 64}, {164, 148, 880, 896}, {1076, 148, 820, 896}, {24, 148, 1872, 896}},
        {{1000, 700}, {140, 44, 720, 64}, {24, 148, 560, 516}, {296, 148, 680, 516}, {24, 148, 952, 516}},
        // The narrow screen of the bar's own rule: 20 points each side.
        {{600, 400}, {20, 44, 560, 64}, {24, 148, 552, 216}, {24, 148, 552, 216}, {24, 148, 552, 216}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(str(QRectF(QPointF(), row.screen)));
        const SpatialStageGeometry g(row.screen);
        EXPECT_EQ(str(g.commandBar()), str(row.bar));
        EXPECT_EQ(str(g.dockFrame()), str(row.dock));
        EXPECT_EQ(str(g.usableRect(true)), str(row.usable));
        EXPECT_EQ(str(g.usableRect(false)), str(row.cardArea));
    }
    // The note sits 8 points above the bar, 24 in from its ends.
    EXPECT_EQ(str(SpatialStageGeometry({1440, 900}).note()), str(QRectF(384, 116, 672, 20)));
    // Tiny stages keep a 200 × 200 card area.
    EXPECT_EQ(str(SpatialStageGeometry({100, 100}).cardArea()), str(QRectF(24, 148, 200, 200)));
}

TEST(SpatialStageGeometry, OrbBesideOrAboveTheBar)
{
    // Right of the bar where the panel has room, else centred above it.
    EXPECT_EQ(SpatialStageGeometry({1440, 900}).orbOrigin({0, 0, 1440, 900}, 64), QPointF(1100, 44));
    EXPECT_EQ(SpatialStageGeometry({900, 700}).orbOrigin({0, 0, 900, 700}, 64), QPointF(418, 124));
    // On a second screen the answer is in screen points.
    EXPECT_EQ(SpatialStageGeometry({1440, 900}).orbOrigin({1920, 100, 1440, 900}, 64), QPointF(3020, 144));
}

TEST(SpatialStageGeometry, ClampRules)
{
    const SpatialStageGeometry g({1440, 900}); // usable (24, 148, 1392, 716) without a dock
    struct Row {
        QPointF origin;
        QSizeF size;
        bool docked;
        QPointF expected;
    };
    const Row rows[] = {
        {{500.4, 300.5}, {360, 200}, false, {500, 301}}, // inside: only rounded
        {{-400, 50}, {360, 200}, false, {24, 148}},      // pulled in at the bottom left
        {{1400, 800}, {360, 200}, false, {1056, 664}},   // and at the top right
        // Taller than the area: its top meets the area's top.
        {{100, 100}, {360, 900}, false, {100, -36}},
        // Wider than the usable area beside a dock: centred across it.
        {{800, 200}, {700, 300}, true, {726, 200}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(g.clamped(row.origin, row.size, row.docked), row.expected) << row.origin.x() << "," << row.origin.y();

    // A card 70 % off the area is pulled back on show; one half inside stays.
    EXPECT_TRUE(g.isMostlyOutside({1416 - 100, 400, 333, 200}, false));
    EXPECT_FALSE(g.isMostlyOutside({1416 - 100, 400, 200, 200}, false));
}

TEST(SpatialStageGeometry, ScreenUnderThePointerElsePrimaryElseFirst)
{
    const std::vector<QRectF> two = {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}};
    struct Row {
        std::vector<QRectF> frames;
        QPointF pointer;
        std::optional<std::size_t> primary;
        std::optional<std::size_t> expected;
    };
    const Row rows[] = {
        {two, {100, 100}, 0, 0},
        {two, {2000, 100}, 0, 1},
        {two, {1920, 0}, 0, 1},      // the seam belongs to the screen that starts there
        {two, {2000, 950}, 1, 1},    // above the shorter screen: the primary
        {two, {-50, 10}, std::nullopt, 0},
        {{}, {0, 0}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(spatialScreenFor(row.frames, row.pointer, row.primary), row.expected)
            << row.pointer.x() << "," << row.pointer.y();
}

TEST(SpatialStageGeometry, HistoryWalk)
{
    std::optional<int> index;
    EXPECT_EQ(spatialHistoryStep({}, index, -1), std::nullopt);
    EXPECT_EQ(index, std::nullopt);

    const QStringList history = {QStringLiteral("A"), QStringLiteral("B")};
    QStringList seen;
    for (int delta : {-1, -1, -1, +1, +1, +1})
        seen << spatialHistoryStep(history, index, delta).value_or(QStringLiteral("<none>"));
    EXPECT_EQ(seen, (QStringList{"B", "A", "A", "B", "", ""}));
}

TEST(SpatialStageGeometry, TintAndFlip)
{
    EXPECT_NEAR(SpatialStageGeometry::tintAlpha(0.8), 0.58, 1e-9);
    EXPECT_EQ(SpatialStageGeometry::tintAlpha(0.1), 0);
    EXPECT_NEAR(SpatialStageGeometry::tintAlpha(1.5), 0.92, 1e-9);
    const SpatialStageGeometry g({1440, 900});
    EXPECT_EQ(g.toView(QRectF(360, 44, 720, 64)), QRectF(360, 792, 720, 64));
    EXPECT_EQ(g.fromView(QPointF(10, 0)), QPointF(10, 900));
}

} // namespace
