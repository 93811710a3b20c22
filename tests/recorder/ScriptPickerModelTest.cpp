// The script picker's model: rows worked out from a note, ranking a query,
// the selection, and overlapping loads.
#include "recorder/ScriptPickerModel.h"
#include "recorder/ScriptPickerTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using capture::ScriptNote;
using recorder::ScriptPickerModel;

QStringList ids(const QList<ScriptPickerModel::Item>& items)
{
    QStringList out;
    for (const auto& item : items)
        out.append(item.id());
    return out;
}


// The notes are taken by value, so the coroutine frame owns them. A reference parameter could
// dangle once the caller's list had gone.
QCoro::Task<QList<ScriptNote>> ready(QList<ScriptNote> notes) { co_return notes; }

// Gives the event loop one turn so that the load can finish before the rows are used. A failed
// ASSERT here only leaves this helper, and the calling test goes on.
void loadNow(ScriptPickerModel& model, QList<ScriptNote> notes)
{
    model.load([notes] { return ready(notes); });
    QTest::qWait(0);
    ASSERT_FALSE(model.loading());
}

struct ScriptPickerModelTest : ::testing::Test {
    ScriptPickerModel model;
};

TEST_F(ScriptPickerModelTest, ItemsWorkedOutFromANote)
{
    struct Case {
        const char* name;
        QString text;
        QString preview;
        int words;
    };
    // Three emoji and two joiners take eight UTF-16 units. With 139 letters before them the
    // preview is 140 graphemes but 147 units, so a cut counted in units would split the first
    // emoji.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one grapheme
    // The preview is the first line that is not blank, trimmed at its ends but with inner runs of
    // spaces kept. Words are counted over the whole text, so "First line" and "second" make 3. A
    // dash standing alone between spaces counts as a word, and a long run without white space is
    // one word even where the preview cuts it.
    const Case cases[] = {
        {"blank lines first", QStringLiteral("\n   \n\t\u2028  First line  \nsecond"), QStringLiteral("First line"), 3},
        {"white space of every kind", QStringLiteral("Hello,  world\n\tagain"), QStringLiteral("Hello,  world"), 3},
        {"punctuation does not split", QStringLiteral("well-known \u2014 fact"), QStringLiteral("well-known \u2014 fact"),
         3},
        {"empty", QString(), QString(), 0},
        {"cut at 140 graphemes", QString(139, QLatin1Char('a')) + family + QStringLiteral("bbbbbbbbbb"),
         QString(139, QLatin1Char('a')) + family, 1},
    };
    for (const Case& c : cases) {
        const auto item = ScriptPickerModel::Item::from(scriptNote(QStringLiteral("n"), QStringLiteral("T"), c.text));
        EXPECT_EQ(item.preview, c.preview) << c.name;
        EXPECT_EQ(item.words, c.words) << c.name;
    }
}

TEST_F(ScriptPickerModelTest, Ranking)
{
    QList<ScriptNote> notes = {
        scriptNote("plan-for", "Plan for launch", "details"),
        scriptNote("text-only", "Other", "the launch plan is here"),
        scriptNote("cafe", "Café", "see the roadmap"),
        scriptNote("launch-q3", "Launch plan Q3", "x"),
        scriptNote("across", "Intro", "the demo"),
    };
    // Forty notes match "common", which is more than the 30 rows a query may return.
    for (int i = 0; i < 40; ++i)
        notes.append(scriptNote(QStringLiteral("bulk-%1").arg(i), QStringLiteral("Bulk"), QStringLiteral("common word")));
    loadNow(model, notes);

    struct Case {
        QString query;
        QStringList first;
        qsizetype count;
    };
    // Case, accents and extra spaces do not matter, a query word may match the start of a longer
    // one ("road" in "roadmap"), and the words may be split between title and text. A title that
    // begins with the query comes before one that holds its words in another order, and a match in
    // the text alone comes last. A blank query gives the first five notes in the order loaded.
    const Case cases[] = {
        {QStringLiteral("  Cafe   ROAD "), {"cafe"}, 1},
        {QStringLiteral("intro demo"), {"across"}, 1},
        {QStringLiteral("launch plan"), {"launch-q3", "plan-for", "text-only"}, 3},
        {QStringLiteral("common"), {"bulk-0", "bulk-1"}, 30},
        {QStringLiteral("   "), {"plan-for", "text-only", "cafe", "launch-q3", "across"}, 5},
        {QStringLiteral("nothing like it"), {}, 0},
    };
    for (const Case& c : cases) {
        model.setQuery(c.query);
        const QStringList got = ids(model.results());
        EXPECT_EQ(got.size(), c.count) << c.query.toStdString();
        // Only the leading rows are compared, so the "common" case can name two of its 30.
        EXPECT_EQ(got.mid(0, c.first.size()), c.first) << c.query.toStdString();
        EXPECT_EQ(model.selection(), 0);
    }
}

TEST_F(ScriptPickerModelTest, SelectionAndPicking)
{
    loadNow(model, {scriptNote("a", "A", "x"), scriptNote("b", "B", "x"), scriptNote("c", "C", "x")});
    QStringList picked;
    model.pickSelected(); // no onPick: nothing
    model.onPick = [&](const ScriptNote& n) { picked.append(n.id); };

    model.move(-1);
    EXPECT_EQ(model.selection(), 0);
    // Moves stop at the ends and do not wrap: 0 + 5 lands on row 2 of three.
    model.move(5);
    EXPECT_EQ(model.selection(), 2);
    model.pickSelected();

    // The same query again keeps the selection; a new one resets it.
    model.setQuery(QStringLiteral("x"));
    model.move(1);
    model.setQuery(QStringLiteral("x"));
    EXPECT_EQ(model.selection(), 1);
    // Queries are compared as typed, so one trailing space is enough to count as new.
    model.setQuery(QStringLiteral("x "));
    EXPECT_EQ(model.selection(), 0);

    // reset() goes back to the first row even with the query empty already.
    model.setQuery(QString());
    model.move(2);
    model.reset();
    EXPECT_EQ(model.selection(), 0);

    model.setQuery(QStringLiteral("zzz"));
    model.move(1);
    EXPECT_EQ(model.selection(), 0);
    model.pickSelected(); // no rows: nothing
    // One pick in all: the calls without a handler and without rows added nothing.
    EXPECT_EQ(picked, QStringList{"c"});
}

TEST_F(ScriptPickerModelTest, OnlyTheLatestLoadApplies)
{
    PendingLoad first;
    PendingLoad second;
    model.load(first.loader());
    model.load(second.loader());
    EXPECT_TRUE(model.loading());

    second.answer({scriptNote("new", "New", "x")});
    QTest::qWait(0);
    EXPECT_FALSE(model.loading());
    // The older load answers last, and its rows must not replace the newer ones.
    first.answer({scriptNote("old", "Old", "x")});
    QTest::qWait(0);
    EXPECT_EQ(ids(model.items()), QStringList{"new"});
    EXPECT_FALSE(model.loading());

    // A reload keeps the old rows until its answer, and a late first
    // answer leaves `loading` alone.
    PendingLoad third;
    PendingLoad fourth;
    model.load(third.loader());
    model.load(fourth.loader());
    third.answer({scriptNote("stale", "Stale", "x")});
    QTest::qWait(0);
    EXPECT_TRUE(model.loading());
    EXPECT_EQ(ids(model.results()), QStringList{"new"});
    // An empty answer from the latest load is still an answer, and clears the old rows.
    fourth.answer({});
    QTest::qWait(0);
    EXPECT_FALSE(model.loading());
    EXPECT_TRUE(model.results().isEmpty());

    // A model gone before the answer takes nothing.
    PendingLoad late;
    {
        // The model dies while its load is still waiting. No expectation follows, because the
        // check is that resuming the load afterwards does not touch the dead model.
        ScriptPickerModel shortLived;
        shortLived.load(late.loader());
    }
    late.answer({scriptNote("x", "X", "x")});
    QTest::qWait(0);
}

} // namespace
} // namespace nuvaro::test

