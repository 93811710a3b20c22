#pragma once

#include "status/CaptureHotkey.h"

#include <QList>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace nuvaro::status {

class CaptureSettings;
class SettingsSwitch;

// One key cap: white semibold text on a rounded grey cap with a soft shadow
// below. At least 26 × 22 (a 22 × 22 frame and 2 on each side); longer text
// widens it. The grey is 0.32 white in a dark colour scheme and 0.2 in a
// light one; the scheme counts as dark when the palette's window colour is.
class Keycap : public QWidget {
    Q_OBJECT
public:
    explicit Keycap(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const QString& text() const { return text_; }
    // The cap's fill in the desktop's current scheme (platform::ColorScheme).
    QColor capColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// One shortcut's row: its title and its caps. For accessibility it reads as
// one element named by the title, whose value is the spoken keys, followed
// by ", off" while shortcuts are disabled.
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRow(CaptureHotkey hotkey, QWidget* parent = nullptr);
    CaptureHotkey hotkey() const { return hotkey_; }
    QList<Keycap*> caps() const { return caps_; }
    QString accessibleValue() const;
    double opacity() const;
    void setEnabledLook(bool on, bool animate);

private:
    CaptureHotkey hotkey_;
    QList<Keycap*> caps_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* animation_;
    bool on_ = true;
};

// The Shortcuts pane: the switch for the global capture shortcuts and the
// fixed list of them, dimmed while they are off.
class SettingsShortcutsView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kOffOpacity = 0.45;
    static constexpr int kFadeMs = 200;

    explicit SettingsShortcutsView(CaptureSettings& settings, QWidget* parent = nullptr);

    SettingsSwitch* enableSwitch() const { return enable_; }
    QList<ShortcutRow*> rows() const { return rows_; }

private:
    SettingsSwitch* enable_;
    QList<ShortcutRow*> rows_;
};

} // namespace nuvaro::status
