#pragma once

#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderGlassPanel.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::recorder {

// One floating glass window of the recorder set-up panel, hosting one
// widget (the tiles, a cluster, the notes picker). It shows, hides and
// moves on request (animated on the Scheduler), fits the window to its
// content, and remembers per monitor where the user dragged it, under
// "recorder.cluster.<id>" as {screen key: "{x, y}"} (the top-left corner,
// bottom-left points).
//
// Requests are ordered by a token: the delayed part of a show and the end
// of an animated hide act only while no later show or hide came. Frames are
// bottom-left points. Main thread only.
class RecorderFloat : public QObject {
    Q_OBJECT
public:
    // Takes `root` over (null: an empty view).
    RecorderFloat(QString id, qreal radius, QWidget* root, bool remembers,
                  const platform::capture::ScreenRegistry& screens,
                  platform::Defaults& defaults = platform::Defaults::standard(), QObject* parent = nullptr);
    ~RecorderFloat() override;

    const QString& id() const { return m_id; }
    RecorderGlassPanel* panel() const { return m_panel.get(); }
    QWidget* hostedWidget() const { return m_root; }
    bool remembers() const { return m_remembers; }
    // The preference key of the saved positions.
    QString defaultsKey() const;

    // Called when the user double-clicks this float's grip.
    std::function<void()> onResetPosition;

    // The panel's size for a measured content size: at least 40 × 30,
    // rounded up to whole points.
    static QSizeF fittingSizeFor(const QSizeF& measured);
    // fittingSizeFor() of the hosted widget's size hint.
    QSizeF fittingSize() const;

    // Resizes a visible panel to fittingSize(), keeping its top-left
    // corner, inside its monitor's visible frame. Nothing when the size is
    // within half a point of the current one.
    void refit();

    // Shows the panel at once, invisible and slightly small and low, and
    // after `delay` grows it into `frame` (0.42 s, a slight overshoot).
    void show(const QRectF& frame, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Takes the panel off screen: at once, or shrinking (toward `toward`,
    // 0.26 s, or in place, 0.16 s) and fading, then ordered out.
    void hide(bool animated, std::optional<QPointF> toward = std::nullopt);
    // Moves the panel's origin, at once or in 0.38 s.
    void move(const QPointF& origin, bool animated);

    // The saved top-left corner on `screen`, when this float remembers and
    // it lies within 20 points of the monitor's visible frame.
    std::optional<QPointF> savedTopLeft(const platform::capture::ScreenInfo& screen) const;
    // Removes the saved corner of `screen` (other monitors' stay).
    void forgetPosition(const platform::capture::ScreenInfo& screen);

    // Whether a frame animation runs.
    bool isAnimating() const { return m_tick.isActive(); }
    int token() const { return m_token; }

    // The frames of the show and hide animations (exposed for their rules).
    static QRectF showStartFrame(const QRectF& frame);
    static QRectF hideTargetFrame(const QRectF& current, std::optional<QPointF> toward);

private:
    void animate(const QRectF& to, std::optional<double> alpha, std::chrono::milliseconds duration,
                 const QEasingCurve& curve, std::function<void()> done);
    void stopAnimation();
    void savePosition();
    QVariantMap positions() const;

    QString m_id;
    QPointer<QWidget> m_root;
    bool m_remembers;
    const platform::capture::ScreenRegistry& m_screens;
    platform::Defaults& m_defaults;
    std::unique_ptr<RecorderGlassPanel> m_panel;
    int m_token = 0;
    platform::Scheduler::Handle m_delayed;
    platform::Scheduler::Handle m_tick;
    platform::Scheduler::Handle m_end;
};

} // namespace nuvaro::recorder
