// The script picker offscreen, worked with real mouse and key events: what
// shows for each state of the model, the rows' texts, the pointer and the
// keyboard, and a rendering to look at.
#include "recorder/RecorderControlStyles.h"
#include "recorder/ScriptPickerView.h"
#include "recorder/ScriptPickerTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using capture::ScriptNote;
using recorder::ScriptPickerModel;
using recorder::ScriptPickerView;
using Content = ScriptPickerView::Content;

QList<ScriptNote> manyNotes(int count)
{
    QList<ScriptNote> notes;
    for (int i = 0; i < count; ++i)
        notes.append(scriptNote(QStringLiteral("n%1").arg(i), QStringLiteral("Note %1").arg(i),
                          QStringLiteral("common text of note %1").arg(i)));
    return notes;
}


void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class ScriptPickerViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A dark glass behind the view, as the panel's float gives it.
        host.resize(ScriptPickerView::kFrame);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, QColor(38, 38, 42));
        host.setPalette(palette);
        recorder::setRecorderScheme(&host, platform::ColorScheme::Scheme::Dark);
        view->resize(ScriptPickerView::kFrame);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    void loadNow(QList<ScriptNote> notes)
    {
        PendingLoad load;
        model.load(load.loader());
        load.answer(std::move(notes));
        settle();
    }

    QRect rowRect(int row) const
    {
        return view->list()->visualRect(view->list()->model()->index(row, 0));
    }

    void type(const QString& text)
    {
        QTest::keyClicks(view->searchField(), text);
        settle();
    }

    ScriptPickerModel model;
    QWidget host;
    ScriptPickerView* view = new ScriptPickerView(model, &host);
};

TEST_F(ScriptPickerViewTest, SpinnerOnlyBeforeTheFirstLoad)
{
    PendingLoad first;
    model.load(first.loader());
    settle();
    EXPECT_EQ(view->content(), Content::Spinner);

    first.answer({scriptNote("a", "Alpha", "one two")});
    settle();
    EXPECT_EQ(view->content(), Content::List);

    // A reload shows the old rows, no spinner, until its answer.
    PendingLoad second;
    model.load(second.loader());
    settle();
    EXPECT_TRUE(model.loading());
    EXPECT_EQ(view->content(), Content::List);
    EXPECT_EQ(view->list()->model()->rowCount(), 1);
    second.answer({scriptNote("a", "Alpha", "x"), scriptNote("b", "Beta", "y")});
    settle();
    EXPECT_EQ(view->list()->model()->rowCount(), 2);
}

TEST_F(ScriptPickerViewTest, EmptyStatesHeadingAndClearButton)
{
    loadNow({});
    EXPECT_EQ(view->content(), Content::NoNotes);
    EXPECT_EQ(view->emptyMessage(), QStringLiteral("No notes with text yet"));

    loadNow(manyNotes(8));
    EXPECT_EQ(view->content(), Content::List);
    EXPECT_EQ(view->heading(), QStringLiteral("Recent notes"));
    EXPECT_FALSE(view->clearButton()->isVisible());
    QLabel* heading = view->findChild<QLabel*>();
    ASSERT_TRUE(heading);
    QAccessibleInterface* readAs = QAccessible::queryAccessibleInterface(heading);
    ASSERT_TRUE(readAs);
    EXPECT_EQ(readAs->role(), QAccessible::Heading);
    EXPECT_EQ(readAs->text(QAccessible::Name), QStringLiteral("Recent notes"));

    // Spaces only: the five recent notes under "Results", the clear button
    // from the first character on.
    type(QStringLiteral("  "));
    EXPECT_EQ(view->heading(), QStringLiteral("Results"));
    EXPECT_EQ(view->list()->model()->rowCount(), 5);
    EXPECT_TRUE(view->clearButton()->isVisible());

    type(QStringLiteral("zebra"));
    EXPECT_EQ(model.query(), QStringLiteral("  zebra"));
    EXPECT_EQ(view->content(), Content::NoMatches);
    EXPECT_EQ(view->emptyMessage(), QStringLiteral("No matching notes"));

    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(model.query().isEmpty());
    EXPECT_TRUE(view->searchField()->text().isEmpty());
    EXPECT_FALSE(view->clearButton()->isVisible());
    EXPECT_EQ(view->content(), Content::List);

    // Emptied by typing, the button goes too; a reset from the panel
    // empties the field.
    type(QStringLiteral("n"));
    EXPECT_TRUE(view->clearButton()->isVisible());
    QTest::keyClick(view->searchField(), Qt::Key_Backspace);
    settle();
    EXPECT_FALSE(view->clearButton()->isVisible());
    type(QStringLiteral("note 3"));
    model.reset();
    settle();
    EXPECT_TRUE(view->searchField()->text().isEmpty());
}

TEST_F(ScriptPickerViewTest, RowTexts)
{
    struct Case {
        int words;
        const char* shown;
    };
    for (const Case& c : {Case{1, "1 word"}, Case{0, "0 words"}, Case{2, "2 words"}, Case{12345, "12345 words"}})
        EXPECT_EQ(ScriptPickerView::wordCount(c.words), QString::fromLatin1(c.shown));

    const auto item = ScriptPickerModel::Item::from(scriptNote("x", "<b>Plan</b>", "one"));
    EXPECT_EQ(ScriptPickerView::accessibleRowText(item), QStringLiteral("<b>Plan</b>, 1 words"));
    loadNow({scriptNote("x", "<b>Plan</b>", "one")});
    EXPECT_EQ(view->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("<b>Plan</b>, 1 words"));
}

TEST_F(ScriptPickerViewTest, PointerSelectsAndClickPicks)
{
    loadNow(manyNotes(5));
    QStringList picked;
    model.onPick = [&](const ScriptNote& n) { picked.append(n.id); };
    bool closed = false;
    model.onClose = [&] { closed = true; };

    QWidget* viewport = view->list()->viewport();
    QTest::mouseMove(viewport, rowRect(2).center());
    settle();
    EXPECT_EQ(model.selection(), 2);
    EXPECT_TRUE(view->list()->selectionModel()->isRowSelected(2, {}));

    // A click on a row that is not selected picks that row.
    model.setSelection(0);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(3).center());
    settle();
    EXPECT_EQ(picked, QStringList{"n3"});

    // Return in the field picks the selected row.
    model.setSelection(1);
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    EXPECT_EQ(picked, (QStringList{"n3", "n1"}));

    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_TRUE(closed);
}

TEST_F(ScriptPickerViewTest, MovingPastTheVisibleRowsScrolls)
{
    loadNow(manyNotes(20));
    type(QStringLiteral("common"));
    ASSERT_EQ(view->list()->model()->rowCount(), 20);
    QScrollBar* bar = view->list()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    const int viewHeight = view->list()->viewport()->height();

    // Down, as the panel's key handling passes it, row after row: each new
    // row comes into view, the least movement each time. The pointer rests
    // over the list: the rows scrolling under it do not take the selection.
    QTest::mouseMove(view->list()->viewport(), rowRect(0).center());
    for (int row = 1; row < 20; ++row) {
        model.move(1);
        QTest::qWait(200);
        const QRect rect = rowRect(row);
        EXPECT_GE(rect.top(), 0) << row;
        EXPECT_LE(rect.bottom(), viewHeight) << row;
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    // On the last row Down changes nothing.
    model.move(1);
    QTest::qWait(200);
    EXPECT_EQ(model.selection(), 19);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Back up one row keeps the list still (the row is in view); to the top
    // brings the first row back.
    const int before = bar->value();
    model.move(-1);
    QTest::qWait(200);
    EXPECT_EQ(bar->value(), before);
    model.move(-30);
    QTest::qWait(200);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ScriptPickerViewTest, ShownTheSearchFieldTakesTheFocus)
{
    QTest::qWait(0);
    settle();
    EXPECT_TRUE(view->searchField()->hasFocus());
}

TEST_F(ScriptPickerViewTest, Rendering)
{
    QList<ScriptNote> notes = {
        scriptNote("a", "Launch plan Q3", "Welcome, everyone. Today we look at three things: the roadmap, the "
                                    "budget and the dates. Each of them has an owner and a deadline."),
        scriptNote("b", "", "A note without a title"),
        scriptNote("c", "Empty preview", "\n  \n"),
        scriptNote("d", QStringLiteral("Caf\u00e9 \u2014 <i>weekly</i> sync"), "Only one"),
        scriptNote("e", "A long title that does not fit on one line of the picker at all", "short words here"),
    };
    loadNow(notes);
    model.setSelection(1);
    QTest::qWait(200);
    const QImage image = host.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (const QByteArray dir = qgetenv("NUVARO_RECORDER_PNG_DIR"); !dir.isEmpty()) {
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/script-picker.png"));
        model.setQuery(QStringLiteral("nothing"));
        settle();
        host.grab().toImage().save(QString::fromLocal8Bit(dir) + QStringLiteral("/script-picker-empty.png"));
    }
}

} // namespace
} // namespace nuvaro::test

