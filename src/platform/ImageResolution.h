#pragma once

#include <QString>

#include <optional>

namespace nuvaro::platform {

// The horizontal resolution a picture file states, in dots per inch; none
// when the file can't be read as a picture or states none. A PNG states one
// only through a pHYs chunk in whole dots per metre, given to the hundredth of an inch's worth (read here from the file: QImage gives
// its 72 dpi default both for an absent chunk and for one of unknown unit);
// other formats are asked through QImageReader.
std::optional<double> statedDotsPerInch(const QString& path);

} // namespace nuvaro::platform
