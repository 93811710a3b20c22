/*
 * Reads and writes two user settings through the shared Defaults store, keeping no copy here; the
 * opacity's limits are applied on reading, not on writing.
 */
#include "spatial/items/SpatialSettings.h"

#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::spatial {
namespace {

const QString kBackdropOpacityKey = QStringLiteral("SpatialBackdropOpacity");
const QString kHandGesturesKey = QStringLiteral("SpatialHandGestures");

} // namespace

namespace SpatialSettings {

qreal backdropOpacity()
{
    const std::optional<double> stored = platform::Defaults::standard().number(kBackdropOpacityKey);
    // The finite check has to come before the clamp: NaN compares false with both limits and would
    // pass through unchanged.
    if (!stored || !std::isfinite(*stored))
        return 0.8;
    return std::clamp(*stored, 0.3, 0.95);
}

bool setBackdropOpacity(qreal opacity)
{
    return platform::Defaults::standard().setValue(kBackdropOpacityKey, double(opacity));
}

bool handGesturesEnabled() { return platform::Defaults::standard().boolean(kHandGesturesKey).value_or(false); }

bool setHandGesturesEnabled(bool enabled) { return platform::Defaults::standard().setValue(kHandGesturesKey, enabled); }

} // namespace SpatialSettings
} // namespace nuvaro::spatial
