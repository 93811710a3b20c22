#pragma once

#include <QtGlobal>

namespace nuvaro::spatial {

// Spatial Mode's two user settings, in the standard suite of the typed
// Defaults store.
namespace SpatialSettings {
// "SpatialBackdropOpacity": how dark the backdrop is. A stored number
// within 0.3...0.95 (outside it, the nearer limit); 0.8 when nothing or no
// number is stored.
qreal backdropOpacity();
// Stores `opacity` as it is; false when the store cannot be written.
bool setBackdropOpacity(qreal opacity);
// "SpatialHandGestures": whether camera hand gestures are on; false unless a
// Boolean true is stored.
bool handGesturesEnabled();
bool setHandGesturesEnabled(bool enabled);
} // namespace SpatialSettings

} // namespace nuvaro::spatial
