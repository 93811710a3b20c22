/*
 * Checks the JSON payloads that describe a selected document or a passage in it. A passage repeats
 * most of the contract payload and adds the cleaned quote, a truncation flag and an anchor for
 * finding the text again. The last test takes the shortening rule by itself, at the same limit of
 * 2000 characters that the passage quote shows.
 */
#include "spatial/documents/SpatialDocSelection.h"
#include "spatial/data/QtPrinters.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialDocView;
namespace Selection = nuvaro::spatial::SpatialDocSelection;

namespace {

const QString kId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Leaves name and status unset; the test fills them in, as the label comes from the name.
SpatialDocView documentView()
{
    SpatialDocView view;
    view.source = QStringLiteral("submission");
    view.id = kId;
    view.kind = QStringLiteral("pdf");
    view.rev = QStringLiteral("0123456789abcdef");
    return view;
}

} // namespace

TEST(SpatialDocSelection, ContractAndPassagePayloads)
{
    SpatialDocView view = documentView();
    // Longer than the label limit, so the label must be the first 80 of these 100 letters.
    view.name = QString(100, 'n');
    view.status = QStringLiteral("pending");
    const QJsonObject contract = Selection::contract(view);
    EXPECT_EQ(contract, (QJsonObject{{"kind", "contract"}, {"id", kId}, {"label", QString(80, 'n')},
                                     {"source", "submission"}, {"status", "pending"}, {"rev", "0123456789abcdef"}}));
    // Exactly at the limit, where nothing may be cut.
    view.name = QString(80, 'n');
    EXPECT_EQ(Selection::contract(view)["label"], QJsonValue(QString(80, 'n')));

    // The quote mixes CRLF, a lone CR, a zero-width space and blanks at both ends. Both kinds of
    // line break become a plain newline, and the outer blanks go.
    const auto reading = Selection::passage(view, SpatialDocAnchor::Kind::Reading, 4, std::nullopt,
                                            QStringLiteral(" \tone\r\ntwo\rthr\u200Bee\t "),
                                            QString(50, 'p') + "\nq", QStringLiteral("s\u200Bu") + QString(50, 's'));
    ASSERT_TRUE(reading);
    EXPECT_EQ((*reading)["kind"], QJsonValue("contract_passage"));
    // These members must match the contract payload of the same view, so both payloads identify
    // the document alike.
    for (const char* key : {"id", "label", "source", "status", "rev"})
        EXPECT_EQ((*reading)[key], Selection::contract(view)[key]) << key;
    EXPECT_EQ((*reading)["quote"], QJsonValue("one\ntwo\nthree"));
    EXPECT_EQ((*reading)["truncated"], QJsonValue(false));
    // The prefix keeps its end, the part next to the quote: without its newline it has 51
    // characters, and the last 32 are 31 p and the q. The suffix keeps its start, "su" and 30 s.
    EXPECT_EQ((*reading)["anchor"],
              (QJsonObject{{"kind", "reading"}, {"quote", "one\ntwo\nthree"}, {"prefix", QString(31, 'p') + "q"},
                           {"suffix", "su" + QString(30, 's')}, {"block", 4}}));

    // A pdf anchor carries the page and has no block member. Missing context is written as empty
    // strings, not left out.
    const auto pdf = Selection::passage(view, SpatialDocAnchor::Kind::Pdf, std::nullopt, 2,
                                        QStringLiteral("a\nb"), {}, {});
    ASSERT_TRUE(pdf);
    EXPECT_EQ((*pdf)["anchor"],
              (QJsonObject{{"kind", "pdf"}, {"quote", "a\nb"}, {"prefix", ""}, {"suffix", ""}, {"page", 2}}));

    // Nothing visible remains after cleaning, so there is no passage at all rather than one with
    // an empty quote.
    EXPECT_FALSE(Selection::passage(view, SpatialDocAnchor::Kind::Reading, 0, std::nullopt,
                                    QStringLiteral("  x \u200B\n "), {}, {}));

    // The text has 2006 characters and the limit falls inside the second word, so the cut moves
    // back to the space at 1995.
    const auto longOne = Selection::passage(view, SpatialDocAnchor::Kind::Reading, 0, std::nullopt,
                                            QString(1995, 'w') + " " + QString(10, 'w'), {}, {});
    ASSERT_TRUE(longOne);
    EXPECT_EQ((*longOne)["quote"], QJsonValue(QString(1995, 'w')));
    EXPECT_EQ((*longOne)["truncated"], QJsonValue(true));
}

// Shows when a cut moves back to a space and when it falls exactly at the limit.
TEST(SpatialDocSelection, Cut)
{
    const QString at1990 = QString(1990, 'a') + " " + QString(509, 'b');
    const QString at900 = QString(900, 'a') + " " + QString(1599, 'b');
    const QString noSpace(2500, 'a');
    // A space far back is ignored so that not too much text is lost: with the only space at 900 or
    // 1000 the cut stays at 2000, while spaces at 1500 or 1990 are used. The limit counts visible
    // characters, so 2000 accented letters pass whole although QString holds 4000 units.
    const struct {
        const char* what;
        QString text;
        QString expected;
        bool truncated;
    } rows[] = {
        {"2000 characters", QString(2000, 'a'), QString(2000, 'a'), false},
        {"2001 characters", QString(2001, 'a'), QString(2000, 'a'), true},
        {"2000 with combining marks", QStringLiteral("e\u0301").repeated(2000), QStringLiteral("e\u0301").repeated(2000),
         false},
        {"space at 1990", at1990, QString(1990, 'a'), true},
        {"spaces trimmed before it", QString(1500, 'a') + "  \n " + QString(1000, 'b'), QString(1500, 'a'), true},
        {"only space at 900", at900, at900.left(2000), true},
        {"only space at 1000", QString(1000, 'a') + " " + QString(1500, 'b'),
         (QString(1000, 'a') + " " + QString(1500, 'b')).left(2000), true},
        {"no space", noSpace, noSpace.left(2000), true},
    };
    for (const auto& row : rows) {
        const auto [text, truncated] = Selection::cut(row.text, 2000);
        // Comparing sizes first gives a short, readable message when a cut falls in the wrong
        // place.
        EXPECT_EQ(text.size(), row.expected.size()) << row.what;
        // EXPECT_TRUE on the comparison reports only the row name, without printing two strings of
        // thousands of characters.
        EXPECT_TRUE(text == row.expected) << row.what;
        EXPECT_EQ(truncated, row.truncated) << row.what;
    }
}
