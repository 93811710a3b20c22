#pragma once

#include "overlays/CaptureLabels.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractAnimation;
class QLabel;
class QPushButton;
class QWidget;

namespace nuvaro::platform {
class ChildWindowGroup;
}

namespace nuvaro::overlays {

class HUDPanel;

// The floating bar on screen while a recording runs: a pulsing red dot, the
// elapsed time, an optional gesture hint, and buttons to stop, pause or
// resume, restart and delete, plus optional teleprompter and camera
// toggles. A small warning above it tells of a silent microphone or a
// recording without sound.
//
// The bar never changes the recording: a button only calls its callback and
// the owner answers through the setters. The user drags the bar by its
// background; with a position key its centre is saved per screen (a
// dictionary of screen key → "{x, y}", bottom-left space) on every move,
// under the screen it is on then, and a new bar starts there (kept inside
// the visible frame). Both windows are kept out of our captures; the
// warning takes no clicks and moves with the bar. Main thread only.
class ControlBar final : public QObject {
    Q_OBJECT
public:
    enum class Warning { MicSilent, NoSound };

    static constexpr double kHeight = 48;
    static constexpr double kWarningHeight = 34;

    struct Options {
        CaptureLabels labels{};
        bool hasTeleprompter = false;
        bool hasCamera = false;
        // Glass chrome in place of the plain dark surface.
        bool glass = false;
        // A short hint shown after the time ("Show 2 fingers to pause").
        std::optional<QString> gestureHint{};
        // The preference key of the saved centres; none: nothing is saved.
        std::optional<QString> positionKey{};
        // Where the centres are kept (Defaults::standard() when null).
        platform::Defaults* store = nullptr;
    };

    // Builds both windows hidden on `screen`; `registry` tells which screen
    // the bar is on after a move and places the windows on the desktop.
    ControlBar(const platform::capture::ScreenRegistry& registry, const platform::capture::ScreenInfo& screen,
               Options options, QObject* parent = nullptr);
    ~ControlBar() override;

    // The centre saved under `key` for `screen`, or none.
    static std::optional<QPointF> savedCenter(const platform::Defaults& store, const QString& key,
                                              const platform::capture::ScreenInfo& screen);
    // The bar's width: 252, or 290 with the teleprompter; 38 more with the
    // camera; the hint's width (whole points, rounded up) + 10 more.
    static double width(bool hasTeleprompter, bool hasCamera, double hintWidth);

    // Puts the bar on screen (growing in from 88 % with glass) and starts
    // the dot's pulse.
    void show();
    // Takes both windows off screen.
    void close();

    // "mm:ss" of `seconds`; minutes grow past 59 (60:00, 100:00).
    void setElapsed(int seconds);
    // The pause button's face and the dot (a steady orange dot while paused).
    void setPaused(bool paused);
    // The teleprompter button's tint; nothing without that button.
    void setTeleprompterActive(bool active);
    // The camera button's face and texts; nothing without that button.
    void setCameraActive(bool active);

    void showWarning(Warning warning);
    // Fades the warning out; nothing when none shows.
    void hideWarning();
    std::optional<Warning> warning() const { return m_warning; }

    std::uint32_t windowNumber() const;
    // The bar's and the warning's window ids, in that order.
    std::vector<std::uint32_t> windowNumbers() const;

    std::function<void()> onStop;
    std::function<void()> onTogglePause;
    std::function<void()> onRestart;
    std::function<void()> onCancel;
    std::function<void()> onToggleTeleprompter;
    std::function<void()> onToggleCamera;

    // For the owner's placement and for tests.
    HUDPanel* panel() const { return m_panel.get(); }
    HUDPanel* warningPanel() const { return m_warningPanel.get(); }
    // The bar's frame in bottom-left space.
    QRectF frame() const;
    QString timeText() const;
    QString warningText() const;
    QPushButton* pauseButton() const { return m_pauseButton; }
    QPushButton* teleprompterButton() const { return m_teleprompterButton; }
    QPushButton* cameraButton() const { return m_cameraButton; }
    QWidget* dot() const;
    QColor dotColor() const;
    double dotOpacity() const;
    bool isDotPulsing() const;
    bool isWarningPulsing() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Dot;
    void startDotPulse();
    void stopDotPulse();
    void stopWarningPulse();
    void saveCenter();
    void placeWarning();

    const platform::capture::ScreenRegistry& m_registry;
    CaptureLabels m_labels;
    bool m_glass;
    std::optional<QString> m_positionKey;
    platform::Defaults& m_store;

    std::unique_ptr<HUDPanel> m_panel;
    std::unique_ptr<HUDPanel> m_warningPanel;
    QWidget* m_warningSurface = nullptr;
    QLabel* m_warningIcon = nullptr;
    QLabel* m_warningLabel = nullptr;
    QLabel* m_timeLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    Dot* m_dot = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_teleprompterButton = nullptr;
    QPushButton* m_cameraButton = nullptr;
    std::optional<Warning> m_warning;
    QPointer<QAbstractAnimation> m_dotPulse;
    QPointer<QAbstractAnimation> m_warningPulse;
    platform::Scheduler::Handle m_entrance;
    // The centre last saved (or built at), bottom-left space.
    QPointF m_savedCentre;
    platform::ChildWindowGroup* m_children = nullptr;
};

} // namespace nuvaro::overlays
