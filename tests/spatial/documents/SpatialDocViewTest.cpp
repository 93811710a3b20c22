/*
 * Checks how the body describing a document is parsed into a SpatialDocView. Some faults refuse
 * the whole body, either as Malformed or as TooLarge, while others only make a field fall back to
 * a default. The helpers build a complete valid body, and the tests replace single members in it.
 * The first test covers refusals and their limits, the second the values and defaults of accepted
 * bodies.
 */
#include "spatial/documents/SpatialDocView.h"
#include "spatial/data/QtPrinters.h"
#include "JsonEdits.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <gtest/gtest.h>


using nuvaro::spatial::SpatialDocView;
using Problem = SpatialDocView::Problem;

namespace {

const QString kId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
// Gives 64 hex digits, the only length accepted; the table tries 63 and 65.
const QString kSha = QStringLiteral("ab").repeated(32);

// Holds just the required members. The page count and the expiry are optional and are added by the
// rows that need them.
QJsonObject pdfObject()
{
    return QJsonObject{{"url", "https://files.example/doc.pdf?sig=1"}, {"bytes", 1000}, {"sha256", kSha}};
}

// Contains both a pdf and a reading part whatever the kind, so changing the kind alone still gives
// a valid body.
QJsonObject payload(const char* kind = "pdf")
{
    return QJsonObject{{"v", 1},        {"source", "submission"},     {"id", kId},
                       {"kind", kind},  {"rev", "0123456789abcdef"}, {"pdf", pdfObject()},
                       {"reading", QJsonObject{{"blocks", QJsonArray{QJsonObject{{"kind", "p"}, {"text", "x"}}}}}}};
}

// The pdf object is edited as a copy and put back, because a QJsonObject is a value and changing
// the copy would not touch the body.
QJsonObject withPdf(const char* key, const QJsonValue& value, const char* kind = "pdf")
{
    return with(payload(kind), "pdf", with(pdfObject(), key, value));
}

// For bodies that are expected to parse. A refusal is recorded as a failure with the body printed,
// and a default view is returned so that value() is not called on an error.
SpatialDocView parsed(const QJsonValue& body)
{
    const auto result = SpatialDocView::parse(body);
    EXPECT_TRUE(result.ok()) << QJsonDocument(body.toObject()).toJson().toStdString();
    return result.ok() ? result.value() : SpatialDocView{};
}

} // namespace

TEST(SpatialDocView, MalformedAndTooLarge)
{
    // The kind decides which part must be there: pdf and scan need the pdf object, reading needs
    // its blocks. A broken reading part is ignored for kind pdf. A pdf object that is present is
    // checked even for a reading document, so an http link or too many bytes refuses it there too.
    const struct {
        const char* what;
        QJsonValue body;
        // No value means the body must parse. TooLarge applies only above the limits: 52428800
        // bytes and 500 pages pass, one more of either does not. A size of 0 is Malformed instead.
        std::optional<Problem> problem;
    } rows[] = {
        {"not JSON", kAbsent, Problem::Malformed},
        {"an array", QJsonArray{}, Problem::Malformed},
        {"v 2", with(payload(), "v", 2), Problem::Malformed},
        {"no v", with(payload(), "v", kAbsent), Problem::Malformed},
        {"v 1.0", with(payload(), "v", 1.0), std::nullopt},
        {"source Submission", with(payload(), "source", "Submission"), Problem::Malformed},
        {"id of 32 digits", with(payload(), "id", QString(kId).remove('-')), Problem::Malformed},
        {"kind text", with(payload(), "kind", "text"), Problem::Malformed},
        {"rev of 12 digits", with(payload(), "rev", "0123456789ab"), Problem::Malformed},
        {"reading without blocks", with(payload("reading"), "reading", QJsonObject{}), Problem::Malformed},
        {"reading with a string among blocks",
         with(payload("reading"), "reading", QJsonObject{{"blocks", QJsonArray{QJsonObject{}, "x"}}}),
         Problem::Malformed},
        {"pdf kind with a broken reading", with(payload(), "reading", 3), std::nullopt},
        {"pdf kind without pdf", with(payload(), "pdf", kAbsent), Problem::Malformed},
        {"scan without pdf", with(payload("scan"), "pdf", "x"), Problem::Malformed},
        {"reading without pdf", with(payload("reading"), "pdf", kAbsent), std::nullopt},
        {"http link", withPdf("url", "http://files.example/doc.pdf"), Problem::Malformed},
        {"http link of a reading document", withPdf("url", "http://files.example/doc.pdf", "reading"),
         Problem::Malformed},
        {"HTTPS link", withPdf("url", "HTTPS://files.example/doc.pdf"), std::nullopt},
        {"relative link", withPdf("url", "/doc.pdf"), Problem::Malformed},
        {"no link", withPdf("url", kAbsent), Problem::Malformed},
        {"bytes 0", withPdf("bytes", 0), Problem::Malformed},
        {"bytes as text", withPdf("bytes", "1000"), Problem::Malformed},
        {"bytes 52428800", withPdf("bytes", 52428800), std::nullopt},
        {"bytes 52428801", withPdf("bytes", 52428801), Problem::TooLarge},
        {"bytes 52428801 of a reading document", withPdf("bytes", 52428801, "reading"), Problem::TooLarge},
        {"500 pages", withPdf("page_count", 500), std::nullopt},
        {"501 pages", withPdf("page_count", 501), Problem::TooLarge},
        {"sha256 of 63 digits", withPdf("sha256", kSha.left(63)), Problem::Malformed},
        {"sha256 of 65 digits", withPdf("sha256", kSha + "a"), Problem::Malformed},
        {"no sha256", withPdf("sha256", kAbsent), Problem::Malformed},
    };
    for (const auto& row : rows) {
        const auto result = SpatialDocView::parse(row.body);
        if (row.problem) {
            // An ASSERT, since error() on the next line only makes sense for a failed result.
            ASSERT_FALSE(result.ok()) << row.what;
            EXPECT_EQ(result.error(), *row.problem) << row.what;
        } else {
            EXPECT_TRUE(result.ok()) << row.what;
        }
    }
}

// Packs many odd values into one body to show that they are repaired one by one and do not refuse
// it.
TEST(SpatialDocView, FieldsAndDefaults)
{
    // The second block has an unlisted kind and a number as text, and the fourth has no text and a
    // number for ordered. These become a plain paragraph, empty text and false.
    QJsonArray blocks{QJsonObject{{"kind", "title"}, {"text", "T"}},
                      QJsonObject{{"kind", "h2"}, {"text", 4}},
                      QJsonObject{{"kind", "li"}, {"text", "one"}, {"ordered", true}},
                      QJsonObject{{"kind", "li"}, {"ordered", 1}}};
    // Adds 3997 blocks to the 4 above, 4001 in all and one more than is kept.
    for (int n = 0; n < 4000 - 3; ++n)
        blocks.append(QJsonObject{{"text", QString::number(n)}});
    QJsonObject body = with(payload("reading"), "reading", QJsonObject{{"blocks", blocks}});
    // Not a known status, so it falls back to draft, whereas an unknown source or kind refuses the
    // body.
    body.insert("status", "archived");
    // Cleaning comes before cutting: without the line break the name has 264 characters, and the
    // first 200 of those stay.
    body.insert("name", "Lease\nagreement" + QString(250, 'x'));
    body.insert("id", kId.toUpper());
    // The digest is sent in upper case and must come back lowered. The half second tests that
    // fractions of a second in the expiry are read.
    body.insert("pdf", with(with(pdfObject(), "sha256", kSha.toUpper()), "expires_at", "2026-05-01T10:20:30.5Z"));
    const SpatialDocView view = parsed(body);
    EXPECT_TRUE(view.isReading());
    EXPECT_EQ(view.id, kId);
    EXPECT_EQ(view.status, QStringLiteral("draft"));
    EXPECT_EQ(view.name, ("Leaseagreement" + QString(250, 'x')).left(200));
    EXPECT_EQ(view.variant, QString());
    ASSERT_TRUE(view.reading);
    // The surplus block is dropped without an error. The ASSERT also protects the at() calls
    // below.
    ASSERT_EQ(view.reading->size(), 4000);
    EXPECT_EQ(view.reading->at(0), (SpatialDocView::Block{"title", "T", false}));
    EXPECT_EQ(view.reading->at(1), (SpatialDocView::Block{"p", "", false}));
    EXPECT_EQ(view.reading->at(2), (SpatialDocView::Block{"li", "one", true}));
    EXPECT_EQ(view.reading->at(3), (SpatialDocView::Block{"li", "", false}));
    ASSERT_TRUE(view.pdf);
    EXPECT_EQ(view.pdf->sha256, kSha);
    // Without a page_count the count is 0, which therefore means unknown rather than an empty
    // document.
    EXPECT_EQ(view.pdf->pageCount, 0);
    EXPECT_EQ(view.pdf->expiresAt, QDateTime::fromString("2026-05-01T10:20:30.500Z", Qt::ISODateWithMs));

    EXPECT_EQ(parsed(with(payload(), "status", "signed")).status, QStringLiteral("signed"));
    // A status of the wrong type is treated like an unknown one and gives draft.
    EXPECT_EQ(parsed(with(payload(), "status", 3)).status, QStringLiteral("draft"));
    // An empty list of blocks is a valid reading document; only a missing or faulty list is
    // refused.
    EXPECT_TRUE(parsed(with(payload("reading"), "reading", QJsonObject{{"blocks", QJsonArray{}}})).reading->isEmpty());
    // A scan needs no reading part, and isReading() is false for it.
    const SpatialDocView scan = parsed(with(with(payload("scan"), "reading", kAbsent), "variant", "v2"));
    EXPECT_FALSE(scan.isReading());
    EXPECT_EQ(scan.variant, QStringLiteral("v2"));
    EXPECT_FALSE(scan.reading);

    // Both texts name the same instant, as 12:20:30 at +02:00 is 10:20:30 in UTC. QDateTime
    // compares instants, so the two forms must be equal.
    for (const char* expiry : {"2026-05-01T10:20:30Z", "2026-05-01T12:20:30+02:00"})
        EXPECT_EQ(parsed(withPdf("expires_at", expiry)).pdf->expiresAt,
                  QDateTime::fromString("2026-05-01T10:20:30Z", Qt::ISODate)) << expiry;
    // A date alone, or a time without a zone, does not fix an instant, so there is no expiry. The
    // document is still accepted, since parsed() also checks that.
    for (const char* expiry : {"2026-05-01", "2026-05-01T10:20:30", "soon"})
        EXPECT_EQ(parsed(withPdf("expires_at", expiry)).pdf->expiresAt, std::nullopt) << expiry;
}
