#pragma once

#include "hands/HandControlPaneModel.h"

#include <QList>
#include <QScrollArea>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace nuvaro::status {
class SettingsForm;
class SettingsSwitch;
} // namespace nuvaro::status

namespace nuvaro::hands {

class ShortcutRecorder;

// The number (or the thumbs-up) of a finger count on a small rounded
// square in the brand colour. Hidden from accessibility: its row names the
// count.
class CountBadge : public QWidget {
    Q_OBJECT
public:
    explicit CountBadge(int count, QWidget* parent = nullptr);
    int count() const { return count_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
};

// One finger count's row: badge, name (and "Two hands" for 5 to 10), the
// shortcut recorder while the count is bound to a custom shortcut, and the
// action picker. For accessibility it reads as one element named by the
// count.
class HandCountRow : public QWidget {
    Q_OBJECT
public:
    HandCountRow(int count, HandControlPaneModel& model, QWidget* parent = nullptr);

    int count() const { return count_; }
    QString name() const;
    // The "Two hands" line, or null.
    QLabel* secondLine() const { return secondLine_; }
    CountBadge* badge() const { return badge_; }
    QComboBox* picker() const { return picker_; }
    // The recorder, while the row's binding is a custom shortcut.
    ShortcutRecorder* recorder() const { return recorder_; }

    // Shows the stored binding and the model's recording.
    void refresh();

private:
    void selectKind(HandActionKind kind);

    int count_;
    HandControlPaneModel& model_;
    CountBadge* badge_;
    QLabel* secondLine_ = nullptr;
    QComboBox* picker_;
    ShortcutRecorder* recorder_ = nullptr;
};

// The Hand Control tab of the settings window: the on/off switch, an action
// for every finger count, the hold time, palm scrolling, the fixed gestures
// for reference, and Restore Defaults. Every control writes the settings at
// once; the switch goes through the controller's hooks. It redraws after
// every change of the settings, whoever made it.
class SettingsHandControlView : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsHandControlView(HandControlSettings& settings, HandControlSwitchHooks hooks = {},
                                     QWidget* parent = nullptr);

    HandControlPaneModel& model() { return model_; }
    status::SettingsSwitch* handControlSwitch() const { return switch_; }
    QList<HandCountRow*> rows() const { return rows_; }
    HandCountRow* row(int count) const;
    QSlider* holdSlider() const { return hold_; }
    QLabel* holdText() const { return holdText_; }
    status::SettingsSwitch* palmSwitch() const { return palm_; }
    QComboBox* directionPicker() const { return direction_; }
    QSlider* speedSlider() const { return speed_; }
    QPushButton* restoreButton() const { return restore_; }

    static constexpr int kSpeedSteps = 100; // slider steps per unit of speed

private:
    void scheduleRefresh();
    void refresh();

    HandControlPaneModel model_;
    status::SettingsForm* form_;
    status::SettingsSwitch* switch_;
    QList<HandCountRow*> rows_;
    QSlider* hold_;
    QLabel* holdText_;
    status::SettingsSwitch* palm_;
    QComboBox* direction_;
    QSlider* speed_;
    QPushButton* restore_;
    bool refreshPending_ = false;
};

// Gives the settings window its Hand Control tab: a pane on the shared
// settings whose switch works Hand Control through `hooks`. Called once at
// start-up.
void installHandControlPane(HandControlSwitchHooks hooks);

} // namespace nuvaro::hands
