#pragma once

#include "overlays/HUDPanel.h"
#include "platform/capture/ScreenRegistry.h"

#include <QRectF>
#include <QVBoxLayout>

namespace nuvaro::assistant {

// One floating glass panel of the assistant: the input bar and every tile.
//
// An override-redirect head-up-display panel (overlays::HUDPanel) at the
// assistant's level (platform::WindowLevel::AssistantFloat): on every
// workspace and above full-screen windows, out of window cycling and the
// task bar, never taking the keyboard focus unless allowsKey() is set, and
// kept out of our own recordings from construction (X11 lets other clients
// read it all the same). Nothing moves it by a drag.
//
// Its content is a vertical stack (stack(): spacing 8, insets 14 top and
// bottom, 16 left and right) on glass with `radius` corners and a hairline
// of white at 0.18. X11 blurs nothing, so the glass is a translucent fill:
// the lighter one (Material::Popover, the tiles') or the darker one
// (Material::Hud, the bar's), each after the desktop's light or dark
// appearance (platform::ColorScheme), followed while it shows. Without a
// compositing manager the panel is opaque with its corners masked.
//
// Its frame is kept in bottom-left points (the assistant lays its panels
// out in that space) and placed on the X screen at whole pixels; created at
// the origin, 60 points high. Main thread only.
class GlassPanel : public overlays::HUDPanel {
    Q_OBJECT
public:
    enum class Material { Popover, Hud };

    explicit GlassPanel(qreal width, qreal radius = 18);
    ~GlassPanel() override;

    QVBoxLayout* stack() const { return m_stack; }
    QWidget* glass() const { return m_glass; }

    Material material() const { return m_material; }
    void setMaterial(Material material);
    // The glass's fill for a material in the current appearance.
    static QColor fill(Material material);

    // Bottom-left points.
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);

    // The stack's height for the panel's width, rounded up to a whole point.
    qreal fittingHeight() const;

    const platform::capture::ScreenRegistry& screens() const { return m_screens; }

private:
    void applyLook();

    platform::capture::ScreenRegistry m_screens;
    QWidget* m_glass = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_stack = nullptr;
    Material m_material = Material::Popover;
    qreal m_radius;
    QRectF m_frame;
};

} // namespace nuvaro::assistant
