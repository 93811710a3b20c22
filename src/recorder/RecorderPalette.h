#pragma once

#include "platform/desktop/ColorScheme.h"

#include <QColor>

namespace nuvaro::recorder {

// A colour of the recorder panel: one value for the light appearance and
// one for the dark. Fixed colours hold the same value twice. Views resolve
// it when they paint (color()), so a repaint after ColorScheme::changed()
// shows the other variant without rebuilding anything.
class RecorderColor {
public:
    RecorderColor() = default;
    explicit RecorderColor(const QColor& both) : m_light(both), m_dark(both) {}
    RecorderColor(const QColor& light, const QColor& dark) : m_light(light), m_dark(dark) {}

    QColor resolved(platform::ColorScheme::Scheme scheme) const
    {
        return scheme == platform::ColorScheme::Scheme::Dark ? m_dark : m_light;
    }
    // The variant of the application's current scheme.
    QColor color() const { return resolved(platform::ColorScheme::shared().scheme()); }

    bool operator==(const RecorderColor&) const = default;

private:
    QColor m_light;
    QColor m_dark;
};

// The recorder set-up panel's own colours (sRGB). Everything else in its
// views uses the application palette.
class RecorderPalette {
public:
    RecorderPalette() = delete;

    // A colour that takes `light` in the light appearance and `dark` in the
    // dark one.
    static RecorderColor dynamic(const QColor& light, const QColor& dark) { return {light, dark}; }

    // Fixed: the brand orange and what is drawn with it.
    static const RecorderColor& brand();
    static const RecorderColor& brandText();
    static const RecorderColor& brandFill();
    static const RecorderColor& brandFillHover();
    // Fixed: pills and plates on the dark glass.
    static const RecorderColor& glassPill();
    static const RecorderColor& glassPillHover();

    // By appearance: the pill button style's default fills, the script
    // picker's selected row, the live microphone pill.
    static const RecorderColor& pill();
    static const RecorderColor& pillHover();
    static const RecorderColor& selectFill();
    static const RecorderColor& teal();
};

} // namespace nuvaro::recorder
