/*
 * Checks a fixed table of capture shortcuts against the functions that derive their id, title,
 * key, keycaps, display text, spoken text and Qt key sequence. One loop walks the table and the
 * program's own list side by side, so a row's position matters as much as its values.
 */
#include "status/CaptureHotkey.h"

#include <gtest/gtest.h>

using namespace nuvaro;
using status::CaptureHotkey;
namespace hotkeys = status::CaptureHotkeys;

TEST(CaptureHotkey, EveryShortcutDescribesItself)
{
    // The rows stand in the order of `allCaptureHotkeys`, which is not the order of the ids:
    // Record Area is third but has id 6. A new shortcut needs its row at the same position as in
    // that list.
    const struct {
        CaptureHotkey hotkey;
        int id;
        const char* title;
        const char* keyName;
        QStringList caps;
        const char* display;
        const char* spoken;
        const char* equivalent;
        const char* sequence;
    } rows[] = {
        {CaptureHotkey::RecordDisplay, 1, "Record Display", "AE01", {"Alt", "Shift", "1"}, "Alt+Shift+1", "Alt Shift 1",
         "1", "Alt+Shift+1"},
        {CaptureHotkey::RecordWindow, 2, "Record Window", "AE02", {"Alt", "Shift", "2"}, "Alt+Shift+2", "Alt Shift 2",
         "2", "Alt+Shift+2"},
        {CaptureHotkey::RecordArea, 6, "Record Area", "AE05", {"Alt", "Shift", "5"}, "Alt+Shift+5", "Alt Shift 5", "5",
         "Alt+Shift+5"},
        {CaptureHotkey::StopRecording, 3, "Stop recording", "AD04", {"Ctrl", "Alt", "R"}, "Ctrl+Alt+R", "Ctrl Alt R",
         "r", "Ctrl+Alt+R"},
        {CaptureHotkey::CaptureDisplay, 4, "Capture Display", "AE03", {"Alt", "Shift", "3"}, "Alt+Shift+3",
         "Alt Shift 3", "3", "Alt+Shift+3"},
        {CaptureHotkey::CaptureArea, 5, "Capture Area", "AE04", {"Alt", "Shift", "4"}, "Alt+Shift+4", "Alt Shift 4", "4",
         "Alt+Shift+4"},
    };
    // Stops the test on a length mismatch, since the loop indexes both lists with the same `i`.
    ASSERT_EQ(std::size(rows), status::allCaptureHotkeys.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(status::allCaptureHotkeys[i], row.hotkey);
        EXPECT_EQ(hotkeys::id(row.hotkey), row.id);
        EXPECT_EQ(hotkeys::title(row.hotkey), QLatin1String(row.title));
        // XKB names keys by position: AE01 is the first key of the digit row.
        EXPECT_EQ(hotkeys::combination(row.hotkey).keyName, QByteArray(row.keyName));
        EXPECT_EQ(hotkeys::keycaps(row.hotkey), row.caps);
        EXPECT_EQ(hotkeys::displayString(row.hotkey), QLatin1String(row.display));
        EXPECT_EQ(hotkeys::spokenString(row.hotkey), QLatin1String(row.spoken));
        // A letter is lower case here: "r" for the key shown as "R".
        EXPECT_EQ(hotkeys::keyEquivalent(row.hotkey), QLatin1String(row.equivalent));
        EXPECT_EQ(hotkeys::keySequence(row.hotkey).toString(QKeySequence::PortableText), QLatin1String(row.sequence));
    }
}
