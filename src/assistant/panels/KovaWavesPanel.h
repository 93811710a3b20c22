#pragma once

#include "assistant/panels/KovaWavesModel.h"
#include "overlays/HUDPanel.h"
#include "platform/Scheduler.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace nuvaro::platform {
class ReduceMotion;
}

namespace nuvaro::assistant {

// The waves' view: paints a KovaWavesModel with QPainter paths and linear
// gradients (light or dark after platform::ColorScheme) and steps it every
// 16 ms on Scheduler::current(), only while something shows; media time is
// the scheduler's now(). Main thread only.
class KovaWavesView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFrame{16};

    // Reduce motion is read once, from `reduceMotion` (the desktop's when
    // null); the wave shapes start at a random time.
    explicit KovaWavesView(platform::ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    // Called once the waves faded out and the timer stopped.
    std::function<void()> onIdle;

    void target(double kova, double user, bool thinking);
    void hide();
    bool isTicking() const { return m_timer.isActive(); }
    // Frame steps run so far.
    std::uint64_t frames() const { return m_frames; }
    const KovaWavesModel& model() const { return m_model; }
    KovaWavesModel& model() { return m_model; }

    // Paints the waves into `painter` over a W × H area (dark or light).
    static void paint(QPainter& painter, const KovaWavesModel& model, double width, double height, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double now() const;
    void tick();

    KovaWavesModel m_model;
    platform::Scheduler::Handle m_timer;
    std::uint64_t m_frames = 0;
};

// The click-through panel of the waves, 620 × 220 points, centred on the
// orb. Created on the first update(); its view's onIdle orders it out.
//
// Window opacity needs a compositing manager: without one a translucent
// panel would be an opaque box over the desktop, so the waves are then not
// shown at all (the log says so once). Main thread only.
class KovaWavesPanel {
public:
    static constexpr QSizeF kSize{620, 220};

    explicit KovaWavesPanel(platform::ReduceMotion* reduceMotion = nullptr);
    ~KovaWavesPanel();

    int level() const { return m_level; }
    void setLevel(int level);

    // Centres the panel on `frame` (bottom-left points), rounded to whole
    // points with halves away from zero.
    void follow(const QRectF& frame);
    // Hands the view the signals; orders the panel in when something is to
    // show, with `below` (the orb) kept directly above it (LevelStack).
    // Without a compositing manager: nothing (the log says so once).
    void update(double kova, double user, bool thinking, overlays::HUDPanel* below = nullptr);
    void hide();

    overlays::HUDPanel* panel() const { return m_panel.get(); }
    KovaWavesView* view() const { return m_view; }

    // Whether the panel may show (a compositing manager runs); tests force it.
    static bool mayShow();

private:
    platform::ReduceMotion* m_reduceMotion;
    std::unique_ptr<overlays::HUDPanel> m_panel;
    QPointer<KovaWavesView> m_view;
    int m_level;
    QRectF m_frame;
};

} // namespace nuvaro::assistant
