#pragma once

#include "hands/HandActions.h"

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace nuvaro::hands {

// One key press as the shortcut recorder sees it.
struct KeyPressFacts {
    // The X keycode (what a synthetic key event is later sent with).
    std::uint16_t keycode = 0;
    // The keysym of the press itself (after Shift and Num Lock) and the
    // key's first-level keysym (what the key is labelled with).
    std::uint32_t keysym = 0;
    std::uint32_t baseKeysym = 0;
    // The character of the base keysym, when it has a plain one, and the
    // text the press typed.
    QString baseText;
    QString text;
    Qt::Key qtKey = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
};

// What one key press means while a combination is awaited.
struct ShortcutKeyDecision {
    enum class Kind {
        Ignore, // a modifier key on its own: keep waiting
        Cancel, // Escape without a modifier
        Record,
    };
    Kind kind = Kind::Ignore;
    HandShortcut shortcut; // for Record
};

// The stored modifier bits of Shift, Ctrl, Alt and Super (Qt's Meta); Caps
// Lock and the keypad flag are left out.
std::uint64_t shortcutModifiers(Qt::KeyboardModifiers modifiers);

// The key's name in a shortcut: ↩ ⇥ Space ⌫ ⎋ ⌦ Home End "Page Up"
// "Page Down", the four arrows and F1–F12 by keysym; any other key its
// label upper-cased ("a" with Ctrl gives "A", Shift+1 gives "1"), or the
// typed text upper-cased for keys without a plain label (the keypad), or
// "?" when it has none. Without keysyms (not X11) the named keys come from
// Qt's key.
QString shortcutKeyName(const KeyPressFacts& press);

ShortcutKeyDecision decideShortcutKey(const KeyPressFacts& press);

} // namespace nuvaro::hands
