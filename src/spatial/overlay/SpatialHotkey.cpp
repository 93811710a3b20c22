#include "spatial/overlay/SpatialHotkey.h"

#include "platform/AppLog.h"

namespace nuvaro::spatial {

platform::Hotkey SpatialHotkey::hotkey()
{
    return {"SPCE", platform::Hotkey::Alt | platform::Hotkey::Shift};
}

QString SpatialHotkey::displayString()
{
    return QStringLiteral("⌥⇧Space");
}

SpatialHotkey::SpatialHotkey(std::function<void()> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

SpatialHotkey::~SpatialHotkey()
{
    // The hub also ends it with this object; a press it queued for us is
    // dropped with us.
    if (m_id)
        platform::HotkeyHub::instance().remove(*m_id);
}

bool SpatialHotkey::registerKey()
{
    if (m_id)
        return true;
    // The hub routes each press to its registration: no signature to check.
    auto added = platform::HotkeyHub::instance().add(hotkey(), this, [this] {
        if (m_handler)
            m_handler();
    });
    if (!added) {
        appLog(QStringLiteral("spatial hotkey %1 not registered: %2")
                   .arg(displayString(), added.error().description(hotkey().keyName)));
        return false;
    }
    m_id = added.value();
    return true;
}

} // namespace nuvaro::spatial
