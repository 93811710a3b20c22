#pragma once

#include "overlays/ScreenOverlays.h"

#include "platform/capture/ScreenRegistry.h"

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::recording {

// The overlay of one monitor while an area is chosen: the monitor dimmed,
// a hint pill in the middle until a drag starts, then the dragged
// rectangle undimmed with a white outline and its size under its lower-left
// corner. A crosshair cursor all over. Coordinates are the view's own
// (top-left, points).
class AreaSelectionView final : public overlays::DimmedScreenView {
    Q_OBJECT
public:
    static constexpr qreal kDimAlpha = 0.28;

    AreaSelectionView(const QSize& size, QString hint, QWidget* parent = nullptr);

    // Mouse-up: the dragged rectangle (integral, top-left), or none for
    // the whole screen.
    std::function<void(const std::optional<QRectF>& rect)> onFinish;
    // Esc, or a right click.
    std::function<void()> onCancel;

    const QString& hint() const { return m_hint; }
    // The drag now: from the press to the latest position; none before a press.
    std::optional<QRectF> dragRect() const;

    // The rectangle between two points, made integral (the smallest whole
    // rectangle holding it); none (the whole screen) when a side is under
    // 4 points. Not clamped to the screen.
    static std::optional<QRectF> selection(const QPointF& start, const QPointF& current);
    // Where the size text of `textSize` goes for a drag `rect` on a view
    // `viewHeight` high: its left edge on the drag's, its bottom 18 points
    // under the drag's bottom edge but never lower than 4 points above the
    // view's bottom edge.
    static QRectF sizeLabelRect(const QRectF& rect, const QSizeF& textSize, qreal viewHeight);
    // "640 × 480": the drag's size truncated to whole points.
    static QString sizeText(const QRectF& rect);
    // The hint pill for a text `textSize` large in `bounds`: 18 points of
    // padding each side, 40 high, centred.
    static QRectF hintPill(const QRectF& bounds, const QSizeF& textSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QString m_hint;
    std::optional<QPointF> m_start;
    std::optional<QPointF> m_current;
    bool m_pressed = false;
};

// Lets the user pick what an area screenshot covers: a dimmed overlay on
// every monitor with a hint in the middle of each; a drag on any one of
// them selects a rectangle, a click (or a drag under 4 points either way)
// the whole monitor; Esc or a right click cancels. The overlays keep the
// keyboard while they are up (ScreenOverlays) and take the focus back from
// another program that takes it, the selection going on; a monitor change
// cancels.
//
// The answer reaches the completion exactly once, on the main thread,
// 0.15 s after the overlays are gone, so that a screenshot taken then
// does not see them. Timers run on platform::Scheduler::current(). Main
// thread only.
class AreaSelector final : public QObject {
    Q_OBJECT
public:
    struct Selection {
        // The monitor clicked or dragged on (ScreenRegistry's id).
        std::uint32_t displayId = 0;
        // None: the whole monitor. Else the dragged area in points relative
        // to the monitor's top-left corner, y downwards, integral.
        std::optional<QRectF> rect;
        friend bool operator==(const Selection&, const Selection&) = default;
    };
    using Completion = std::function<void(const std::optional<Selection>& selection)>;

    static constexpr std::chrono::milliseconds kCompletionDelay{150};

    explicit AreaSelector(platform::capture::ScreenRegistry& registry, QObject* parent = nullptr);
    // Tears the overlays down; a pending completion is not called.
    ~AreaSelector() override;

    // True while a selection is pending.
    bool isActive() const { return static_cast<bool>(m_completion); }

    // Puts up the overlays and returns at once. Callers check isActive()
    // first; a call while active is ignored (the pending selection goes on).
    void begin(const QString& hint, Completion completion);
    // As Esc: finishes with none.
    void cancel() { finish(std::nullopt); }

    // The overlays of the pending selection, in the order of the monitors.
    std::vector<AreaSelectionView*> views() const;
    const overlays::ScreenOverlays& overlays() const { return m_overlays; }

private:
    void finish(const std::optional<Selection>& selection);
    void teardown();

    platform::capture::ScreenRegistry& m_registry;
    Completion m_completion;
    overlays::ScreenOverlays m_overlays;
    std::vector<QMetaObject::Connection> m_observers;
};

} // namespace nuvaro::recording
