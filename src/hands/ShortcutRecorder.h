#pragma once

#include "hands/HandActions.h"

#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform::input {
class KeyboardGrab;
}

namespace nuvaro::hands {

struct KeyPressFacts;

// The button with which a combination is bound to a finger count. It shows
// the bound combination ("Set shortcut" without one, "Type shortcut…" while
// recording) and keeps no binding of its own: its owner says when it records
// and decides what is stored.
//
// While the owner has it recording and it is on screen, it listens: an
// application-wide event filter takes every key press (and the shortcut
// check before it) so that nothing else sees it, not even a window's own
// Ctrl+W, and the keyboard is grabbed so that the desktop's own shortcuts
// reach it too. The first key that is not a modifier becomes a combination
// handed to onRecord; plain Escape calls onCancel instead. A top-level
// window of the application closing calls onCancel. Pressing the button
// calls onCancel while recording and onStart otherwise. Main thread only.
class ShortcutRecorder : public QPushButton {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onStart;
        std::function<void(const HandShortcut&)> onRecord;
        std::function<void()> onCancel;
    };

    // Long combinations are cut in the middle to fit.
    static constexpr int kMaximumWidth = 132;

    explicit ShortcutRecorder(Actions actions, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    void setShortcut(std::optional<HandShortcut> shortcut);
    const std::optional<HandShortcut>& shortcut() const { return shortcut_; }
    // Set by the owner; starts or stops listening as it changes.
    void setRecording(bool recording);
    bool isRecording() const { return recording_; }
    // Whether key presses reach it now.
    bool isListening() const { return listening_; }
    // Whether it holds the X keyboard now.
    bool holdsKeyboard() const { return grab_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startListening();
    void stopListening();
    void grabKeyboard();
    void handleKey(const KeyPressFacts& press);
    void refreshTitle();

    Actions actions_;
    std::optional<HandShortcut> shortcut_;
    bool recording_ = false;
    bool listening_ = false;
    std::unique_ptr<platform::input::KeyboardGrab> grab_;
};

} // namespace nuvaro::hands
