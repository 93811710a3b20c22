#pragma once

#include "platform/Geometry.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QObject>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::status {
class CaptureSoundPlayer;
}

namespace nuvaro::overlays {

class HUDPanel;
class SpringAnimator;

// Counts down the last seconds before a recording starts: a dark disc of
// 200 points with a large white digit, one digit a second, each arriving
// with a spring pop (scale 0.6 → 1), a light haptic tap and, while
// soundsEnabled(), a soft tick ("Tink" at volume 0.25; silent when no
// source of it plays). At zero the disc goes and the completion runs.
//
// The disc's window sits at the overlay level, takes no clicks (they reach
// the windows beneath) and is kept out of our captures. Its seconds run on
// platform::Scheduler::current(). One overlay is used for one count; its
// owner keeps it while the count runs (destroyed, it never completes).
// Main thread only.
class CountdownOverlay final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDiameter = 200;

    // The disc is centred on `centeredOn`'s middle when given (any screen's
    // rectangle, bottom-left global space), else on the middle of `screen`'s
    // full frame; `geometry` (ScreenRegistry::geometry()) places it on the
    // desktop. Builds it hidden.
    CountdownOverlay(const platform::capture::ScreenInfo& screen, std::optional<QRectF> centeredOn,
                     const platform::Geometry& geometry, QObject* parent = nullptr);
    ~CountdownOverlay() override;

    // Shows `seconds`, `seconds` − 1, … 1, one a second, then hides the disc
    // and calls `completion` `seconds` seconds from now. Fewer than one
    // second: nothing shows and `completion` runs on a later turn of the
    // event loop (never inside run(), and dismiss() does not stop it).
    void run(int seconds, std::function<void()> completion);

    // Stops the count and hides the disc; the completion never runs. Any
    // time, also before run() or twice.
    void dismiss();

    // Whether the counts tick audibly; true until changed. Read at each
    // digit, so a change takes effect at the next one.
    static bool soundsEnabled();
    static void setSoundsEnabled(bool enabled);
    // The player of the tick (CaptureSoundPlayer::shared() when null); the
    // caller keeps it alive while installed.
    static void setSoundPlayer(status::CaptureSoundPlayer* player);

    HUDPanel* panel() const { return m_panel.get(); }
    // The digit shown now; empty before the first.
    QString digit() const;
    // The digit's scale now (its pop runs from 0.6 to 1).
    double digitScale() const;
    SpringAnimator* pop() const { return m_pop; }
    bool isCounting() const { return m_timer.isActive(); }

private:
    class Digit;
    void showDigit(int n);

    std::unique_ptr<HUDPanel> m_panel;
    Digit* m_digit = nullptr;
    SpringAnimator* m_pop = nullptr;
    platform::Scheduler::Handle m_timer;
    int m_remaining = 0;
};

} // namespace nuvaro::overlays
