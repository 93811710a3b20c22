#pragma once

#include "common/CameraBubbleShape.h"
#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderPanelModel.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QAbstractButton;

namespace nuvaro::recorder {

class RecorderCluster;
class RecorderGlassChip;
class RecorderLevelStrip;
class RecorderRowButton;
class RecorderRowLabel;
class RecorderStyledButton;

// The three bubble shapes as a small segmented control: one round button
// per shape (circle, vertical, horizontal) on a glass capsule, the
// selected one brand-tinted. A click calls `pick` with its shape, the
// selected one too. Disabled, it is dimmed to 0.45 and takes no clicks,
// still showing its selection.
class RecorderBubbleShapePicker final : public QWidget {
    Q_OBJECT
public:
    using Shape = overlays::CameraBubbleShape;

    RecorderBubbleShapePicker(Shape selected, bool enabled, std::function<void(Shape)> pick, QWidget* parent = nullptr);

    // "Circle", "Vertical", "Horizontal".
    static QString name(Shape shape);

    Shape selected() const { return m_selected; }
    void setSelected(Shape shape);
    // The opacity it is drawn at: 1 enabled, 0.45 not.
    qreal shownOpacity() const;
    QAbstractButton* button(Shape shape) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape m_selected;
    std::function<void(Shape)> m_pick;
    std::array<QAbstractButton*, 3> m_buttons{};
};

// The "Camera" cluster: the camera pill (its name, or "No camera" with a
// slashed red symbol; a click asks presentMenu(camera)) and the bubble
// shape picker (pickShape), disabled without a camera.
class RecorderCameraCluster final : public QWidget {
    Q_OBJECT
public:
    RecorderCameraCluster(RecorderPanelModel& model, const platform::capture::ScreenRegistry& screens,
                          QWidget* parent = nullptr);

    RecorderCluster* cluster() const { return m_cluster; }
    RecorderRowButton* cameraPill() const { return m_pill; }
    RecorderBubbleShapePicker* shapePicker() const { return m_picker; }

private:
    void sync();

    QPointer<RecorderPanelModel> m_model;
    RecorderCluster* m_cluster;
    RecorderRowButton* m_pill;
    RecorderBubbleShapePicker* m_picker;
};

// The "Audio" cluster: the microphone pill, 250 points wide, in one of
// three forms — blocked (access denied: a click opens the microphone
// settings), the device pill (the device, which asks presentMenu(microphone),
// the level strip behind it and the On/Off switch, which plays the generic
// haptic and calls setMic), or the "No microphone" plate (no device) —
// beside the "Computer sound" chip (systemAudio); under them, while the
// microphone is on and silent, "No sound from this microphone".
class RecorderAudioCluster final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPillWidth = 250;

    enum class PillForm { Blocked, Device, NoMicrophone };

    RecorderAudioCluster(RecorderPanelModel& model, const platform::capture::ScreenRegistry& screens,
                         QWidget* parent = nullptr);

    // The form for an access state and whether any microphone is listed.
    static PillForm formFor(RecorderPanelModel::MicAccess access, bool hasMicrophones);

    PillForm pillForm() const;
    RecorderCluster* cluster() const { return m_cluster; }
    RecorderRowButton* blockedPill() const { return m_blocked; }
    QWidget* devicePill() const { return m_devicePill; }
    RecorderRowButton* deviceButton() const { return m_device; }
    RecorderStyledButton* micSwitch() const { return m_switch; }
    RecorderLevelStrip* levelStrip() const { return m_strip; }
    RecorderRowLabel* noMicrophonePlate() const { return m_plate; }
    RecorderGlassChip* computerSoundChip() const { return m_chip; }
    RecorderRowLabel* silentWarning() const { return m_silent; }

private:
    void sync();

    QPointer<RecorderPanelModel> m_model;
    RecorderCluster* m_cluster;
    RecorderRowButton* m_blocked;
    QWidget* m_devicePill;
    RecorderRowButton* m_device;
    RecorderStyledButton* m_switch;
    RecorderLevelStrip* m_strip;
    RecorderRowLabel* m_plate;
    RecorderGlassChip* m_chip;
    RecorderRowLabel* m_silent;
};

} // namespace nuvaro::recorder
