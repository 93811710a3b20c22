/*
 * Passes plain rectangles through the static functions that move, resize, grow, fit and flip a
 * selection on a screen, and compares what comes back. The tests share nothing but the constant
 * screen, so they can run in any order. Selections are in a space where y grows upwards: the
 * bottom handles move the edge with the smaller y, and a selection pushed past the top rests at
 * the largest y that still holds it.
 */
#include "overlays/AreaSelectionGeometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using nuvaro::overlays::AreaSelectionGeometry;
using Handle = AreaSelectionGeometry::Handle;

namespace {

// Far-edge results below derive from this size: a 200 x 100 selection can start no further than x
// 1240 and y 800.
const QRectF kScreen(0, 0, 1440, 900);

} // namespace

TEST(AreaSelectionGeometry, MovesResizesAndGrowsWithinTheScreen)
{
    struct Row {
        const char* what;
        // Deferred, so each call runs in the loop, next to its own label. The lambdas hold r by
        // reference, so r has to outlive the rows.
        std::function<QRectF()> run;
        QRectF expected;
    };
    const QRectF r(100, 100, 200, 100);
    // The edge opposite the dragged handle stays put. Left handle by 500: the right edge is 300,
    // so the 64 minimum puts x at 236. A move rounds outwards: 130.4 to 330.4 becomes 130 to 331,
    // hence a width of 201.
    const std::vector<Row> rows{
        {"moved", [&] { return AreaSelectionGeometry::moved(r, 30.4, -20, kScreen); }, QRectF(130, 80, 201, 100)},
        {"moved past the left and top edges stops there, size kept",
         [&] { return AreaSelectionGeometry::moved(r, -500, 5000, kScreen); }, QRectF(0, 800, 200, 100)},
        {"moved past the right and bottom edges",
         [&] { return AreaSelectionGeometry::moved(r, 5000, -500, kScreen); }, QRectF(1240, 0, 200, 100)},
        {"left handle dragged right stops at exactly 64 wide",
         [&] { return AreaSelectionGeometry::resized(r, Handle::left, 500, 40, kScreen); }, QRectF(236, 100, 64, 100)},
        {"left handle dragged out stops at the screen's left edge",
         [&] { return AreaSelectionGeometry::resized(r, Handle::left, -500, 0, kScreen); }, QRectF(0, 100, 300, 100)},
        {"top-right handle outward stops at the top and right edges",
         [&] { return AreaSelectionGeometry::resized(r, Handle::topRight, 5000, 5000, kScreen); },
         QRectF(100, 100, 1340, 800)},
        {"bottom handle leaves x alone and keeps 64 high",
         [&] { return AreaSelectionGeometry::resized(r, Handle::bottom, 300, 90, kScreen); }, QRectF(100, 136, 200, 64)},
        {"bottom-left handle moves both near edges",
         [&] { return AreaSelectionGeometry::resized(r, Handle::bottomLeft, -50, -50, kScreen); },
         QRectF(50, 50, 250, 150)},
        // A selection hugging the right edge: the minimum wins over the
        // bounds, so it pokes out rather than shrinking below 64.
        {"the minimum beats the bounds",
         [&] { return AreaSelectionGeometry::resized(QRectF(1400, 100, 40, 100), Handle::right, -100, 0, kScreen); },
         QRectF(1400, 100, 64, 100)},
        {"10 x 10 grows to 64 x 64 about its centre",
         [&] { return AreaSelectionGeometry::grownToMinimum(QRectF(500, 500, 10, 10), kScreen); },
         QRectF(473, 473, 64, 64)},
        {"grown near the corner is shifted inside the screen",
         [&] { return AreaSelectionGeometry::grownToMinimum(QRectF(1435, 2, 5, 10), kScreen); },
         QRectF(1376, 0, 64, 64)},
        {"only the short side grows",
         [&] { return AreaSelectionGeometry::grownToMinimum(QRectF(10, 10, 300, 20), kScreen); },
         QRectF(10, 0, 300, 64)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.run(), row.expected) << row.what;
}

TEST(AreaSelectionGeometry, FitsAStoredRectangleOrDropsIt)
{
    struct Row {
        const char* what;
        QRectF stored;
        std::optional<QRectF> expected;
    };
    // A side that is too short is dropped here, not grown as grownToMinimum does. An origin that
    // isn't a number ends at the far edges: 1440 - 300 = 1140 and 900 - 300 = 600.
    const std::vector<Row> rows{
        {"larger than the screen: the whole screen", QRectF(0, 0, 3000, 2000), QRectF(0, 0, 1440, 900)},
        {"50 wide: dropped", QRectF(100, 100, 50, 300), std::nullopt},
        {"64 x 64 stays", QRectF(10, 10, 64, 64), QRectF(10, 10, 64, 64)},
        {"below the screen: shifted in, fractions rounded outwards", QRectF(1300.5, -30, 100, 100),
         QRectF(1300, 0, 101, 100)},
        {"a size not a number: dropped", QRectF(0, 0, qQNaN(), 100), std::nullopt},
        {"an origin not a number: still inside the screen", QRectF(qQNaN(), qQNaN(), 300, 300),
         QRectF(1140, 600, 300, 300)},
        {"a negative size: dropped", QRectF(500, 500, -300, -300), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AreaSelectionGeometry::fitted(row.stored, kScreen), row.expected) << row.what;
}

TEST(AreaSelectionGeometry, FlipsBetweenViewAndTopLeftSpace)
{
    // The same flip serves both directions: new y = 900 - y - height, here 900 - 0 - 100 = 800.
    EXPECT_EQ(AreaSelectionGeometry::topLeftRect(QRectF(0, 0, 200, 100), 900), QRectF(0, 800, 200, 100));
    EXPECT_EQ(AreaSelectionGeometry::viewRect(QRectF(0, 800, 200, 100), 900), QRectF(0, 0, 200, 100));
    // The view rectangle keeps fractions; the reported one is whole points,
    // rounded outwards.
    EXPECT_EQ(AreaSelectionGeometry::viewRect(QRectF(10.5, 20, 100, 50.25), 900), QRectF(10.5, 829.75, 100, 50.25));
    // Back in top-left space x runs from 10.5 to 110.5 and y from 20 to 70.25, which widens to
    // 10..111 and 20..71.
    EXPECT_EQ(AreaSelectionGeometry::topLeftRect(QRectF(10.5, 829.75, 100, 50.25), 900), QRectF(10, 20, 101, 51));
}

TEST(AreaSelectionGeometry, HandlesSitOnCornersAndEdgeMiddles)
{
    // One point per handle, in the order of allHandles, because the loop takes its length from
    // there. Corners and edge middles alternate, starting at the smallest x and y.
    const QRectF r(100, 200, 40, 20);
    const std::vector<QPointF> expected{{100, 200}, {120, 200}, {140, 200}, {140, 210},
                                        {140, 220}, {120, 220}, {100, 220}, {100, 210}};
    for (std::size_t i = 0; i < AreaSelectionGeometry::allHandles.size(); ++i)
        EXPECT_EQ(AreaSelectionGeometry::handlePoint(r, AreaSelectionGeometry::allHandles[i]), expected[i]) << i;
}
