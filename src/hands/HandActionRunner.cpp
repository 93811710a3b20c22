/*
 * Carries out the action bound to a hand gesture and returns the short text and symbol that
 * confirm it. run() first tries two lookup tables, one for plain key presses and one for capture
 * commands, and handles the remaining kinds in a switch. Effects leave through the input injector,
 * the window and workspace helpers, or callbacks supplied from outside. Window, workspace and
 * direct media calls report whether they worked, and the confirmation follows that result; key
 * taps and the capture and pause callbacks are confirmed without such a check.
 */
#include "hands/HandActionRunner.h"

#include "hands/HandWindows.h"
#include "platform/desktop/MediaPlayers.h"
#include "platform/input/InputInjector.h"
#include "platform/input/WorkspaceControl.h"

#include <QCoreApplication>

namespace nuvaro::hands {

using platform::input::InputInjector;
using status::CaptureMenuAction;
namespace keysym = platform::input::keysym;

namespace {

HandConfirmation kindConfirmation(HandActionKind kind)
{
    return {title(kind), symbol(kind)};
}

// The common answer when a desktop call fails, no media player responds, the assistant has no
// handler, or the kind is one run() does not handle.
HandConfirmation notAvailable()
{
    return {QCoreApplication::translate("HandActionRunner", "Not available here"),
            QStringLiteral("exclamationmark.triangle")};
}

// The keys of the key kinds: keysym and modifiers.
std::optional<std::pair<std::uint32_t, int>> keyOf(HandActionKind kind)
{
    // Kinds not listed give none, which sends run() on to the capture table. A new plain key needs
    // only a row here.
    switch (kind) {
    case HandActionKind::escape: return std::pair{keysym::Escape, 0};
    case HandActionKind::returnKey: return std::pair{keysym::Return, 0};
    case HandActionKind::space: return std::pair{keysym::Space, 0};
    case HandActionKind::tab: return std::pair{keysym::Tab, 0};
    // Sends BackSpace, which erases before the cursor, not the forward Delete key.
    case HandActionKind::deleteKey: return std::pair{keysym::BackSpace, 0};
    case HandActionKind::copy: return std::pair{keysym::C, int(InputInjector::Control)};
    case HandActionKind::paste: return std::pair{keysym::V, int(InputInjector::Control)};
    case HandActionKind::undo: return std::pair{keysym::Z, int(InputInjector::Control)};
    case HandActionKind::selectAll: return std::pair{keysym::A, int(InputInjector::Control)};
    default: return std::nullopt;
    }
}

// Translates only; the capture itself is started by the caller's hook, which receives the menu
// action. No kind appears both here and in keyOf(), so the order in which run() asks the two does
// not matter.
std::optional<CaptureMenuAction> captureActionOf(HandActionKind kind)
{
    switch (kind) {
    case HandActionKind::captureArea: return CaptureMenuAction::CaptureArea;
    case HandActionKind::captureDisplay: return CaptureMenuAction::CaptureDisplay;
    case HandActionKind::recordWindow: return CaptureMenuAction::RecordWindow;
    case HandActionKind::recordArea: return CaptureMenuAction::RecordArea;
    case HandActionKind::recordDisplay: return CaptureMenuAction::RecordDisplay;
    case HandActionKind::startRecording: return CaptureMenuAction::StartRecording;
    case HandActionKind::stopRecording: return CaptureMenuAction::Stop;
    case HandActionKind::record: return CaptureMenuAction::RecordByHand;
    default: return std::nullopt;
    }
}

} // namespace

HandActionRunner::HandActionRunner(HandWindows& windows, InputInjector& input,
                                   platform::input::WorkspaceControl& workspaces)
    : m_windows(windows), m_input(input), m_workspaces(workspaces)
{
}

// The shortcut and the injector each have their own modifier flags, so the bits are translated one
// by one instead of being cast. Shift and control together give Shift | Control; bits other than
// these four are dropped, and 0 stays 0.
int HandActionRunner::injectorModifiers(std::uint64_t bits)
{
    int result = 0;
    if (bits & HandShortcut::shift)
        result |= InputInjector::Shift;
    if (bits & HandShortcut::control)
        result |= InputInjector::Control;
    if (bits & HandShortcut::alt)
        result |= InputInjector::Alt;
    if (bits & HandShortcut::super)
        result |= InputInjector::Super;
    return result;
}

HandConfirmation HandActionRunner::playPause()
{
    // A desktop's media-key handler grabs the play key; it then decides which
    // player gets it, as it would for the keyboard's own key.
    if (m_input.isKeyGrabbedElsewhere(keysym::AudioPlay)) {
        // Returning after the tap matters: toggling a player directly as well would undo what the
        // key just did.
        m_input.tapKey(keysym::AudioPlay);
        return kindConfirmation(HandActionKind::playPause);
    }
    // Nobody has grabbed the key, so a tap might reach no media handler; the players are addressed
    // directly instead.
    if (platform::MediaPlayers::playPause())
        return kindConfirmation(HandActionKind::playPause);
    return notAvailable();
}

std::optional<HandConfirmation> HandActionRunner::run(const HandActionBinding& binding, const QPointF& at,
                                                      std::int64_t excludingWindow, const Hooks& hooks)
{
    const HandActionKind kind = binding.kind;
    // The only kind that yields no confirmation at all; every other path below returns one,
    // failures included.
    if (kind == HandActionKind::none)
        return std::nullopt;
    if (const auto key = keyOf(kind)) {
        // A key the keyboard map lacks is skipped; the confirmation stands.
        m_input.tapKey(key->first, key->second);
        return kindConfirmation(kind);
    }
    if (const auto action = captureActionOf(kind)) {
        // The hook is optional, and calling an unset one would fail.
        if (hooks.capture)
            hooks.capture(*action);
        return kindConfirmation(kind);
    }
    // What remains needs the binding's data, the position or a result to check. Kinds without a
    // case end in the default as not available.
    switch (kind) {
    case HandActionKind::playPause:
        return playPause();
    case HandActionKind::customShortcut:
        if (!binding.shortcut)
            return HandConfirmation{QCoreApplication::translate("HandActionRunner", "No shortcut set"),
                                    QStringLiteral("keyboard")};
        // A recorded shortcut holds a key code, not a keysym, so it goes through tapKeycode() and
        // names a key by its code. The built-in keys above go by keysym instead.
        m_input.tapKeycode(binding.shortcut->keyCode, injectorModifiers(binding.shortcut->modifiers));
        return HandConfirmation{binding.shortcut->display(), QStringLiteral("keyboard")};
    case HandActionKind::dictation: {
        // The hook gets the position and answers with a name to show. An unset hook and one that
        // returns none are treated alike, as dictation being unavailable.
        const std::optional<QString> name = hooks.dictation ? hooks.dictation(at) : std::nullopt;
        if (!name)
            return HandConfirmation{QCoreApplication::translate("HandActionRunner", "Dictation not available here"),
                                    QStringLiteral("mic.slash")};
        return HandConfirmation{QCoreApplication::translate("HandActionRunner", "Dictation · %1").arg(*name),
                                QStringLiteral("mic.fill")};
    }
    case HandActionKind::kovaAssistant:
        // The handler is not a constructor argument, so it may still be unset when an action
        // arrives.
        if (!openAssistant)
            return notAvailable();
        openAssistant();
        return HandConfirmation{QCoreApplication::translate("HandActionRunner", "Kova · listening"),
                                QStringLiteral("flame.fill")};
    case HandActionKind::minimizeWindow:
    case HandActionKind::closeWindow:
    case HandActionKind::fullScreenWindow:
    case HandActionKind::snapLeftHalf:
    case HandActionKind::snapRightHalf:
    case HandActionKind::snapLeftQuarter:
    case HandActionKind::snapRightQuarter:
    case HandActionKind::maximizeWindow: {
        // Finding the window and acting on it fail separately, so the user can tell an empty spot
        // from a window that refuses the action. All eight window kinds share this path, since
        // apply() is given the kind.
        const auto window = m_windows.target(at, excludingWindow);
        if (!window)
            return HandConfirmation{QCoreApplication::translate("HandActionRunner", "No window here"),
                                    QStringLiteral("macwindow")};
        if (!m_windows.apply(kind, *window))
            return HandConfirmation{QCoreApplication::translate("HandActionRunner", "Can't do that to this window"),
                                    QStringLiteral("exclamationmark.triangle")};
        return kindConfirmation(kind);
    }
    // Each workspace call returns whether the desktop carried it out, and that alone picks between
    // the action's own confirmation and the not-available one.
    case HandActionKind::missionControl:
        return m_workspaces.showOverview() ? kindConfirmation(kind) : notAvailable();
    case HandActionKind::showDesktop:
        return m_workspaces.toggleShowDesktop() ? kindConfirmation(kind) : notAvailable();
    case HandActionKind::appWindows:
        return m_workspaces.showApplicationWindows() ? kindConfirmation(kind) : notAvailable();
    case HandActionKind::previousSpace:
        return m_workspaces.previousDesktop() ? kindConfirmation(kind) : notAvailable();
    case HandActionKind::nextSpace:
        return m_workspaces.nextDesktop() ? kindConfirmation(kind) : notAvailable();
    case HandActionKind::pauseHandControl:
        // As with capture, an unset hook is skipped and the confirmation is returned either way.
        if (hooks.pause)
            hooks.pause();
        return kindConfirmation(kind);
    default:
        return notAvailable();
    }
}

} // namespace nuvaro::hands
