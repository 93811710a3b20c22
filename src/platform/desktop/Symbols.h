#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace nuvaro::platform {

// The symbols the design names ("checkmark.circle.fill", "arrow.up.circle"),
// drawn from our bundled SVG set (resources/icons/<name>.svg, compiled in
// under :/symbols/).
//
// The image is `size` × `size` logical pixels (times `devicePixelRatio`
// physical ones) in the colour `ink`: the set is drawn in one dark ink,
// whose pixels take `ink` (keeping their coverage), while light details
// drawn on top (the tick inside a filled circle) stay white. A name the set
// does not hold, or one that is not a plain symbol name (a path, "..",
// empty), gives a null image. Drawings are kept for the next call with the
// same arguments (a few megabytes at most). Main thread only, as Qt draws
// icons there only.
QImage symbolImage(const QString& name, int size, const QColor& ink, qreal devicePixelRatio = 1.0);

// True when the set holds a symbol of that name.
bool hasSymbol(const QString& name);

} // namespace nuvaro::platform
