#pragma once

#include <QString>
#include <QtGlobal>

namespace nuvaro::status {

// A byte count as people read it, counted in binary (1 MB = 1024 × 1024
// bytes) and shown in MB, GB or TB only: "0 MB", "0.5 MB", "512 MB",
// "1.25 GB", "3 TB". MB keep one decimal, GB and TB two, without trailing
// zeros; the number follows the default QLocale. Negative counts read as 0.
QString binaryByteCount(qint64 bytes);

} // namespace nuvaro::status
