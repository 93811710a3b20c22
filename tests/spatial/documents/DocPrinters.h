/*
 * Prints a text range as {location, length} when a GoogleTest assertion on it fails.
 */
#pragma once

#include "spatial/documents/SpatialSkeleton.h"

#include <ostream>

namespace nuvaro::spatial {

inline void PrintTo(const SpatialTextRange& r, std::ostream* os) { *os << "{" << r.location << ", " << r.length << "}"; }

} // namespace nuvaro::spatial
