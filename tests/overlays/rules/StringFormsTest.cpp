/*
 * Turns points, sizes and rectangles into braced text and back, and shows that text which doesn't
 * parse gives zeros. A caller can't tell such a result from a real "{0, 0}".
 */
#include "overlays/StringForms.h"

#include <gtest/gtest.h>

using namespace nuvaro::overlays;

TEST(StringForms, WritesBracedPairsThatReadBackUnchanged)
{
    EXPECT_EQ(pointString({32, 57}), QStringLiteral("{32, 57}"));
    EXPECT_EQ(sizeString({180, 320}), QStringLiteral("{180, 320}"));
    EXPECT_EQ(rectString({340, 653, 760, 210}), QStringLiteral("{{340, 653}, {760, 210}}"));
    // Negative zero loses its sign in the text.
    EXPECT_EQ(pointString({-0.0, -12}), QStringLiteral("{0, -12}"));

    // Thirds, tiny and huge values need full precision and an exponent to survive the trip.
    for (const QPointF point : {QPointF(0.1, -2.5), QPointF(1e-7, 123456789.125), QPointF(1.0 / 3, 2e300)}) {
        EXPECT_EQ(pointFromString(pointString(point)), point) << pointString(point).toStdString();
        EXPECT_EQ(sizeFromString(sizeString({point.x(), point.y()})), QSizeF(point.x(), point.y()));
    }
    const QRectF rect(-1.5, 2.25, 1.0 / 3, 700);
    EXPECT_EQ(rectFromString(rectString(rect)), rect);
    // Spaces around the parts are fine.
    EXPECT_EQ(pointFromString(QStringLiteral("  {  12 ,-4 } ")), QPointF(12, -4));
    EXPECT_EQ(rectFromString(QStringLiteral("{{1,2},{3,4}}")), QRectF(1, 2, 3, 4));
}

TEST(StringForms, UnreadableTextReadsAsZero)
{
    // Nothing is read in part: "{1, 2, 3}" gives zeros, not 1 and 2, and 1e999 is refused because
    // it overflows a double.
    for (const char* text : {"", "garbage", "{1, 2", "1, 2", "{1, 2, 3}", "{1; 2}", "{nan, 2}", "{inf, 1}",
                             "{1e999, 1}", "{0x10, 1}", "{1, 2} tail", "{{1, 2}, {3, 4}}"}) {
        EXPECT_EQ(pointFromString(QString::fromLatin1(text)), QPointF(0, 0)) << text;
        EXPECT_EQ(sizeFromString(QString::fromLatin1(text)), QSizeF(0, 0)) << text;
    }
    for (const char* text : {"{1, 2}", "{{1, 2}, {3}}", "{{1, 2} {3, 4}}", "{{a, 2}, {3, 4}}"})
        EXPECT_EQ(rectFromString(QString::fromLatin1(text)), QRectF(0, 0, 0, 0)) << text;
}
