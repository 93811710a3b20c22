#pragma once

#include "status/Permissions.h"

#include <QDialog>
#include <QFrame>
#include <QHash>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QFrame;

namespace nuvaro::status {

class PermissionsModel;
class PermissionRowWidget;

// The "Enable Permissions" window: a thin view of a PermissionsModel. 360
// wide, closable but neither resizable nor minimisable. Return is "Continue"
// (the default button, only while it is enabled), Escape and the close
// button are "Not now"; the dialog's result tells which.
class PermissionsWindow : public QDialog {
    Q_OBJECT
public:
    // Its animations follow the desktop's Reduce Motion (see Motion.h).
    explicit PermissionsWindow(PermissionsModel& model, QWidget* parent = nullptr);
    ~PermissionsWindow() override;

    QPushButton* continueButton() const { return continue_; }
    QPushButton* notNowButton() const { return notNow_; }
    QWidget* relaunchNote() const { return note_; }
    PermissionRowWidget* row(PermissionKind kind) const { return rows_.value(kind); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void showNote(bool shown);

    PermissionsModel& model_;
    QLabel* icon_ = nullptr;
    QHash<PermissionKind, PermissionRowWidget*> rows_;
    QFrame* note_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* notNow_ = nullptr;
    bool appeared_ = false;
};

// One row: the kind's tile, its title (and "Optional"), and "Enabled" or the
// button that acts on it; below, the kind's help once it was asked for.
class PermissionRowWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor tileColor READ tileColor WRITE setTileColor)
public:
    PermissionRowWidget(PermissionKind kind, std::function<void()> action, QWidget* parent = nullptr);

    void setState(PermissionState state, int animationMs);
    void setHelp(const QString& text);
    PermissionState state() const { return state_; }
    QPushButton* button() const { return button_; }
    QToolButton* enabledLabel() const { return enabled_; }
    QLabel* helpLabel() const { return help_; }
    QColor tileColor() const { return tileColor_; }
    void setTileColor(const QColor& color);

private:
    PermissionKind kind_;
    PermissionState state_ = PermissionState::CanPrompt;
    QColor tileColor_;
    QLabel* tile_ = nullptr;
    QPushButton* button_ = nullptr;
    QToolButton* enabled_ = nullptr;
    QLabel* help_ = nullptr;
};

} // namespace nuvaro::status
