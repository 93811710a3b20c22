#pragma once

// Key presses as a user makes them, through XTest on a connection of the
// test's own, and a second X client that can hold a combination first.

#include <QByteArray>
#include <QList>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

namespace nuvaro::test {

class XKeyboard {
public:
    // Keysyms of the keys the tests press.
    static constexpr xcb_keysym_t kShift = 0xffe1, kControl = 0xffe3, kAlt = 0xffe9, kNumLock = 0xff7f;

    XKeyboard() : connection_(xcb_connect(nullptr, nullptr))
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        min_ = setup->min_keycode;
        keysyms_ = keyboardMap(&per_);
    }
    ~XKeyboard() { xcb_disconnect(connection_); }

    // The whole core keyboard map as the server has it now, and the
    // keysyms per keycode in `perKeycode`; empty when unreadable.
    std::vector<xcb_keysym_t> keyboardMap(int* perKeycode = nullptr) const
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, quint8(count)), nullptr);
        std::vector<xcb_keysym_t> map;
        if (reply) {
            if (perKeycode)
                *perKeycode = reply->keysyms_per_keycode;
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            map.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
        return map;
    }

    bool isValid() const { return !xcb_connection_has_error(connection_) && per_ > 0; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    // The first keycode whose unshifted symbol is `keysym` (0 when none).
    xcb_keycode_t keycode(xcb_keysym_t keysym) const
    {
        for (size_t i = 0; per_ > 0 && i < keysyms_.size(); i += per_)
            if (keysyms_[i] == keysym)
                return xcb_keycode_t(min_ + i / per_);
        return 0;
    }

    // Holds `modifiers` (keysyms), taps `key`, lets go, in that order, and
    // waits until the server has done it.
    void press(const QList<xcb_keysym_t>& modifiers, xcb_keysym_t key)
    {
        for (xcb_keysym_t modifier : modifiers)
            fake(XCB_KEY_PRESS, keycode(modifier));
        fake(XCB_KEY_PRESS, keycode(key));
        fake(XCB_KEY_RELEASE, keycode(key));
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            fake(XCB_KEY_RELEASE, keycode(*it));
        sync();
    }

    // Holds the key of `keysym` down until release(); waits for the server.
    void hold(xcb_keysym_t keysym)
    {
        fake(XCB_KEY_PRESS, keycode(keysym));
        sync();
    }
    void release(xcb_keysym_t keysym)
    {
        fake(XCB_KEY_RELEASE, keycode(keysym));
        sync();
    }
    // Whether the server reports the key of `keysym` down.
    bool isDown(xcb_keysym_t keysym)
    {
        const xcb_keycode_t code = keycode(keysym);
        auto* reply = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
        const bool down = reply && ((reply->keys[code / 8] >> (code % 8)) & 1);
        std::free(reply);
        return down;
    }

    // A press of `key` with nothing held (Num Lock toggles).
    void tap(xcb_keysym_t key) { press({}, key); }

    // Grabs the key of `keysym` with exactly `modifierMask` on the root, as
    // another application would; the X error code, 0 on success.
    int grab(xcb_keysym_t keysym, quint16 modifierMask)
    {
        auto* error = xcb_request_check(connection_, xcb_grab_key_checked(connection_, 0, root_, modifierMask,
                                                                          keycode(keysym), XCB_GRAB_MODE_ASYNC,
                                                                          XCB_GRAB_MODE_ASYNC));
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }

private:
    void fake(quint8 type, xcb_keycode_t code)
    {
        xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void sync()
    {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    int min_ = 8;
    int per_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
};

} // namespace nuvaro::test
