// The user's notes as teleprompter scripts, from the fake service: which
// rows become notes, their fields, their order, and every failure as an
// empty list.
#include "CaptureTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nuvaro::test {
namespace {

using capture::ScriptNote;

// Note rows are seeded in the fake drive under the fixture's user and read back through the
// client's notes(). That call returns a bare list without an error, so a failure looks just like a
// user who has no notes. The tests therefore compare whole lists, look at the drive's call log, or
// first show that the same rows do give a note.
class CaptureNotesTest : public CaptureFixture {
protected:
    QList<ScriptNote> notes() { return QCoro::waitFor(api.notes()); }
};

// Text that does not parse gives an empty object rather than an error, so a typo in a row would
// show up as a missing note.
QJsonObject row(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST_F(CaptureNotesTest, RowsBecomeNotes)
{
    const char* document = R"({"document":{"children":[{"type":"heading","data":{"delta":[{"insert":"Intro"}]}}]}})";
    // A row needs a text id and a text content_plain that is not blank. Of these seven, the
    // numeric id, the blank n2 and the numeric content of n6 drop out.
    drive->setNotes(user, QJsonArray{
        row(R"({"id":"n1","title":"  Plan\t","content_plain":"\n  Hello \n","updated_at":"2024-05-01T00:00:00Z",)"
            R"("content":)" + QByteArray(document) + "}"),
        row(R"({"id":7,"title":"number id","content_plain":"dropped"})"),
        row(R"({"id":"n2","title":"blank text","content_plain":" \n \n"})"),
        row(R"({"id":"n3","content_plain":"no title, no content"})"),
        row(R"({"id":"n4","title":"   ","content_plain":"x","content":"not json"})"),
        row(R"({"id":"n5","title":"Line\n","content_plain":"y","content":[],"updated_at":5})"),
        row(R"({"id":"n6","content_plain":42})"),
    });

    const QList<ScriptNote> got = notes();
    // Titles lose spaces and tabs at their ends but keep a line break, as "Line\n" shows, while
    // the text loses both. Markdown comes from the content document where it can be read and
    // otherwise repeats the text. A date that is not text becomes empty.
    const QList<ScriptNote> expected = {
        {"n1", "Plan", "Hello", "# Intro", "2024-05-01T00:00:00Z"},
        {"n3", "Untitled note", "no title, no content", "no title, no content", ""},
        {"n4", "Untitled note", "x", "x", ""},
        {"n5", "Line\n", "y", "y", ""},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id);
        EXPECT_EQ(got[i].title, expected[i].title) << i;
        EXPECT_EQ(got[i].text, expected[i].text) << i;
        EXPECT_EQ(got[i].markdown, expected[i].markdown) << i;
        EXPECT_EQ(got[i].updatedAt, expected[i].updatedAt) << i;
    }

    const auto calls = drive->callsTo(QStringLiteral("get_all_user_notes"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().params,
              (QJsonObject{{QStringLiteral("p_limit"), 200}, {QStringLiteral("p_offset"), 0}}));
}

TEST_F(CaptureNotesTest, NewestFirstAndStable)
{
    QJsonArray rows;
    // Dates are out of order, two are equal and two are absent, so sorting, stability and the
    // place of undated notes all show in one result.
    const std::pair<const char*, const char*> seeded[] = {
        {"undated", nullptr}, {"b", "2024-05-02T10:00:00Z"}, {"c", "2024-05-03T08:00:00Z"},
        {"b2", "2024-05-02T10:00:00Z"}, {"undated2", nullptr},
    };
    for (const auto& [id, date] : seeded) {
        QJsonObject r{{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("content_plain"), QLatin1String(id)}};
        if (date)
            r.insert(QStringLiteral("updated_at"), QLatin1String(date));
        rows.append(r);
    }
    // More than the first 200 the client asks for: the rest are never read.
    for (int i = 0; i < 250; ++i)
        rows.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("late-%1").arg(i)},
                                {QStringLiteral("content_plain"), QStringLiteral("x")},
                                {QStringLiteral("updated_at"), QStringLiteral("2025")}});
    drive->setNotes(user, rows);

    QStringList ids;
    for (const ScriptNote& note : notes())
        ids.append(note.id);
    ASSERT_EQ(ids.size(), 200);
    EXPECT_EQ(ids.first(), QStringLiteral("late-0"));
    // The 200 rows read are these five and late-0 to late-194. "2025" sorts before the 2024 dates,
    // so the late rows fill indexes 0 to 194 and the five follow from 195. b stays ahead of b2,
    // which has the same date.
    EXPECT_EQ(ids.mid(195), (QStringList{"c", "b", "b2", "undated", "undated2"}));
}

TEST_F(CaptureNotesTest, EveryFailureIsAnEmptyList)
{
    const QJsonArray good{row(R"({"id":"n1","content_plain":"kept"})")};
    drive->setNotes(user, good);
    // This shows that the row itself is good, so the empty lists below come from the failures.
    ASSERT_EQ(notes().size(), 1);

    token.reset();
    drive->clearCalls();
    EXPECT_TRUE(notes().isEmpty());
    EXPECT_TRUE(drive->calls().isEmpty()) << "signed out: no request";
    // Without the token back, the remaining cases would come out empty for the wrong reason.
    token = bearer;

    drive->failNext(QStringLiteral("get_all_user_notes"), 500, QStringLiteral("boom"));
    EXPECT_TRUE(notes().isEmpty());
    // Status 200 with an error text covers a refusal inside a successful HTTP answer.
    drive->failNext(QStringLiteral("get_all_user_notes"), 200, QStringLiteral("refused"));
    EXPECT_TRUE(notes().isEmpty());

    drive->setNotes(user, QJsonObject{{QStringLiteral("id"), QStringLiteral("n1")}});
    EXPECT_TRUE(notes().isEmpty()) << "an object instead of a list";
    // One element that is no object spoils the whole list, good row included, whereas an object
    // with unusable fields is merely skipped.
    drive->setNotes(user, QJsonArray{good.first(), QStringLiteral("not an object")});
    EXPECT_TRUE(notes().isEmpty()) << "a list with an element that is no object";
}

} // namespace
} // namespace nuvaro::test
