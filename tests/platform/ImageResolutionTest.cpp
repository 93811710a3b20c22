/*
 * Writes small image files with a known density and checks the dots per inch read back from each
 * path. PNG and JPEG come from Qt's own encoder, and broken PNGs are made by editing or cutting
 * those bytes around the density chunk. Whatever states no usable density, a missing file
 * included, must give an empty optional rather than a default number.
 */
#include "platform/ImageResolution.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using nuvaro::platform::statedDotsPerInch;
using nuvaro::test::writeFile;

namespace {

QByteArray encoded(const char* format, double dpi)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // Qt takes whole dots per metre, so the value is rounded: 72 dpi is 2834.6, stored as 2835,
    // which reads back as 72.009. The tolerance of 0.02 below covers this.
    image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The PNG with its pHYs chunk changed by `edit`.
QByteArray withDensityChunk(QByteArray png, const std::function<void(QByteArray&, qsizetype)>& edit)
{
    // The position handed on is that of the chunk's type, four bytes after the chunk starts.
    // Removing 21 bytes from four before it takes length, type, nine data bytes and checksum;
    // twelve bytes after it lies the unit, behind the type and two four-byte densities.
    edit(png, png.indexOf("pHYs"));
    return png;
}

} // namespace

TEST(ImageResolution, StatedDotsPerInch)
{
    const QByteArray png144 = encoded("PNG", 144);
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<double> expected;
    } rows[] = {
        {"PNG at 144 dpi", png144, 144},
        {"PNG at 100 dpi, 3937 dots per metre", encoded("PNG", 100), 100},
        {"PNG at 72 dpi", encoded("PNG", 72), 72},
        {"PNG without pHYs", withDensityChunk(png144, [](QByteArray& b, qsizetype at) { b.remove(at - 4, 21); }),
         std::nullopt},
        {"PNG of unknown unit", withDensityChunk(png144, [](QByteArray& b, qsizetype at) { b[at + 12] = 0; }),
         std::nullopt},
        {"PNG cut inside the chunk", png144.left(png144.indexOf("pHYs") + 6), std::nullopt},
        {"JPEG at 300 dpi", encoded("JPEG", 300), 300},
        {"text", "not a picture", std::nullopt},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir.filePath(QString::number(n++));
        ASSERT_TRUE(writeFile(path, row.bytes));
        const auto dpi = statedDotsPerInch(path);
        // Both sides must agree on having a value before either is dereferenced.
        ASSERT_EQ(dpi.has_value(), row.expected.has_value());
        if (dpi) {
            EXPECT_NEAR(*dpi, *row.expected, 0.02);
        }
    }
    EXPECT_FALSE(statedDotsPerInch(dir.filePath(QStringLiteral("missing"))));
}
