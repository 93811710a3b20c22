#pragma once

#include "platform/Geometry.h"
#include "platform/Scheduler.h"

#include <QColor>
#include <QObject>
#include <QRectF>

#include <cstdint>
#include <memory>

namespace nuvaro::platform {
class ReduceMotion;
}

namespace nuvaro::overlays {

class HUDPanel;

// A thin dashed orange outline with marching dashes just outside an area
// of the screen: the area being recorded, or chosen for recording.
//
// Its window is the area grown by 4 points on every side (not clamped to
// the screen, so an area flush with a screen edge reaches past it); the
// 2-point line runs 1 to 3 points outside the area, so it never covers a
// recorded pixel. The window takes no clicks (they reach what lies under
// it), sits at the overlay level and is kept out of our captures.
//
// The dashes (8 on, 5 off) march one period every 0.8 s on
// platform::Scheduler::current() while the outline is shown, and stand
// still while the desktop asks for reduced motion. Main thread only.
class AreaRecordingFrame final : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kMargin = 4;
    static constexpr qreal kLineWidth = 2;
    static constexpr qreal kDashOn = 8;
    static constexpr qreal kDashOff = 5;
    static constexpr std::chrono::milliseconds kMarchPeriod{800};
    static QColor color();

    // `area` in bottom-left global space, placed on the desktop by
    // `geometry` (the primary screen's, from ScreenRegistry::geometry()).
    // Reduce Motion is read from `reduceMotion` (the desktop's, when null).
    // Builds the window without showing it. A rectangle of negative size is
    // taken as its normalised form; a non-finite one as an empty area at 0.
    AreaRecordingFrame(const QRectF& area, const platform::Geometry& geometry,
                       platform::ReduceMotion* reduceMotion = nullptr, QObject* parent = nullptr);
    ~AreaRecordingFrame() override;

    // Shows the outline, without taking the focus.
    void show();
    // Hides it; show() shows it again.
    void close();

    // The window's X id, for leaving it out of a capture explicitly.
    std::uint32_t windowNumber() const;
    // The window, in Qt's global (top-left) space.
    HUDPanel* panel() const { return m_panel.get(); }
    // The dashes' phase now, 0 … 13 points.
    qreal dashPhase() const;
    // True while shown with motion allowed.
    bool isMarching() const { return m_march.isActive(); }

private:
    class Outline;
    void updateMarch(bool reduceMotion);

    std::unique_ptr<HUDPanel> m_panel;
    Outline* m_outline = nullptr;
    platform::Scheduler::Handle m_march;
    bool m_reduceMotion = false;
};

} // namespace nuvaro::overlays
