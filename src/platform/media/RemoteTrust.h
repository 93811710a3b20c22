#pragma once

#include <QString>

#include <optional>

namespace nuvaro::platform::media {

// The certificates FFmpeg's TLS checks remote movies against. Internal to
// the media layer.
class RemoteTrust {
public:
    // None: the system's trust as it stands. When NUVARO_EXTRA_CA_FILE names
    // a readable file, a PEM file in the private temporary folder holding
    // the system's CA bundle followed by that file's certificates (FFmpeg
    // takes one CA file, which replaces the system trust), made again when
    // either changes. None also when that file cannot be written: the extra
    // certificates are then not trusted, never the checks dropped.
    static std::optional<QString> caFile();
};

} // namespace nuvaro::platform::media
