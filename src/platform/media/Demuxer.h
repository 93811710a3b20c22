#pragma once

#include "platform/Result.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::media {

// Reads the packets of a movie file, or of an input device, in file order.
// One thread at a time.
class Demuxer {
public:
    // Opens a local file. The path is only ever a file path: names with a
    // colon are not taken for a protocol, and the file cannot pull in other
    // files or URLs.
    static Result<std::unique_ptr<Demuxer>, MediaError> openFile(const QString& path);

    // Opens an input device by its format name ("lavfi", "v4l2", "pulse")
    // with its own URL and options, e.g. ("lavfi", "sine=frequency=440:duration=2").
    static Result<std::unique_ptr<Demuxer>, MediaError> openDevice(const QString& format, const QString& url,
                                                                   const QMap<QString, QString>& options = {});

    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Every stream of the input, in index order.
    const std::vector<StreamParameters>& streams() const { return m_streams; }

    // Reads only the streams listed (by index); the others' packets are
    // skipped without being read. All streams are read until this is called.
    void selectStreams(const std::vector<int>& indexes);

    // The next packet, or nothing at the end. A file that ends before every
    // packet its index lists was read fails with MediaError::truncated()
    // instead of ending quietly.
    Result<std::optional<EncodedPacket>, MediaError> read();

    struct Impl;

private:
    explicit Demuxer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::vector<StreamParameters> m_streams;
};

} // namespace nuvaro::platform::media
