#pragma once

#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderPanelModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QSlider;

namespace nuvaro::recorder {

class RecorderCluster;
class RecorderGlassChip;
class RecorderRowButton;
class RecorderStyledButton;

// The "Options" cluster: the countdown, speaker-notes and hand-gestures
// chips in one row, and while a note is chosen the teleprompter's scroll
// speed under them. The notes chip opens the note picker (openPicker) and,
// with a note, removes it (clearNote: the speed stays); the slider writes
// the speed continuously over 10…200 (it works in hundredths).
class RecorderOptionsCluster final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSliderScale = 100;

    RecorderOptionsCluster(RecorderPanelModel& model, const platform::capture::ScreenRegistry& screens,
                           QWidget* parent = nullptr);

    // The speed as a multiple of the teleprompter's base speed: "%.1f",
    // trailing zeros and a bare point dropped, then "×" (40 → "1×",
    // 44 → "1.1×").
    static QString multiplierText(double speed);
    // What assistive technologies read as the slider's value: the whole
    // number ("44" for 44.9).
    static QString speedValueText(double speed);

    RecorderCluster* cluster() const { return m_cluster; }
    RecorderGlassChip* countdownChip() const { return m_countdown; }
    RecorderGlassChip* gesturesChip() const { return m_gestures; }
    RecorderRowButton* notesButton() const { return m_notes; }
    RecorderStyledButton* removeNoteButton() const { return m_remove; }
    QWidget* speedRow() const { return m_speedRow; }
    QSlider* speedSlider() const { return m_slider; }
    QLabel* multiplierLabel() const { return m_multiplier; }

private:
    void sync();

    QPointer<RecorderPanelModel> m_model;
    RecorderCluster* m_cluster;
    RecorderGlassChip* m_countdown;
    RecorderGlassChip* m_gestures;
    QWidget* m_notesChip;
    RecorderRowButton* m_notes;
    RecorderStyledButton* m_remove;
    QWidget* m_speedRow;
    QSlider* m_slider;
    QLabel* m_multiplier;
};

} // namespace nuvaro::recorder
