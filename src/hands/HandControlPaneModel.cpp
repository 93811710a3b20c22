/*
 * Turns what the user does in the settings pane into changes of the stored bindings, of the count
 * being recorded, or of the controller's on state. Binding changes pass through bind() and
 * recording changes through setRecording(), which signals real changes only.
 */
#include "hands/HandControlPaneModel.h"

#include "hands/HandControlSettings.h"
#include "hands/HandGestureEngine.h"

#include <QCoreApplication>

namespace nuvaro::hands {

// The settings are held by reference and must outlive the model.
HandControlPaneModel::HandControlPaneModel(HandControlSettings& settings, HandControlSwitchHooks hooks, QObject* parent)
    : QObject(parent), settings_(settings), hooks_(std::move(hooks))
{
}

QString HandControlPaneModel::countName(int count)
{
    if (count == HandGestureEngine::thumbsUp)
        return QCoreApplication::translate("SettingsHandControlView", "Thumbs up");
    if (count == 0)
        return QCoreApplication::translate("SettingsHandControlView", "Fist");
    if (count == 1)
        return QCoreApplication::translate("SettingsHandControlView", "1 finger");
    return QCoreApplication::translate("SettingsHandControlView", "%1 fingers").arg(count);
}

bool HandControlPaneModel::needsTwoHands(int count)
{
    return count >= 5 && count <= 10;
}

void HandControlPaneModel::pick(int count, HandActionKind kind)
{
    const HandActionBinding current = settings_.binding(count);
    HandActionBinding binding{kind, kind == HandActionKind::customShortcut ? current.shortcut : std::nullopt};
    // Worked out before bind(), which takes the binding's contents by move.
    const bool startsRecording = kind == HandActionKind::customShortcut && !binding.shortcut;
    bind(count, std::move(binding));
    if (startsRecording)
        setRecording(count);
}

void HandControlPaneModel::startRecording(int count)
{
    setRecording(count);
}

void HandControlPaneModel::record(int count, const HandShortcut& shortcut)
{
    // Bound before recording ends, so a slot on recordingChanged already finds the new combination
    // in the settings.
    bind(count, HandActionBinding{HandActionKind::customShortcut, shortcut});
    setRecording(std::nullopt);
}

void HandControlPaneModel::cancelRecording()
{
    setRecording(std::nullopt);
}

bool HandControlPaneModel::canSwitch() const
{
    return hooks_.isOn && hooks_.toggle;
}

void HandControlPaneModel::switchHandControl(bool on)
{
    // canSwitch() comes first because calling an unset std::function throws. The comparison keeps
    // a repeated "on" from toggling the controller off.
    if (canSwitch() && hooks_.isOn() != on)
        hooks_.toggle();
}

void HandControlPaneModel::bind(int count, HandActionBinding binding)
{
    // setBindings() replaces the whole map, so one count is changed in a copy.
    HandControlSettings::Bindings bindings = settings_.bindings();
    bindings[count] = std::move(binding);
    settings_.setBindings(std::move(bindings));
}

void HandControlPaneModel::setRecording(std::optional<int> count)
{
    if (count == recording_)
        return;
    // Set before the signal, so slots read the new count.
    recording_ = count;
    Q_EMIT recordingChanged();
}

} // namespace nuvaro::hands
