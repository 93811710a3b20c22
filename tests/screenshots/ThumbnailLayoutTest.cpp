/*
 * Checks the arithmetic that sizes a thumbnail and places it on the screen, in plain points and
 * without a window.
 */
#include "screenshots/ThumbnailLayout.h"

#include "platform/Geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace layout = nuvaro::screenshots::thumbnailLayout;

TEST(ThumbnailLayout, SizeKeepsTheShapeWithinItsBounds)
{
    struct Case {
        QSizeF picture;
        QSizeF expected;
    };
    // The picture is fitted into 200 x 130, then raised to at least 48 x 36. 1920 x 1080 gives 200
    // x 112.5, rounded to 113; 10 x 2000 gives 0.65 wide, raised to 48.
    const Case cases[] = {
        {{1920, 1080}, {200, 113}},
        {{1000, 2000}, {65, 130}},
        {{1000, 1000}, {130, 130}},
        {{10, 2000}, {48, 130}},
        {{4000, 100}, {200, 36}},
        {{300, 0}, {200, 36}},     // no height: as if 1 point high
        {{0, 0}, {48, 130}},       // nothing: the narrowest shape
        {{-5, 10}, {48, 130}},
        {{std::numeric_limits<double>::quiet_NaN(), 10}, {48, 130}},
        {{201, 130}, {200, 129}},  // 129.35: rounds down
        {{3, 2}, {195, 130}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout::size(c.picture), c.expected) << c.picture.width() << " x " << c.picture.height();
}

TEST(ThumbnailLayout, FramesSitInTheBottomRightCornerAndConvertOnce)
{
    const layout::Frames frames = layout::frames({0, 25, 1440, 875}, {200, 113});
    // Here y grows upwards and the margin is 20: 1440 - 20 - 200 = 1220 and 25 + 20 = 45. The
    // start lies 20 beyond the right edge, at 1460.
    EXPECT_EQ(frames.final, QRectF(1220, 45, 200, 113));
    EXPECT_EQ(frames.start, QRectF(1460, 45, 200, 113));
    EXPECT_EQ(layout::offscreen(frames.final), frames.start);

    // A 1440 × 900 primary screen: 45 up from the bottom is 742 down from the top.
    const nuvaro::platform::Geometry space(QRectF(0, 0, 1440, 900));
    EXPECT_EQ(space.toTopLeft(frames.final), QRectF(1220, 742, 200, 113));
    EXPECT_EQ(space.toTopLeft(frames.start), QRectF(1460, 742, 200, 113));
}
