#pragma once

#include <QString>

namespace nuvaro::platform::media {

// A failure of the media layer: what was being done and the library's error
// code, nothing else, so that it can never carry a path, a URL or a byte of
// the media into a log line or a dialog.
class MediaError {
public:
    enum class Operation {
        Open,      // opening an input or an output
        Configure, // setting up a codec, a stream or a converter
        Read,      // reading packets
        Decode,
        Convert,   // scaling or resampling
        Encode,
        Write,     // writing packets or finishing a file
    };

    MediaError() = default;
    // `code` is a negative library error code.
    MediaError(Operation operation, int code) : m_operation(operation), m_code(code) {}

    // An argument the media layer refuses (a size, a format, a call out of order).
    static MediaError invalidArgument(Operation operation);
    // Input that ends before its own index says it does (a cut-off file).
    static MediaError truncated();

    Operation operation() const { return m_operation; }
    int code() const { return m_code; }

    // One sentence for a person: the operation, then the library's reason
    // ("Reading the media failed: Invalid data found when processing input").
    QString message() const;

    friend bool operator==(const MediaError&, const MediaError&) = default;

private:
    Operation m_operation = Operation::Open;
    int m_code = 0;
};

} // namespace nuvaro::platform::media
