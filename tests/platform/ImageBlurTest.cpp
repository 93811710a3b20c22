// The one blur on QImage: every channel alike, alpha masks and colour.

#include "platform/ImageBlur.h"

#include <QColor>
#include <gtest/gtest.h>

namespace {

using nuvaro::platform::backdropBlur;
using nuvaro::platform::boxBlur;

TEST(ImageBlur, SpreadsColourAndAlphaAlikeAndKeepsFlatAreas)
{
    // A red dot on blue: blurred, the red spreads symmetrically and the
    // blue around stays blue; the total of each channel is kept away from
    // the edges.
    QImage picture(41, 41, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 200));
    picture.setPixelColor(20, 20, QColor(255, 0, 200));
    const QImage blurred = boxBlur(picture, 2);
    ASSERT_EQ(blurred.format(), QImage::Format_RGB32);
    EXPECT_GT(qRed(blurred.pixel(20, 20)), 0);
    EXPECT_LT(qRed(blurred.pixel(20, 20)), 255);
    EXPECT_EQ(qRed(blurred.pixel(18, 20)), qRed(blurred.pixel(22, 20)));
    EXPECT_EQ(qRed(blurred.pixel(20, 17)), qRed(blurred.pixel(20, 23)));
    EXPECT_EQ(blurred.pixel(20, 20) >> 24, 0xffu); // RGB32 stays opaque
    EXPECT_EQ(blurred.pixelColor(8, 10), QColor(0, 0, 200));
    EXPECT_EQ(qRed(blurred.pixel(28, 20)), 0); // three passes of 2 reach 6

    // An alpha mask blurs as the shadow needs it: Alpha8 in, Alpha8 out.
    QImage mask(21, 21, QImage::Format_Alpha8);
    mask.fill(0);
    mask.scanLine(10)[10] = 255;
    const QImage soft = boxBlur(mask, 1);
    ASSERT_EQ(soft.format(), QImage::Format_Alpha8);
    EXPECT_GT(soft.constScanLine(10)[11], 0);
    EXPECT_EQ(soft.constScanLine(10)[11], soft.constScanLine(10)[9]);

    EXPECT_TRUE(boxBlur(QImage(), 3).isNull());
    EXPECT_EQ(boxBlur(picture, 0), picture);
}

TEST(ImageBlur, BackdropKeepsSizeAndEdges)
{
    // A flat screen stays flat to its edges (no darkening toward black),
    // and the result has the picture's size.
    QImage screen(320, 200, QImage::Format_RGB32);
    screen.fill(QColor(90, 120, 150));
    const QImage backdrop = backdropBlur(screen, 8, 5);
    ASSERT_EQ(backdrop.size(), screen.size());
    for (const QPoint at : {QPoint(0, 0), QPoint(319, 199), QPoint(160, 100)}) {
        const QColor c = backdrop.pixelColor(at);
        EXPECT_NEAR(c.red(), 90, 1);
        EXPECT_NEAR(c.blue(), 150, 1);
    }
}

} // namespace
