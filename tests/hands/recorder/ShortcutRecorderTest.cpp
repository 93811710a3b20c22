// The shortcut recorder on a display of the test's own: keys are pressed
// through XTest as a user presses them, and arrive as X key events.
#include "hands/HandActionRunner.h"
#include "hands/ShortcutRecorder.h"
#include "platform/input/InputInjector.h"
#include "status/hotkeys/XKeyboard.h"

#include <QApplication>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using nuvaro::hands::HandShortcut;
using nuvaro::hands::ShortcutRecorder;
using nuvaro::test::XKeyboard;

namespace {

// A loaded machine (the suite runs in parallel) can take seconds to map and
// focus a window; a passing run waits no longer for it.
constexpr int kWindowWaitMs = 30000;

constexpr xcb_keysym_t kSuper = 0xffeb, kEscape = 0xff1b, kTab = 0xff09, kF5 = 0xffc2, kCapsLock = 0xffe5,
                       kKeypadEnter = 0xff8d, kA = 'a', kW = 'w', kOne = '1', kB = 'b';

// A window with a recorder in it that records when asked, as the pane's
// rows do: recording ends with each combination or cancel.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.isValid());
        auto* layout = new QVBoxLayout(&window);
        recorder = new ShortcutRecorder(
            {[this] { recorder->setRecording(true); },
             [this](const HandShortcut& shortcut) {
                 recorded.push_back(shortcut);
                 recorder->setRecording(false);
             },
             [this] {
                 ++cancels;
                 recorder->setRecording(false);
             }},
            &window);
        layout->addWidget(recorder);
        window.resize(240, 80);
    }

    void showAndRecord()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWaitMs));
        recorder->setRecording(true);
        ASSERT_TRUE(recorder->isListening());
        ASSERT_TRUE(recorder->holdsKeyboard());
    }

    // Presses and waits until the press has come through (or a second has
    // passed).
    void press(const QList<xcb_keysym_t>& modifiers, xcb_keysym_t key)
    {
        const size_t before = recorded.size();
        const int cancelsBefore = cancels;
        keyboard.press(modifiers, key);
        // Keys that record nothing (a modifier alone) are waited out; the
        // caller checks what arrived.
        (void)QTest::qWaitFor([&] { return recorded.size() != before || cancels != cancelsBefore; }, 1000);
    }

    XKeyboard keyboard;
    QWidget window;
    ShortcutRecorder* recorder = nullptr;
    std::vector<HandShortcut> recorded;
    int cancels = 0;
};

TEST_F(RecorderTest, RecordsXKeycodesModifiersAndKeyNames)
{
    struct Case {
        QList<xcb_keysym_t> modifiers;
        xcb_keysym_t key;
        std::uint64_t bits;
        QString name;
    };
    const Case cases[] = {
        {{XKeyboard::kControl}, kA, HandShortcut::control, "A"},
        {{XKeyboard::kShift}, kEscape, HandShortcut::shift, "⎋"},
        {{XKeyboard::kShift}, kOne, HandShortcut::shift, "1"},
        {{XKeyboard::kShift}, kTab, HandShortcut::shift, "⇥"},
        {{XKeyboard::kAlt, kSuper}, kF5, HandShortcut::alt | HandShortcut::super, "F5"},
        {{XKeyboard::kControl}, kKeypadEnter, HandShortcut::control, "↩"}, // the keypad adds no bit
    };
    showAndRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        recorder->setRecording(true);
        recorded.clear();
        press(c.modifiers, c.key);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].keyCode, keyboard.keycode(c.key));
        EXPECT_EQ(recorded[0].modifiers, c.bits);
        EXPECT_EQ(recorded[0].key, c.name);
    }
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(recorder->isListening());
    EXPECT_FALSE(recorder->holdsKeyboard());
}

TEST_F(RecorderTest, PlainEscapeCancelsAndModifiersAloneWait)
{
    showAndRecord();
    press({}, kEscape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(recorded.empty());

    recorder->setRecording(true);
    press({}, XKeyboard::kShift);
    press({}, kSuper);
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(recorder->isListening());
    press({XKeyboard::kControl}, kB);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].key, "B");
    EXPECT_EQ(recorded[0].modifiers, HandShortcut::control);
}

TEST_F(RecorderTest, CapsLockAddsNoBit)
{
    showAndRecord();
    press({}, kCapsLock);
    press({}, kA);
    press({}, kCapsLock); // the server keeps the lock for the next test's keys otherwise
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].modifiers, 0u);
    EXPECT_EQ(recorded[0].key, "A");
}

TEST_F(RecorderTest, TakesTheWindowsOwnShortcutWithoutRunningIt)
{
    int closes = 0;
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window);
    QObject::connect(close, &QShortcut::activated, [&] { ++closes; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWaitMs));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kWindowWaitMs));

    // Not recording: the shortcut works (so the check below means something).
    keyboard.press({XKeyboard::kControl}, kW);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 1; }, 2000));

    recorder->setRecording(true);
    press({XKeyboard::kControl}, kW);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].key, "W");
    QTest::qWait(100);
    EXPECT_EQ(closes, 1);
}

TEST_F(RecorderTest, ARecordedCombinationSentAsHandControlSendsItArrivesAsTheSameKeys)
{
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    showAndRecord();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kWindowWaitMs));
    press({XKeyboard::kControl, XKeyboard::kShift}, 'k');
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(fired, 0);

    // What the action runner sends for the binding.
    auto& injector = nuvaro::platform::input::InputInjector::shared();
    ASSERT_TRUE(injector.isAvailable());
    ASSERT_TRUE(injector.tapKeycode(recorded[0].keyCode,
                                    nuvaro::hands::HandActionRunner::injectorModifiers(recorded[0].modifiers)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 2000));
}

TEST_F(RecorderTest, HearsKeysWhileAnotherWindowHasTheFocus)
{
    // The grab brings presses that would go elsewhere (here a window the
    // pointer and focus are in, not ours) to the recorder.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(200, 100);
    showAndRecord();
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    press({XKeyboard::kControl}, kA);
    ASSERT_EQ(recorded.size(), 1u);

    // Another client holding a combination on the root doesn't take it.
    ASSERT_EQ(keyboard.grab(kF5, XCB_MOD_MASK_CONTROL), 0);
    recorder->setRecording(true);
    ASSERT_TRUE(recorder->holdsKeyboard());
    press({XKeyboard::kControl}, kF5);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].key, "F5");
}

TEST_F(RecorderTest, AWindowClosingCancels)
{
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    showAndRecord();
    other.close();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(recorder->isListening());
    EXPECT_FALSE(recorder->holdsKeyboard());

    // Idle, a closing window changes nothing.
    QWidget third;
    third.show();
    third.close();
    EXPECT_EQ(cancels, 1);
}

TEST_F(RecorderTest, ShownAlreadyRecordingListensAtOnceAndHiddenStops)
{
    recorder->setRecording(true);
    EXPECT_FALSE(recorder->isListening()); // not on screen yet
    EXPECT_EQ(recorder->text(), "Type shortcut…");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWaitMs));
    EXPECT_TRUE(recorder->isListening());
    EXPECT_TRUE(recorder->holdsKeyboard());

    recorder->hide();
    EXPECT_FALSE(recorder->isListening());
    EXPECT_FALSE(recorder->holdsKeyboard());
    // The owner still has it recording; it only stopped listening.
    EXPECT_TRUE(recorder->isRecording());
}

} // namespace
