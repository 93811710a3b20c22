#pragma once

#include <QWidget>

class QComboBox;

namespace nuvaro::status {

class AssistantOrbSetting;
class CaptureSettings;
class SettingsSwitch;

// The General pane: launch and update, the assistant's orb, recording and
// screenshot settings as switches and pickers bound to the settings model
// and to the assistant's orb setting (AssistantOrbSetting::shared() unless
// given). Every change goes straight into its owner, which stores it and
// applies its effects; a change made elsewhere shows at once. Without a
// connected assistant the orb switch is off and disabled.
class SettingsGeneralView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGeneralView(CaptureSettings& settings, AssistantOrbSetting* orb = nullptr,
                                 QWidget* parent = nullptr);

    SettingsSwitch* launchAtLoginSwitch() const { return launchAtLogin_; }
    SettingsSwitch* autoInstallSwitch() const { return autoInstall_; }
    SettingsSwitch* orbSwitch() const { return orb_; }
    SettingsSwitch* playSoundsSwitch() const { return playSounds_; }
    SettingsSwitch* voiceIsolationSwitch() const { return voiceIsolation_; }
    SettingsSwitch* screenshotSoundsSwitch() const { return screenshotSounds_; }
    QComboBox* afterRecordingPicker() const { return afterRecording_; }
    QComboBox* afterScreenshotPicker() const { return afterScreenshot_; }

private:
    CaptureSettings& settings_;
    SettingsSwitch* launchAtLogin_;
    SettingsSwitch* autoInstall_;
    SettingsSwitch* orb_;
    SettingsSwitch* playSounds_;
    SettingsSwitch* voiceIsolation_;
    SettingsSwitch* screenshotSounds_;
    QComboBox* afterRecording_;
    QComboBox* afterScreenshot_;
};

} // namespace nuvaro::status
