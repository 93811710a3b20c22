/*
 * Sends pointer, button, wheel and key events to the X server through the XTEST extension. Calls
 * convert points to pixels or keysyms to keycodes, queue fake events with X::fake(), and end with
 * X::sync() so that the effect is in place on return. Text takes the longest path: typeText()
 * finds or borrows a key for each character, taps it through tapKeycode(), and leaves a timer to
 * give the borrowed keys back. Three things outlive a call: the held button, the wheel remainder
 * and the borrowed keys; releaseAll() undoes the first and the last.
 */
#include "platform/input/InputInjector.h"

#include "platform/capture/XcbSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace nuvaro::platform::input {

namespace xcb = capture::xcb;

namespace {

// The rows follow the order of the X modifier map: Shift, Lock, Control, then Mod1 to Mod5.
constexpr int kRowShift = 0, kRowLock = 1, kRowControl = 2, kRowMod1 = 3, kModifierRows = 8;
// The core protocol has no wheel events; a wheel click is a press and release of one of these
// buttons.
constexpr std::uint8_t kWheelUp = 4, kWheelDown = 5;

// Points to physical pixels: Qt scales the whole desktop by the screen's
// device pixel ratio (1 without a GUI application).
QPointF toPixels(const QPointF& point)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return point;
    // No screen is found for a point outside them all, so the primary screen's ratio stands in.
    // With a ratio of 2, (100, 50) becomes (200, 100).
    const QScreen* screen = QGuiApplication::screenAt(point.toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? point * screen->devicePixelRatio() : point;
}

// The reverse of toPixels() has to guess: the ratio depends on the screen, and finding the screen
// takes a position in points. The primary screen's ratio gives a first position, the screen found
// there gives the final ratio, and where no screen is found the first position stands.
QPointF toPoints(const QPointF& pixels)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return pixels;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double ratio = primary ? primary->devicePixelRatio() : 1.0;
    const QPointF guess = pixels / ratio;
    const QScreen* screen = QGuiApplication::screenAt(guess.toPoint());
    return screen ? pixels / screen->devicePixelRatio() : guess;
}

} // namespace

struct InputInjector::X {
    xcb::Connection connection;
    bool xtest = false;

    // The keyboard map as read at one moment.
    struct Keymap {
        std::uint8_t minKeycode = 0;
        int perKeycode = 0;
        // One row of perKeycode keysyms for each key, rows in keycode order. With minKeycode 8 and
        // 7 per key, column 1 of keycode 38 is at (38 - 8) * 7 + 1 = 211.
        std::vector<std::uint32_t> keysyms;
        // The keycodes bound to each modifier, without the zero padding of the server's reply.
        std::array<std::vector<std::uint8_t>, kModifierRows> modifierRows;

        // The first key giving `keysym` in one of the first `columns`
        // columns, the unshifted column first (the key that gives it alone):
        // its code, 0 when none, and the column.
        std::pair<std::uint8_t, int> find(std::uint32_t keysym, int columns) const
        {
            // Goes through all keys in one column before trying the next. An empty map has
            // perKeycode 0, so the loop never starts and the step below is never zero.
            for (int column = 0; column < std::min(columns, perKeycode); ++column) {
                for (size_t i = static_cast<size_t>(column); i < keysyms.size(); i += static_cast<size_t>(perKeycode)) {
                    if (keysyms[i] == keysym)
                        return {static_cast<std::uint8_t>(minKeycode + i / static_cast<size_t>(perKeycode)), column};
                }
            }
            return {0, -1};
        }
        std::uint8_t keycodeOf(std::uint32_t keysym) const { return find(keysym, perKeycode).first; }
        // The keysym a keycode gives in `column` (NoSymbol, 0, when none).
        std::uint32_t at(std::uint8_t code, int column) const
        {
            // A code below minKeycode wraps to a huge index here, which is harmless because the
            // condition below is tested before the index is used.
            const size_t i = static_cast<size_t>(code - minKeycode) * static_cast<size_t>(perKeycode) +
                             static_cast<size_t>(column);
            return code >= minKeycode && column < perKeycode && i < keysyms.size() ? keysyms[i] : 0;
        }
        // The key that types `keysym` alone or with Shift (the first two
        // columns, the only ones every client reads alike): its code, 0 when
        // none, and whether it needs Shift.
        std::pair<std::uint8_t, bool> typingKey(std::uint32_t keysym) const
        {
            // A column beyond the second would need a modifier other than Shift, so a keysym found
            // only there counts as missing.
            const auto [code, column] = find(keysym, 2);
            return {code, column == 1};
        }
        // Keycodes with no keysym in any column.
        std::vector<std::uint8_t> spareKeycodes() const
        {
            std::vector<std::uint8_t> spare;
            const size_t rows = perKeycode > 0 ? keysyms.size() / static_cast<size_t>(perKeycode) : 0;
            for (size_t row = 0; row < rows; ++row) {
                const auto first = keysyms.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(perKeycode));
                if (std::all_of(first, first + perKeycode, [](std::uint32_t sym) { return sym == 0; }))
                    spare.push_back(static_cast<std::uint8_t>(minKeycode + row));
            }
            return spare;
        }
        // The modifier row whose keys include `keysym` (Alt_L: Mod1 mostly).
        int rowOf(std::uint32_t keysym) const
        {
            // The search starts at Mod1 because the rows before it have fixed meanings, while Alt
            // and Super can sit on any of the others. The result is -1 when the keysym has no key
            // or its key is bound to none of them.
            const std::uint8_t code = keycodeOf(keysym);
            for (int row = kRowMod1; row < kModifierRows; ++row) {
                if (code && std::find(modifierRows[row].begin(), modifierRows[row].end(), code) != modifierRows[row].end())
                    return row;
            }
            return -1;
        }
    };

    Keymap keymap()
    {
        Keymap map;
        xcb_connection_t* c = connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        map.minKeycode = setup->min_keycode;
        // Both requests go out before either reply is awaited, which costs one round trip instead
        // of two.
        const auto mappingCookie =
            xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
        const auto modifierCookie = xcb_get_modifier_mapping(c);
        xcb::Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(c, mappingCookie, nullptr));
        xcb::Reply<xcb_get_modifier_mapping_reply_t> modifiers(xcb_get_modifier_mapping_reply(c, modifierCookie, nullptr));
        // Without a reply the map stays empty, and every lookup in it then finds nothing.
        if (mapping) {
            map.perKeycode = mapping->keysyms_per_keycode;
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
            map.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
        }
        if (modifiers) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
            const int per = modifiers->keycodes_per_modifier;
            for (int row = 0; row < kModifierRows; ++row) {
                for (int i = 0; i < per; ++i) {
                    // Rows with fewer keys than the widest one are padded with keycode 0.
                    if (codes[row * per + i])
                        map.modifierRows[row].push_back(codes[row * per + i]);
                }
            }
        }
        return map;
    }

    // The keys down now, as the server reports them (any device).
    std::array<std::uint8_t, 32> keysDown()
    {
        // One bit per keycode. A failed query reads as no key down.
        std::array<std::uint8_t, 32> down{};
        xcb::Reply<xcb_query_keymap_reply_t> reply(
            xcb_query_keymap_reply(connection.get(), xcb_query_keymap(connection.get()), nullptr));
        if (reply)
            std::copy(std::begin(reply->keys), std::end(reply->keys), down.begin());
        return down;
    }

    // Spare keycodes mapped for typing, by the keysym they type now.
    std::map<std::uint32_t, std::uint8_t> borrowed;

    // Maps `code` to `keysym` in every column (0: back to no keysym).
    void setKeysym(std::uint8_t code, int perKeycode, std::uint32_t keysym)
    {
        // With the same keysym in every column the key types it whatever level a client picks, and
        // typingKey() finds it in column 0, so no Shift is added.
        const std::vector<xcb_keysym_t> syms(static_cast<size_t>(perKeycode), keysym);
        xcb_change_keyboard_mapping(connection.get(), 1, code, static_cast<std::uint8_t>(perKeycode), syms.data());
    }

    // Only queues the request; the caller's sync() sends it and waits. For motion, detail 0 means
    // that x and y are absolute on the root window.
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0)
    {
        xcb_test_fake_input(connection.get(), type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? connection.root() : XCB_NONE, x, y, 0);
    }

    // Waits until the server has handled everything sent so far, so that a
    // caller that reads state next (or quits) sees its effect.
    void sync()
    {
        // The server handles one connection's requests in order, so the reply to this cheap query
        // proves that the earlier ones are done.
        xcb::Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }
};

InputInjector& InputInjector::shared()
{
    // The first call fixes the parent, so it belongs after the application object is created;
    // before that there is neither a parent nor a quit signal to connect to.
    static InputInjector* instance = new InputInjector(QCoreApplication::instance());
    return *instance;
}

InputInjector::InputInjector(QObject* parent) : QObject(parent), m_x(std::make_unique<X>())
{
    m_restoreTimer.setSingleShot(true);
    m_restoreTimer.setInterval(kBorrowedKeyHold);
    connect(&m_restoreTimer, &QTimer::timeout, this, &InputInjector::restoreBorrowedKeys);
    if (m_x->connection.isValid()) {
        // A reply to the version query shows that the extension is there. Without it isAvailable()
        // stays false, yet calls that need only the connection still work.
        xcb::Reply<xcb_test_get_version_reply_t> version(xcb_test_get_version_reply(
            m_x->connection.get(), xcb_test_get_version(m_x->connection.get(), 2, 2), nullptr));
        m_x->xtest = version != nullptr;
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &InputInjector::releaseAll);
}

InputInjector::~InputInjector()
{
    releaseAll();
}

bool InputInjector::isAvailable() const
{
    // Asked afresh on each call, so a connection that breaks later turns the injecting calls into
    // plain failures.
    return m_x->xtest && !m_x->connection.hasFailed();
}

QPointF InputInjector::pointerPosition() const
{
    // Failure gives (0, 0), which a caller can't tell from a pointer in the corner.
    if (!m_x->connection.isValid())
        return {};
    xcb::Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(
        m_x->connection.get(), xcb_query_pointer(m_x->connection.get(), m_x->connection.root()), nullptr));
    return reply ? toPoints(QPointF(reply->root_x, reply->root_y)) : QPointF();
}

bool InputInjector::moveTo(const QPointF& point)
{
    // A point from a broken computation goes nowhere rather than to a corner.
    if (!isAvailable() || !std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    const QPointF pixels = toPixels(point);
    // The protocol carries signed 16-bit coordinates; a pixel value of 40000 becomes 32767 instead
    // of wrapping to a negative one.
    const auto clampCoordinate = [](double v) {
        return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    };
    m_x->fake(XCB_MOTION_NOTIFY, 0, clampCoordinate(pixels.x()), clampCoordinate(pixels.y()));
    m_x->sync();
    return true;
}

bool InputInjector::pressButton(const QPointF& point)
{
    // The pointer moves first so that the press lands on the point; if it can't, nothing is
    // pressed.
    if (!moveTo(point))
        return false;
    m_x->fake(XCB_BUTTON_PRESS, 1);
    m_x->sync();
    m_buttonHeld = true;
    return true;
}

bool InputInjector::releaseButton(const QPointF& point)
{
    // A failed move returns with m_buttonHeld unchanged, so releaseAll() still knows of a button
    // to let go.
    if (!moveTo(point))
        return false;
    m_x->fake(XCB_BUTTON_RELEASE, 1);
    m_x->sync();
    m_buttonHeld = false;
    return true;
}

std::int32_t InputInjector::wheelPixels(double delta)
{
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(delta))
        return 0;
    // So 2.5 gives 3 and -2.5 gives -3, while infinities end at the 32-bit limits.
    const double rounded = std::round(delta); // halves away from zero
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(rounded, low, high));
}

bool InputInjector::scroll(std::int32_t pixels)
{
    if (!isAvailable())
        return false;
    // 64 bits: a full 32-bit amount plus the remainder can't overflow.
    const std::int64_t total = static_cast<std::int64_t>(m_wheelRemainder) + pixels;
    // Division truncates toward zero and the remainder keeps its sign, so small amounts add up in
    // both directions. If a click were 120 pixels, a remainder of 50 plus 100 more would give one
    // click and keep 30; a total of -150 would give one click down and keep -30.
    const std::int64_t clicks = total / kPixelsPerWheelClick;
    m_wheelRemainder = static_cast<int>(total % kPixelsPerWheelClick);
    const std::uint8_t button = clicks > 0 ? kWheelUp : kWheelDown;
    // Beyond a few hundred clicks nobody can tell the difference; a wild
    // amount must not flood the server.
    const std::int64_t count = std::min<std::int64_t>(std::llabs(clicks), 500);
    for (std::int64_t i = 0; i < count; ++i) {
        m_x->fake(XCB_BUTTON_PRESS, button);
        m_x->fake(XCB_BUTTON_RELEASE, button);
    }
    m_x->sync();
    return true;
}

bool InputInjector::tapKey(std::uint32_t keysym, int modifiers)
{
    if (!isAvailable())
        return false;
    // A keysym that no key gives becomes keycode 0, which tapKeycode() refuses.
    return tapKeycode(m_x->keymap().keycodeOf(keysym), modifiers);
}

// Taps one key with exactly the wanted modifiers, whatever the user holds. Unwanted modifier keys
// are released, missing ones pressed, the key tapped, and both steps undone. If the user holds
// Shift and Control is wanted, the order is Shift up, Control down, key, Control up, Shift down.
// Keycodes start at 8 in X and end at 255.
bool InputInjector::tapKeycode(std::uint32_t keycode, int modifiers)
{
    if (!isAvailable() || keycode < 8 || keycode > 255)
        return false;
    const X::Keymap map = m_x->keymap();
    const auto code = static_cast<std::uint8_t>(keycode);

    // The modifier rows the key must arrive with.
    std::array<bool, kModifierRows> wanted{};
    std::array<std::uint8_t, kModifierRows> pressKey{};
    const auto want = [&](int flag, int row, std::uint32_t sym) {
        if (!(modifiers & flag) || row < 0)
            return;
        wanted[row] = true;
        pressKey[row] = map.keycodeOf(sym);
        // When the usual key isn't in the map, the first key bound to that row serves as well.
        if (!pressKey[row] && !map.modifierRows[row].empty())
            pressKey[row] = map.modifierRows[row].front();
    };
    want(Shift, kRowShift, keysym::ShiftL);
    want(Control, kRowControl, keysym::ControlL);
    want(Alt, map.rowOf(keysym::AltL), keysym::AltL);
    want(Super, map.rowOf(keysym::SuperL), keysym::SuperL);

    const std::array<std::uint8_t, 32> down = m_x->keysDown();
    // Keycode 50, for example, is bit 2 of byte 6.
    const auto isDown = [&down](std::uint8_t k) { return (down[k / 8] >> (k % 8)) & 1; };

    std::vector<std::uint8_t> released, pressed;
    for (int row = 0; row < kModifierRows; ++row) {
        if (row == kRowLock) // a lock is a state, not a held key
            continue;
        bool rowHeld = false;
        for (std::uint8_t k : map.modifierRows[row]) {
            // The tapped key may itself be a modifier; it must not be released and pressed again
            // around its own tap.
            if (!isDown(k) || k == code)
                continue;
            // A wanted modifier that is already down is neither pressed again nor released
            // afterwards, so the user's hold goes on undisturbed.
            if (wanted[row])
                rowHeld = true;
            else
                released.push_back(k);
        }
        if (wanted[row] && !rowHeld && pressKey[row])
            pressed.push_back(pressKey[row]);
    }
    for (std::uint8_t k : released)
        m_x->fake(XCB_KEY_RELEASE, k);
    for (std::uint8_t k : pressed)
        m_x->fake(XCB_KEY_PRESS, k);
    m_x->fake(XCB_KEY_PRESS, code);
    m_x->fake(XCB_KEY_RELEASE, code);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        m_x->fake(XCB_KEY_RELEASE, *it);
    // Puts back what was down before the tap, so that the server's state again matches the held
    // keys.
    for (std::uint8_t k : released)
        m_x->fake(XCB_KEY_PRESS, k);
    m_x->sync();
    return true;
}

// Latin-1 characters are their own keysyms, and the others are the code point with 0x01000000
// added: U+00E9 gives 0xe9, U+20AC gives 0x010020ac. Control characters other than newline and
// tab, surrogates and values beyond Unicode have none.
std::optional<std::uint32_t> InputInjector::keysymOf(char32_t character)
{
    if (character == U'\n')
        return keysym::Return;
    if (character == U'\t')
        return keysym::Tab;
    if (character < 0x20 || (character >= 0x7f && character < 0xa0) || character > 0x10ffff ||
        (character >= 0xd800 && character < 0xe000))
        return std::nullopt;
    if (character <= 0xff)
        return character;
    return 0x01000000u | character;
}

bool InputInjector::typeText(const QString& text)
{
    if (!isAvailable())
        return false;
    // The whole text is converted first, so a character without a keysym fails the call before any
    // key is mapped or tapped.
    std::vector<std::uint32_t> syms;
    for (char32_t character : text.toUcs4()) {
        const std::optional<std::uint32_t> sym = keysymOf(character);
        if (!sym)
            return false;
        syms.push_back(*sym);
    }
    // Read anew, so keys borrowed by an earlier call are found like ordinary ones and need no
    // second spare.
    X::Keymap map = m_x->keymap();
    if (map.perKeycode <= 0)
        return false;

    // What the map lacks, each once, beyond what is borrowed already.
    std::vector<std::uint32_t> missing;
    for (std::uint32_t sym : syms) {
        if (!map.typingKey(sym).first && std::find(missing.begin(), missing.end(), sym) == missing.end())
            missing.push_back(sym);
    }
    std::vector<std::uint8_t> spare = map.spareKeycodes();
    // Checked before the first mapping change: either every missing keysym gets a key or none
    // does.
    if (missing.size() > spare.size())
        return false;
    for (size_t i = 0; i < missing.size(); ++i) {
        m_x->setKeysym(spare[i], map.perKeycode, missing[i]);
        m_x->borrowed[missing[i]] = spare[i];
    }
    // The lookups below need the new mappings, so the map is read again once the server has
    // applied them.
    if (!missing.empty()) {
        m_x->sync();
        map = m_x->keymap();
    }
    for (std::uint32_t sym : syms) {
        const auto [code, shifted] = map.typingKey(sym);
        // Passing 0 also lifts a Shift the user is holding, so the letter's case follows the text.
        if (code)
            tapKeycode(code, shifted ? Shift : 0);
    }
    // Clients translate a keycode when they get to the event, which may be after this call
    // returns, so the mapping has to outlast it. Each call that finds borrowed keys restarts the
    // wait, which thus counts from the latest text.
    if (!m_x->borrowed.empty())
        m_restoreTimer.start();
    return true;
}

bool InputInjector::hasBorrowedKeys() const
{
    return !m_x->borrowed.empty();
}

void InputInjector::restoreBorrowedKeys()
{
    m_restoreTimer.stop();
    if (m_x->borrowed.empty() || !m_x->connection.isValid())
        return;
    // A fresh map is needed to see whether each key still carries the keysym it was lent for.
    const X::Keymap map = m_x->keymap();
    // A key someone else has mapped since is theirs now.
    for (const auto& [sym, code] : m_x->borrowed) {
        if (map.at(code, 0) == sym)
            m_x->setKeysym(code, map.perKeycode, 0);
    }
    // Keys left alone above are forgotten too, so a later call won't touch them.
    m_x->borrowed.clear();
    m_x->sync();
}

// Finds out by trying: it asks for a grab on the key with any modifiers, which the server refuses
// with an access error if another client holds one on that key in any combination. Other errors,
// and a keysym without a key, count as not grabbed.
bool InputInjector::isKeyGrabbedElsewhere(std::uint32_t keysym)
{
    if (!m_x->connection.isValid())
        return false;
    const std::uint8_t code = m_x->keymap().keycodeOf(keysym);
    if (!code)
        return false;
    xcb_connection_t* c = m_x->connection.get();
    xcb::Reply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_grab_key_checked(c, 1, m_x->connection.root(), XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC,
                                XCB_GRAB_MODE_ASYNC)));
    if (error)
        return error->error_code == XCB_ACCESS;
    // The trial grab succeeded and must go at once, or presses of the key would come to this
    // connection instead of the focused window.
    xcb_ungrab_key(c, code, m_x->connection.root(), XCB_MOD_MASK_ANY);
    m_x->sync();
    return false;
}

// Runs at quit and again on destruction; the second run finds the button flag and the borrowed
// keys already cleared and sends nothing.
void InputInjector::releaseAll()
{
    restoreBorrowedKeys();
    if (!isAvailable())
        return;
    // Keys and modifiers are pressed and released within one tap, sent as
    // one batch; only the button outlives a call.
    if (!m_buttonHeld)
        return;
    // Released wherever the pointer is now, without a move first.
    m_x->fake(XCB_BUTTON_RELEASE, 1);
    m_buttonHeld = false;
    m_x->sync();
}

} // namespace nuvaro::platform::input
