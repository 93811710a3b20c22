/*
 * Holds the recorder panel's colours as shared constants. Each accessor hands out a reference to
 * its own static RecorderColor, built from either one value for both appearances or a light and
 * dark pair. Views pick the variant when they paint, so nothing here depends on the current
 * scheme.
 */
#include "recorder/RecorderPalette.h"

namespace nuvaro::recorder {
namespace {

// Channels are fractions from 0 to 1, so byte values must be divided by 255 first: 107 becomes
// about 0.42.
QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Works on its own copy, so kBrand stays opaque while brandFill() and brandFillHover() derive from
// it.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

const QColor kBrand = rgb(1.0, 107.0 / 255.0, 31.0 / 255.0);

} // namespace

// Function-local statics: made once, on first use, shared after.
const RecorderColor& RecorderPalette::brand()
{
    static const RecorderColor c(kBrand);
    return c;
}
const RecorderColor& RecorderPalette::brandText()
{
    static const RecorderColor c(rgb(1.0, 0.64, 0.44));
    return c;
}
const RecorderColor& RecorderPalette::brandFill()
{
    static const RecorderColor c(withAlpha(kBrand, 0.24));
    return c;
}
const RecorderColor& RecorderPalette::brandFillHover()
{
    static const RecorderColor c(withAlpha(kBrand, 0.32));
    return c;
}
const RecorderColor& RecorderPalette::glassPill()
{
    static const RecorderColor c(rgb(1, 1, 1, 0.08));
    return c;
}
const RecorderColor& RecorderPalette::glassPillHover()
{
    static const RecorderColor c(rgb(1, 1, 1, 0.14));
    return c;
}
const RecorderColor& RecorderPalette::pill()
{
    // The light value is opaque grey, while the dark one is white at 7.5% opacity and lets the
    // background show through.
    static const RecorderColor c = dynamic(rgb(0.925, 0.925, 0.937), rgb(1, 1, 1, 0.075));
    return c;
}
const RecorderColor& RecorderPalette::pillHover()
{
    static const RecorderColor c = dynamic(rgb(0.89, 0.89, 0.906), rgb(1, 1, 1, 0.12));
    return c;
}
const RecorderColor& RecorderPalette::selectFill()
{
    static const RecorderColor c = dynamic(rgb(0.894, 0.886, 0.98), rgb(0.48, 0.46, 1.0, 0.22));
    return c;
}
const RecorderColor& RecorderPalette::teal()
{
    static const RecorderColor c = dynamic(rgb(0.204, 0.722, 0.698), rgb(0.282, 0.784, 0.749));
    return c;
}

} // namespace nuvaro::recorder
