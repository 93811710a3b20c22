#pragma once

#include "platform/desktop/HotkeyHub.h"
#include "status/CaptureHotkey.h"

#include <QList>
#include <QObject>

#include <functional>

namespace nuvaro::status {

// The six capture shortcuts, registered with the process's HotkeyHub. Each
// press reaches the handler on a later turn of the event loop, and not at
// all once this object is gone. Other owners' combinations (Spatial Mode's
// Alt+Shift+Space) never reach it.
//
// A combination the X server refuses (another client holds it) is logged,
// "hotkey Alt+Shift+3 not registered: BadAccess (X error 10)", and left
// out; the others work. Enabling while any combination is registered does
// nothing, so a refused one is tried again only after a disable. Main
// thread only.
class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(CaptureHotkey)>;

    // Registers nothing: the owner enables it.
    explicit GlobalHotkeys(Handler handler, QObject* parent = nullptr);
    // Unregisters everything.
    ~GlobalHotkeys() override;

    // True registers every combination (nothing changes while any is
    // registered); false unregisters all.
    void setEnabled(bool enabled);
    // At least one combination is registered.
    bool isEnabled() const { return !registered_.isEmpty(); }
    // The shortcuts registered now, in registration order.
    QList<CaptureHotkey> registered() const;

private:
    void unregisterAll();

    Handler handler_;
    QList<QPair<CaptureHotkey, platform::HotkeyHub::Id>> registered_;
};

} // namespace nuvaro::status
