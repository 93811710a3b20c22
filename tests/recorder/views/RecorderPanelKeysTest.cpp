// The recorder panel's keys: which presses count as which key, what each
// key does per stage with the script picker open or closed, and the
// application-wide monitor that sees the panel's keys without taking them.
#include "recorder/RecorderPanelKeys.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using recorder::RecorderPanelKeys;
using Key = RecorderPanelKeys::Key;
using Stage = RecorderPanelKeys::Stage;
using Source = RecorderPanelKeys::Source;
using Action = RecorderPanelKeys::Action;
using Kind = Action::Kind;

// Each row gives a key, its modifiers and a scan code, and the panel key they should come out as.
// The rows fix the modifier rule: Shift and the keypad flag leave a press its meaning, while
// Control, Alt or Meta turns even a known key into no panel key.
TEST(RecorderPanelKeysTest, PressesMapToThePanelsKeys)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // Tells which digit was pressed when Shift changes the key the layout reports. The Shift-1
        // row passes Key_Exclam, which names no digit, with the same 10 as the plain 1, and still
        // expects Key::one. With 0 there is no scan code, so Key_2 under Shift has to count by its
        // key alone.
        quint32 scanCode;
        // Empty when the press is none of the panel's keys, as for 4 or a letter.
        std::optional<Key> expected;
    };
    const Case cases[] = {
        {"1", Qt::Key_1, {}, 10, Key::one},
        {"keypad 3", Qt::Key_3, Qt::KeypadModifier, 89, Key::three},
        {"Shift-1 as the layout types it", Qt::Key_Exclam, Qt::ShiftModifier, 10, Key::one},
        {"Shift-2 without a scan code", Qt::Key_2, Qt::ShiftModifier, 0, Key::two},
        {"Ctrl-1", Qt::Key_1, Qt::ControlModifier, 10, std::nullopt},
        {"Alt-Return", Qt::Key_Return, Qt::AltModifier, 36, std::nullopt},
        {"Meta-Escape", Qt::Key_Escape, Qt::MetaModifier, 9, std::nullopt},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 104, Key::enter},
        {"arrow with the keypad flag", Qt::Key_Left, Qt::KeypadModifier, 0, Key::left},
        {"4", Qt::Key_4, {}, 13, std::nullopt},
        {"a letter", Qt::Key_A, {}, 38, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecorderPanelKeys::keyOf(c.key, c.modifiers, c.scanCode), c.expected) << c.name;
}

TEST(RecorderPanelKeysTest, StageKeyAndPickerTable)
{
    // The default Action is what a key without a meaning in its stage gives. Rows that name only a
    // kind leave the rest at the same defaults.
    const Action none{};
    struct Case {
        Stage stage;
        Key key;
        // Whether the script picker is open. In setup this changes Return from start to picking a
        // row and Escape from dismissing to closing the picker; in the tiles rows it changes
        // nothing.
        bool picker;
        Action expected;
    };
    // The members are filled in order, so the rows that move name Source::display just to reach
    // the step after it, -1 for Left and Up and 1 for Right and Down. While picking, Escape is the
    // one key listed with an effect.
    const Case cases[] = {
        {Stage::tiles, Key::one, false, {Kind::choose, Source::display}},
        {Stage::tiles, Key::two, false, {Kind::choose, Source::window}},
        {Stage::tiles, Key::three, false, {Kind::choose, Source::area}},
        {Stage::tiles, Key::enter, false, {Kind::chooseFocus}},
        {Stage::tiles, Key::space, false, {Kind::chooseFocus}},
        {Stage::tiles, Key::left, false, {Kind::moveFocus, Source::display, -1}},
        {Stage::tiles, Key::up, false, {Kind::moveFocus, Source::display, -1}},
        {Stage::tiles, Key::right, false, {Kind::moveFocus, Source::display, 1}},
        {Stage::tiles, Key::down, false, {Kind::moveFocus, Source::display, 1}},
        {Stage::tiles, Key::escape, false, {Kind::dismiss}},
        {Stage::setup, Key::enter, false, {Kind::start}},
        {Stage::setup, Key::space, false, none},
        {Stage::setup, Key::one, false, none},
        {Stage::setup, Key::left, false, none},
        {Stage::setup, Key::escape, false, {Kind::dismiss}},
        {Stage::picking, Key::enter, false, none},
        {Stage::picking, Key::two, false, none},
        {Stage::picking, Key::escape, false, {Kind::dismiss}},
        // The open picker takes Up, Down, Return and Escape.
        {Stage::setup, Key::enter, true, {Kind::pickerPick}},
        {Stage::setup, Key::up, true, {Kind::pickerMove, Source::display, -1}},
        {Stage::setup, Key::down, true, {Kind::pickerMove, Source::display, 1}},
        {Stage::setup, Key::escape, true, {Kind::closePicker}},
        {Stage::setup, Key::space, true, none},
        {Stage::tiles, Key::one, true, {Kind::choose, Source::display}},
        {Stage::tiles, Key::right, true, {Kind::moveFocus, Source::display, 1}},
    };
    // The stage and key are scoped enums, which do not stream by themselves, so a failure prints
    // them as their numbers.
    for (const Case& c : cases)
        EXPECT_EQ(RecorderPanelKeys::action(c.stage, c.key, c.picker), c.expected)
            << int(c.stage) << " key " << int(c.key) << " picker " << c.picker;
}

TEST(RecorderPanelKeysTest, MonitorSeesPanelKeysOnceAndLetsThemThrough)
{
    QWidget panel;
    auto* field = new QLineEdit(&panel);
    auto* button = new QPushButton(QStringLiteral("Pill"), &panel);
    auto* layout = new QVBoxLayout(&panel);
    layout->addWidget(field);
    layout->addWidget(button);
    QWidget foreign;
    auto* foreignField = new QLineEdit(&foreign);
    // The windows must be shown before windowHandle() is used below: a top-level widget has no
    // window handle until its native window is made.
    panel.show();
    foreign.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    recorder::RecorderPanelEventMonitor monitor;
    std::vector<Key> seen;
    // Compared by handle at the time of each event, so presses in the foreign window are told
    // apart from the panel's.
    monitor.isPanelWindow = [&](const QWindow* window) { return window == panel.windowHandle(); };
    monitor.onKey = [&](Key key) { seen.push_back(key); };

    panel.activateWindow();
    field->setFocus();
    // Sent to the window and not to the field, so that Qt routes the press on to the focus widget
    // as it does for a real one. The application sees the same press at both stops, and the
    // monitor must still report it once.
    QTest::keyClick(panel.windowHandle(), Qt::Key_1);
    QTest::keyClick(panel.windowHandle(), Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(panel.windowHandle(), Qt::Key_Return);
    // The field took the 1: the monitor consumed nothing.
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    // Three presses give two entries: Control-1 is no panel key and is left out.
    EXPECT_EQ(seen, (std::vector<Key>{Key::one, Key::enter}));

    foreign.activateWindow();
    foreignField->setFocus();
    QTest::keyClick(foreign.windowHandle(), Qt::Key_2);
    EXPECT_EQ(foreignField->text(), QStringLiteral("2"));
    EXPECT_EQ(seen.size(), 2u);

    // A click is known to what it triggers, and forgotten after it.
    std::optional<recorder::RecorderPanelMenus::Click> during;
    // Asked from inside the clicked handler, since the click is known just while it is being
    // delivered.
    QObject::connect(button, &QPushButton::clicked, [&] { during = monitor.currentClick(); });
    // The click goes to the window, so the point within the button is first put into the panel's
    // coordinates.
    const QPoint at = button->mapTo(&panel, QPoint(5, 5));
    QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->window, panel.windowHandle());
    // A push button emits clicked on the release, so that is the event the monitor holds by then,
    // not the press.
    EXPECT_EQ(during->type, QEvent::MouseButtonRelease);
    EXPECT_EQ(during->globalPos, panel.mapToGlobal(at));
    // One turn of the event loop comes before the click is expected to be gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(monitor.currentClick());
}

} // namespace
} // namespace nuvaro::test
