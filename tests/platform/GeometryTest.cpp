#include "platform/Geometry.h"

#include <gtest/gtest.h>

using nuvaro::platform::Geometry;

namespace {

struct Case {
    const char* what;
    QRectF primary;   // the primary screen, top-left space
    QRectF topLeft;   // a rectangle in top-left space
    QRectF bottomLeft; // the same rectangle in bottom-left space
};

// Two monitors: a 1920x1080 primary and a 1280x1024 one, in either order and
// with the second one higher than the first.
const Case kCases[] = {
    {"primary's own frame", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    {"window near the primary's top", {0, 0, 1920, 1080}, {100, 50, 400, 300}, {100, 730, 400, 300}},
    {"second monitor to the right, higher", {0, 200, 1920, 1080}, {1920, 0, 1280, 1024}, {1920, 256, 1280, 1024}},
    {"primary on the right", {1280, 0, 1920, 1080}, {0, 0, 1280, 1024}, {-1280, 56, 1280, 1024}},
    {"window below the primary", {0, 0, 1920, 1080}, {10, 1080, 200, 100}, {10, -100, 200, 100}},
    {"no screen: height counts as 0", {}, {10, 20, 30, 40}, {10, -60, 30, 40}},
};

} // namespace

TEST(Geometry, ConvertsBetweenBottomLeftAndTopLeftAcrossTwoMonitors)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Geometry geometry(c.primary);
        EXPECT_EQ(geometry.toBottomLeft(c.topLeft), c.bottomLeft);
        EXPECT_EQ(geometry.toTopLeft(c.bottomLeft), c.topLeft);
        // Points: a rectangle's top-left corner is its bottom-left space's
        // top edge.
        EXPECT_EQ(geometry.toBottomLeft(c.topLeft.topLeft()),
                  QPointF(c.bottomLeft.x(), c.bottomLeft.y() + c.bottomLeft.height()));
        EXPECT_EQ(geometry.toTopLeft(QPointF(c.bottomLeft.x(), c.bottomLeft.y() + c.bottomLeft.height())),
                  c.topLeft.topLeft());
    }
}
