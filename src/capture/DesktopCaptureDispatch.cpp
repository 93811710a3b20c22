// The capture actions and hot keys: each value reaches one operation of
// the hub, and the recording ones pass the start guard first.

#include "capture/DesktopCapture.h"

#include "platform/AppLog.h"

#include <QPointer>

#include <array>

namespace nuvaro::capture {

using status::CaptureHotkey;
using status::CaptureMenuAction;

namespace {

using Handler = void (*)(DesktopCapture& hub, CaptureMenuAction action);

// One row per action, in the enumeration's order (checked below).
struct Row {
    CaptureMenuAction action;
    // A plain function pointer is enough because the handlers capture nothing, and it keeps the
    // table a compile-time constant. The action is passed along so that rows sharing one callback,
    // such as the three Drive rows, can forward which of them was asked for.
    Handler run;
};

} // namespace

// Reaches the private seams for the table's rows.
struct DesktopCaptureRows {
    static const CaptureHubSeams& seams(const DesktopCapture& hub) { return hub.seams(); }
    static bool canStart(const DesktopCapture& hub) { return hub.canStart(); }
    // Hands the action to the assistant callback if one is set, and otherwise only logs it. The
    // log names everything other than OpenKova as toggleKovaOrb, so a further action routed here
    // would need its own name.
    static void assistant(DesktopCapture& hub, CaptureMenuAction action)
    {
        if (hub.onAssistantAction) {
            hub.onAssistantAction(action);
            return;
        }
        appLog(QStringLiteral("capture: no assistant; ignored ")
               + (action == CaptureMenuAction::OpenKova ? QStringLiteral("openKova") : QStringLiteral("toggleKovaOrb")));
    }

    // perform() indexes this table by the action's numeric value, so a row's position matters as
    // much as its content. If a row is removed and the size stays 24, the last element is
    // zero-filled: its action reads as 0 instead of 23, and the order check stops the build before
    // its null handler can be called.
    static constexpr std::array<Row, 24> rows{{
        {CaptureMenuAction::RecordPanel, [](DesktopCapture& hub, CaptureMenuAction) { hub.openPanel(std::nullopt); }},
        {CaptureMenuAction::RecordDisplay,
         [](DesktopCapture& hub, CaptureMenuAction) { hub.openPanel(DesktopCapture::Source::display); }},
        {CaptureMenuAction::RecordWindow,
         [](DesktopCapture& hub, CaptureMenuAction) { hub.openPanel(DesktopCapture::Source::window); }},
        {CaptureMenuAction::RecordArea,
         [](DesktopCapture& hub, CaptureMenuAction) { hub.openPanel(DesktopCapture::Source::area); }},
        {CaptureMenuAction::StartRecording,
         [](DesktopCapture& hub, CaptureMenuAction) {
             // Starts straight from the saved choice for a display, whereas the RecordDisplay row
             // opens the panel on that source.
             hub.start(hub.savedChoice(DesktopCapture::Source::display));
         }},
        {CaptureMenuAction::Stop, [](DesktopCapture& hub, CaptureMenuAction) { call(seams(hub).stop); }},
        {CaptureMenuAction::Restart, [](DesktopCapture& hub, CaptureMenuAction) { call(seams(hub).restart); }},
        {CaptureMenuAction::TogglePause,
         [](DesktopCapture& hub, CaptureMenuAction) { call(seams(hub).togglePause); }},
        {CaptureMenuAction::RecordByHand, [](DesktopCapture& hub, CaptureMenuAction) { hub.recordByHand(); }},
        {CaptureMenuAction::CaptureDisplay, [](DesktopCapture& hub, CaptureMenuAction) { hub.screenshot(false); }},
        {CaptureMenuAction::CaptureArea, [](DesktopCapture& hub, CaptureMenuAction) { hub.screenshot(true); }},
        {CaptureMenuAction::OpenLibrary,
         [](DesktopCapture& hub, CaptureMenuAction) { call(seams(hub).showLibrary, std::optional<QString>()); }},
        {CaptureMenuAction::OpenDrive, [](DesktopCapture& hub, CaptureMenuAction a) { call(hub.onDriveAction, a); }},
        {CaptureMenuAction::ToggleDriveSync,
         [](DesktopCapture& hub, CaptureMenuAction a) { call(hub.onDriveAction, a); }},
        {CaptureMenuAction::DriveSettings,
         [](DesktopCapture& hub, CaptureMenuAction a) { call(hub.onDriveAction, a); }},
        {CaptureMenuAction::GetMoreStorage, [](DesktopCapture& hub, CaptureMenuAction) { call(hub.onOpenStorage); }},
        {CaptureMenuAction::ToggleHandControl,
         [](DesktopCapture& hub, CaptureMenuAction) { call(seams(hub).toggleHandControl); }},
        {CaptureMenuAction::HandControlSettings,
         [](DesktopCapture& hub, CaptureMenuAction) {
             call(seams(hub).activate);
             call(seams(hub).showSettings, std::optional<QString>(QStringLiteral("Hand Control")));
         }},
        {CaptureMenuAction::OpenKova, [](DesktopCapture& hub, CaptureMenuAction a) { assistant(hub, a); }},
        {CaptureMenuAction::ToggleKovaOrb, [](DesktopCapture& hub, CaptureMenuAction a) { assistant(hub, a); }},
        {CaptureMenuAction::Settings, [](DesktopCapture& hub, CaptureMenuAction) { hub.showSettings(); }},
        {CaptureMenuAction::CheckForUpdates,
         [](DesktopCapture& hub, CaptureMenuAction) {
             call(seams(hub).activate);
             call(seams(hub).checkForUpdates);
         }},
        {CaptureMenuAction::OpenApp,
         [](DesktopCapture& hub, CaptureMenuAction) {
             call(seams(hub).activate);
             call(seams(hub).openApp);
         }},
        {CaptureMenuAction::Quit, [](DesktopCapture& hub, CaptureMenuAction) { call(seams(hub).quit); }},
    }};

    // Compares each row's action value with its index. Stop, for example, is the sixth row and
    // must therefore have the value 5.
    static constexpr bool inOrder()
    {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (static_cast<std::size_t>(rows[i].action) != i)
                return false;
        return true;
    }
};
// Stands outside the struct because a member function's body can be evaluated at compile time only
// once its class is complete.
static_assert(DesktopCaptureRows::inOrder(), "one row per action, in the enumeration's order");

void DesktopCapture::perform(CaptureMenuAction action)
{
    // The conversion to an unsigned type turns a negative value into a very large index, so the
    // single bound check below covers both ends. An action without a row does nothing.
    const auto index = static_cast<std::size_t>(action);
    if (index < DesktopCaptureRows::rows.size())
        DesktopCaptureRows::rows[index].run(*this, action);
}

// The recording keys start at once from the saved choice for their source, while the menu actions
// of the same names open the panel first. A key value without a case is ignored.
void DesktopCapture::hotkey(CaptureHotkey key)
{
    switch (key) {
    case CaptureHotkey::RecordDisplay:
        start(savedChoice(Source::display));
        break;
    case CaptureHotkey::RecordWindow:
        start(savedChoice(Source::window));
        break;
    case CaptureHotkey::RecordArea:
        start(savedChoice(Source::area));
        break;
    case CaptureHotkey::StopRecording:
        call(seams().stop);
        break;
    case CaptureHotkey::CaptureDisplay:
        screenshot(false);
        break;
    case CaptureHotkey::CaptureArea:
        screenshot(true);
        break;
    }
}

void DesktopCapture::setDrivePaused(std::function<bool()> paused)
{
    // Calling an empty std::function throws, so an empty argument is replaced by a predicate that
    // answers false. The member can then be called without a check after this setter has run.
    m_drivePaused = paused ? std::move(paused) : [] { return false; };
    // The menu's predicate is a static member, not tied to one hub, so the latest call decides for
    // the menu. Set both here together, or the hub and the menu could disagree.
    status::CaptureMenu::drivePaused = m_drivePaused;
}

} // namespace nuvaro::capture
