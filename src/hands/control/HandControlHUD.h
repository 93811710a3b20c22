#pragma once

#include "platform/Scheduler.h"

#include <QColor>
#include <QEasingCurve>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::overlays {
class HUDPanel;
}

namespace nuvaro::hands {

class HandRingView;

// The Hand Control cursor: a ring that follows the hand-driven pointer,
// fills when the hand pinches, and carries a small pill beside it in which
// short feedback ("Click", "Move") shows for a moment.
//
// It lives in a click-through HUDPanel at level 1000, on every workspace,
// kept out of our captures; the panel is made on the first show() or
// flash() and kept for the life of the ring. Its window id is what window
// hit tests pass over, so the ring is never taken for the window under the
// hand. Timing (the pinch and the fades) runs on Scheduler::current().
// Main thread only.
class HandControlHUD final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRingSize = 34;
    static constexpr int kLabelWidth = 230;
    static constexpr int kGap = 6;
    static constexpr int kPanelWidth = kRingSize + kGap + kLabelWidth; // 270
    static constexpr int kPillHeight = 26;
    static constexpr int kMaxTextWidth = kLabelWidth - kRingSize; // 196
    static constexpr int kLevel = 1000;
    static constexpr std::chrono::milliseconds kPinchDuration{120};
    static constexpr std::chrono::milliseconds kFadeIn{120};
    static constexpr std::chrono::milliseconds kHoldBeforeFade{900};
    static constexpr std::chrono::milliseconds kFadeOut{500};

    // The orange of the ring and of the pill's symbol.
    static QColor accent();

    // Where the ring and the pill sit inside the panel (top-left space,
    // points) for a side and a text width (capped at kMaxTextWidth).
    struct Layout {
        QRectF ring;
        QRectF pill;
        QRectF icon; // inside the pill
        QRectF text; // inside the pill
    };
    static Layout layout(bool flipped, double textWidth);
    // Whether the pill goes left of a ring at `point`: less than the
    // panel's width from `point` to the right edge of the screen holding it
    // (or the primary screen's; never without a screen).
    static bool flipsAt(const QPointF& point);

    explicit HandControlHUD(QObject* parent = nullptr);
    ~HandControlHUD() override;

    // Centres the ring on `point` (global top-left space), drawn pinched or
    // not, and orders the panel front.
    void show(const QPointF& point, bool pinched);
    // Shows `text` with the symbol `symbol` in the pill, which fades out
    // 0.9 s later unless a newer feedback came meanwhile. An unknown symbol
    // leaves the icon empty.
    void flash(const QString& text, const QString& symbol);
    // Orders the panel out; it and its state stay.
    void hide();

    // The panel's X window id, -1 while there is none.
    std::int64_t windowNumber() const;

    // What is on show, for tests and the view.
    overlays::HUDPanel* panel() const { return m_panel.get(); }
    bool isFlipped() const { return m_flipped; }
    bool isPinched() const { return m_pinched; }
    // 0 (open) … 1 (pinched), as drawn now.
    double pinchAmount() const { return m_pinch.value(); }
    double pillAlpha() const { return m_pillAlpha.value(); }
    QString text() const { return m_text; }
    // The text as drawn (elided to the pill).
    QString shownText() const;
    const QImage& icon() const { return m_icon; }
    Layout currentLayout() const { return layout(m_flipped, m_textWidth); }
    int flashCount() const { return m_flashID; }

private:
    friend class HandRingView;

    // A value moving from one number to another over a time, on the
    // scheduler.
    class Tween {
    public:
        double value() const { return m_value; }
        void set(double value);
        // Moves to `to` along `curve`, calling `onStep` after each change.
        void animate(const QObject* owner, double to, std::chrono::milliseconds duration, const QEasingCurve& curve,
                     std::function<void()> onStep);

    private:
        double m_value = 0;
        platform::Scheduler::Handle m_tick;
    };

    void makePanel();
    void updateShape();
    void repaint();

    std::unique_ptr<overlays::HUDPanel> m_panel;
    HandRingView* m_view = nullptr;
    bool m_pinched = false;
    int m_flashID = 0;
    QPointF m_lastPoint;
    bool m_flipped = false;
    QString m_text;
    double m_textWidth = 0;
    QImage m_icon;
    Tween m_pinch;
    Tween m_pillAlpha;
    platform::Scheduler::Handle m_fadeLater;
};

} // namespace nuvaro::hands
