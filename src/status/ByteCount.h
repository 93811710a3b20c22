#pragma once

#include <QString>
#include <QtGlobal>

namespace nuvaro::status {

// A byte count as people read it, counted in binary (1 MB = 1024 × 1024
// bytes) and shown in MB, GB or TB only: "0 MB", "0.5 MB", "512 MB",
// "1.25 GB", "3 TB". MB keep one decimal, GB and TB two, without trailing
// zeros; the number follows the default QLocale. Negative counts read as 0.
QString binaryByteCount(qint64 bytes);

// A file size as file managers show it, counted in decimal (1 MB = 1000 ×
// 1000 bytes): "512 bytes", "1 KB", "100 MB", "1.5 GB". KB without decimals,
// MB one, GB and TB two, without trailing zeros. Negative counts read as 0.
QString fileByteCount(qint64 bytes);

} // namespace nuvaro::status
