// The overlay driven from the keyboard: the Escape chain, the Ctrl
// shortcuts, the keys the panel takes first and the keys no view took, with
// real key events through the panel's window and stand-in docked cards.

#include "spatial/overlay/documents/DockFixture.h"

#include "spatial/items/SpatialCardView.h"

#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QWindow>

namespace nuvaro::spatial::test {
namespace {

// Two routes lead to the controller here. press() sends real events through the panel's window, so
// the tests also see which view would have had the key; event() builds a lone key event for
// handleKeyDown, handleKeyEquivalent or handlePanelKey, whose bool result tells whether the key
// was taken or passes on. Use the second route where the return value is the point.
class KeysTest : public DockTest {
protected:
    void SetUp() override
    {
        DockTest::SetUp();
        controller->show();
        // Showing the panel and moving the focus finish in the event loop, so both are waited for,
        // up to 5000 ms each. A failed ASSERT in SetUp keeps the test body from running, so no
        // test starts without the focus in the field.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->panel()->isOrderedFront(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return field()->hasFocus(); }, 5000));
    }
    QLineEdit* field() const { return controller->commandBar()->field(); }
    QWindow* window() const { return controller->panel()->windowHandle(); }
    // A press through the panel's window, as the window system delivers it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QTest::sendKeyEvent(QTest::Press, window(), key, text, modifiers);
        QTest::sendKeyEvent(QTest::Release, window(), key, text, modifiers);
        // Work queued by the key has to run before the caller's next expectation looks at the
        // result.
        QCoreApplication::processEvents();
    }
    // The event is built straight into its destination, which is how the tables below can hold one
    // as a member without copying it. `repeat` marks the press as auto-repeat from a held key.
    static QKeyEvent event(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
                           bool repeat = false)
    {
        return QKeyEvent(QEvent::KeyPress, key, modifiers, text, repeat);
    }
    // A document docked and loaded, and where the focus is.
    enum class Focus { Field, Stage, Document };
    FakeDockedCard* dock(Focus focus = Focus::Field)
    {
        open(kDocA);
        FakeDockedCard* card = made.back().get();
        // StrongFocus lets the widget accept focus by Tab and by click; a plain QWidget accepts
        // neither by default.
        card->widget()->setFocusPolicy(Qt::StrongFocus);
        focusOn(focus, card);
        return card;
    }
    void focusOn(Focus focus, FakeDockedCard* card = nullptr)
    {
        switch (focus) {
        case Focus::Field: field()->setFocus(); break;
        case Focus::Stage: controller->stage()->setFocus(); break;
        case Focus::Document:
            // The stage gets the focus first, then the card's body. Without a card the focus stays
            // on the stage.
            controller->stage()->setFocus();
            if (card)
                card->focusBody();
            break;
        }
        QCoreApplication::processEvents();
    }
};

// All three states are set at once, so the order of the recorded calls proves the priority: one
// press undoes one state, and hiding comes only when none is left.
TEST_F(KeysTest, EscapeClosesFindThenSelectionThenHighlightsThenHides)
{
    FakeDockedCard* card = dock(Focus::Stage);
    card->findOpen = true;
    card->selected = true;
    card->highlights = true;
    press(Qt::Key_Escape);
    EXPECT_EQ(card->calls, std::vector<std::string>{"closeFind"});
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(card->calls, (std::vector<std::string>{"closeFind", "clearSelection", "clearHighlights(notify)"}));
    // Three presses have used up the three states and the overlay is still showing; the hide takes
    // a fourth.
    EXPECT_TRUE(controller->isActive());
    // From the empty field too; the chain ends hiding.
    focusOn(Focus::Field);
    press(Qt::Key_Escape);
    EXPECT_FALSE(controller->isActive());
    // Hidden, nothing is taken.
    EXPECT_FALSE(controller->handleKeyDown(event(Qt::Key_Escape)));
    EXPECT_FALSE(controller->handleKeyEquivalent(event(Qt::Key_K, Qt::ControlModifier)));
}

// Each row gives a starting state, one shortcut and the expected outcome: `handled` is the
// controller's return value, `calls` the exact list the document received, and `closes` whether it
// was undocked. Rows without a document check the return value only.
TEST_F(KeysTest, ShortcutTable)
{
    using Calls = std::vector<std::string>;
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool docked;
        Focus focus;
        // Stands for a click in the document being the latest one, which lets Ctrl+W close it even
        // though the focus is in the field.
        bool clickedLast;
        bool handled;
        Calls calls;
        bool closes = false;
    };
    // Row names say Cmd for Qt::ControlModifier, while "Control" in a name means Qt::MetaModifier.
    const Qt::KeyboardModifiers cmd = Qt::ControlModifier;
    const Qt::KeyboardModifiers cmdShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Ctrl+W is taken even with nothing to close, whereas find and zoom pass on without a
    // document. Extra Alt or Meta makes a shortcut pass on, the keypad flag does not, and Shift is
    // accepted with Key_Plus but not with Key_Minus.
    const Row rows[] = {
        {"Cmd-W, document focused", Qt::Key_W, cmd, true, Focus::Document, false, true, {}, true},
        {"Cmd-W, document clicked last", Qt::Key_W, cmd, true, Focus::Field, true, true, {}, true},
        {"Cmd-W, document neither", Qt::Key_W, cmd, true, Focus::Field, false, true, {}},
        {"Cmd-W, no card", Qt::Key_W, cmd, false, Focus::Field, false, true, {}},
        {"Cmd-F", Qt::Key_F, cmd, true, Focus::Field, false, true, {"openFind"}},
        {"Cmd-F, no document", Qt::Key_F, cmd, false, Focus::Field, false, false, {}},
        {"Cmd-G", Qt::Key_G, cmd, true, Focus::Field, false, true, {"findNext"}},
        {"Cmd-G, no document", Qt::Key_G, cmd, false, Focus::Field, false, false, {}},
        {"Cmd-Shift-G", Qt::Key_G, cmdShift, true, Focus::Field, false, true, {"findNext(backward)"}},
        {"Cmd-=", Qt::Key_Equal, cmd, true, Focus::Field, false, true, {"zoom(1)"}},
        {"Cmd-+", Qt::Key_Plus, cmd, true, Focus::Field, false, true, {"zoom(1)"}},
        {"Cmd-Shift-= reads +", Qt::Key_Plus, cmdShift, true, Focus::Field, false, true, {"zoom(1)"}},
        {"Cmd--", Qt::Key_Minus, cmd, true, Focus::Field, false, true, {"zoom(-1)"}},
        {"Cmd-0", Qt::Key_0, cmd, true, Focus::Field, false, true, {"zoom(0)"}},
        {"Cmd-0, no document", Qt::Key_0, cmd, false, Focus::Field, false, false, {}},
        {"Cmd-Shift--", Qt::Key_Minus, cmdShift, true, Focus::Field, false, false, {}},
        {"Cmd-Shift-Z, nothing to redo", Qt::Key_Z, cmdShift, true, Focus::Field, false, false, {}},
        {"Cmd-K", Qt::Key_K, cmd, false, Focus::Stage, false, true, {}},
        {"Cmd-Option-F", Qt::Key_F, cmd | Qt::AltModifier, true, Focus::Field, false, false, {}},
        {"Cmd-Control-F", Qt::Key_F, cmd | Qt::MetaModifier, true, Focus::Field, false, false, {}},
        {"Cmd-Q", Qt::Key_Q, cmd, true, Focus::Field, false, false, {}},
        {"Cmd-F on the keypad", Qt::Key_F, cmd | Qt::KeypadModifier, true, Focus::Field, false, true, {"openFind"}},
    };
    for (const Row& row : rows) {
        controller->closeDocument(false);
        FakeDockedCard* card = nullptr;
        if (row.docked) {
            card = dock(row.focus);
            if (row.clickedLast)
                controller->setDocLastClickedForTest(true);
        } else {
            focusOn(row.focus);
        }
        EXPECT_EQ(controller->handleKeyEquivalent(event(row.key, row.modifiers)), row.handled) << row.name;
        if (card) {
            EXPECT_EQ(card->calls, row.calls) << row.name;
            // A row that expects closing needs docked() to be null, and the other docked rows need
            // it to be set, so an unwanted close fails as well.
            EXPECT_EQ(!controller->docked(), row.closes) << row.name;
        }
        // That row starts with the focus on the stage, so finding it in the field shows that the
        // shortcut moved it.
        if (row.key == Qt::Key_K) {
            EXPECT_TRUE(field()->hasFocus()) << row.name;
        }
    }
}

TEST_F(KeysTest, UndoAndRedoInTheFieldWhileTheyCan)
{
    // Typed key by key because QLineEdit::setText clears the undo history and would leave nothing
    // to undo.
    QTest::keyClicks(field(), QStringLiteral("lease"));
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(field()->text().isEmpty());
    // Nothing left to undo: the flung card comes back (there is none).
    EXPECT_TRUE(controller->handleKeyEquivalent(event(Qt::Key_Z, Qt::ControlModifier)));
    // The undo above had no text left to act on, so the redo step is still there: the first redo
    // restores "lease" and is taken, the second finds nothing and passes on.
    EXPECT_TRUE(controller->handleKeyEquivalent(event(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_EQ(field()->text(), QStringLiteral("lease"));
    EXPECT_FALSE(controller->handleKeyEquivalent(event(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)));
}

TEST_F(KeysTest, PlainKeysTypeIntoTheFieldOrPassOn)
{
    // setText leaves the cursor at the end, so the typed letter is appended: "rent " has 5
    // characters, and after "a" the cursor stands at 6.
    field()->setText(QStringLiteral("rent "));
    focusOn(Focus::Stage);
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->text(), QStringLiteral("rent a"));
    EXPECT_EQ(field()->cursorPosition(), 6);

    focusOn(Focus::Stage);
    // The slash only moves the focus to the field; the text stays "rent a" because the character
    // itself is not inserted.
    press(Qt::Key_Slash, Qt::NoModifier, QStringLiteral("/"));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->text(), QStringLiteral("rent a"));

    focusOn(Focus::Stage);
    struct Row {
        const char* name;
        QKeyEvent key;
        bool handled;
    };
    // Text alone does not make a key typeable: Backspace and Return both carry a control
    // character, yet Backspace passes on and Return is taken without being inserted. Alt and Meta
    // turn a letter away, Shift does not.
    const Row rows[] = {
        {"an arrow", event(Qt::Key_Left), false},
        {"F5", event(Qt::Key_F5), false},
        {"Backspace", event(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")), false},
        {"Option-a", event(Qt::Key_A, Qt::AltModifier, QStringLiteral("a")), false},
        {"Control-a", event(Qt::Key_A, Qt::MetaModifier, QStringLiteral("a")), false},
        {"Return", event(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")), true},
        {"keypad Enter", event(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")), true},
        {"Shift-B", event(Qt::Key_B, Qt::ShiftModifier, QStringLiteral("B")), true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(controller->handleKeyDown(row.key), row.handled) << row.name;
    // Of the eight keys only Shift-B added a character, which takes "rent a" to "rent aB".
    EXPECT_EQ(field()->text(), QStringLiteral("rent aB"));

    // The docked document scrolls with the keys it takes while it has the
    // focus; keys it does not take go on down the list.
    FakeDockedCard* card = dock(Focus::Document);
    card->scrolls = true;
    EXPECT_TRUE(controller->handleKeyDown(event(Qt::Key_Down)));
    // `scrolls` is still true here, so it is the Alt modifier that makes the key pass on.
    EXPECT_FALSE(controller->handleKeyDown(event(Qt::Key_Down, Qt::AltModifier)));
    card->scrolls = false;
    // With the document declining, a plain Down has no text to type either and ends up untaken.
    EXPECT_FALSE(controller->handleKeyDown(event(Qt::Key_Down)));
}

TEST_F(KeysTest, OptionArrowsStepHighlightsAndOptionSpaceListens)
{
    FakeDockedCard* card = dock(Focus::Field);
    // No highlights: the field gets the keys.
    EXPECT_FALSE(controller->handlePanelKey(event(Qt::Key_Down, Qt::AltModifier)));
    card->highlights = true;
    // Sent through the window with the focus in the field, so the recorded steps show that the
    // panel takes the key before the field does. Down steps by +1, Up by -1.
    press(Qt::Key_Down, Qt::AltModifier);
    press(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(card->calls, (std::vector<std::string>{"stepHighlight(+1)", "stepHighlight(-1)"}));
    EXPECT_FALSE(controller->handlePanelKey(event(Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier)));
    // Without the assistant and dictation, and as a repeat, Option-Space
    // passes on.
    EXPECT_FALSE(controller->handlePanelKey(event(Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "))));
    EXPECT_FALSE(controller->handlePanelKey(event(Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "), true)));

    // With dictation, Option-Space starts it; a repeat still passes on.
    int starts = 0;
    // The first callback starts dictation and here only counts; it never delivers any text, so the
    // controller stays in its listening state for the checks below.
    controller->setVoice(SpatialVoiceLink{[&](std::function<void(QString)>, std::function<void(QString)>) { ++starts; },
                                          [] {}});
    press(Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(controller->isListening());
    EXPECT_FALSE(controller->handlePanelKey(event(Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "), true)));
    // Holding the keys down produces repeats, and the count of 1 shows that these do not start
    // dictation again.
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(controller->handlePanelKey(event(Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier)));
}

// A fresh confirmation item whose pending action is an email. Building it sends nothing.
SpatialItem confirmation()
{
    return SpatialItem::confirmation(
        action::SendEmail{QStringLiteral("jonas@example.com"), QStringLiteral("Invoice"), QStringLiteral("Hi")});
}

TEST_F(KeysTest, CtrlWFlingsTheFrontCardAndCtrlZBringsItBack)
{
    nuvaro::test::LogCapture log;
    // The focus is in the field and the document was not clicked, so Ctrl+W goes to the cards and
    // leaves the document docked.
    FakeDockedCard* card = dock(Focus::Field);
    controller->present({SpatialItem(QStringLiteral("a"), SpatialKind::contact, QStringLiteral("Card a"))});
    // Presented last, the confirmation is at the back of cards(), which is the front of the stack
    // and the first card Ctrl+W reaches.
    controller->present({confirmation()});
    ASSERT_EQ(controller->cards().size(), 2u);
    SpatialCardView* front = controller->cards().back();

    // A confirmation being sent stays, but the shortcut is still taken.
    front->setSending(true);
    EXPECT_TRUE(controller->handleKeyEquivalent(event(Qt::Key_W, Qt::ControlModifier)));
    EXPECT_EQ(controller->cards().size(), 2u);
    front->setSending(false);
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(controller->cards().size(), 1u);
    EXPECT_EQ(log.messages("app").filter("spatial: confirmation cancelled").size(), 1);
    // The document neither has the focus nor was clicked last: the other
    // card goes, without a log line.
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(controller->cards().empty());
    EXPECT_EQ(controller->docked(), card);
    // The count is still 1 after two cards were flung: the contact card adds no cancellation line.
    EXPECT_EQ(log.messages("app").filter("spatial: confirmation cancelled").size(), 1);

    // Ctrl+Z undoes typing first, then brings the card flung last back.
    QTest::keyClicks(field(), QStringLiteral("x"));
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_TRUE(controller->cards().empty());
    // The typing was used up by the undo before, so this one reaches the flung cards. The
    // confirmation went first and "a" second, so "a" returns.
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(controller->cards().size(), 1u);
    EXPECT_EQ(controller->cards().back()->item.id(), QStringLiteral("a"));
}

TEST_F(KeysTest, EscapeFlingsTheFocusedConfirmationUnlessItIsBeingSent)
{
    nuvaro::test::LogCapture log;
    controller->present({confirmation()});
    // With a single card, one step of the cycle makes it the focused card.
    controller->cycleCards();
    ASSERT_EQ(controller->focusedCard(), controller->cards().back());
    controller->cards().back()->setSending(true);
    FakeDockedCard* card = dock(Focus::Stage);
    card->highlights = true;
    // The focused card is locked while sending, so Escape skips it and clears the highlights
    // instead.
    press(Qt::Key_Escape);
    EXPECT_EQ(card->calls, std::vector<std::string>{"clearHighlights(notify)"});
    EXPECT_EQ(controller->cards().size(), 1u);

    controller->cards().back()->setSending(false);
    // Once sending ends, the same key flings the card. It does not also hide the overlay: one
    // press does one thing.
    press(Qt::Key_Escape);
    EXPECT_TRUE(controller->cards().empty());
    EXPECT_TRUE(log.contains("app", "spatial: confirmation cancelled"));
    EXPECT_TRUE(controller->isActive());
}

TEST_F(KeysTest, TabWalksFromTheDocumentAndFromTheStage)
{
    // From the document's body to the field when there are no cards.
    dock(Focus::Document);
    // This has to run before any card is presented, since the move to the field is what Tab does
    // without cards.
    press(Qt::Key_Tab);
    EXPECT_TRUE(field()->hasFocus());
    // From the stage to the first card, then on to the next.
    controller->present({SpatialItem(QStringLiteral("a"), SpatialKind::contact, QStringLiteral("Card a"))});
    controller->present({SpatialItem(QStringLiteral("b"), SpatialKind::contact, QStringLiteral("Card b"))});
    focusOn(Focus::Stage);
    press(Qt::Key_Tab);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_TRUE(controller->focusedCard());
    EXPECT_EQ(controller->focusedCard()->item.id(), QStringLiteral("a"));
    // Tab follows the order of presentation, so "b" comes after "a".
    press(Qt::Key_Tab);
    ASSERT_TRUE(controller->focusedCard());
    EXPECT_EQ(controller->focusedCard()->item.id(), QStringLiteral("b"));
}

} // namespace
} // namespace nuvaro::spatial::test
