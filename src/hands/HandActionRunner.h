#pragma once

#include "hands/HandActions.h"
#include "status/CaptureMenu.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace nuvaro::platform::input {
class InputInjector;
class WorkspaceControl;
} // namespace nuvaro::platform::input

namespace nuvaro::hands {

class HandWindows;

// What the ring flashes after an action: a text and a symbol name.
struct HandConfirmation {
    QString title;
    QString symbol;

    bool operator==(const HandConfirmation&) const = default;
};

// Performs one binding when a finger count has been held: keys, the media
// key, capture actions, dictation, the assistant, window changes, the
// desktop's workspaces and overviews, or turning Hand Control off. Every
// kind either acts or says that it can't; none claims a success it didn't
// have. Main thread only.
class HandActionRunner {
public:
    // What the caller lends a run.
    struct Hooks {
        // Passes a capture action on to the capture hub; no answer.
        std::function<void(status::CaptureMenuAction)> capture;
        // Starts dictation in the application under the point and answers
        // its name, or none when no dictation started.
        std::function<std::optional<QString>(const QPointF&)> dictation;
        // Stops Hand Control.
        std::function<void()> pause;
    };

    // Opens the voice assistant, listening; set by the application (the
    // hands library doesn't link the assistant). Unset: "Not available here".
    static inline std::function<void()> openAssistant;

    HandActionRunner(HandWindows& windows, platform::input::InputInjector& input,
                     platform::input::WorkspaceControl& workspaces);

    // Performs `binding` with the hand at `at` (global top-left space,
    // points); `excludingWindow` is the ring's window, passed over when
    // looking for a window (-1 for none). None for the kind `none`.
    std::optional<HandConfirmation> run(const HandActionBinding& binding, const QPointF& at,
                                        std::int64_t excludingWindow, const Hooks& hooks);

    // A shortcut's stored modifier bits as the injector's modifiers (Shift,
    // Control, Alt, Super); every other bit is dropped.
    static int injectorModifiers(std::uint64_t shortcutModifiers);

private:
    HandConfirmation playPause();

    HandWindows& m_windows;
    platform::input::InputInjector& m_input;
    platform::input::WorkspaceControl& m_workspaces;
};

} // namespace nuvaro::hands
