#pragma once

#include "spatial/documents/SpatialDocEffect.h"
#include "spatial/documents/SpatialDocResult.h"
#include "spatial/documents/SpatialSkeleton.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QRectF>

#include <array>
#include <memory>

namespace nuvaro::platform::media {
class SerialExecutor;
}
namespace nuvaro::platform::pdf {
class PdfDocument;
struct PdfPageGeometry;
} // namespace nuvaro::platform::pdf

namespace nuvaro::spatial {

// One PDF anchor placed: on `page` (from 0), by `tier` ("exact", "split",
// "near_page", "first_words", "rects"), as ranges of that page's text
// (PdfDocument::text; one per piece of a split) or, for "rects", as the
// anchor's rectangles in page space.
struct SpatialPDFHit {
    int i = 0;
    QString tier;
    int page = 0;
    QList<SpatialTextRange> ranges;
    QList<QRectF> boxes;
    bool operator==(const SpatialPDFHit&) const = default;
};

struct SpatialPDFResolution {
    QList<SpatialPDFHit> found;
    QList<SpatialDocResult::Missing> missing;
};

// Finds the assistant's passages in one loaded PDF, tier by tier: exact on
// the anchor's page, split there, the same on the page before and after,
// the quote's first eight words, and the text under the anchor's
// rectangles. A candidate counts only when Poppler, reading the page again
// line by line, reads what was matched, and with rectangles only when each
// of its lines lies near one.
//
// The matching runs on a thread of its own ("nuvaro.spatial.doc-resolver"),
// one request at a time, over a document of its own opened from the same
// bytes (Poppler documents are not thread-safe) and a cache of the 40 page
// skeletons used last. pageCount() and looksScanned() read the card's
// document, on the card's thread.
class SpatialPDFResolver
{
public:
    static constexpr int cacheLimit = 40;

    // None when the bytes are no PDF or the document is locked.
    static std::unique_ptr<SpatialPDFResolver> create(const QByteArray& data);
    // Over the card's document, opened from `data`.
    SpatialPDFResolver(std::shared_ptr<const platform::pdf::PdfDocument> document, QByteArray data);
    // Waits for the request under way; those queued behind it still answer.
    ~SpatialPDFResolver();

    SpatialPDFResolver(const SpatialPDFResolver&) = delete;
    SpatialPDFResolver& operator=(const SpatialPDFResolver&) = delete;

    int pageCount() const;
    // A document without a text layer: no pages, or fewer than 20
    // characters other than white space per page over the first ten.
    bool looksScanned() const;

    // One entry per anchor, in one of the two lists, both in the anchors'
    // order: a page outside the document is missing ("page_out_of_range"),
    // a passage not placed is missing ("not_found", fallback "page"), an
    // anchor of kind reading or without a page is missing ("not_found").
    // Resumes its caller on the caller's thread, once.
    QCoro::Task<SpatialPDFResolution> resolveAsync(QList<SpatialDocAnchor> anchors);
    // The same on the calling thread, after the request under way.
    SpatialPDFResolution resolve(const QList<SpatialDocAnchor>& anchors);
    // The pages whose skeletons are kept, the least recently used first.
    QList<int> cachedPages() const;

    // A page-space rectangle as x, y, width and height in percent of the
    // page as shown (crop box, rotation), from its top left.
    static QRectF pctRect(const platform::pdf::PdfPageGeometry& page, const QRectF& pageRect);
    // An anchor rectangle (x0, y0, x1, y1 in percent of the page as shown)
    // in page space.
    static QRectF pageRect(const platform::pdf::PdfPageGeometry& page, const std::array<double, 4>& pct);

private:
    struct Matching;

    std::shared_ptr<const platform::pdf::PdfDocument> m_document;
    std::shared_ptr<Matching> m_matching;
    std::unique_ptr<platform::media::SerialExecutor> m_queue;
};

} // namespace nuvaro::spatial
