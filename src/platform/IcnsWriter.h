#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <optional>

namespace nuvaro::platform {

// An application icon in the ICNS container: the image drawn to fill a
// square (its aspect ratio is not kept) at 16, 32, 128, 256 and 512 points,
// each at scale 1 then 2, so ten PNG images of 16, 32, 32, 64, 128, 256,
// 256, 512, 512 and 1024 pixels in that order, under their ICNS type codes.
// Each PNG states 72 dots per inch at scale 1 and 144 at scale 2.
class IcnsWriter {
public:
    // One image of the container.
    struct Entry {
        QByteArray type; // the four-letter ICNS type code ("icp4", "ic10")
        int pixels = 0;  // width and height
        int scale = 1;   // 1 or 2
    };
    // The ten images, in the order they are written.
    static const QList<Entry>& entries();

    // The ICNS file for `image`; none when the image is null or a PNG cannot
    // be encoded.
    static std::optional<QByteArray> encode(const QImage& image);

    // The chunks of an ICNS file in order (type code, payload); none when
    // `bytes` is not a well-formed container (bad magic, a length that runs
    // past the end or disagrees with the file's size).
    static std::optional<QList<std::pair<QByteArray, QByteArray>>> chunks(const QByteArray& bytes);
};

} // namespace nuvaro::platform
