#pragma once

#include <QString>

namespace nuvaro::recording {

// Writes one diagnostic line of the recording engine to the system log:
// category "recording", the line after the engine's "[RodediVodedazu] "
// prefix. Thread-safe.
void recorderLog(const QString& line);

} // namespace nuvaro::recording
