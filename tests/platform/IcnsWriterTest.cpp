/*
 * Encodes images into an icns container, splits it again and checks each chunk's type, size,
 * colour and stated resolution, then checks that a null image and damaged containers give no
 * value.
 */
#include "platform/IcnsWriter.h"
#include "platform/ImageResolution.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using nuvaro::platform::IcnsWriter;

TEST(IcnsWriter, TenPngImagesFromSixteenTo1024PixelsAt72And144Dpi)
{
    // Not square: each image is filled whole, whatever the source's shape.
    QImage source(120, 80, QImage::Format_ARGB32);
    source.fill(QColor(200, 40, 40));
    const auto icns = IcnsWriter::encode(source);
    ASSERT_TRUE(icns.has_value());
    const auto chunks = IcnsWriter::chunks(*icns);
    ASSERT_TRUE(chunks.has_value());

    // The order counts too. The same pixel size can appear twice: 32 pixels are 32 points at 72
    // dpi, but 16 points at 144.
    const QList<std::tuple<const char*, int, double>> expected{
        {"icp4", 16, 72},   {"ic11", 32, 144},  {"icp5", 32, 72},  {"ic12", 64, 144},  {"ic07", 128, 72},
        {"ic13", 256, 144}, {"ic08", 256, 72},  {"ic14", 512, 144}, {"ic09", 512, 72}, {"ic10", 1024, 144},
    };
    ASSERT_EQ(chunks->size(), expected.size());
    QTemporaryDir dir;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto& [type, pixels, dpi] = expected.at(i);
        SCOPED_TRACE(type);
        EXPECT_EQ(chunks->at(i).first, QByteArray(type));
        const QByteArray& png = chunks->at(i).second;
        ASSERT_TRUE(png.startsWith("\x89PNG"));
        const QImage image = QImage::fromData(png, "PNG");
        EXPECT_EQ(image.size(), QSize(pixels, pixels));
        // The far corner would stay unfilled if the 120x80 source kept its shape.
        EXPECT_EQ(image.pixelColor(pixels - 1, pixels - 1), QColor(200, 40, 40));
        const QString file = dir.filePath(QString::number(i) + QStringLiteral(".png"));
        ASSERT_TRUE(nuvaro::test::writeFile(file, png));
        const auto stated = nuvaro::platform::statedDotsPerInch(file);
        ASSERT_TRUE(stated.has_value());
        // PNG stores whole pixels per metre, so 72 dpi can come back as 2835 * 0.0254 = 72.009.
        EXPECT_NEAR(*stated, dpi, 0.05);
    }
}

TEST(IcnsWriter, RefusesANullImageAndReadsOnlyWellFormedContainers)
{
    EXPECT_FALSE(IcnsWriter::encode(QImage()).has_value());
    QImage source(16, 16, QImage::Format_ARGB32);
    source.fill(Qt::blue);
    const QByteArray good = *IcnsWriter::encode(source);
    EXPECT_FALSE(IcnsWriter::chunks(good.left(good.size() - 1)).has_value());
    EXPECT_FALSE(IcnsWriter::chunks(QByteArray("icnx") + good.mid(4)).has_value());
    QByteArray longChunk = good;
    // Bytes 0 to 7 are the file's header and 8 to 11 the first chunk's type, so byte 12 is the
    // highest of its big-endian length.
    longChunk[12] = char(0x7f); // the first chunk's length runs past the end
    EXPECT_FALSE(IcnsWriter::chunks(longChunk).has_value());
}
