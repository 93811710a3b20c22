/*
 * Checks how a mark-up document is drawn over a picture, measured, hit-tested and exported, by
 * reading back single pixels and rectangles. Each test builds a renderer from a synthetic picture
 * and a scale in pixels per point, fills a document with items and then asks for an export, bounds
 * or a hit. The pictures are chosen so that a pixel's value tells where it came from or what was
 * drawn on it. The last test compares two ways of painting the same document, which should look
 * alike without being equal bit for bit.
 */
#include "screenshots/MarkupRenderer.h"

#include "screenshots/MarkupFilters.h"

#include <QColorSpace>
#include <QPainter>

#include <gtest/gtest.h>

using namespace nuvaro::screenshots;

namespace {

// A picture whose every pixel says where it is: red = x, green = y.
QImage positions(int w, int h)
{
    // Both channels wrap at 256, so a pixel names its position uniquely only in pictures up to 256
    // by 256; the crop test uses 100 by 100.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, 0));
    }
    return image;
}

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The defaults give an outline 4 points wide with no fill, so a test spells out only what it
// depends on.
MarkupStyle style(double width = 4, std::optional<QColor> fill = std::nullopt)
{
    return {MarkupPalette::hex(0xFF3B30), fill, width};
}

} // namespace

TEST(MarkupRenderer, ExportCutsToTheCropWithinThePicture)
{
    const MarkupRenderer renderer(positions(100, 100), 1);
    // A case without a size expects no image at all. Otherwise sourceOfTopLeft is the picture
    // pixel that must land at (0, 0) of the export.
    struct Case {
        std::optional<QRectF> crop;
        std::optional<QSize> size;
        QPoint sourceOfTopLeft;
    };
    // The first crop spans -10 to 40 on both axes, and cutting it to the picture leaves 0 to 40.
    // The fractional crop runs from 10.5 to 15.5 and from 20.2 to 25.2, which grows to 10 to 16
    // and 20 to 26, so 6 by 6. A crop outside the picture, one without height and one holding NaN
    // export nothing.
    const Case cases[] = {
        {QRectF(-10, -10, 50, 50), QSize(40, 40), {0, 0}},
        {QRectF(120, 0, 10, 10), std::nullopt, {}},
        {std::nullopt, QSize(100, 100), {0, 0}},
        {QRectF(10.5, 20.2, 5, 5), QSize(6, 6), {10, 20}}, // grown outwards to whole pixels
        {QRectF(30, 30, 0.4, 0), std::nullopt, {}},
        {QRectF(qQNaN(), 0, 10, 10), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        MarkupDocument document;
        document.crop = c.crop;
        const std::optional<QImage> out = renderer.exportImage(document);
        ASSERT_EQ(out.has_value(), c.size.has_value());
        if (!out)
            continue;
        EXPECT_EQ(out->size(), *c.size);
        // Red holds x and green holds y, so these two checks catch a crop of the right size taken
        // from the wrong place.
        EXPECT_EQ(out->pixelColor(0, 0).red(), c.sourceOfTopLeft.x());
        EXPECT_EQ(out->pixelColor(0, 0).green(), c.sourceOfTopLeft.y());
    }
}

TEST(MarkupRenderer, AnEmptyPictureExportsNothing)
{
    // A null image has no pixels to blur or to draw on, so both kinds of item are added to reach
    // both drawing paths.
    const MarkupRenderer renderer(QImage(), 2);
    EXPECT_EQ(renderer.full(), QRectF());
    MarkupDocument document;
    document.items.append(MarkupItem(MarkupBlur{{0, 0, 10, 10}}, style()));
    document.items.append(MarkupItem(MarkupArrow{{0, 0}, {10, 10}}, style()));
    EXPECT_FALSE(renderer.exportImage(document));
    QImage out(20, 20, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.scale(0.5, 0.5);
    renderer.draw(painter, document); // draws nothing, and does not fail
}

TEST(MarkupRenderer, ExportKeepsThePicturesColourSpaceAndEncodesPng)
{
    // Marks and blur regions keep the picture's own pixel values: nothing
    // is converted to or from another colour space on the way.
    QImage picture = positions(40, 30);
    // Setting the colour space only tags the image; the pixel values stay as they were, so the
    // export can be compared with them directly.
    picture.setColorSpace(QColorSpace::DisplayP3);
    const MarkupRenderer renderer(picture, 1);
    MarkupDocument document;
    document.items.append(MarkupItem(MarkupBlur{{0, 0, 20, 20}}, style()));
    document.items.append(MarkupItem(MarkupRectangle{{24, 4, 10, 10}}, style(2, MarkupPalette::hex(0x2D71EC))));
    const std::optional<QImage> out = renderer.exportImage(document);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // (5, 5) lies in the blur, (38, 28) is clear of both marks, and (29, 9) is the middle of the
    // filled rectangle, away from its outline.
    EXPECT_EQ(out->pixel(5, 5), renderer.pixelated().pixel(5, 5));
    EXPECT_EQ(out->pixel(38, 28), picture.pixel(38, 28));
    EXPECT_EQ(out->pixelColor(29, 9).rgb(), MarkupPalette::hex(0x2D71EC).rgb());
    const std::optional<QByteArray> png = MarkupRenderer::png(*out);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    // Decoding the bytes again shows that they hold a complete picture, not just the right
    // signature.
    EXPECT_EQ(QImage::fromData(*png, "png").size(), QSize(40, 30));
}

TEST(MarkupRenderer, HitTests)
{
    const MarkupRenderer renderer(solid(400, 400, Qt::white), 1);
    // Width 4 points at 1 px per point: slop = 2 + tolerance.
    struct Case {
        const char* what;
        MarkupItem item;
        QPointF point;
        double tolerance;
        bool hit;
    };
    const MarkupItem outlined(MarkupRectangle{{100, 100, 100, 100}}, style());
    // The fill is as white as the picture: whether the middle is hit depends on there being a
    // fill, not on seeing it.
    const MarkupItem filled(MarkupRectangle{{100, 100, 100, 100}}, style(4, Qt::white));
    const MarkupItem dotArrow(MarkupArrow{{50, 50}, {50, 50}}, style());
    const MarkupItem arrow(MarkupArrow{{0, 0}, {100, 0}}, style());
    const MarkupItem noPoints(MarkupPen{}, style());
    const MarkupItem onePoint(MarkupPen{{{20, 20}}}, style());
    const MarkupItem stroke(MarkupPen{{{0, 300}, {100, 300}, {100, 380}}}, style());
    // The width of 40 would give a slop of 22 at tolerance 2. The miss at x = 7.9 therefore proves
    // that a blur ignores its width and grows by the tolerance alone, to x = 8.
    const MarkupItem blur(MarkupBlur{{10, 10, 20, 20}}, style(40));
    // Rows sit close to the limit on both sides. With tolerance 6 the outline's slop is 8, so its
    // inner edge is x = 108: 107.9 hits and 109 misses. The arrow is hit 7 away from its shaft (2
    // + 5) but not 8 past its tip. The single pen point reaches 4 (2 + 2), so (20, 24) hits and
    // (20, 25) does not.
    const Case cases[] = {
        {"outline band", outlined, {101, 150}, 0, true},
        {"outline band outer edge", outlined, {98.5, 150}, 0, true},
        {"outline just outside the band", outlined, {97.5, 150}, 0, false},
        {"outline middle misses", outlined, {150, 150}, 6, false},
        {"outline, tolerance widens the band", outlined, {109, 150}, 6, false},
        {"outline, tolerance widens the band (in)", outlined, {107.9, 150}, 6, true},
        // The grown rectangle is (98, 98)-(202, 202): min edges in, max out.
        {"outline min edge is in", outlined, {98, 150}, 0, true},
        {"outline max edge is out", outlined, {202, 150}, 0, false},
        {"filled middle", filled, {150, 150}, 0, true},
        {"filled outside", filled, {203, 150}, 0, false},
        {"arrow with equal ends, near", dotArrow, {53, 50}, 1, true},
        {"arrow with equal ends, far", dotArrow, {54, 50}, 0.9, false},
        {"arrow beside the shaft", arrow, {50, 7}, 5, true},
        {"arrow past the tip", arrow, {108, 0}, 5, false},
        {"pen without points", noPoints, {0, 0}, 100, false},
        {"pen with one point", onePoint, {20, 24}, 2, true},
        {"pen with one point, far", onePoint, {20, 25}, 2, false},
        {"pen on its second segment", stroke, {103, 340}, 1, true},
        {"pen between segments' ends", stroke, {60, 340}, 1, false},
        {"blur by bounds plus tolerance (not slop)", blur, {8, 20}, 2, true},
        {"blur misses beyond tolerance", blur, {7.9, 20}, 2, false},
        {"blur max edge plus tolerance is out", blur, {32, 20}, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderer.hit(c.item, c.point, c.tolerance), c.hit) << c.what;

    const MarkupItem text(MarkupText{"Label", {100, 100}}, style());
    const QRectF b = renderer.bounds(text);
    EXPECT_TRUE(renderer.hit(text, b.topLeft() - QPointF(3, 3), 3));
    EXPECT_FALSE(renderer.hit(text, b.topLeft() - QPointF(3.1, 0), 3));
    // Text uses its bounds grown by the tolerance, half open like the other rectangles: the
    // minimum corner is in, while a point exactly on the maximum x is out.
    EXPECT_FALSE(renderer.hit(text, b.bottomRight() + QPointF(3, 0), 3));
}

TEST(MarkupRenderer, MeasuresInPixelsOfThePicture)
{
    // A scale of 0.5 still measures as 1 pixel per point.
    EXPECT_EQ(MarkupRenderer(solid(10, 10, Qt::white), 0.5).px(), 1);
    const MarkupRenderer retina(solid(400, 400, Qt::white), 2);
    EXPECT_EQ(retina.fontSize(style(2)), 36);
    // A Thin arrow at 2 px per point: lw 4, head 24; equal ends give a
    // square of side 2 × 24 around the point.
    EXPECT_EQ(retina.bounds(MarkupItem(MarkupArrow{{100, 100}, {100, 100}}, style(2))), QRectF(76, 76, 48, 48));
    // This arrow grows by 64 on every side: x runs from 50 - 64 = -14 to 100 + 64 = 164, and y
    // from 100 - 64 = 36 to 120 + 64 = 184.
    EXPECT_EQ(retina.bounds(MarkupItem(MarkupArrow{{100, 100}, {50, 120}}, style(8))), QRectF(-14, 36, 178, 148));
    // 4 points are 8 pixels here, and half of that lies outside the rectangle: 10 - 4 = 6, and 20
    // + 8 = 28.
    EXPECT_EQ(retina.bounds(MarkupItem(MarkupRectangle{{10, 10, 20, 20}}, style(4))), QRectF(6, 6, 28, 28));
    // A pen stroke grows by its full 8 pixels, not half: 10 - 8 = 2, 5 - 8 = -3, and the 10 by 5
    // extent becomes 26 by 21.
    EXPECT_EQ(retina.bounds(MarkupItem(MarkupPen{{{10, 10}, {20, 5}}}, style(4))), QRectF(2, -3, 26, 21));
    EXPECT_TRUE(retina.bounds(MarkupItem(MarkupPen{}, style())).isNull());

    // A plate makes a label 6 × px larger on every side.
    const MarkupText label{"Plate", {50, 50}};
    const QRectF bare = retina.bounds(MarkupItem(label, style()));
    const QRectF plated = retina.bounds(MarkupItem(label, style(4, Qt::yellow)));
    EXPECT_EQ(bare.topLeft(), QPointF(50, 50));
    EXPECT_EQ(plated, bare.adjusted(-12, -12, 12, 12));
    // Drawn too: the plate's colour just inside its edge, beside the text.
    MarkupDocument document;
    document.items.append(MarkupItem(label, style(4, QColor(Qt::yellow))));
    const QImage out = *retina.exportImage(document);
    // The plate reaches 12 pixels beyond the text, so 4 pixels inside its left edge is plate
    // without letters.
    EXPECT_EQ(out.pixelColor(int(plated.left()) + 4, int(bare.center().y())).rgb(), QColor(Qt::yellow).rgb());
    EXPECT_EQ(out.pixelColor(int(plated.left()) - 8, int(bare.center().y())).red(), 255);
}

TEST(MarkupRenderer, BlurShowsThePixelatedLayerOnlyInside)
{
    // Vertical stripes one pixel wide: pixelated, they average to grey.
    QImage stripes(120, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const MarkupRenderer renderer(stripes, 1);
    MarkupDocument document;
    document.items.append(MarkupItem(MarkupBlur{{24, 12, 36, 24}}, style()));
    const QImage out = *renderer.exportImage(document);
    EXPECT_EQ(out.pixelColor(30, 20), renderer.pixelated().pixelColor(30, 20));
    // Equal numbers of 0 and 255 average to 127.5, so the tolerance of 1 accepts rounding either
    // way.
    EXPECT_NEAR(out.pixelColor(30, 20).red(), 128, 1);
    // Outside, and just past its maximum edges, the source with no shadow.
    for (QPoint p : {QPoint(22, 20), QPoint(23, 20), QPoint(60, 20), QPoint(30, 36), QPoint(90, 50)})
        EXPECT_EQ(out.pixel(p), stripes.pixel(p)) << p.x() << "," << p.y();
}

TEST(MarkupRenderer, PixelatedCellsRepeatTheEdge)
{
    // 20 pixels wide, cells of 12: the second cell holds columns 12-19 and
    // four more copies of column 19, which alone is black.
    QImage picture = solid(20, 12, Qt::white);
    for (int y = 0; y < 12; ++y)
        picture.setPixel(19, y, qRgb(0, 0, 0));
    const QImage cells = markupfilters::pixelate(picture, 12);
    EXPECT_EQ(cells.pixelColor(0, 0).red(), 255);
    // Columns 12 to 18 give seven white samples; column 19 and its four copies give five black
    // ones. 255 × 7 / 12 is 148.75, which rounds to 149. Without the repeated edge the mean would
    // be taken over eight samples and come out lighter.
    EXPECT_EQ(cells.pixelColor(12, 5).red(), qRound(255 * 7 / 12.0));
    EXPECT_EQ(cells.pixelColor(19, 11), cells.pixelColor(12, 0));
}

TEST(MarkupRenderer, MarksCastAShadowAndBlurNone)
{
    const MarkupRenderer renderer(solid(200, 100, Qt::white), 1);
    MarkupDocument document;
    document.items.append(MarkupItem(MarkupRectangle{{20, 20, 60, 60}}, style(2)));
    document.items.append(MarkupItem(MarkupBlur{{120, 20, 60, 60}}, style(2)));
    const QImage out = *renderer.exportImage(document);
    // Just outside the rectangle's 2-pixel outline: darkened, but not red.
    const QColor shade = out.pixelColor(17, 50);
    // The outline covers x = 19 to 21, so x = 17 can only be darkened by the shadow. Equal red and
    // blue mean grey; the stroke's own red would make them differ.
    EXPECT_LT(shade.red(), 250);
    EXPECT_EQ(shade.red(), shade.blue());
    EXPECT_EQ(out.pixelColor(10, 50), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(118, 50), QColor(Qt::white));
    // The shadow is made once and reused: drawing again gives the same pixels.
    EXPECT_EQ(*renderer.exportImage(document), out);
}

TEST(MarkupRenderer, KeptMarksSitWhereLiveDrawingPutsThem)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            picture.setPixel(x, y, qRgb(255 - x / 2, 200 + y / 4, 180));
    // A gradient picture at a fractional scale, with overlapping kinds of marks, makes a shift of
    // a kept layer show up as a colour difference.
    const MarkupRenderer renderer(picture, 1.5);
    MarkupDocument document;
    document.items = {
        MarkupItem(MarkupBlur{{150, 20, 80, 50}}, style()),
        MarkupItem(MarkupArrow{{20, 180}, {120, 40}}, style(4)),
        MarkupItem(MarkupRectangle{{30, 30, 90, 60}}, style(2)),
        MarkupItem(MarkupRectangle{{180, 110, 60, 40}}, style(2, Qt::yellow)),
        MarkupItem(MarkupPen{{{160, 170}, {190, 150}, {220, 185}, {260, 160}}}, style(8)),
        MarkupItem(MarkupText{"Kept", {40, 120}}, style(4, Qt::white)),
    };
    // The canvas's kind of transform (zoomed out, off the pixel grid) takes
    // the kept layers; a hair of difference between the axes draws live.
    const auto render = [&](double yScale) {
        QImage out(240, 160, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter painter(&out);
        // The 300 by 200 picture ends near (220, 148) in the 240 by 160 output, so every mark
        // stays in view. The fractional offsets keep picture pixels from lining up with output
        // pixels.
        painter.setTransform(QTransform(0.7, 0, 0, yScale, 10.3, 7.6));
        renderer.draw(painter, document);
        return out;
    };
    const QImage kept = render(0.7);
    // A relative change of 1e-12 moves nothing visibly, so whatever differs between the images
    // comes from the drawing path and not from the geometry.
    const QImage live = render(0.7 * (1 + 1e-12));
    long total = 0;
    int far = 0;
    for (int y = 0; y < kept.height(); ++y) {
        for (int x = 0; x < kept.width(); ++x) {
            const QColor a = kept.pixelColor(x, y), b = live.pixelColor(x, y);
            // The difference of a pixel is that of its worst channel, so a change of hue counts as
            // much as one of brightness.
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            total += d;
            far += d > 48;
        }
    }
    // Resampling softens edges a little, so the images need not match exactly. The mean bounds the
    // overall drift, and the count bounds misplaced edges: fewer than 240 × 160 / 400 = 96 pixels
    // may differ by more than 48.
    EXPECT_LT(double(total) / (kept.width() * kept.height()), 1.5);
    EXPECT_LT(far, kept.width() * kept.height() / 400);
}
