#pragma once

#include "overlays/CaptureToast.h"
#include "platform/Geometry.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QLabel>

namespace nuvaro::overlays {
class HUDPanel;
}

namespace nuvaro::capture {

// The small pill that confirms a hand sign: an emoji and a short text
// ("✌️  Paused"), above the recording's control bar or low in the middle
// of the display under the pointer. It slides up into place, stays 1.5 s
// and fades out; a new sign replaces the one on screen at once. Its text
// is spoken to screen readers (platform::Announcer).
//
// The window is a click-through head-up panel that never takes the focus.
// During a recording the owner passes the capture toast's excluder: the
// window is handed to it first and revealed only when it runs the reveal
// step. Frames are bottom-left points; timing runs on
// platform::Scheduler::current(). Main thread only.
class RecordingSignToast final : public QObject {
    Q_OBJECT
public:
    using ScreenInfo = platform::capture::ScreenInfo;
    using Excluder = overlays::CaptureToast::Excluder;

    // How long a toast stays after its show, and its motions.
    static constexpr std::chrono::milliseconds kShown{1500};
    static constexpr std::chrono::milliseconds kReveal{300};
    static constexpr std::chrono::milliseconds kFade{220};
    // The pill: the text's width plus kPadding, kHeight high; kLift above
    // its anchor; it rises kSlide points into place.
    static constexpr double kPadding = 36;
    static constexpr double kHeight = 38;
    static constexpr double kLift = 52;
    static constexpr double kSlide = 8;
    static constexpr double kRadius = 19;
    // Without a rectangle to stand on: an anchor kAnchorHeight high,
    // kAnchorInset above the visible frame's bottom.
    static constexpr double kAnchorInset = 28;
    static constexpr double kAnchorHeight = 48;

    // Where the toast finds the screens and the pointer.
    struct Screens {
        // The monitors, the main one first.
        std::function<std::vector<ScreenInfo>()> list;
        // The pointer, bottom-left points.
        std::function<QPointF()> pointer;
        // The conversion to window (top-left) coordinates.
        std::function<platform::Geometry()> geometry;
    };

    // On the registry's monitors and the real pointer.
    explicit RecordingSignToast(const platform::capture::ScreenRegistry& registry, QObject* parent = nullptr);
    explicit RecordingSignToast(Screens screens, QObject* parent = nullptr);
    ~RecordingSignToast() override;

    // Shows "<emoji>  <text>" in place of any toast on screen, above `near`
    // (a screen rectangle, bottom-left points) or, without one, low in the
    // middle of the display under the pointer. With an `excluder`, the
    // window appears only once the excluder ran its reveal step. Without
    // any screen nothing shows.
    void show(const QString& text, const QString& emoji, const std::optional<QRectF>& near = std::nullopt,
              Excluder excluder = {});
    // Fades the toast out now; nothing without one.
    void dismiss();

    // The toast's window while one is shown (none once it fades).
    overlays::HUDPanel* panel() const { return m_panel; }
    // The text's label (the emoji has a label of its own beside it).
    QLabel* label() const { return m_label; }
    // What the pill reads: the emoji, two spaces and the text.
    QString shownText() const { return m_shownText; }
    // Whether the current toast's reveal step ran.
    bool isRevealed() const { return m_panel && m_revealed; }
    // Where the current toast settles, bottom-left points.
    QRectF frame() const { return m_frame; }

    // The screen of a toast: with `near`, the first monitor whose frame
    // meets it; else (or when none does) the first holding the pointer;
    // else the main one. None without monitors.
    static std::optional<ScreenInfo> screenFor(const std::optional<QRectF>& near,
                                               const std::vector<ScreenInfo>& screens, const QPointF& pointer);
    // The settled frame of a pill of `size` on `screen`: centred kLift above
    // the top of `near` (or of the default anchor), moved inside the visible
    // frame and rounded to whole points.
    static QRectF frameFor(const QSizeF& size, const std::optional<QRectF>& near, const ScreenInfo& screen);
    // The reveal's curve (an overshooting ease-out) and the fade's.
    static QEasingCurve revealCurve();
    static QEasingCurve fadeCurve();

private:
    void reveal(const QPointer<overlays::HUDPanel>& panel);
    void removeNow();

    Screens m_screens;
    QPointer<overlays::HUDPanel> m_panel;
    QPointer<QLabel> m_label;
    QRectF m_frame;
    QString m_shownText;
    bool m_revealed = false;
    platform::Scheduler::Handle m_hideWork;
    platform::Scheduler::Handle m_motion;
    // Toasts fading out, removed with this object if it goes first.
    std::vector<QPointer<overlays::HUDPanel>> m_leaving;
};

} // namespace nuvaro::capture
