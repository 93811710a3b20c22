// A note's rich text as Markdown: the accepted input forms, each block
// type, inline styles and the clean-up of empty lines, as golden tables.
#include "capture/client/NoteMarkdown.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using capture::NoteMarkdown::markdown;

// An empty or malformed fixture fails the check but does not stop the test: the null document is
// no array, so an empty object comes back and the later comparison runs on that. Only an array or
// an object can be parsed here, which is why scalar inputs are built directly as QJsonValue.
QJsonValue parse(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_FALSE(document.isNull()) << json;
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// Keeps "no result" apart from an empty string, which a plain value_or with an empty default would
// blur.
std::string shown(const std::optional<QString>& text) { return text ? text->toStdString() : std::string("<none>"); }

// Wraps the same blocks in three ways and passes each wrapping twice, as parsed JSON and as a
// string holding that JSON, so six calls must agree.
TEST(NoteMarkdown, TheInputFormsGiveOneResult)
{
    const char* blocks = R"([{"type":"paragraph","data":{"delta":[{"insert":"Hello"}]}}])";
    // The two closing braces end the page and the document around it; the page form below needs
    // only one.
    const QByteArray inDocument = QByteArray(R"({"document":{"type":"page","children":)") + blocks + "}}";
    const QByteArray inPage = QByteArray(R"({"type":"page","children":)") + blocks + "}";
    for (const QByteArray& json : {inDocument, inPage, QByteArray(blocks)}) {
        EXPECT_EQ(shown(markdown(parse(json.constData()))), "Hello") << json.constData();
        EXPECT_EQ(shown(markdown(QJsonValue(QString::fromUtf8(json)))), "Hello") << json.constData();
    }
}

TEST(NoteMarkdown, ShapesItCannotUseGiveNothing)
{
    // The paragraph has usable text, so where it appears below, a missing result comes from the
    // shape around it and not from an empty note.
    const char* paragraph = R"({"data":{"delta":[{"insert":"x"}]}})";
    // One stray string rejects the whole array, even after a valid block. Paragraphs without text
    // give no result rather than an empty string. A string is read as JSON, so both broken JSON
    // and a JSON text that is only a string are refused.
    const std::vector<QJsonValue> inputs = {
        // "document" without children wins over the outer children.
        parse((QByteArray(R"({"document":{"type":"page"},"children":[)") + paragraph + "]}").constData()),
        parse(R"(["a","b"])"),
        parse((QByteArray("[") + paragraph + R"(,"stray"])").constData()),
        parse(R"([{"type":"paragraph"},{"type":"paragraph","data":{"delta":[]}}])"),
        QJsonValue(QStringLiteral("not json")),
        QJsonValue(QStringLiteral("\"a text\"")),
        QJsonValue(42),
        QJsonValue(),
    };
    // The array around the input is only for the failure message, as a JSON document cannot hold a
    // bare string, number or null.
    for (const QJsonValue& input : inputs)
        EXPECT_EQ(shown(markdown(input)), "<none>") << QJsonDocument(QJsonArray{input}).toJson().constData();
}

struct Golden {
    const char* name;
    // A JSON array of blocks. RUN pastes its text into the JSON unescaped, so a line break is
    // written "\\n" in C++ to reach the parser as the escape \n.
    const char* blocks;
    // Compared exactly, so trailing spaces count, as in "# " for an empty heading.
    const char* markdown;
};

// One delta of a single run.
#define RUN(text) R"({"delta":[{"insert":")" text R"("}]})"

TEST(NoteMarkdown, Blocks)
{
    // List items of one kind follow each other on single lines, while other neighbours get a blank
    // line between them. The counter runs by position and ignores a stated number: 5 is followed
    // by 2. In the table, "x" loses its place to the later cell, whose paragraphs "A\nz", "" and
    // "w" join as "A z w"; row 2 has two empty cells and leaves " | ", while row 3 has a single
    // empty cell and leaves no line.
    const Golden cases[] = {
        {"numbering restarts after another block",
         "[{\"type\":\"numbered_list\",\"data\":" RUN("a") "},{\"data\":" RUN("p") "},"
         "{\"type\":\"numbered_list\",\"data\":" RUN("b") "}]",
         "1. a\n\np\n\n1. b"},
        {"an empty item is counted, not written",
         "[{\"type\":\"numbered_list\",\"data\":" RUN("a") "},{\"type\":\"numbered_list\",\"data\":" RUN(" ") "},"
         "{\"type\":\"numbered_list\",\"data\":" RUN("c") "}]",
         "1. a\n3. c"},
        {"a stated number, then the counter",
         "[{\"type\":\"numbered_list\",\"data\":{\"number\":5,\"delta\":[{\"insert\":\"a\"}]}},"
         "{\"type\":\"numbered_list\",\"data\":" RUN("b") "}]",
         "5. a\n2. b"},
        {"heading levels clamp; a level that is no integer is 1",
         "[{\"type\":\"heading\",\"data\":{\"level\":0,\"delta\":[{\"insert\":\"a\"}]}},"
         "{\"type\":\"heading\",\"data\":{\"level\":9,\"delta\":[{\"insert\":\"b\"}]}},"
         "{\"type\":\"heading\",\"data\":{\"level\":2.5,\"delta\":[{\"insert\":\"c\"}]}},"
         "{\"type\":\"heading\",\"data\":{\"level\":\"3\"}}]",
         "# a\n\n###### b\n\n# c\n\n# "},
        {"quote lines, an empty one alone",
         "[{\"type\":\"quote\",\"data\":" RUN("a\\n\\nb") "},{\"type\":\"callout\"}]", "> a\n>\n> b\n\n>"},
        {"an empty code block keeps its empty line",
         "[{\"type\":\"code\",\"data\":{\"language\":\"swift\"}},{\"type\":\"code\",\"data\":{\"language\":7}}]",
         "```swift\n\n```\n\n```\n\n```"},
        {"code is plain; blank lines inside it shrink to one",
         "[{\"type\":\"code\",\"data\":{\"delta\":[{\"insert\":\"a\\n\\n\\n\\n  \\nb\","
         "\"attributes\":{\"bold\":true}}]}}]",
         "```\na\n\nb\n```"},
        {"to-do items, a second line under the text",
         "[{\"type\":\"todo_list\",\"data\":{\"checked\":true,\"delta\":[{\"insert\":\"done\"}]}},"
         "{\"type\":\"todo_list\",\"data\":{\"checked\":\"yes\",\"delta\":[{\"insert\":\"first\\nsecond\"}]}}]",
         "- [x] done\n- [ ] first\n      second"},
        {"nested lists and a paragraph's child",
         "[{\"type\":\"numbered_list\",\"data\":" RUN("x") ",\"children\":[{\"type\":\"bulleted_list\",\"data\":"
         RUN("y") "}]},{\"data\":" RUN("p") ",\"children\":[{\"data\":" RUN("q") "}]}]",
         "1. x\n  - y\n\np\n\n  q"},
        {"a bulleted item of two lines",
         "[{\"type\":\"bulleted_list\",\"data\":" RUN("a\\nb") "}]", "- a\n  b"},
        {"an empty list item with children is written",
         "[{\"type\":\"bulleted_list\",\"children\":[{\"type\":\"bulleted_list\",\"data\":" RUN("y") "}]}]",
         "- \n  - y"},
        {"divider", "[{\"data\":" RUN("a") "},{\"type\":\"divider\"},{\"data\":" RUN("b") "}]", "a\n\n---\n\nb"},
        {"table cells by row and column; the last cell at a place wins",
         "[{\"type\":\"table\",\"children\":["
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":1,\"colPosition\":0},\"children\":[{\"data\":" RUN("C") "}]},"
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":0,\"colPosition\":1},\"children\":[{\"data\":" RUN("B") "}]},"
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":0,\"colPosition\":0},\"children\":[{\"data\":" RUN("x") "}]},"
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":0,\"colPosition\":0},\"children\":[{\"data\":" RUN("A\\nz")
         "},{\"data\":" RUN("") "},{\"data\":" RUN("w") "}]},"
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":2,\"colPosition\":0}},"
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":2,\"colPosition\":1}},"
         "{\"type\":\"table/cell\",\"data\":{\"rowPosition\":3,\"colPosition\":0}}]}]",
         "A z w | B\nC\n | "},
        {"media blocks vanish with their children; so does a stray cell",
         "[{\"type\":\"image\",\"children\":[{\"data\":" RUN("hidden") "}]},{\"type\":\"table/cell\",\"data\":"
         RUN("cell") "},{\"type\":\"video\"},{\"data\":" RUN("kept") "}]",
         "kept"},
        {"an unknown type is a paragraph; leading spaces stay",
         "[{\"type\":\"toggle_list\",\"data\":" RUN("  a") "}]", "  a"},
    };
    for (const Golden& c : cases)
        EXPECT_EQ(shown(markdown(parse(c.blocks))), c.markdown) << c.name;
}

TEST(NoteMarkdown, InlineStyles)
{
    struct Case {
        const char* name;
        // Pasted into a paragraph by the loop below, so it must be a complete JSON object without
        // a trailing comma.
        const char* run; // one run object
        const char* markdown;
    };
    // Markers are put on each line separately and inside the outer spaces, because Markdown does
    // not read "** x **" as bold. Code containing a backtick gets a longer fence and padding. The
    // no-break space case is no raw string, since \xc2\xa0 must be turned into bytes; a hex digit
    // right after it would be taken into the escape.
    const Case cases[] = {
        {"all three", R"({"insert":"x","attributes":{"bold":true,"italic":true,"strikethrough":true}})", "***~~x~~***"},
        {"code wins over bold", R"({"insert":"x","attributes":{"code":true,"bold":true}})", "`x`"},
        {"spaces stay outside", R"({"insert":" x ","attributes":{"bold":true}})", " **x** "},
        {"a backtick inside code", R"({"insert":"a`b","attributes":{"code":true}})", "`` a`b ``"},
        {"a link's spaces", R"({"insert":"docs","attributes":{"href":"https://x.test/a b c"}})",
         "[docs](https://x.test/a%20b%20c)"},
        {"a styled link", R"({"insert":"go","attributes":{"italic":true,"href":"u"}})", "[*go*](u)"},
        {"bold across a line break", R"({"insert":"a\nb","attributes":{"bold":true}})", "**a**\n**b**"},
        {"a link across line breaks names its target once",
         R"({"insert":"\na\nb","attributes":{"href":"u"}})", "[a](u)\n[b]()"},
        {"only true counts", R"({"insert":"x","attributes":{"bold":"true","href":""}})", "x"},
        {"a no-break space at the edge is dropped",
         "{\"insert\":\" \xc2\xa0x\",\"attributes\":{\"bold\":true}}", " **x**"},
        {"markdown characters pass through", R"({"insert":"*a* _b_ #c"})", "*a* _b_ #c"},
    };
    for (const Case& c : cases) {
        // The two runs in front, an empty text and an insert that is an object, must add nothing,
        // so each case checks that as well.
        const QByteArray blocks = QByteArray(R"([{"data":{"delta":[{"insert":""},{"insert":{"image":1}},)") + c.run +
                                  "]}}]";
        EXPECT_EQ(shown(markdown(parse(blocks.constData()))), c.markdown) << c.name;
    }
}

// Notes shaped to blow up: deep nesting, many lines under a long list
// marker, a long link over many lines. The Markdown stays within a small
// multiple of the note's text.
TEST(NoteMarkdown, TheTextStaysWithinASmallMultipleOfTheNote)
{
    // Builds a block's "data" object. The attributes key is left out when there are none.
    auto delta = [](const QString& insert, const QJsonObject& attributes = {}) {
        QJsonObject run{{"insert", insert}};
        if (!attributes.isEmpty())
            run.insert("attributes", attributes);
        return QJsonObject{{"delta", QJsonArray{run}}};
    };
    const QString lines = QStringLiteral("x\n").repeated(20000);

    QJsonObject deep{{"type", "bulleted_list"}, {"data", delta(lines)}};
    // Each pass makes the block so far the child of a new item, so the 20000 lines end up deepest.
    // Indenting each of them by two spaces per level would take about 16 million characters,
    // against a limit below one million.
    for (int level = 0; level < 400; ++level)
        deep = QJsonObject{{"type", "bulleted_list"}, {"data", delta("y")}, {"children", QJsonArray{deep}}};
    QJsonObject numbered = delta(lines, {{"bold", true}, {"italic", true}, {"strikethrough", true}});
    // Added beside "delta", as this object becomes the block's data. The value has 16 digits and
    // is still below 2^53, so a double holds it exactly as an integer.
    numbered.insert("number", 9.0e15);
    // Repeating the 2000-character target on each of 2000 lines would give 4 million characters,
    // while the note is only about 8000 long. Naming it once keeps this case under the limit.
    const QJsonObject link{{"data", delta(QStringLiteral("x\n").repeated(2000),
                                          {{"bold", true}, {"italic", true}, {"href", QString(2000, u'h')}})}};

    struct Case {
        const char* name;
        QJsonArray blocks;
    };
    const Case cases[] = {
        {"400 levels deep", QJsonArray{deep}},
        {"under a long number", QJsonArray{QJsonObject{{"type", "numbered_list"}, {"data", numbered}}}},
        {"a long link over many lines", QJsonArray{link}},
    };
    for (const Case& c : cases) {
        // Compact, so that indentation in the JSON does not loosen the limit. Each line break
        // counts as two characters here, being escaped.
        const QString note = QString::fromUtf8(QJsonDocument(c.blocks).toJson(QJsonDocument::Compact));
        const std::optional<QString> text = markdown(QJsonValue(note));
        // Fatal, unlike the checks in the other tests, because the next line dereferences the
        // result.
        ASSERT_TRUE(text) << c.name;
        EXPECT_LE(text->size(), 10 * note.size()) << c.name;
    }
}

} // namespace
} // namespace nuvaro::test
