#pragma once

#include <QList>
#include <QWidget>

class QComboBox;

namespace nuvaro::status {

class CaptureSettings;
class SettingsSwitch;

// The size choices of "Files larger than": the standard thresholds, plus
// `current` in size order when it is not one of them, so that a value set
// elsewhere stays visible and selected.
QList<qint64> uploadThresholdChoices(qint64 current);

// The Uploads pane: whether large files added to the drive are removed from
// this computer once uploaded, and from what size on. Bound to the settings
// model, which writes both to the app group's defaults on every change.
class SettingsUploadsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsUploadsView(CaptureSettings& settings, QWidget* parent = nullptr);

    SettingsSwitch* freeUpSwitch() const { return freeUp_; }
    QComboBox* thresholdPicker() const { return threshold_; }

private:
    // Rebuilds the picker's choices around the model's threshold.
    void redraw();

    CaptureSettings& settings_;
    SettingsSwitch* freeUp_;
    QComboBox* threshold_;
    bool drawing_ = false;
};

} // namespace nuvaro::status
