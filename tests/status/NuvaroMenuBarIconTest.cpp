#include "status/NuvaroMenuBarIcon.h"

#include <QIcon>
#include <QPainter>

#include <gtest/gtest.h>

using namespace nuvaro;
namespace icon = status::NuvaroMenuBarIcon;

namespace {

// A 512 × 512 icon: `background` everywhere, `glyph` filling `rect`.
QImage syntheticIcon(const QRect& rect, const QColor& glyph = Qt::white, const QColor& background = QColor(255, 107, 31))
{
    QImage image(icon::kSide, icon::kSide, QImage::Format_RGBA8888_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.fillRect(rect, glyph);
    return image;
}

int alphaAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha();
}

} // namespace

TEST(MenuBarIcon, OnlyLightOpaquePixelsMakeTheGlyph)
{
    // White on the saturated orange: the orange stays out, the white goes in.
    // (At 200 high the 300 × 200 crop is not scaled: pixel for pixel.)
    const auto white = icon::derive(syntheticIcon(QRect(100, 100, 288, 188)), Qt::black, 200);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->size(), QSize(300, 200));
    EXPECT_EQ(alphaAt(*white, 0, 0), 0);     // the margin beyond the dilation
    EXPECT_EQ(alphaAt(*white, 2, 2), 255);   // dilated by 4
    EXPECT_EQ(alphaAt(*white, 150, 100), 255);
    EXPECT_EQ(white->pixelColor(150, 100).rgb(), QColor(Qt::black).rgb());

    // Light grey (0.8) goes in at part strength; mid grey (0.6) stays out.
    const auto grey = icon::derive(syntheticIcon(QRect(100, 100, 288, 188), QColor(204, 204, 204)), Qt::black, 200);
    ASSERT_TRUE(grey);
    EXPECT_NEAR(alphaAt(*grey, 150, 100), 141, 2);
    EXPECT_FALSE(icon::derive(syntheticIcon(QRect(100, 100, 288, 188), QColor(153, 153, 153)), Qt::black));

    // Half-transparent white is not part of the glyph.
    EXPECT_FALSE(icon::derive(syntheticIcon(QRect(100, 100, 288, 188), QColor(255, 255, 255, 100)), Qt::black));
    // No source, a transparent source.
    EXPECT_FALSE(icon::derive(QImage(), Qt::black));
    QImage clear(64, 64, QImage::Format_RGBA8888_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_FALSE(icon::derive(clear, Qt::black));
}

TEST(MenuBarIcon, GlyphSizeCropAndScale)
{
    const struct {
        QRect glyph;
        std::optional<QSizeF> size;
    } rows[] = {
        {QRect(100, 100, 129, 300), std::nullopt},     // spans 128 columns: too small
        {QRect(100, 100, 300, 129), std::nullopt},     // spans 128 rows
        {QRect(100, 100, 130, 130), QSizeF(18, 18)},   // 143 × 143 with margins
        {QRect(100, 100, 288, 188), QSizeF(27, 18)},   // a 300 × 200 crop
        {QRect(0, 0, 288, 188), QSizeF(27, 18)},       // at the corner: no margin there (294 × 194)
        {QRect(0, 0, 512, 512), QSizeF(18, 18)},
    };
    for (const auto& row : rows) {
        const auto image = icon::derive(syntheticIcon(row.glyph), Qt::black);
        ASSERT_EQ(image.has_value(), row.size.has_value()) << row.glyph.width() << "x" << row.glyph.height();
        if (image) {
            EXPECT_EQ(image->deviceIndependentSize(), *row.size) << row.glyph.width() << "x" << row.glyph.height();
        }
    }

    // Sharp on a scaled screen: the same logical size in more pixels.
    const auto scaled = icon::derive(syntheticIcon(QRect(100, 100, 288, 188)), Qt::black, 18, 2.0);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(54, 36));
    EXPECT_EQ(scaled->deviceIndependentSize(), QSizeF(27, 18));
}

TEST(MenuBarIcon, AGlyphAtTheEdgeKeepsNoMarginThere)
{
    // The glyph touches the left edge: the crop starts at the glyph, while
    // the right side keeps its margin (4 px dilated, then transparent).
    const auto image = icon::derive(syntheticIcon(QRect(0, 100, 288, 188)), Qt::black, 200, 1.0);
    ASSERT_TRUE(image);
    const QImage pixels = image->convertToFormat(QImage::Format_RGBA8888);
    const int y = pixels.height() / 2;
    EXPECT_EQ(alphaAt(pixels, 0, y), 255);
    EXPECT_EQ(alphaAt(pixels, pixels.width() - 1, y), 0);
}

TEST(MenuBarIcon, DilationIsASquareWindow)
{
    std::vector<std::uint8_t> mask(16 * 16, 0);
    mask[5 * 16 + 5] = 200;
    mask[0] = 90;
    const std::vector<std::uint8_t> out = icon::dilate(mask, 16, 2);
    EXPECT_EQ(mask[5 * 16 + 6], 0); // the input stays
    EXPECT_EQ(out[3 * 16 + 3], 200);
    EXPECT_EQ(out[7 * 16 + 7], 200);
    EXPECT_EQ(out[8 * 16 + 5], 0);
    EXPECT_EQ(out[2 * 16 + 2], 90);
    EXPECT_EQ(out[2 * 16 + 3], 0);
}

TEST(MenuBarIcon, TheAppIconGivesTheGlyphAndASmallGlyphTheFallback)
{
    const QImage fallback = icon::imageFor(syntheticIcon(QRect(100, 100, 128, 128)), Qt::black);
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(fallback.deviceIndependentSize(), QSizeF(18, 18));

    const QImage first = icon::templateImage();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.deviceIndependentSize().height(), 18);
    EXPECT_EQ(icon::templateImage().cacheKey(), first.cacheKey());
    EXPECT_NE(first.cacheKey(), fallback.cacheKey());

    const QImage appIcon = QIcon(QStringLiteral(":/status/app-icon.svg")).pixmap(QSize(512, 512)).toImage();
    EXPECT_TRUE(icon::derive(appIcon, Qt::black)) << "the application icon has a glyph";
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty()) {
        icon::derive(appIcon, Qt::black, 18, 4.0)->save(QString::fromLocal8Bit(out) + QStringLiteral("/menubar-icon.png"));
        fallback.save(QString::fromLocal8Bit(out) + QStringLiteral("/menubar-fallback.png"));
    }
}
