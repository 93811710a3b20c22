#include "platform/ProcessMemory.h"
#include "platform/desktop/Symbols.h"

#include <gtest/gtest.h>

namespace {

using nuvaro::platform::symbolImage;

constexpr qint64 kMiB = 1024 * 1024;

// A tile paints its symbol on every repaint: drawing the same symbol again
// keeps nothing more than the first drawing did (the drawings of earlier
// repaints, each 64 KiB here, once filled Qt's pixmap cache, up to its 10 MiB).
TEST(Symbols, DrawingASymbolAgainKeepsNoMoreMemory)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator answers no heap figures";
#endif
    const QColor inks[] = {Qt::black, Qt::white, QColor(255, 59, 48)};
    for (const QColor& ink : inks)
        ASSERT_FALSE(symbolImage(QStringLiteral("record.circle"), 64, ink, 2.0).isNull());
    const qint64 before = nuvaro::platform::processMemory().heapInUse;
    ASSERT_GT(before, 0);
    for (int repaint = 0; repaint < 200; ++repaint) {
        const QImage image = symbolImage(QStringLiteral("record.circle"), 64, inks[repaint % 3], 2.0);
        ASSERT_EQ(image.size(), QSize(128, 128));
    }
    const qint64 after = nuvaro::platform::processMemory().heapInUse;
    EXPECT_LT(after - before, kMiB) << "heap in use grew by " << (after - before) / 1024 << " KiB";
}

// What is kept for speed never mixes drawings: each size and ink gets its own.
TEST(Symbols, EachSizeAndInkIsDrawnAsAskedEveryTime)
{
    for (int round = 0; round < 2; ++round) {
        const QImage red = symbolImage(QStringLiteral("record.circle"), 32, QColor(255, 0, 0));
        const QImage blue = symbolImage(QStringLiteral("record.circle"), 24, QColor(0, 0, 255), 2.0);
        ASSERT_EQ(red.size(), QSize(32, 32));
        ASSERT_EQ(blue.size(), QSize(48, 48));
        EXPECT_EQ(blue.devicePixelRatio(), 2.0);
        int redInk = 0;
        int blueInk = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                redInk += qAlpha(red.pixel(x, y)) == 255 && qRed(red.pixel(x, y)) == 255 && qBlue(red.pixel(x, y)) == 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                blueInk +=
                    qAlpha(blue.pixel(x, y)) == 255 && qBlue(blue.pixel(x, y)) == 255 && qRed(blue.pixel(x, y)) == 0;
        EXPECT_GT(redInk, 20) << "round " << round;
        EXPECT_GT(blueInk, 20) << "round " << round;
    }
    EXPECT_TRUE(symbolImage(QStringLiteral("../record.circle"), 32, Qt::black).isNull());
    EXPECT_TRUE(symbolImage(QStringLiteral("no.such.symbol"), 32, Qt::black).isNull());
}

} // namespace
