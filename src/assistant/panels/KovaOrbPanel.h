#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform {
class Defaults;
class ReduceMotion;
namespace capture {
class ScreenRegistry;
}
} // namespace nuvaro::platform

namespace nuvaro::overlays {
class HUDPanel;
}

class QMenu;

namespace nuvaro::assistant {

class KovaOrbView;

// The orb's window: a 64-point head-up-display panel that never takes the
// focus, on every workspace and out of our captures, placed where the user
// last dropped it (kOriginKey, bottom-left "{x, y}") when that still lies on
// a screen, else at the primary screen's bottom-right corner. The window is
// made on first need and kept; hiding orders it out. Frames and origins are
// bottom-left points.
//
// An animated show fades the window in over 0.25 s while the orb springs to
// its size; under Reduce Motion, or not animated, it shows at once. Where
// nothing composites the window's mask makes it round (the sphere, and
// the ring while active) and the glow is left out. Main thread only.
class KovaOrbPanel final : public QObject {
    Q_OBJECT
public:
    static constexpr double kSide = 64;
    static constexpr double kCornerInset = 24;
    static const QString kOriginKey;

    // `defaults`, `screens` and `reduceMotion` are the process's when null.
    explicit KovaOrbPanel(platform::Defaults* defaults = nullptr,
                          const platform::capture::ScreenRegistry* screens = nullptr,
                          platform::ReduceMotion* reduceMotion = nullptr, QObject* parent = nullptr);
    ~KovaOrbPanel() override;

    std::function<void()> onClick;
    std::function<void()> onHide;
    // The menu's "Talk to Kova".
    std::function<void()> onTalk;
    std::function<void(const QRectF& frame)> onMoved;

    // The orb's desktop place while it is lent to Spatial Mode.
    std::optional<QPointF> desktopOrigin;

    // The window, made when missing.
    overlays::HUDPanel& make();
    overlays::HUDPanel* panel() const { return m_panel.get(); }
    KovaOrbView* view() const { return m_view; }
    // The right-click menu: "Talk to Kova" and "Hide Orb".
    QMenu* contextMenu();

    // Orders the orb in (nothing when it shows already: no second pop).
    void show(bool animated);
    void orderOut();
    bool isVisible() const;
    void setActive(bool on);
    bool isActive() const { return m_active; }
    int level() const { return m_level; }
    void setLevel(int level);

    // The window's frame; all zero without a window.
    QRectF frame() const;
    void setOrigin(const QPointF& origin);

    // Where a new window goes: `saved` when the orb's square there meets one
    // of `visibleFrames`, else the bottom-right corner of `main` (or of
    // 800 x 600 at the origin without one), kCornerInset in.
    static QPointF initialOrigin(std::optional<QPointF> saved, const std::vector<QRectF>& visibleFrames,
                                 std::optional<QRectF> main);

private:
    void applyShape();

    platform::Defaults& m_defaults;
    platform::ReduceMotion* m_reduceMotion;
    const platform::capture::ScreenRegistry* m_screens;
    std::unique_ptr<platform::capture::ScreenRegistry> m_ownScreens;
    std::unique_ptr<overlays::HUDPanel> m_panel;
    KovaOrbView* m_view = nullptr;
    QPointF m_pressOrigin;
    QRectF m_frame;
    bool m_active = false;
    int m_level;
};

} // namespace nuvaro::assistant
