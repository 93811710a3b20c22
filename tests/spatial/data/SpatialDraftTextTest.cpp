// The request texts for the AI writer and the tidying of what it writes.
#include "spatial/data/SpatialDraftText.h"
#include "QtPrinters.h"

#include "spatial/data/SpatialIntentParser.h"

#include <gtest/gtest.h>

namespace Map = nuvaro::spatial::SpatialMap;
namespace Parser = nuvaro::spatial::SpatialIntentParser;
using nuvaro::spatial::SpatialIntent;

namespace {
QString q(const char* text) { return QString::fromUtf8(text); }
} // namespace

TEST(SpatialDraftText, Prompts)
{
    const struct {
        const char* name;
        std::optional<QString> email;
        const char* topic;
        const char* prompt;
    } emails[] = {
        {"Jonas", q("jonas@acme.example"), "the delay", "Write an email to Jonas <jonas@acme.example> about the delay"},
        {"Jonas", q("jonas@acme.example"), "", "Write an email to Jonas <jonas@acme.example>"},
        {"Jonas", std::nullopt, "lunch", "Write an email to Jonas about lunch"},
        {"jonas@acme.example", q("jonas@acme.example"), "", "Write an email to jonas@acme.example <jonas@acme.example>"},
        // A name holding another address, or brackets, keeps only its words.
        {"Bob <bob@old.example>", q("bob@new.example"), "", "Write an email to Bob <bob@new.example>"},
        {"bob@old.example", q("bob@new.example"), "", "Write an email to bob@new.example <bob@new.example>"},
        {"<<Bob>>  Smith", std::nullopt, "", "Write an email to Bob Smith"},
    };
    for (const auto& c : emails)
        EXPECT_EQ(Map::emailPrompt(q(c.name), c.email, q(c.topic)), q(c.prompt)) << c.name;
    EXPECT_EQ(Map::messagePrompt(q("Elena"), q("")), q("Write a message to Elena"));
    EXPECT_EQ(Map::messagePrompt(q("Elena"), q("the launch")), q("Write a message to Elena about the launch"));

    // The prompts read back as the drafts they stand for, with the address the card gave.
    const QString prompt = Map::emailPrompt(q("Bob <bob@old.example>"), q("bob@new.example"), q("the delay"));
    EXPECT_EQ(Parser::emailAddress(prompt), q("bob@new.example"));
    // The parser returns name and address together as the recipient and the topic separately, so a
    // change to the prompt wording must be matched in SpatialIntentParser.
    EXPECT_EQ(Parser::parse(prompt), SpatialIntent::draftEmail(q("Bob <bob@new.example>"), q("the delay")));
    EXPECT_EQ(Parser::parse(Map::messagePrompt(q("Elena Novak"), q("lunch"))),
              SpatialIntent::draftMessage(q("Elena Novak"), q("lunch")));
}

TEST(SpatialDraftText, CleanAIText)
{
    // Fence lines go along with their language tag, even when indented or ended with CRLF. Double
    // marks (##, **, __) are removed but a single # stays, as in a#b. Removing ## inside the text
    // leaves its space, giving " Plan", while at the very start the outer trim takes that space
    // too. Quotes go only as a matching pair around the whole text, so a lone quote, a half-open
    // one and a reversed curly pair are left alone.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"```\nHi Jonas,\nsee you.\n```", "Hi Jonas,\nsee you."},
        {"  ```text\r\nHello\r\n  ```  \r\n", "Hello"},
        {"Intro\n## Plan\nEnd", "Intro\n Plan\nEnd"},
        {"## Plan\nEnd", "Plan\nEnd"},
        {"This is **bold** and __under__ a#b", "This is bold and under a#b"},
        {"\u201cSee you at five.\u201d", "See you at five."},
        {"\" quoted \"", "quoted"},
        {"\"", "\""},
        {"\"half", "\"half"},
        {"\u201d\u201c", "\u201d\u201c"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::cleanAIText(q(c.in)), q(c.out)) << c.in;
}

TEST(SpatialDraftText, SplitEmailDraft)
{
    // The subject line is looked for in the first three lines only: after a and b it is found,
    // after a, b and c it is not. Case and bold marks do not matter, and what precedes it, such as
    // "Sure!", is dropped. A subject line with no text does not count, and then the body stays
    // whole. The fallback is trimmed and given a capital first letter, and a blank fallback
    // becomes "Hello".
    const struct {
        const char* text;
        const char* fallback;
        const char* subject;
        const char* body;
    } cases[] = {
        {"Sure!\nSUBJECT: Delay\nHi Jonas,\n\nIt slips a week.", "x", "Delay", "Hi Jonas,\n\nIt slips a week."},
        {"**Subject:**  Q3 numbers  \nBody", "x", "Q3 numbers", "Body"},
        {"a\nb\nc\nSubject: Late\nBody", "the plan", "The plan", "a\nb\nc\nSubject: Late\nBody"},
        {"a\nb\nSubject: On time\nBody", "x", "On time", "Body"},
        {"Subject:\nSubject:   \nBody", "  the new contract  ", "The new contract", "Subject:\nSubject:   \nBody"},
        {"Body only", "", "Hello", "Body only"},
        {"", "  ", "Hello", ""},
    };
    for (const auto& c : cases) {
        const Map::EmailDraftText draft = Map::splitEmailDraft(q(c.text), q(c.fallback));
        EXPECT_EQ(draft.subject, q(c.subject)) << c.text;
        EXPECT_EQ(draft.body, q(c.body)) << c.text;
    }
    // A fallback subject is cut to 71 characters: from 200 x's, one capital X and 70 more remain.
    const QString fallback = QString(200, u'x');
    EXPECT_EQ(Map::splitEmailDraft(q("Hi"), fallback).subject, u'X' + QString(70, u'x'));
    // Characters, not UTF-16 units: 80 emoji give 71.
    QString emoji;
    // Each of these emoji takes two UTF-16 units, so the 71 that are kept measure 142 in size().
    // Cutting at 71 units instead would split the 36th emoji in half.
    for (int i = 0; i < 80; ++i)
        emoji += q("\U0001F600");
    EXPECT_EQ(Map::splitEmailDraft(q("Hi"), emoji).subject.size(), 71 * 2);
}
