/*
 * Pins down the plain values of the screenshot mark-up: tool names, shapes, styles, items, palette
 * colours and rectangle geometry. Tables pair an input with its expected result and loop over
 * both, so a new case is one more row. The values are built directly and compared with ==, without
 * a canvas or renderer, except that swatches are drawn into images and read back pixel by pixel.
 */
#include "screenshots/MarkupModel.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace nuvaro::screenshots;

TEST(MarkupModel, ToolsByRawValue)
{
    // The last three rows show that a name must match exactly: a capital letter, an empty string
    // or a trailing space gives no tool.
    const std::pair<QString, std::optional<MarkupTool>> cases[] = {
        {"arrow", MarkupTool::Arrow}, {"text", MarkupTool::Text}, {"rectangle", MarkupTool::Rectangle},
        {"pen", MarkupTool::Pen},     {"blur", MarkupTool::Blur}, {"crop", MarkupTool::Crop},
        {"Arrow", std::nullopt},      {"", std::nullopt},         {"crop ", std::nullopt},
    };
    for (const auto& [raw, tool] : cases) {
        EXPECT_EQ(markupToolFromRawValue(raw), tool) << raw.toStdString();
        // Rows without a tool have no way back, and dereferencing an empty optional would be
        // undefined.
        if (tool) {
            EXPECT_EQ(markupToolRawValue(*tool), raw);
        }
    }
    QString keys;
    for (MarkupTool tool : allMarkupTools)
        keys += markupToolKey(tool);
    // One joined string checks both each tool's key and the order of allMarkupTools; changing
    // either breaks it.
    EXPECT_EQ(keys, "atrpbc");
    EXPECT_EQ(markupToolSymbol(MarkupTool::Text), std::nullopt);
    EXPECT_EQ(markupToolSymbol(MarkupTool::Blur), QString("eye.slash"));
}

TEST(MarkupModel, OffsetMovesEveryKindAndKeepsText)
{
    // Different amounts with opposite signs expose swapped axes: the arrow end (10, 5) must become
    // (13, 3).
    const double dx = 3, dy = -2;
    const std::pair<MarkupShape, MarkupShape> cases[] = {
        {MarkupArrow{{0, 0}, {10, 5}}, MarkupArrow{{3, -2}, {13, 3}}},
        {MarkupRectangle{{1, 1, 4, 5}}, MarkupRectangle{{4, -1, 4, 5}}},
        {MarkupBlur{{1, 1, 4, 5}}, MarkupBlur{{4, -1, 4, 5}}},
        {MarkupPen{{{0, 0}, {1, 1}}}, MarkupPen{{{3, -2}, {4, -1}}}},
        {MarkupPen{}, MarkupPen{}},
        {MarkupText{"Hello", {5, 5}}, MarkupText{"Hello", {8, 3}}},
    };
    for (const auto& [shape, moved] : cases)
        EXPECT_EQ(offset(shape, dx, dy), moved) << shape.index();
}

TEST(MarkupModel, StylesDifferByFillAndItemsByIdentity)
{
    const MarkupStyle plain = MarkupStyle::defaultStyle();
    MarkupStyle filled = plain;
    filled.fill = MarkupPalette::hex(0xFFFFFF);
    EXPECT_NE(plain, filled);
    MarkupStyle sameAgain{MarkupPalette::hex(0xFF2D78), std::nullopt, 4};
    EXPECT_EQ(plain, sameAgain);

    const MarkupItem a(MarkupArrow{{0, 0}, {1, 1}}, plain);
    const MarkupItem b(MarkupArrow{{0, 0}, {1, 1}}, plain);
    // Equal shape and style still give two items, because each gets its own id.
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    const MarkupDocument empty;
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_FALSE(empty.crop);
}

TEST(MarkupModel, PaletteAndSwatches)
{
    const QColor black = MarkupPalette::hex(0x111111);
    EXPECT_EQ(black, MarkupPalette::colors().at(7).color);
    EXPECT_EQ(MarkupPalette::colors().at(7).name, "Black");
    EXPECT_EQ(black.red(), 17);
    EXPECT_EQ(black.green(), 17);
    EXPECT_EQ(black.blue(), 17);
    EXPECT_EQ(black.alpha(), 255);
    EXPECT_EQ(MarkupPalette::colors().size(), 9);
    EXPECT_EQ(MarkupStyle::defaultStyle().color, MarkupPalette::colors().front().color);

    // Filled: the middle has the colour. Without one: the middle is clear,
    // the slash crosses from top right to bottom left, not the other way.
    const QImage filled = MarkupPalette::swatch(MarkupPalette::hex(0x2D71EC), 14, 2);
    // 14 points at 2 pixels per point make a 28 pixel square.
    EXPECT_EQ(filled.size(), QSize(28, 28));
    EXPECT_EQ(filled.pixelColor(8, 20).rgb(), MarkupPalette::hex(0x2D71EC).rgb());
    const QImage none = MarkupPalette::swatch(std::nullopt, 14, 2);
    EXPECT_GT(none.pixelColor(14, 14).alpha(), 0);       // the slash in the middle
    EXPECT_GT(none.pixelColor(20, 8).alpha(), 0);        // upper right half of the slash
    EXPECT_EQ(none.pixelColor(8, 8).alpha(), 0);         // upper left: empty
    EXPECT_EQ(none.pixelColor(20, 20).alpha(), 0);       // lower right: empty
}

TEST(MarkupModel, HalfOpenContainmentAndIntegral)
{
    using namespace markupgeometry;
    const QRectF r(0, 0, 10, 10);
    EXPECT_TRUE(contains(r, {0, 0}));
    EXPECT_FALSE(contains(r, {10, 5}));
    EXPECT_FALSE(contains(r, {5, 10}));
    EXPECT_TRUE(contains(r, {9.999, 9.999}));
    EXPECT_FALSE(contains(QRectF(3, 3, 0, 5), {3, 4}));
    // The edges round outwards: left 0.5 to 0, top -0.2 to -1, right 9.7 to 10 and bottom 2.8 to
    // 3, hence a height of 4.
    EXPECT_EQ(integral(QRectF(0.5, -0.2, 9.2, 3)), QRectF(0, -1, 10, 4));
}
