#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstdint>
#include <memory>

class QWindow;

namespace nuvaro::platform::input {

// The keysym a key gives on its first level in the keyboard map's first
// group: what the key is labelled with whatever modifiers are held ("a" for
// the A key pressed with Ctrl+Shift, "1" for the digit row's first key with
// Shift). 0 when there is no X display or the map has nothing there. Asks
// the X server (one round trip), so the answer follows layout changes.
std::uint32_t baseKeysym(std::uint32_t keycode);

// The character a keysym stands for, when it is one of the keysyms that
// carry their character directly (Latin-1, and the Unicode keysyms
// 0x100xxxx); empty otherwise.
QString keysymText(std::uint32_t keysym);

// The whole X keyboard held for one window of ours, so that every key press
// of the session reaches this application as an ordinary key event: the
// combinations the desktop keeps for itself (Alt+Tab, Super+…) and other
// clients' grabs included. Our own windows still get their events as usual;
// events meant for other clients go to the grabbing window. Released when
// destroyed. Main thread only; needs the application's X connection.
class KeyboardGrab {
public:
    enum class Failure {
        NoX11,          // not an X11 session
        NotViewable,    // the window is not on screen
        AlreadyGrabbed, // another client holds the keyboard
        Refused,        // any other refusal (frozen, stale time)
    };

    // Grabs the keyboard for `window` (asks the X server and waits for its
    // answer).
    static Result<std::unique_ptr<KeyboardGrab>, Failure> take(QWindow& window);
    static QString describe(Failure failure);

    ~KeyboardGrab();
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

private:
    KeyboardGrab() = default;
};

} // namespace nuvaro::platform::input
