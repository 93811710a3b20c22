#pragma once

#include "overlays/AreaSelectView.h"
#include "overlays/RecorderChoice.h"
#include "overlays/ScreenOverlays.h"

#include "platform/capture/ScreenRegistry.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::overlays {

class HUDPanel;

// The per-monitor window of an area selection: ScreenOverlays' full-screen
// panel, borderless and override-redirect, which may take the keyboard
// focus (so Return and Esc reach the view inside).
using AreaOverlayWindow = HUDPanel;

// Lets the user draw, move, resize and confirm the rectangle to record.
// While a pick runs every monitor carries an AreaSelectView in a
// full-screen overlay (kept out of captures, with the keyboard grabbed);
// at most one monitor holds a selection, as starting one clears the
// others'. The user confirms with the button, Return or keypad Enter, or a
// double click inside the selection, and the capture hub confirms for a
// held thumbs-up through confirmSelection(). Esc, a right click (the way
// out when another program holds the keyboard) or a monitor change cancel.
//
// The capture hub owns one and runs one pick at a time. The answer reaches
// the completion on the main thread 0.15 s after the overlays are gone (so
// they never reach a capture's first frames): the area on that monitor, in
// its own top-left space in whole points, or none. Timers run on
// platform::Scheduler::current(). Main thread only.
class RecordAreaSelector final : public QObject {
    Q_OBJECT
public:
    using HandHint = AreaHandHint;
    using Area = RecorderChoice::Area;
    using Completion = std::function<void(const std::optional<Area>& area)>;

    static constexpr std::chrono::milliseconds kCompletionDelay{150};

    explicit RecordAreaSelector(platform::capture::ScreenRegistry& registry, QObject* parent = nullptr);
    // Tears the overlays down; a pending completion is not called.
    ~RecordAreaSelector() override;

    // True from begin() until the pick finishes.
    bool isActive() const { return static_cast<bool>(m_completion); }

    // Covers every monitor and starts a pick. `initial` (an area of an
    // earlier pick) shows as the selection when its monitor is attached and
    // it still measures at least 64 × 64 cut to that monitor's size;
    // otherwise the user draws anew. The keyboard goes to that monitor,
    // else to the one under the pointer, else to the first. A pick already
    // running is finished with none first.
    void begin(const std::optional<Area>& initial, Completion completion);
    // Confirms the first monitor's selection (in screen order), as Return
    // there would, without a haptic of its own. False, changing nothing,
    // when no pick runs or no monitor holds a finished selection (one still
    // being drawn is not).
    bool confirmSelection();
    // As Esc: finishes with none.
    void cancel() { finish(std::nullopt); }

    // The hand-sign progress shown beside the button; none hides the chip.
    // Copied into every view (each redrawn only when its copy changed).
    const std::optional<HandHint>& handHint() const { return m_handHint; }
    void setHandHint(const std::optional<HandHint>& hint);

    // The running pick's views and windows, in screen order; empty when
    // idle.
    std::vector<AreaSelectView*> views() const;
    std::vector<AreaOverlayWindow*> windows() const;
    const ScreenOverlays& overlays() const { return m_overlays; }
    // The overlays' X window ids, for leaving them out of a capture.
    std::vector<std::uint32_t> windowNumbers() const { return m_overlays.windowNumbers(); }

private:
    void finish(const std::optional<Area>& area);
    void teardown();

    platform::capture::ScreenRegistry& m_registry;
    Completion m_completion;
    std::optional<HandHint> m_handHint;
    ScreenOverlays m_overlays;
    QMetaObject::Connection m_screensChanged;
};

} // namespace nuvaro::overlays
