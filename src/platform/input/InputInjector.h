#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::input {

// The keysyms Hand Control sends (X11's values, so that callers need no X
// header).
namespace keysym {
constexpr std::uint32_t BackSpace = 0xff08, Tab = 0xff09, Return = 0xff0d, Escape = 0xff1b, Left = 0xff51,
                        Right = 0xff53, Space = 0x20, A = 0x61, C = 0x63, V = 0x76, Z = 0x7a,
                        ShiftL = 0xffe1, ControlL = 0xffe3, AltL = 0xffe9, SuperL = 0xffeb,
                        AudioPlay = 0x1008ff14;
} // namespace keysym

// Synthetic mouse, wheel and key events for the whole X11 desktop, through
// XTest. Positions are points (Qt's global top-left space); they become
// physical pixels only here.
//
// An X server keeps an XTest press down after its client has gone, which
// would leave the user's mouse button or a modifier stuck: whatever this
// injector still holds is released when the application is about to quit
// (quitOnTerminationSignals turns SIGINT and SIGTERM into that) and when the
// injector is destroyed. Main thread only.
class InputInjector final : public QObject {
    Q_OBJECT
public:
    // The modifiers a key is sent with.
    enum Modifier : int { Shift = 1, Control = 2, Alt = 4, Super = 8 };

    // The process's injector, made on first use (needs a QCoreApplication).
    static InputInjector& shared();

    // Opens its own connection to $DISPLAY.
    explicit InputInjector(QObject* parent = nullptr);
    ~InputInjector() override;

    // False without an X display or without XTest; every call below then
    // sends nothing and answers false.
    bool isAvailable() const;

    // The pointer's position now (points); (0, 0) when unavailable.
    QPointF pointerPosition() const;
    bool moveTo(const QPointF& point);
    // Button 1, moved to `point` first.
    bool pressButton(const QPointF& point);
    bool releaseButton(const QPointF& point);
    bool isButtonHeld() const { return m_buttonHeld; }

    // Scrolls by `pixels` (positive: the content moves down, as with the
    // wheel turned up). X knows only whole wheel clicks (buttons 4 and 5):
    // the pixels are gathered until they make a click, and what is left over
    // waits for the next call, so that slow, steady scrolling still arrives.
    bool scroll(std::int32_t pixels);
    static constexpr int kPixelsPerWheelClick = 40;
    // A scroll amount rounded to whole pixels, halves away from zero, and
    // kept within the 32-bit range.
    static std::int32_t wheelPixels(double delta);

    // One key press and release, found by keysym (XK_c, XK_Escape) or given
    // as an X keycode, that arrives with exactly `modifiers`: the modifiers
    // it needs are pressed around it, and any other modifier the server
    // reports held is released for that time and pressed again after (XTest
    // can't flag a single event). False, with nothing sent, when the
    // keyboard map has no such key.
    bool tapKey(std::uint32_t keysym, int modifiers = 0);
    bool tapKeycode(std::uint32_t keycode, int modifiers = 0);

    // Types `text` into the window with the keyboard focus, one key press
    // per character (newline as Return, tab as Tab). A character the
    // keyboard map has no key for (unshifted or shifted) borrows a spare
    // keycode (one with no keysym), mapped to it for the moment. A client
    // reads the map when it handles a key, which may be well after we sent
    // it, so the borrowed keys go back to having no keysym only
    // kBorrowedKeyHold after the last text that used them (at once when the
    // injector is destroyed or the application quits). False, with nothing
    // sent, when unavailable, for another control character, or when the
    // text needs more spare keys than the map has.
    bool typeText(const QString& text);
    static constexpr std::chrono::milliseconds kBorrowedKeyHold{400};
    // Whether spare keycodes are mapped for typing now.
    bool hasBorrowedKeys() const;
    // The keysym that types `character` (a Unicode code point): Latin-1
    // as itself, others as Unicode keysyms; none for control characters
    // other than newline and tab.
    static std::optional<std::uint32_t> keysymOf(char32_t character);

    // Whether another client has grabbed the key of `keysym` (with any
    // modifiers): our own trial grab of it fails. False when the key is not
    // in the keyboard map.
    bool isKeyGrabbedElsewhere(std::uint32_t keysym);

    // Releases the button if this injector holds it (a key tap never
    // outlives its call), and gives back the borrowed keys.
    void releaseAll();

private:
    void restoreBorrowedKeys();

    QTimer m_restoreTimer;
    struct X;
    std::unique_ptr<X> m_x;
    bool m_buttonHeld = false;
    int m_wheelRemainder = 0;
};

} // namespace nuvaro::platform::input
