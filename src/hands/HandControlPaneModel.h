#pragma once

#include "hands/HandActions.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::hands {

class HandControlSettings;

// What the pane needs of the Hand Control controller: whether it counts as
// on (waiting for permission counts) and its toggle. Hooks left unset leave
// the pane's switch inert.
struct HandControlSwitchHooks {
    std::function<bool()> isOn;
    std::function<void()> toggle;
};

// The rules of the Hand Control settings pane, apart from its widgets: the
// names of the finger counts, which count's custom shortcut is being
// recorded (at most one), and what picking an action, recording or
// cancelling writes to the settings. Every change goes straight into
// `settings`, which stores it. Main thread only.
class HandControlPaneModel : public QObject {
    Q_OBJECT
public:
    explicit HandControlPaneModel(HandControlSettings& settings, HandControlSwitchHooks hooks = {},
                                  QObject* parent = nullptr);

    HandControlSettings& settings() const { return settings_; }

    // "Fist", "1 finger", "4 fingers", "Thumbs up".
    static QString countName(int count);
    // Counts 5 to 10 need both hands up.
    static bool needsTwoHands(int count);

    // The count whose shortcut is being recorded.
    std::optional<int> recording() const { return recording_; }

    // The user picked `kind` for `count`: the count is bound to it (keeping
    // the recorded combination only for the custom shortcut), and picking
    // the custom shortcut on a count without a combination starts recording.
    void pick(int count, HandActionKind kind);
    // Recording starts for `count` (ending any other).
    void startRecording(int count);
    // `shortcut` was recorded for `count`: bound at once, recording ends.
    void record(int count, const HandShortcut& shortcut);
    // Recording ends; nothing is stored.
    void cancelRecording();

    // The switch: true when there are hooks to work it.
    bool canSwitch() const;
    // The user wants Hand Control `on`: toggles the controller unless it
    // already is in that state. Never writes the settings' mirror itself.
    void switchHandControl(bool on);

Q_SIGNALS:
    void recordingChanged();

private:
    void bind(int count, HandActionBinding binding);
    void setRecording(std::optional<int> count);

    HandControlSettings& settings_;
    HandControlSwitchHooks hooks_;
    std::optional<int> recording_;
};

} // namespace nuvaro::hands
