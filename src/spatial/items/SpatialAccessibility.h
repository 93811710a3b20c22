#pragma once

class QWidget;

namespace nuvaro::spatial {

// Makes the Spatial views known to assistive technology: each pill button
// and link is one accessible element (button or link, named as its own
// accessible name, pressed through its accessibility press), the loading
// placeholder a progress indicator named "Loading", a card a group; their inner labels and
// symbols are not shown. Idempotent; the views call it when made.
void installSpatialAccessibility();

// Tells assistive technology that `widget`'s enabled state changed.
void updateSpatialAccessibleState(QWidget* widget);

} // namespace nuvaro::spatial
