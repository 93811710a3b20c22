/*
 * Places anchors by comparing skeleton units of their texts with those of a page and accepting a
 * candidate once verifier() has read its lines again. resolveAsync() and resolve() both end in
 * Matching::resolve(), which checks the anchor's kind and page and hands it to resolveOn(), where
 * the first tier to succeed wins. Both take the mutex of Matching first, since they share its
 * document and page cache. Queued work shares ownership of Matching instead of pointing at the
 * resolver. page() must come after pageCount(), because that call opens the document.
 */
#include "spatial/documents/SpatialPDFResolver.h"

#include "platform/media/SerialExecutor.h"
#include "platform/pdf/PdfDocument.h"
#include "spatial/documents/SpatialAnchorMatcher.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QPromise>

#include <cmath>
#include <limits>
#include <mutex>

namespace nuvaro::spatial {

using platform::pdf::PdfDocument;
using platform::pdf::PdfPageGeometry;
using platform::pdf::PdfPageTextPtr;
namespace Skeleton = SpatialTextSkeleton;

namespace {

using Rect = std::array<double, 4>;

// On a 600 × 800 page, x 60, y 80, 300 wide and 40 high becomes 10, 10, 50, 5. The negated
// comparisons also turn away a NaN size; an unusable page gives an empty rectangle instead of a
// division by zero.
QRectF pctOfDisplay(const PdfPageGeometry& page, const QRectF& displayRect)
{
    const double width = page.size.width();
    const double height = page.size.height();
    if (!(width > 0) || !(height > 0))
        return {};
    const QRectF r = displayRect.normalized();
    return QRectF(r.x() / width * 100, r.y() / height * 100, r.width() / width * 100, r.height() / height * 100);
}

// Takes corners, not a size, so the extents are differences: {10, 20, 50, 25} on a 600 × 800 page
// gives x 60, y 160, width 240, height 40.
QRectF displayOfPct(const PdfPageGeometry& page, const Rect& pct)
{
    const double width = page.size.width();
    const double height = page.size.height();
    return QRectF(pct[0] / 100 * width, pct[1] / 100 * height, (pct[2] - pct[0]) / 100 * width,
                  (pct[3] - pct[1]) / 100 * height);
}

// The skeleton units of an anchor's texts, an absent one empty.
struct Prepared {
    QString prefix;
    QString suffix;
    QString quote;
    QString start;
    QString end;
};

} // namespace

// The worker's side: the document of its own, the page cache and the
// tiers. Used by one thread at a time, under `mutex`.
struct SpatialPDFResolver::Matching {
    struct Page {
        int index = 0;
        PdfPageTextPtr text;
        SpatialSkeletonText skeleton;
        PdfPageGeometry geometry;
        // Whether Poppler read a candidate (lo << 32 | hi) again as matched:
        // the same effect resolved again reads nothing twice.
        mutable QHash<quint64, bool> readsAsMatched;
    };
    using PagePtr = std::shared_ptr<const Page>;

    explicit Matching(QByteArray bytes)
        : data(std::move(bytes))
    {
    }

    SpatialPDFResolution resolve(const QList<SpatialDocAnchor>& anchors);
    std::optional<SpatialPDFHit> resolveOn(const SpatialDocAnchor& anchor, int p, const Prepared& units);
    // exact, then split, on one page: the hit's tier is the caller's.
    std::optional<SpatialPDFHit> wholeOrSplit(const SpatialDocAnchor& anchor, const Page& page,
                                             const Prepared& units, const QList<Rect>& rects);
    SpatialVerify verifier(const Page& page, const QList<Rect>& rects);
    bool readsAsMatched(const Page& page, SpatialCandidate candidate, const QList<QRectF>& lines);
    PagePtr page(int index);
    int pageCount();

    std::mutex mutex;
    QByteArray data;
    bool opened = false;
    std::unique_ptr<PdfDocument> document;
    QHash<int, PagePtr> cache;
    QList<int> order; // least recently used first
};

int SpatialPDFResolver::Matching::pageCount()
{
    // The flag records the attempt, not its success, so bytes that failed to open are not parsed
    // again. The count is then 0, and resolve() turns a page number away before page() could use
    // the null document.
    if (!opened) {
        // Opened on the worker, where it is used.
        document = PdfDocument::open(data);
        opened = true;
    }
    return document ? document->pageCount() : 0;
}

SpatialPDFResolver::Matching::PagePtr SpatialPDFResolver::Matching::page(int index)
{
    // A hit moves the index to the back, so the front is the next page to evict. `cache` and
    // `order` must hold the same indices, or eviction would drop the wrong page or none.
    if (const auto it = cache.constFind(index); it != cache.constEnd()) {
        order.removeAll(index);
        order.append(index);
        return *it;
    }
    auto built = std::make_shared<Page>();
    built->index = index;
    built->text = document->text(index);
    built->skeleton = SpatialSkeletonText(built->text->text());
    built->geometry = document->geometry(index);
    cache.insert(index, built);
    order.append(index);
    if (order.size() > cacheLimit)
        cache.remove(order.takeFirst());
    return built;
}

bool SpatialPDFResolver::Matching::readsAsMatched(const Page& page, SpatialCandidate candidate,
                                                 const QList<QRectF>& lines)
{
    // Packs both ends into one number: lo 5 and hi 9 give 5 × 2^32 + 9 = 21474836489.
    const quint64 key = quint64(quint32(candidate.lo)) << 32 | quint32(candidate.hi);
    if (const auto known = page.readsAsMatched.constFind(key); known != page.readsAsMatched.constEnd())
        return *known;
    // Poppler reads each line again on its own. The band asked for is the
    // line's middle, so that a neighbouring line whose boxes overlap it is
    // not read with it; on a page turned a quarter the lines run down the
    // display.
    const bool upright = page.geometry.rotation % 180 == 0;
    QString reread;
    for (const QRectF& line : lines) {
        const QRectF band = upright ? line.adjusted(0.1, line.height() / 4, -0.1, -line.height() / 4)
                                    : line.adjusted(line.width() / 4, 0.1, -line.width() / 4, -0.1);
        reread += document->textIn(page.index, band);
    }
    // Compared in skeleton units, since lo and hi index those and not the page's text. The
    // temporary from of() lives to the end of this statement, so the view on it must not be
    // stored.
    const bool same = QStringView(Skeleton::of(reread))
        == QStringView(page.skeleton.units).mid(candidate.lo, candidate.hi - candidate.lo);
    page.readsAsMatched.insert(key, same);
    return same;
}

// Builds the check run on a candidate. No value means rejected; otherwise the score is a distance
// in percent points, set by the line farthest from the rectangles, 0 being best. The closure
// copies the rectangles but refers to the page, so the page must outlive it.
SpatialVerify SpatialPDFResolver::Matching::verifier(const Page& page, const QList<Rect>& rects)
{
    return [this, &page, rects](SpatialCandidate candidate) -> std::optional<double> {
        const SpatialTextRange range = page.skeleton.sourceRange(candidate.lo, candidate.hi);
        const QList<QRectF> lines = page.text->lineBoxes(range.location, range.length);
        if (lines.isEmpty())
            return std::nullopt;
        if (!readsAsMatched(page, candidate, lines))
            return std::nullopt;
        if (rects.isEmpty())
            return 0.0;
        // Every line must lie near some rectangle, each widened by 1.5 % of
        // the page's width and 1 % of its height.
        double worst = 0;
        for (const QRectF& line : lines) {
            const QPointF centre = pctOfDisplay(page.geometry, line).center();
            double nearest = std::numeric_limits<double>::infinity();
            for (const Rect& r : rects) {
                // Distance from the line's centre to the widened rectangle, 0 inside it. For {10,
                // 20, 50, 25} and a centre at (54.5, 30), dx is 54.5 - 50 - 1.5 = 3 and dy is 30 -
                // 25 - 1 = 4, so the distance is 5.
                const double dx = std::max({r[0] - 1.5 - centre.x(), centre.x() - r[2] - 1.5, 0.0});
                const double dy = std::max({r[1] - 1.0 - centre.y(), centre.y() - r[3] - 1.0, 0.0});
                nearest = std::min(nearest, std::hypot(dx, dy));
            }
            worst = std::max(worst, nearest);
        }
        return worst;
    };
}

std::optional<SpatialPDFHit> SpatialPDFResolver::Matching::wholeOrSplit(const SpatialDocAnchor& anchor,
                                                                       const Page& page, const Prepared& units,
                                                                       const QList<Rect>& rects)
{
    if (page.skeleton.isEmpty())
        return std::nullopt;
    const SpatialAnchorMatcher matcher(page.skeleton);
    const bool hasRects = !rects.isEmpty();
    const SpatialVerify verify = verifier(page, rects);
    // The test is on skeleton units, so a quote that leaves none counts as absent and the start
    // and end texts are searched instead.
    const QList<SpatialCandidate> candidates =
        units.quote.isEmpty() ? matcher.candidates(units.start, units.end) : matcher.candidates(units.quote);
    if (const auto picked = matcher.pick(candidates, units.prefix, units.suffix, hasRects, verify))
        return SpatialPDFHit{anchor.i, QStringLiteral("exact"), page.index,
                             {page.skeleton.sourceRange(picked->lo, picked->hi)}, {}};
    if (units.quote.isEmpty())
        return std::nullopt;
    const auto pieces = matcher.splitMatch(units.quote);
    // The outer edges of the split must be word boundaries; the edges between pieces are not
    // tested, as the quote itself is broken there.
    if (!pieces || !matcher.onWordBoundary(pieces->front()) || !matcher.onWordBoundary(pieces->back()))
        return std::nullopt;
    SpatialPDFHit hit{anchor.i, QStringLiteral("split"), page.index, {}, {}};
    for (const SpatialCandidate& piece : *pieces) {
        const std::optional<double> score = verify(piece);
        // One failed piece discards the whole split. A score equal to the gate still passes;
        // without rectangles the gate is skipped.
        if (!score || (hasRects && *score > SpatialAnchorMatcher::gate))
            return std::nullopt;
        hit.ranges.append(page.skeleton.sourceRange(piece.lo, piece.hi));
    }
    return hit;
}

std::optional<SpatialPDFHit> SpatialPDFResolver::Matching::resolveOn(const SpatialDocAnchor& anchor, int p,
                                                                    const Prepared& units)
{
    const int count = pageCount();
    // Holding the pointer keeps the page alive for the matcher and verifier that refer to it, even
    // if a later page() call evicts it.
    const PagePtr own = page(p);
    if (auto hit = wholeOrSplit(anchor, *own, units, anchor.rects))
        return hit;

    // The rectangles belong to the anchor's own page.
    for (const int q : {p - 1, p + 1}) {
        if (q < 0 || q >= count)
            continue;
        // Passing no rectangles turns the distance check off, while the rereading check stays. The
        // tier is overwritten, so an exact and a split match on a neighbour both read near_page.
        if (auto hit = wholeOrSplit(anchor, *page(q), units, {})) {
            hit->tier = QStringLiteral("near_page");
            return hit;
        }
    }

    const QString loose = anchor.quote ? *anchor.quote : anchor.start.value_or(QString());
    if (const auto words = SpatialAnchorMatcher::firstWords(loose, 8)) {
        const PagePtr again = page(p);
        const SpatialAnchorMatcher matcher(again->skeleton);
        // No suffix is given, because what follows the eighth word is the rest of the text and not
        // the anchor's suffix. The prefix still borders the first word.
        const auto picked = matcher.pick(matcher.candidates(Skeleton::of(*words)), units.prefix, QString(),
                                         !anchor.rects.isEmpty(), verifier(*again, anchor.rects));
        if (picked)
            return SpatialPDFHit{anchor.i, QStringLiteral("first_words"), p,
                                 {again->skeleton.sourceRange(picked->lo, picked->hi)}, {}};
    }

    if (!anchor.rects.isEmpty()) {
        const PagePtr again = page(p);
        QString under;
        QList<QRectF> boxes;
        for (const Rect& r : anchor.rects) {
            const QRectF display = displayOfPct(again->geometry, r);
            boxes.append(again->geometry.pageToDisplay.inverted().mapRect(display).normalized());
            if (const auto range = again->text->rangeIn(display))
                under += again->text->text().mid(range->first, range->second);
        }
        // Visible text under one rectangle is enough, and then all the boxes are returned, even
        // those over blank areas. The text was looked up in display space, while the boxes are in
        // page space.
        if (!under.trimmed().isEmpty())
            return SpatialPDFHit{anchor.i, QStringLiteral("rects"), p, {}, boxes};
    }
    return std::nullopt;
}

SpatialPDFResolution SpatialPDFResolver::Matching::resolve(const QList<SpatialDocAnchor>& anchors)
{
    SpatialPDFResolution result;
    const int count = pageCount();
    for (const SpatialDocAnchor& anchor : anchors) {
        if (anchor.kind != SpatialDocAnchor::Kind::Pdf || !anchor.page) {
            result.missing.append({anchor.i, QStringLiteral("not_found"), std::nullopt});
            continue;
        }
        // Anchors count pages from 1, the cache from 0: with 5 pages, 0 and 6 are turned away and
        // 5 becomes index 4. resolveOn() relies on this check, as page() tests no range.
        if (*anchor.page < 1 || *anchor.page > count) {
            result.missing.append({anchor.i, QStringLiteral("page_out_of_range"), std::nullopt});
            continue;
        }
        // Made once per anchor and reused for the tiers and pages tried. The order must follow the
        // fields of Prepared: they share one type, so a swap would still compile.
        const Prepared units{Skeleton::of(anchor.prefix.value_or(QString())),
                             Skeleton::of(anchor.suffix.value_or(QString())),
                             Skeleton::of(anchor.quote.value_or(QString())),
                             Skeleton::of(anchor.start.value_or(QString())),
                             Skeleton::of(anchor.end.value_or(QString()))};
        if (auto hit = resolveOn(anchor, *anchor.page - 1, units))
            result.found.append(*hit);
        else
            result.missing.append({anchor.i, QStringLiteral("not_found"), QStringLiteral("page")});
    }
    return result;
}

std::unique_ptr<SpatialPDFResolver> SpatialPDFResolver::create(const QByteArray& data)
{
    std::shared_ptr<const PdfDocument> document = PdfDocument::open(data);
    if (!document)
        return nullptr;
    return std::make_unique<SpatialPDFResolver>(std::move(document), data);
}

SpatialPDFResolver::SpatialPDFResolver(std::shared_ptr<const PdfDocument> document, QByteArray data)
    : m_document(std::move(document))
    , m_matching(std::make_shared<Matching>(std::move(data)))
    , m_queue(std::make_unique<platform::media::SerialExecutor>(QStringLiteral("nuvaro.spatial.doc-resolver")))
{
}

SpatialPDFResolver::~SpatialPDFResolver() { m_queue->stop(); }

int SpatialPDFResolver::pageCount() const { return m_document ? m_document->pageCount() : 0; }

bool SpatialPDFResolver::looksScanned() const
{
    const int pages = std::min(pageCount(), 10);
    if (pages == 0)
        return true;
    qsizetype printed = 0;
    for (int page = 0; page < pages; ++page) {
        // Held by name: a range over the text of a temporary would outlive it.
        const std::shared_ptr<const platform::pdf::PdfPageText> text = m_document->text(page);
        for (const QChar c : text->text())
            printed += c.isSpace() ? 0 : 1;
    }
    // Three pages with 59 printed characters average 19.67 and count as scanned; 60 give exactly
    // 20 and do not. The early return above keeps the divisor from being 0.
    return double(printed) / pages < 20.0;
}

QCoro::Task<SpatialPDFResolution> SpatialPDFResolver::resolveAsync(QList<SpatialDocAnchor> anchors)
{
    auto promise = std::make_shared<QPromise<void>>();
    auto answer = std::make_shared<std::optional<SpatialPDFResolution>>();
    QFuture<void> done = promise->future();
    promise->start();
    m_queue->post([promise, answer, matching = m_matching, anchors] {
        {
            // The lock ends with this inner block, before finish(), so whoever the future wakes
            // can take the mutex at once.
            const std::lock_guard lock(matching->mutex);
            *answer = matching->resolve(anchors);
        }
        promise->finish();
    });
    // A request dropped at tear-down finishes the future unanswered.
    co_await done;
    if (*answer)
        co_return std::move(**answer);
    SpatialPDFResolution none;
    for (const SpatialDocAnchor& anchor : anchors)
        none.missing.append({anchor.i, QStringLiteral("not_found"), std::nullopt});
    co_return none;
}

// Uses the worker's document and cache, so it blocks while a request is running, and the pages it
// reads stay cached for later requests.
SpatialPDFResolution SpatialPDFResolver::resolve(const QList<SpatialDocAnchor>& anchors)
{
    const std::lock_guard lock(m_matching->mutex);
    return m_matching->resolve(anchors);
}

QList<int> SpatialPDFResolver::cachedPages() const
{
    const std::lock_guard lock(m_matching->mutex);
    return m_matching->order;
}

QRectF SpatialPDFResolver::pctRect(const PdfPageGeometry& page, const QRectF& pageRect)
{
    return pctOfDisplay(page, page.pageToDisplay.mapRect(pageRect));
}

// Undoes pctRect(), but from corners: where pctRect() gives 10, 10, 50, 5 as position and size,
// the input here is {10, 10, 60, 15}. Percent become display coordinates first, then go through
// the inverted page matrix.
QRectF SpatialPDFResolver::pageRect(const PdfPageGeometry& page, const std::array<double, 4>& pct)
{
    return page.pageToDisplay.inverted().mapRect(displayOfPct(page, pct)).normalized();
}

} // namespace nuvaro::spatial
