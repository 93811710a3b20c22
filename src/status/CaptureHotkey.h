#pragma once

#include "platform/desktop/HotkeyHub.h"

#include <QKeySequence>
#include <QString>
#include <QStringList>

#include <array>

namespace nuvaro::status {

// The six system-wide capture shortcuts. Declaration order is the order
// of registration, of matching and of the Shortcuts pane.
enum class CaptureHotkey { RecordDisplay, RecordWindow, RecordArea, StopRecording, CaptureDisplay, CaptureArea };

inline constexpr std::array<CaptureHotkey, 6> allCaptureHotkeys{
    CaptureHotkey::RecordDisplay,  CaptureHotkey::RecordWindow, CaptureHotkey::RecordArea,
    CaptureHotkey::StopRecording, CaptureHotkey::CaptureDisplay, CaptureHotkey::CaptureArea};

// Everything that describes one shortcut. PC keyboards carry Alt where the
// design's keyboards have Option, and Ctrl for Control:
//
// hot key         title              keys (XKB)      id  caps               spoken
// RecordDisplay   "Record Display"   Alt+Shift+AE01   1  Alt, Shift, 1      "Alt Shift 1"
// RecordWindow    "Record Window"    Alt+Shift+AE02   2  Alt, Shift, 2      "Alt Shift 2"
// RecordArea      "Record Area"      Alt+Shift+AE05   6  Alt, Shift, 5      "Alt Shift 5"
// StopRecording   "Stop recording"   Ctrl+Alt+AD04    3  Ctrl, Alt, R       "Ctrl Alt R"
// CaptureDisplay  "Capture Display"  Alt+Shift+AE03   4  Alt, Shift, 3      "Alt Shift 3"
// CaptureArea     "Capture Area"     Alt+Shift+AE04   5  Alt, Shift, 4      "Alt Shift 4"
//
// The keys are physical positions (the digit row's 1 to 5, and the key of
// R on a US layout), so they stay put under any layout.
namespace CaptureHotkeys {

// The title; "Stop recording" keeps its second word in lower case.
QString title(CaptureHotkey hotkey);
// The hot-key id (1, 2, 6, 3, 4, 5 in declaration order).
int id(CaptureHotkey hotkey);
// The key caps in display order, the key last.
QStringList keycaps(CaptureHotkey hotkey);
// The caps joined with "+": "Alt+Shift+1", "Ctrl+Alt+R".
QString displayString(CaptureHotkey hotkey);
// The caps joined with spaces, for accessibility: "Alt Shift 1".
QString spokenString(CaptureHotkey hotkey);
// The key as a menu key equivalent, lower case: "1", "r".
QString keyEquivalent(CaptureHotkey hotkey);
// The modifiers, as menus show them.
Qt::KeyboardModifiers modifierMask(CaptureHotkey hotkey);
// The combination as a menu shows it (Alt+Shift+1).
QKeySequence keySequence(CaptureHotkey hotkey);
// The combination to grab.
platform::Hotkey combination(CaptureHotkey hotkey);

} // namespace CaptureHotkeys

} // namespace nuvaro::status
