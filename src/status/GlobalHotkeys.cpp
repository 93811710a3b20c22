/*
 * Registers the capture hotkeys with the process-wide hub and passes each press to one handler.
 * setEnabled() fills registered_ with the hub's ids, which unregisterAll() needs to take them out
 * again.
 */
#include "status/GlobalHotkeys.h"

#include "platform/AppLog.h"

namespace nuvaro::status {

GlobalHotkeys::GlobalHotkeys(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

GlobalHotkeys::~GlobalHotkeys()
{
    // The hub's callbacks capture `this`, so they must be gone before the object is.
    unregisterAll();
}

void GlobalHotkeys::setEnabled(bool enabled)
{
    if (!enabled) {
        unregisterAll();
        return;
    }
    // One registered hotkey is enough to skip the whole round; combinations that failed are tried
    // again only after disabling.
    if (!registered_.isEmpty())
        return;
    platform::HotkeyHub& hub = platform::HotkeyHub::instance();
    for (CaptureHotkey hotkey : allCaptureHotkeys) {
        const platform::Hotkey combination = CaptureHotkeys::combination(hotkey);
        auto id = hub.add(combination, this, [this, hotkey] {
            if (handler_)
                handler_(hotkey);
        });
        // A refused combination is logged and the others still get their turn, but without X11 the
        // loop ends.
        if (id) {
            registered_.append({hotkey, id.value()});
            continue;
        }
        // Outside X11 the hub has said why, once.
        if (id.error().kind == platform::HotkeyError::Kind::NoX11)
            return;
        appLog(QStringLiteral("hotkey %1 not registered: %2")
                   .arg(CaptureHotkeys::displayString(hotkey), id.error().description(combination.keyName)));
    }
}

QList<CaptureHotkey> GlobalHotkeys::registered() const
{
    QList<CaptureHotkey> hotkeys;
    for (const auto& entry : registered_)
        hotkeys.append(entry.first);
    return hotkeys;
}

void GlobalHotkeys::unregisterAll()
{
    if (registered_.isEmpty())
        return;
    platform::HotkeyHub& hub = platform::HotkeyHub::instance();
    for (const auto& entry : std::as_const(registered_))
        hub.remove(entry.second);
    registered_.clear();
}

} // namespace nuvaro::status
