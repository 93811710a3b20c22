#pragma once

#include "platform/desktop/HotkeyHub.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::spatial {

// Alt+Shift+Space, from anywhere on the desktop (also while another
// application has the focus), through the process's HotkeyHub: each press
// runs the handler on a later turn of the main thread's event loop.
//
// Nothing is registered until registerKey(). A grab the X server refuses
// (another client holds the combination) or that the hub refuses (it routes
// the combination already) is logged, "spatial hotkey ⌥⇧Space not
// registered: BadAccess (X error 10)", and a later registerKey() tries
// again. Destroying this object ends the registration, and a press already
// queued for it never runs. Main thread only.
class SpatialHotkey : public QObject {
    Q_OBJECT
public:
    // The combination: the space bar by its XKB key name, with Alt and Shift.
    static platform::Hotkey hotkey();
    // The shortcut as text: "⌥⇧Space".
    static QString displayString();

    explicit SpatialHotkey(std::function<void()> handler, QObject* parent = nullptr);
    ~SpatialHotkey() override;

    // Registers the combination; does nothing while it is registered. True
    // when it is registered now.
    bool registerKey();
    bool isRegistered() const { return m_id.has_value(); }

private:
    std::function<void()> m_handler;
    std::optional<platform::HotkeyHub::Id> m_id;
};

} // namespace nuvaro::spatial
