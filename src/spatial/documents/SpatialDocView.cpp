/*
 * Checks the decoded body of a view response field by field and fills a SpatialDocView, stopping
 * at the first defect that cannot be tolerated. Version, source, id, kind and revision are
 * required, while status, name and variant fall back to defaults. Reading text and PDF are read
 * whatever the kind says; only at the end must the one that the kind needs be there.
 */
#include "spatial/documents/SpatialDocView.h"

#include "spatial/documents/SpatialDocWire.h"

#include "platform/StrictText.h"

#include <QJsonArray>
#include <QJsonObject>

namespace nuvaro::spatial {

namespace {

using Parsed = platform::Result<SpatialDocView, SpatialDocView::Problem>;

QString textOr(const QJsonValue& value, const QString& fallback = {})
{
    return value.isString() ? value.toString() : fallback;
}

// The blocks of "reading": none unless it is an object whose "blocks" is an
// array of objects only.
std::optional<QList<SpatialDocView::Block>> readingOf(const QJsonValue& reading)
{
    if (!reading.isObject())
        return std::nullopt;
    const QJsonValue blocks = reading.toObject().value(QLatin1String("blocks"));
    if (!blocks.isArray())
        return std::nullopt;
    const QJsonArray array = blocks.toArray();
    // The whole array is checked before it is shortened, so a single element that is not an object
    // discards the reading text even when it lies beyond maxBlocks.
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    static const QStringList blockKinds{QStringLiteral("title"), QStringLiteral("h"), QStringLiteral("p"),
                                        QStringLiteral("li")};
    QList<SpatialDocView::Block> out;
    const qsizetype count = std::min<qsizetype>(array.size(), SpatialDocView::maxBlocks);
    out.reserve(count);
    for (qsizetype n = 0; n < count; ++n) {
        const QJsonObject object = array.at(n).toObject();
        SpatialDocView::Block block;
        const QJsonValue kind = object.value(QLatin1String("kind"));
        // An unknown or missing kind leaves the block a "p"; the block itself is kept, so
        // positions still match the payload's.
        if (kind.isString() && blockKinds.contains(kind.toString()))
            block.kind = kind.toString();
        block.text = textOr(object.value(QLatin1String("text")));
        // Only a JSON true counts: 1 or "true" reads as not numbered.
        block.ordered = SpatialDocWire::boolean(object.value(QLatin1String("ordered"))).value_or(false);
        out.append(std::move(block));
    }
    return out;
}

} // namespace

const QStringList& SpatialDocView::sources()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The same goes for the two lists below.
    static const QStringList set{QStringLiteral("submission"), QStringLiteral("template")};
    return set;
}

const QStringList& SpatialDocView::statuses()
{
    static const QStringList set{QStringLiteral("draft"),     QStringLiteral("pending"),   QStringLiteral("signed"),
                                 QStringLiteral("declined"),  QStringLiteral("cancelled"), QStringLiteral("expired"),
                                 QStringLiteral("template")};
    return set;
}

const QStringList& SpatialDocView::kinds()
{
    static const QStringList set{QStringLiteral("reading"), QStringLiteral("pdf"), QStringLiteral("scan")};
    return set;
}

Parsed SpatialDocView::parse(const QJsonValue& body)
{
    const Problem malformed = Problem::Malformed;
    if (!body.isObject())
        return malformed;
    const QJsonObject object = body.toObject();
    // A missing or fractional version reads as none, which differs from 1 and is refused too.
    if (SpatialDocWire::integer(object.value(QLatin1String("v"))) != 1)
        return malformed;

    SpatialDocView view;
    const QJsonValue source = object.value(QLatin1String("source"));
    if (!source.isString() || !sources().contains(source.toString()))
        return malformed;
    view.source = source.toString();
    const auto id = SpatialDocWire::uuid(object.value(QLatin1String("id")));
    if (!id)
        return malformed;
    view.id = *id;
    const QJsonValue kind = object.value(QLatin1String("kind"));
    if (!kind.isString() || !kinds().contains(kind.toString()))
        return malformed;
    view.kind = kind.toString();
    const auto rev = SpatialDocWire::rev(object.value(QLatin1String("rev")));
    if (!rev)
        return malformed;
    view.rev = *rev;

    // A status that is missing, no string or not in the list leaves the default "draft" in place.
    const QString status = textOr(object.value(QLatin1String("status")));
    if (statuses().contains(status))
        view.status = status;
    // Cleaning comes before the cut, so removed characters do not use up the 200.
    view.name = SpatialDocWire::cap(SpatialDocWire::clean(textOr(object.value(QLatin1String("name"))), false), 200);
    view.reading = readingOf(object.value(QLatin1String("reading")));

    const QJsonValue pdfValue = object.value(QLatin1String("pdf"));
    // A missing, null or otherwise non-object "pdf" means there is none. Once it is an object, a
    // bad address, size or checksum refuses the whole document.
    if (pdfValue.isObject()) {
        const QJsonObject pdfObject = pdfValue.toObject();
        PDF pdf;
        const QJsonValue url = pdfObject.value(QLatin1String("url"));
        if (!url.isString())
            return malformed;
        // Strict mode makes a badly written address invalid where the tolerant mode would try to
        // repair it.
        pdf.url = QUrl(url.toString(), QUrl::StrictMode);
        if (!pdf.url.isValid() || pdf.url.isRelative() || pdf.url.host().isEmpty()
            || pdf.url.scheme().toLower() != QLatin1String("https"))
            return malformed;
        const auto bytes = SpatialDocWire::integer(pdfObject.value(QLatin1String("bytes")));
        if (!bytes || *bytes < 1)
            return malformed;
        pdf.bytes = *bytes;
        const auto sha256 = SpatialDocWire::rev(pdfObject.value(QLatin1String("sha256")));
        // rev() accepts 16 to 128 hexadecimal digits; a SHA-256 checksum has exactly 64.
        if (!sha256 || sha256->size() != 64)
            return malformed;
        pdf.sha256 = *sha256;
        pdf.pageCount = SpatialDocWire::integer(pdfObject.value(QLatin1String("page_count"))).value_or(0);
        // Checked after the size and checksum, so a PDF object that is also broken there is
        // reported as malformed. The limits themselves pass: exactly 52428800 bytes and 500 pages
        // are accepted.
        if (pdf.bytes > maxBytes || pdf.pageCount > maxPages)
            return Problem::TooLarge;
        const QJsonValue expires = pdfObject.value(QLatin1String("expires_at"));
        if (expires.isString())
            pdf.expiresAt = platform::StrictText::timestamp(expires.toString());
        view.pdf = std::move(pdf);
    }

    // "reading" needs its blocks, "pdf" and "scan" need the PDF. An empty block list is present
    // and passes; a PDF document whose reading text was unusable passes as well.
    if (view.isReading() ? !view.reading : !view.pdf)
        return malformed;
    view.variant = textOr(object.value(QLatin1String("variant")));
    return view;
}

} // namespace nuvaro::spatial
