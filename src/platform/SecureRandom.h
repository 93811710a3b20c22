#pragma once

#include <QByteArray>

#include <optional>

namespace nuvaro::platform {

// `count` bytes from the system's cryptographically secure random source
// (OpenSSL's generator, seeded by the kernel); none when the source fails.
// Any thread.
std::optional<QByteArray> secureRandomBytes(int count);

} // namespace nuvaro::platform
