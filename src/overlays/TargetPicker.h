#pragma once

#include "overlays/ScreenOverlays.h"
#include "overlays/TargetPickerRules.h"

#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/capture/WindowList.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::overlays {

class TargetPickerView;

// Lets the user point at a window or a whole display before a recording.
// While a pick runs every monitor carries a TargetPickerView: the window
// (or display) under the pointer is outlined in orange and named, a hint
// shows under the top of the monitor holding the pointer, and a select
// button sits on the target. A left click picks the target once a fresh
// look confirms it can still be captured; Esc, a right click, a monitor
// change or another program taking the focus cancel.
//
// The answer reaches the completion on the main thread 0.15 s after the
// overlays are gone (so they never reach a capture's first frames): the
// Pick, or none when cancelled. Timers run on platform::Scheduler::current().
// Main thread only.
class TargetPicker final : public QObject {
    Q_OBJECT
public:
    using Mode = picker::Mode;
    using Pick = picker::Pick;
    using Target = picker::Target;
    using Completion = std::function<void(const std::optional<Pick>& pick)>;
    // Answers, later and on the main thread, whether `target` can still be
    // captured; `error` says why not (empty: it is simply not listed).
    using ShareableCheck =
        std::function<void(const Target& target, std::function<void(bool shareable, const QString& error)> answer)>;

    static constexpr std::chrono::milliseconds kRefreshInterval{250};
    static constexpr std::chrono::milliseconds kWindowListLifetime{100};
    static constexpr std::chrono::milliseconds kCompletionDelay{150};
    static constexpr std::chrono::milliseconds kHintFade{180};

    // Reads the window manager's list (WindowList::read) and checks picks
    // against a fresh list (a window) or `registry` (a display); tests hand
    // in scripted ones.
    struct Sources {
        std::function<std::vector<platform::capture::WindowInfo>()> windows;
        ShareableCheck shareable;
    };

    explicit TargetPicker(platform::capture::ScreenRegistry& registry, QObject* parent = nullptr);
    TargetPicker(platform::capture::ScreenRegistry& registry, Sources sources, QObject* parent = nullptr);
    // Tears the overlays down; a pending completion is not called.
    ~TargetPicker() override;

    // True while a pick is pending.
    bool isActive() const { return static_cast<bool>(m_completion); }

    // Starts a pick: `hint` for the hint pill, `buttonTitle` for the select
    // button (and its accessible name). A pick already pending is finished
    // with none first.
    void begin(Mode mode, const QString& hint, const QString& buttonTitle, Completion completion);
    // As Esc: finishes with none.
    void cancel() { finish(std::nullopt); }

    // What the picker shows now (for the hub's tests and diagnostics).
    const std::optional<Target>& current() const { return m_current; }
    bool isValidating() const { return m_validating; }
    std::uint64_t generation() const { return m_generation; }
    std::optional<std::uint32_t> hintScreen() const { return m_hintScreen; }
    std::vector<TargetPickerView*> views() const;
    const ScreenOverlays& overlays() const { return m_overlays; }
    // The overlays' X window ids, for leaving them out of a capture.
    std::vector<std::uint32_t> windowNumbers() const { return m_overlays.windowNumbers(); }

private:
    void refresh(bool force);
    void render(bool isNewTarget);
    void click();
    void finish(const std::optional<Pick>& pick);
    void teardown();
    bool isOwnPanel(std::uint32_t id) const;
    std::optional<Target> windowCandidate(const QPointF& pointer, bool force);

    platform::capture::ScreenRegistry& m_registry;
    Sources m_sources;
    Mode m_mode = Mode::Window;
    Completion m_completion;
    ScreenOverlays m_overlays;
    std::vector<platform::capture::ScreenInfo> m_screens;
    platform::Geometry m_geometry;
    std::optional<Target> m_current;
    std::optional<std::uint32_t> m_hintScreen;
    bool m_validating = false;
    std::uint64_t m_generation = 0;
    platform::Scheduler::Handle m_refreshTimer;
    std::vector<QMetaObject::Connection> m_observers;
    std::vector<platform::capture::WindowInfo> m_cachedWindows;
    std::optional<std::chrono::milliseconds> m_cachedAt;
};

} // namespace nuvaro::overlays
