/*
 * Answers questions about a shortcut from one table: its title, id, modifiers and key, in the
 * forms that menus, accessibility text and the hotkey grab take. row() finds the entry by the
 * enum's value, and the other functions build their answers from it, so a changed modifier reaches
 * captions, key sequence and grab together.
 */
#include "status/CaptureHotkey.h"

#include <QCoreApplication>

namespace nuvaro::status::CaptureHotkeys {
namespace {

struct Row {
    const char* title;
    const char* key;     // the key's cap and menu equivalent
    const char* keyName; // XKB
    int id;
    bool control; // Ctrl+Alt; otherwise Alt+Shift
};

const Row& row(CaptureHotkey hotkey)
{
    // The enum value is the index, so the rows must stand in CaptureHotkey's declaration order.
    // The ids don't follow it: RecordArea is at index 2 with id 6.
    static const Row rows[] = {
        {"Record Display", "1", "AE01", 1, false}, {"Record Window", "2", "AE02", 2, false},
        {"Record Area", "5", "AE05", 6, false},    {"Stop recording", "R", "AD04", 3, true},
        {"Capture Display", "3", "AE03", 4, false}, {"Capture Area", "4", "AE04", 5, false},
    };
    return rows[int(hotkey)];
}

} // namespace

QString title(CaptureHotkey hotkey)
{
    return QCoreApplication::translate("CaptureHotkey", row(hotkey).title);
}

int id(CaptureHotkey hotkey)
{
    return row(hotkey).id;
}

QStringList keycaps(CaptureHotkey hotkey)
{
    const QString key = QString::fromLatin1(row(hotkey).key);
    if (row(hotkey).control)
        return {QStringLiteral("Ctrl"), QStringLiteral("Alt"), key};
    return {QStringLiteral("Alt"), QStringLiteral("Shift"), key};
}

QString displayString(CaptureHotkey hotkey)
{
    return keycaps(hotkey).join(QLatin1Char('+'));
}

QString spokenString(CaptureHotkey hotkey)
{
    return keycaps(hotkey).join(QLatin1Char(' '));
}

QString keyEquivalent(CaptureHotkey hotkey)
{
    return QString::fromLatin1(row(hotkey).key).toLower();
}

Qt::KeyboardModifiers modifierMask(CaptureHotkey hotkey)
{
    return row(hotkey).control ? (Qt::ControlModifier | Qt::AltModifier) : (Qt::AltModifier | Qt::ShiftModifier);
}

QKeySequence keySequence(CaptureHotkey hotkey)
{
    const QChar key = QLatin1Char(row(hotkey).key[0]);
    // For digits and capital letters Qt::Key equals the character code, so '1' gives Key_1 and 'R'
    // gives Key_R. The table's letters must therefore be upper case.
    return QKeySequence(QKeyCombination(modifierMask(hotkey), Qt::Key(key.unicode())));
}

platform::Hotkey combination(CaptureHotkey hotkey)
{
    const int modifiers = row(hotkey).control ? (platform::Hotkey::Control | platform::Hotkey::Alt)
                                              : (platform::Hotkey::Alt | platform::Hotkey::Shift);
    return {QByteArray(row(hotkey).keyName), modifiers};
}

} // namespace nuvaro::status::CaptureHotkeys
