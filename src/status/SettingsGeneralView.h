#pragma once

#include <QWidget>

class QComboBox;

namespace nuvaro::status {

class CaptureSettings;
class SettingsSwitch;

// The General pane: launch and update, recording and screenshot settings as
// switches and pickers bound to the settings model. Every change goes
// straight into the model, which stores it and applies its effects.
class SettingsGeneralView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGeneralView(CaptureSettings& settings, QWidget* parent = nullptr);

    SettingsSwitch* launchAtLoginSwitch() const { return launchAtLogin_; }
    SettingsSwitch* autoInstallSwitch() const { return autoInstall_; }
    SettingsSwitch* playSoundsSwitch() const { return playSounds_; }
    SettingsSwitch* voiceIsolationSwitch() const { return voiceIsolation_; }
    SettingsSwitch* screenshotSoundsSwitch() const { return screenshotSounds_; }
    QComboBox* afterRecordingPicker() const { return afterRecording_; }
    QComboBox* afterScreenshotPicker() const { return afterScreenshot_; }

private:
    CaptureSettings& settings_;
    SettingsSwitch* launchAtLogin_;
    SettingsSwitch* autoInstall_;
    SettingsSwitch* playSounds_;
    SettingsSwitch* voiceIsolation_;
    SettingsSwitch* screenshotSounds_;
    QComboBox* afterRecording_;
    QComboBox* afterScreenshot_;
};

} // namespace nuvaro::status
