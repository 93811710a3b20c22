// The Hand Control pane offscreen, worked with real mouse and key events.
#include "hands/HandControlSettings.h"
#include "hands/HandGestureEngine.h"
#include "hands/SettingsHandControlView.h"
#include "hands/ShortcutRecorder.h"
#include "platform/Defaults.h"
#include "platform/desktop/Symbols.h"
#include "status/SettingsForm.h"
#include "status/SettingsWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro::hands;
using nuvaro::platform::Defaults;
using K = HandActionKind;

namespace {

// Lets the pane redraw after a change (it reads the settings once the
// change is made).
void settle()
{
    // The first pass runs what the change queued, and the second runs what those handlers queued
    // in turn. With one pass a check could read the pane before its redraw.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Each test gets its own empty settings file, so it starts from the default bindings and leaves
// nothing for the next. The pane sits in a shown window because the tests send it real input.
// Tests change things through the widgets or through settings, then check the other side.
class PaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window.resize(480, 640);
        window.show();
        // An ASSERT that fails in SetUp keeps the test body from running, so no test works on a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    HandCountRow& row(int count) { return *pane->row(count); }

    // The user picks `kind` in the row's picker, as a click on the item does.
    void pick(int count, K kind)
    {
        // The item is found by its title, so the tests don't depend on the picker's order or on
        // its header rows. A missing title gives -1. The ASSERT then leaves only this helper, and
        // the calling test goes on with the failure recorded.
        QComboBox* picker = row(count).picker();
        const int index = picker->findText(title(kind));
        ASSERT_GE(index, 0);
        // Setting the index from code doesn't send activated, which Qt keeps for a user's choice,
        // so the signal is sent by hand. The index is set first so that a handler reading the
        // picker finds the new item.
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
        settle();
    }

    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        // The event goes straight to the target widget, whichever widget has the focus.
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // The order of these members matters. Each is built from the ones above it, and they are
    // destroyed in reverse: the window goes first and deletes the pane, its child, while the
    // settings and the store that the pane refers to still exist.
    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    HandControlSettings settings{defaults};
    QWidget window;
    // The empty hooks mean this pane has no controller behind its main switch. Tests that need one
    // build their own view.
    SettingsHandControlView* pane = [this] {
        auto* view = new SettingsHandControlView(settings, {}, &window);
        view->resize(480, 640);
        return view;
    }();
};

TEST_F(PaneTest, RowsNameTheirCountsForSightAndAccessibility)
{
    struct Case {
        int count;
        QString name;
        bool twoHands;
    };
    // The cases sit on both sides of the change to two hands: 4 is the last count one hand can
    // show here, and 5 already has the second line. 11 is the thumbs-up row, which comes after the
    // ten finger counts and the fist, making 12 rows.
    const Case cases[] = {
        {0, "Fist", false},       {1, "1 finger", false},   {4, "4 fingers", false}, {5, "5 fingers", true},
        {7, "7 fingers", true},   {10, "10 fingers", true}, {11, "Thumbs up", false},
    };
    ASSERT_EQ(pane->rows().size(), 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        HandCountRow& r = row(c.count);
        EXPECT_EQ(r.name(), c.name);
        EXPECT_EQ(r.accessibleName(), c.name);
        EXPECT_EQ(r.picker()->accessibleName(), c.name);
        // The name must also be drawn in some label of the row, not just reported to
        // accessibility.
        const QList<QLabel*> labels = r.findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == c.name; }));
        EXPECT_EQ(r.secondLine() != nullptr, c.twoHands);
        if (r.secondLine()) {
            EXPECT_EQ(r.secondLine()->text(), "Two hands");
        }
        EXPECT_EQ(r.badge()->count(), c.count);
    }
    // The thumbs-up badge draws its symbol in the brand colour (a missing
    // symbol leaves only the pale square).
    const QImage thumb = row(HandGestureEngine::thumbsUp).badge()->grab().toImage();
    // Counts pixels with strong red and little blue. White or a pale tint has high blue and isn't
    // counted, and the limit of 20 keeps a few stray edge pixels from passing as a symbol.
    int strong = 0;
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            strong += QColor(thumb.pixel(x, y)).red() > 200 && QColor(thumb.pixel(x, y)).blue() < 120;
    EXPECT_GT(strong, 20);
}

TEST(HandControlSymbols, EverySymbolThePaneShowsIsBundled)
{
    // These names are listed by hand, while the kinds' symbols are added from the full list of
    // kinds, so a new kind is checked without a change here.
    QStringList names{"hand.raised", "hand.pinch", "arrow.down.to.line", "rectangle.trailinghalf.inset.filled",
                      "arrow.up.left.and.arrow.down.right", "tortoise", "hare", "hand.thumbsup.fill"};
    for (K kind : allHandActionKinds())
        names << symbol(kind);
    // EXPECT rather than ASSERT, so one run names every missing symbol.
    for (const QString& name : names)
        EXPECT_TRUE(nuvaro::platform::hasSymbol(name)) << name.toStdString();
}

TEST_F(PaneTest, PickerHasSectionHeadersThatCantBePicked)
{
    QComboBox* picker = row(1).picker();
    // 36 kinds and four headers (the first group has none).
    ASSERT_EQ(picker->count(), 40);
    EXPECT_EQ(picker->itemText(0), "Nothing");
    EXPECT_EQ(picker->itemText(1), "Keys");
    // A header is an ordinary item without the enabled flag, so it takes up an index but can't be
    // chosen. Code that maps an index to a kind has to allow for this.
    EXPECT_FALSE(picker->model()->flags(picker->model()->index(1, 0)) & Qt::ItemIsEnabled);
    EXPECT_FALSE(picker->itemIcon(2).isNull()); // every kind shows its symbol
    EXPECT_EQ(picker->currentText(), "Escape key");
}

TEST_F(PaneTest, PickingTheCustomShortcutRecordsAtOnceAndStoresTheCombination)
{
    EXPECT_EQ(row(1).recorder(), nullptr);
    pick(1, K::customShortcut);
    ShortcutRecorder* recorder = row(1).recorder();
    ASSERT_NE(recorder, nullptr);
    // The model holds the count of the one row that is recording, or nothing, so two rows can't
    // record at the same time.
    EXPECT_EQ(pane->model().recording(), 1);
    EXPECT_TRUE(recorder->isListening());
    EXPECT_EQ(recorder->text(), "Type shortcut…");
    // The kind is stored as soon as it is picked, with no combination yet. A custom shortcut
    // without keys is therefore a valid stored state that readers must handle.
    EXPECT_EQ(settings.binding(1), (HandActionBinding{K::customShortcut, std::nullopt}));

    // The keys are sent to the pane and not to the recorder, which must take them without being
    // the target itself.
    press(pane, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const HandActionBinding stored = settings.binding(1);
    ASSERT_TRUE(stored.shortcut);
    EXPECT_EQ(stored.kind, K::customShortcut);
    EXPECT_EQ(stored.shortcut->modifiers, HandShortcut::control | HandShortcut::shift);
    EXPECT_EQ(stored.shortcut->key, "K");
    EXPECT_EQ(pane->model().recording(), std::nullopt);
    EXPECT_FALSE(recorder->isListening());
    EXPECT_EQ(recorder->text(), "Ctrl+Shift+K");
    // Stored for good: a new store over the same file reads it.
    Defaults again(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_EQ(HandControlSettings(again).binding(1), stored);

    // Leaving the custom choice drops the combination; coming back records anew.
    pick(1, K::copy);
    EXPECT_EQ(row(1).recorder(), nullptr);
    EXPECT_EQ(settings.binding(1), (HandActionBinding{K::copy, std::nullopt}));
    pick(1, K::customShortcut);
    ASSERT_NE(row(1).recorder(), nullptr);
    EXPECT_EQ(pane->model().recording(), 1);
    EXPECT_TRUE(row(1).recorder()->isListening());
}

TEST_F(PaneTest, CancellingLeavesTheCustomChoiceWaitingForAShortcut)
{
    pick(2, K::customShortcut);
    ShortcutRecorder* recorder = row(2).recorder();
    ASSERT_NE(recorder, nullptr);
    // Plain Escape cancels; so does a press of the button while recording.
    press(pane, Qt::Key_Escape);
    // Cancelling ends the recording but doesn't bring back the earlier action: the row stays on
    // the custom choice with no keys.
    EXPECT_EQ(pane->model().recording(), std::nullopt);
    EXPECT_EQ(recorder->text(), "Set shortcut");
    EXPECT_EQ(settings.binding(2), (HandActionBinding{K::customShortcut, std::nullopt}));
    EXPECT_EQ(row(2).picker()->currentText(), title(K::customShortcut));

    // The same button starts and stops recording. The pointer taken before the cancel is still
    // used here, so the recorder must survive a cancel.
    QTest::mouseClick(recorder, Qt::LeftButton);
    settle();
    EXPECT_EQ(pane->model().recording(), 2);
    QTest::mouseClick(recorder, Qt::LeftButton);
    settle();
    EXPECT_EQ(pane->model().recording(), std::nullopt);
    EXPECT_FALSE(recorder->isListening());
}

TEST_F(PaneTest, StartingOnAnotherRowStopsTheFirstWithoutStoringAnything)
{
    pick(6, K::customShortcut);
    pick(7, K::customShortcut);
    ShortcutRecorder* first = row(6).recorder();
    ShortcutRecorder* second = row(7).recorder();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pane->model().recording(), 7);
    EXPECT_FALSE(first->isListening());
    EXPECT_EQ(first->text(), "Set shortcut");
    EXPECT_TRUE(second->isListening());

    // F5 without modifiers is accepted as a combination. It must reach only row 7, the one still
    // recording, and leave row 6 without keys.
    press(pane, Qt::Key_F5);
    EXPECT_EQ(settings.binding(6).shortcut, std::nullopt);
    ASSERT_TRUE(settings.binding(7).shortcut);
    EXPECT_EQ(settings.binding(7).shortcut->key, "F5");
}

TEST_F(PaneTest, RestoreDefaultsRemovesARecordingRowsRecorder)
{
    pick(4, K::customShortcut);
    // QPointer turns null if the recorder is deleted, so the later check holds whether the widget
    // is already gone or still waiting for deletion.
    QPointer<ShortcutRecorder> recorder = row(4).recorder();
    ASSERT_TRUE(recorder && recorder->isListening());
    QTest::mouseClick(pane->restoreButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(settings.binding(4), (HandActionBinding{K::captureArea, std::nullopt}));
    EXPECT_EQ(row(4).recorder(), nullptr);
    // Gone, and no longer taking the keys.
    EXPECT_TRUE(!recorder || !recorder->isListening());
    EXPECT_EQ(row(4).picker()->currentText(), title(K::captureArea));
    // A recorder that still listened would take this key, so a plain q in an ordinary field shows
    // that the keys are free again.
    QLineEdit* field = new QLineEdit(&window);
    field->show();
    field->setFocus();
    press(field, Qt::Key_Q);
    EXPECT_EQ(field->text(), "q");
}

TEST_F(PaneTest, AStoredKeyOfAnyLengthOrLinesStaysOnOneShortLine)
{
    HandControlSettings::Bindings bindings = settings.bindings();
    // The binding is written directly to the settings, as a file with odd contents could supply
    // it. The key name has 500 letters, both kinds of line break and an ampersand, yet the row
    // must stay narrower than the 480 given to the pane.
    bindings[3] = {K::customShortcut, HandShortcut{38, HandShortcut::control, QString(500, u'X') + "\n\r&"}};
    settings.setBindings(bindings);
    settle();
    ShortcutRecorder* recorder = row(3).recorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_LE(recorder->width(), ShortcutRecorder::kMaximumWidth);
    EXPECT_FALSE(recorder->text().contains(u'\n'));
    EXPECT_LT(recorder->text().size(), 60);
    EXPECT_LE(row(3).sizeHint().width(), 460);
}

TEST_F(PaneTest, HoldSliderStepsInTenthsAndShowsOneDecimal)
{
    QSlider* hold = pane->holdSlider();
    EXPECT_EQ(pane->holdText()->text(), "0.5 s");
    hold->setFocus();
    // From 0.5, seven steps of 0.1 reach the upper limit of 1.2, and the other 13 presses must
    // change nothing.
    for (int i = 0; i < 20; ++i)
        press(hold, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(settings.holdSeconds(), 1.2);
    EXPECT_EQ(pane->holdText()->text(), "1.2 s");
    // Six steps down from 1.2 give 0.6, which shows that the presses beyond the limit weren't
    // saved up.
    for (int i = 0; i < 6; ++i)
        press(hold, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(settings.holdSeconds(), 0.6);
    EXPECT_EQ(pane->holdText()->text(), "0.6 s");
    // Three steps reach the lower limit of 0.3, and the other 17 have no effect.
    for (int i = 0; i < 20; ++i)
        press(hold, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(settings.holdSeconds(), 0.3);
    EXPECT_EQ(pane->holdText()->text(), "0.3 s");
}

TEST_F(PaneTest, PalmScrollingOffDisablesItsControlsAndKeepsTheirValues)
{
    // As in pick, the signal has to be sent by hand. Index 1 is the reversed direction.
    pane->directionPicker()->setCurrentIndex(1);
    Q_EMIT pane->directionPicker()->activated(1);
    // The slider counts in hundredths, so 250 is stored as a speed of 2.5.
    pane->speedSlider()->setValue(250);
    settle();
    EXPECT_TRUE(settings.scrollReversed());
    EXPECT_DOUBLE_EQ(settings.scrollSpeed(), 2.5);

    QTest::mouseClick(pane->palmSwitch(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(settings.palmScroll());
    // The switch itself must stay enabled, or scrolling couldn't be turned on again from here.
    EXPECT_TRUE(pane->palmSwitch()->isEnabled());
    EXPECT_FALSE(pane->directionPicker()->isEnabled());
    EXPECT_FALSE(pane->speedSlider()->isEnabled());
    EXPECT_EQ(pane->directionPicker()->currentText(), "Scrolls down");
    EXPECT_EQ(pane->speedSlider()->value(), 250);
    EXPECT_TRUE(settings.scrollReversed());
    EXPECT_DOUBLE_EQ(settings.scrollSpeed(), 2.5);

    QTest::mouseClick(pane->palmSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(settings.palmScroll());
    EXPECT_TRUE(pane->speedSlider()->isEnabled());
}

// A controller that counts waiting for permission as on, and mirrors its
// state into the settings as Hand Control does.
struct FakeController {
    enum class State { Off, Waiting, On };
    HandControlSettings& settings;
    State state = State::Off;
    int toggles = 0;

    void set(State next)
    {
        // The state changes before the settings are told, so whatever asks the hooks in response
        // gets the new answer.
        state = next;
        settings.setOn(state != State::Off);
    }
    HandControlSwitchHooks hooks()
    {
        // The first hook reports whether the controller is on, the second flips it. Both hold a
        // pointer to this object, so it must outlive the view that uses them.
        return {[this] { return state != State::Off; },
                [this] {
                    // A toggle from Off only gets as far as Waiting, and from Waiting or On it
                    // goes back to Off. On is reached only through set, as when permission is
                    // given elsewhere.
                    ++toggles;
                    set(state == State::Off ? State::Waiting : State::Off);
                }};
    }
};

TEST_F(PaneTest, SwitchGoesThroughTheControllerAndShowsItsState)
{
    FakeController controller{settings};
    // Declared after the controller, so the view is destroyed first and never holds hooks to a
    // dead object.
    SettingsHandControlView switched(settings, controller.hooks());
    switched.resize(480, 640);
    switched.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&switched));
    nuvaro::status::SettingsSwitch* control = switched.handControlSwitch();
    ASSERT_TRUE(control->isEnabled());
    EXPECT_FALSE(control->isChecked());

    QTest::mouseClick(control, Qt::LeftButton);
    settle();
    // One click must call the toggle hook exactly once. A second call would turn it straight back
    // off.
    EXPECT_EQ(controller.toggles, 1);
    EXPECT_EQ(controller.state, FakeController::State::Waiting);
    EXPECT_TRUE(control->isChecked());

    // Flipped off while waiting for permission: off.
    QTest::mouseClick(control, Qt::LeftButton);
    settle();
    EXPECT_EQ(controller.toggles, 2);
    EXPECT_EQ(controller.state, FakeController::State::Off);
    EXPECT_FALSE(control->isChecked());

    // The controller turned on elsewhere (the menu): the switch follows.
    controller.set(FakeController::State::On);
    settle();
    EXPECT_TRUE(control->isChecked());
}

TEST_F(PaneTest, SwitchWithoutAControllerIsInert)
{
    nuvaro::status::SettingsSwitch* control = pane->handControlSwitch();
    // With no hooks to call, the switch is disabled, and a click must change neither it nor the
    // stored setting.
    EXPECT_FALSE(control->isEnabled());
    QTest::mouseClick(control, Qt::LeftButton);
    settle();
    EXPECT_FALSE(control->isChecked());
    EXPECT_FALSE(settings.isOn());
}

TEST_F(PaneTest, RendersToAPicture)
{
    // Row 5 ends with a stored combination and row 8 is left recording, so the picture shows both
    // looks of the recorder.
    pick(5, K::customShortcut);
    press(pane, Qt::Key_4, Qt::ControlModifier | Qt::AltModifier);
    pick(8, K::customShortcut);
    // Pictures are saved only when this variable names a folder. Without it the test just checks
    // that the pane renders.
    const QByteArray out = qgetenv("NUVARO_SCREENSHOTS");
    const QImage top = pane->grab().toImage();
    EXPECT_FALSE(top.isNull());
    if (!out.isEmpty()) {
        top.save(QString::fromLocal8Bit(out) + QStringLiteral("/hand-control-top.png"));
        // The whole form, unscrolled.
        pane->widget()->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/hand-control-full.png"));
    }
}

} // namespace

namespace {

TEST(HandControlTab, SettingsWindowShowsThePaneBetweenShortcutsAndAbout)
{
    nuvaro::hands::installHandControlPane({});
    nuvaro::status::SettingsWindow* window = nuvaro::status::SettingsWindowController::show(nullptr);
    ASSERT_TRUE(window);
    const QStringList labels = window->labels();
    const qsizetype at = labels.indexOf(QStringLiteral("Hand Control"));
    // indexOf gives -1 for a missing label, and 0 would leave nothing before it to compare, so
    // both stop the test here.
    ASSERT_GT(at, 0);
    EXPECT_EQ(labels.at(at - 1), "Shortcuts");
    EXPECT_EQ(labels.at(at + 1), "About");
    EXPECT_TRUE(window->selectPane(QStringLiteral("Hand Control")));
    // Choosing the tab must leave exactly one pane in the window, not a second copy.
    EXPECT_EQ(window->findChildren<SettingsHandControlView*>().size(), 1);
}

} // namespace

namespace {

TEST_F(PaneTest, FormFitsTheWindowWidthWhileARowRecords)
{
    // Recording adds the recorder button to the row, which widens it. The form must still fit the
    // viewport, or part of it would lie outside the visible width.
    pick(8, K::customShortcut);
    EXPECT_LE(pane->widget()->minimumSizeHint().width(), pane->viewport()->width());
}

} // namespace
