/*
 * Turns a single key press into a decision for whoever awaits a shortcut: ignore it, cancel, or
 * record it with a readable name. decideShortcutKey() sorts out lone modifiers first, then plain
 * Escape, and packs what is left into a HandShortcut. The name comes from a chain of sources tried
 * in a fixed order, where a null or unreadable answer passes the question on to the next. No state
 * is kept between presses; the result rests on the KeyPressFacts alone and on constant tables.
 */
#include "hands/ShortcutKeys.h"

#include <array>
#include <utility>

namespace nuvaro::hands {
namespace {

// X keysyms of the keys named by a symbol or a word.
constexpr std::uint32_t kEscape = 0xff1b;
// The size has to follow the list: an entry too many doesn't compile, while one too few leaves a
// zeroed pair with a null name at the end.
const std::array<std::pair<std::uint32_t, const char*>, 28> kNamedKeys{{
    {0xff0d, "↩"},         // Return
    {0xff8d, "↩"},         // KP_Enter
    {0xff09, "⇥"},         // Tab
    {0xfe20, "⇥"},         // ISO_Left_Tab (Shift+Tab)
    {0x0020, "Space"},     // space
    {0xff08, "⌫"},         // BackSpace
    {kEscape, "⎋"},        // Escape
    {0xffff, "⌦"},         // Delete
    {0xff50, "Home"},      // Home
    {0xff57, "End"},       // End
    {0xff55, "Page Up"},   // Prior
    {0xff56, "Page Down"}, // Next
    {0xff51, "←"},         // Left
    {0xff53, "→"},         // Right
    {0xff54, "↓"},         // Down
    {0xff52, "↑"},         // Up
    {0xffbe, "F1"},  {0xffbf, "F2"},  {0xffc0, "F3"},  {0xffc1, "F4"},
    {0xffc2, "F5"},  {0xffc3, "F6"},  {0xffc4, "F7"},  {0xffc5, "F8"},
    {0xffc6, "F9"},  {0xffc7, "F10"}, {0xffc8, "F11"}, {0xffc9, "F12"},
}};

// Null means "not in the table" and sends shortcutKeyName() on to its next source. A missing
// keysym (0) is in no entry, so it gives null as well.
const char* namedKey(std::uint32_t keysym)
{
    for (const auto& [sym, name] : kNamedKeys)
        if (sym == keysym)
            return name;
    return nullptr;
}

// Qt's name of the same keys, for key events that carry no keysym (a
// platform other than X11).
const char* namedQtKey(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return "↩";
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return "⇥";
    case Qt::Key_Space:
        return "Space";
    case Qt::Key_Backspace:
        return "⌫";
    case Qt::Key_Escape:
        return "⎋";
    case Qt::Key_Delete:
        return "⌦";
    case Qt::Key_Home:
        return "Home";
    case Qt::Key_End:
        return "End";
    case Qt::Key_PageUp:
        return "Page Up";
    case Qt::Key_PageDown:
        return "Page Down";
    case Qt::Key_Left:
        return "←";
    case Qt::Key_Right:
        return "→";
    case Qt::Key_Down:
        return "↓";
    case Qt::Key_Up:
        return "↑";
    default:
        break;
    }
    static const char* const functionKeys[] = {"F1", "F2", "F3", "F4", "F5",  "F6",
                                               "F7", "F8", "F9", "F10", "F11", "F12"};
    // Counts on Qt numbering F1 to F12 without gaps: Key_F3 - Key_F1 is 2, which picks "F3". F13
    // and above stay outside the array and give null.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return functionKeys[key - Qt::Key_F1];
    return nullptr;
}

// Ctrl goes down before the C of Ctrl+C, so these keys must not end the wait for a combination.
bool isModifierKey(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Text a person can read as a key label: no control characters, no blanks.
bool isLabel(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    // Typed text can be a control character, as Ctrl+A types U+0001 on X11, and would show as
    // nothing or as a box.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    return true;
}

} // namespace

std::uint64_t shortcutModifiers(Qt::KeyboardModifiers modifiers)
{
    // Each flag is tested by itself, so combinations add up. A flag without a bit here leaves the
    // result at 0, and a press with only such a flag counts as unmodified.
    std::uint64_t bits = 0;
    if (modifiers & Qt::ShiftModifier)
        bits |= HandShortcut::shift;
    if (modifiers & Qt::ControlModifier)
        bits |= HandShortcut::control;
    if (modifiers & Qt::AltModifier)
        bits |= HandShortcut::alt;
    if (modifiers & Qt::MetaModifier)
        bits |= HandShortcut::super;
    return bits;
}

QString shortcutKeyName(const KeyPressFacts& press)
{
    // The press's own keysym first (the keypad's Enter), then the key's base
    // one (Shift+Tab reports ISO_Left_Tab).
    if (const char* name = namedKey(press.keysym))
        return QString::fromUtf8(name);
    if (const char* name = namedKey(press.baseKeysym))
        return QString::fromUtf8(name);
    // Qt's key is asked only when both keysyms are missing. With a keysym that is merely not in
    // the table, the key's label below decides.
    if (press.keysym == 0 && press.baseKeysym == 0)
        if (const char* name = namedQtKey(press.qtKey))
            return QString::fromUtf8(name);
    // The label goes before the typed text because Shift has already changed the latter: on a US
    // layout Shift+1 types "!", but the key is named "1".
    if (isLabel(press.baseText))
        return press.baseText.toUpper();
    if (isLabel(press.text))
        return press.text.toUpper();
    return QStringLiteral("?");
}

ShortcutKeyDecision decideShortcutKey(const KeyPressFacts& press)
{
    // Has to come before the rest, or a lone Shift would be recorded as a combination. The empty
    // braces give the default kind, Ignore.
    if (isModifierKey(press.qtKey))
        return {};
    const std::uint64_t modifiers = shortcutModifiers(press.modifiers);
    // Only unmodified Escape cancels, so Ctrl+Escape can still be bound and is named ⎋. Qt's key
    // counts only when the press has no keysym.
    if (modifiers == 0 && (press.keysym == kEscape || (press.keysym == 0 && press.qtKey == Qt::Key_Escape)))
        return {ShortcutKeyDecision::Kind::Cancel, {}};
    // A key named "?" is recorded too, since its keycode still tells which key it is.
    return {ShortcutKeyDecision::Kind::Record, HandShortcut{press.keycode, modifiers, shortcutKeyName(press)}};
}

} // namespace nuvaro::hands
