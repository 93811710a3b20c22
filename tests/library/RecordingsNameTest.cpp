// The name rules a recording's new name passes before it is saved.
#include "library/RecordingsName.h"

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using library::RecordingsName;
using Outcome = RecordingsName::Outcome;

// Feeds a table of typed names through one validation call and compares the outcome with the
// expected one: accepted with a final name, unchanged, or refused with a message. A row gives the
// typed text, the recording's present name and the names beside it, so rows don't depend on one
// another. The extension comes from the present name: with an original ending in .mp4, "Demo.mov"
// becomes "Demo.mov.mp4".
const QString kOriginal = QStringLiteral("Screen recording 2024-05-01 at 10.20.30.mp4");

struct Case {
    const char* what;
    QString typed;
    QString original;
    QStringList siblings;
    Outcome expected;
};

TEST(RecordingsNameTest, Validates)
{
    // 126 letters are 252 bytes in UTF-8, and .mp4 makes 256, one over the limit, though the name
    // has just 130 characters. A limit counted in characters would let it pass.
    const QString twoByte = QString(126, QChar(0x00E9)); // é, two bytes each
    // An e followed by a combining accent. It must count as the same name as the single character
    // U+00E9, so names have to be compared in a normalized form.
    const QString decomposed = QStringLiteral("Cafe\u0301.mp4");
    // Blanks at the ends and before a typed extension are dropped, but a line break before the
    // extension is refused. 251 letters plus 4 bytes of extension make 255 and pass; 252 make 256
    // and fail.
    const Case cases[] = {
        {"plain", "Demo", kOriginal, {}, Outcome::ok("Demo.mp4")},
        {"blanks around", "  Demo \n", kOriginal, {}, Outcome::ok("Demo.mp4")},
        {"typed extension, other case", "Demo.MP4", kOriginal, {}, Outcome::ok("Demo.mp4")},
        {"blank before typed extension", " Demo .mp4", kOriginal, {}, Outcome::ok("Demo.mp4")},
        {"extension alone", ".mp4", kOriginal, {}, Outcome::invalid("Give the recording a name.")},
        {"only blanks", " \t ", kOriginal, {}, Outcome::invalid("Give the recording a name.")},
        {"another extension is kept", "Demo.mov", kOriginal, {}, Outcome::ok("Demo.mov.mp4")},
        {"original without extension", " Notes.txt ", "Notes", {}, Outcome::ok("Notes.txt")},
        {"tab inside", "De\tmo", kOriginal, {},
         Outcome::invalid("Names can't contain line breaks or control characters.")},
        {"line break inside", "De\nmo", kOriginal, {},
         Outcome::invalid("Names can't contain line breaks or control characters.")},
        {"format character", QStringLiteral("De\u200Bmo"), kOriginal, {},
         Outcome::invalid("Names can't contain line breaks or control characters.")},
        {"line break before the typed extension", "Demo\n.mp4", kOriginal, {},
         Outcome::invalid("Names can't contain line breaks or control characters.")},
        {"slash", "A/B", kOriginal, {}, Outcome::invalid(QStringLiteral("Names can't contain “/” or “:”."))},
        {"colon", "10:30", kOriginal, {}, Outcome::invalid(QStringLiteral("Names can't contain “/” or “:”."))},
        {"leading period", ".hidden", kOriginal, {}, Outcome::invalid("Names can't start with a period.")},
        {"255 bytes", QString(251, u'a'), kOriginal, {}, Outcome::ok(QString(251, u'a') + ".mp4")},
        {"256 bytes", QString(252, u'a'), kOriginal, {}, Outcome::invalid("That name is too long.")},
        {"256 bytes of two-byte letters", twoByte, kOriginal, {}, Outcome::invalid("That name is too long.")},
        {"current stem", "Screen recording 2024-05-01 at 10.20.30", kOriginal, {}, Outcome::unchanged()},
        {"canonically equal to itself", "Cafe\u0301", QStringLiteral("Caf\u00E9.mp4"), {}, Outcome::unchanged()},
        {"sibling differs in case", "clip", kOriginal, {"CLIP.mp4"},
         Outcome::invalid("Another recording already has that name.")},
        {"sibling decomposed", QStringLiteral("caf\u00E9"), kOriginal, {decomposed},
         Outcome::invalid("Another recording already has that name.")},
        {"sibling with another extension", "Demo", kOriginal, {"Demo.mov"}, Outcome::ok("Demo.mp4")},
        {"case-only change of its own name", "demo", "Demo.mp4", {"Other.mp4"}, Outcome::ok("demo.mp4")},
    };
    // EXPECT lets the remaining rows run after a failure. The second call of validate only
    // supplies the text for the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(RecordingsName::validate(c.typed, c.original, c.siblings), c.expected)
            << c.what << ": got " << RecordingsName::validate(c.typed, c.original, c.siblings).text.toStdString();
}

} // namespace
} // namespace nuvaro::test
