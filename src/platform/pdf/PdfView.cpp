/*
 * Shows a document as a column of pages in a scroll area, with selection, highlights, links and
 * find. layoutPages() places the pages in content pixels from m_scale; view positions are those
 * less the scroll offset, and display space is reached by dividing by the scale. Painting draws
 * the tiles at hand and then asks the renderer for the missing ones, whose tileReady() leads to
 * insertTile() and a new paint. Page texts are built when first needed and shared with find, which
 * searches on a thread of its own and posts its result back under a ticket.
 */
#include "platform/pdf/PdfView.h"

#include "platform/TextRules.h"
#include "platform/pdf/PdfFind.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace nuvaro::platform::pdf {

namespace {

constexpr double margin = 16; // around the column, in view pixels
constexpr double gap = 12;    // between pages
// fitScale() and setScaleFactor() clamp to these two, so the scale they hand on is never zero when
// displayFromView() divides by it.
constexpr double minScale = 0.1;
constexpr double maxScale = 10;

// Scrolls `bar` to `value`, kept in its range (a point may come from a file
// or a caller, far outside the document).
void scrollTo(QScrollBar* bar, double value)
{
    // Clamped while still a double, since a far-off value would not fit the int.
    bar->setValue(int(std::lround(std::clamp(value, double(bar->minimum()), double(bar->maximum())))));
}

} // namespace

PdfView::PdfView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() fills only the pages and their shadows, so what lies behind the view shows
    // around them.
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    // Moves then arrive with no button held too, which mouseMoveEvent() needs to change the cursor
    // over links.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    qRegisterMetaType<PdfSelection>();
    qRegisterMetaType<PdfLink>();
}

// The find thread has to be joined first: destroying a std::thread that is still joinable ends the
// program.
PdfView::~PdfView() { stopFind(); }

// The old document goes even when the new bytes do not open; false then leaves an empty view. Page
// sizes are read before fitScale(), which looks for the widest page.
bool PdfView::setDocumentData(const QByteArray& data)
{
    clearDocument();
    std::unique_ptr<PdfDocument> source = PdfDocument::open(data);
    if (!source)
        return false;
    m_document = std::move(source);
    m_data = data;
    const int count = m_document->pageCount();
    m_pages.resize(count);
    m_texts.resize(count);
    for (int i = 0; i < count; ++i)
        m_pages[i].geometry = m_document->geometry(i);
    m_renderer = std::make_unique<PdfTileRenderer>(m_data);
    connect(m_renderer.get(), &PdfTileRenderer::tileReady, this, &PdfView::insertTile);
    if (m_autoScale)
        m_scale = fitScale();
    layoutPages();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    Q_EMIT scaleChanged();
    viewport()->update();
    return true;
}

void PdfView::clearDocument()
{
    stopFind();
    // Remembered before the reset, because the signal goes out last, when a slot that asks back
    // finds the view already emptied.
    const bool hadSelection = !m_selection.isEmpty();
    // Waits for the renderer's thread and drops its queued images with it, so that no tile of the
    // old document lands among those of the next.
    m_renderer.reset();
    m_document.reset();
    m_data.clear();
    m_pages.clear();
    m_texts.clear();
    m_tiles.clear();
    m_requested.clear();
    m_keep.clear();
    m_tileBytes = 0;
    m_selection = {};
    m_highlights.clear();
    m_dragAnchor.reset();
    m_pressedLink.reset();
    layoutPages();
    viewport()->update();
    if (hadSelection)
        Q_EMIT selectionChanged();
}

// Scale and layout

double PdfView::fitScale() const
{
    double widest = 0;
    for (const Page& p : m_pages)
        widest = std::max(widest, p.geometry.size.width());
    if (widest <= 0)
        return 1;
    // The width the vertical scroll bar leaves when the pages need one.
    double width = viewport()->width();
    // A visible bar is already left out of the viewport's width. Taking off a hidden one as well
    // keeps the fit from changing when the bar appears. With an 800 pixel viewport, a hidden bar
    // of 15 and pages 612 points wide, the scale is (785 - 32) / 612, about 1.23.
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && !verticalScrollBar()->isVisible())
        width -= verticalScrollBar()->sizeHint().width();
    return std::clamp((width - 2 * margin) / widest, minScale, maxScale);
}

// Turned on, it fits at once and resizeEvent() refits from then on; turned off, the present scale
// stays.
void PdfView::setAutoScale(bool on)
{
    if (on)
        applyScale(fitScale(), true);
    else
        m_autoScale = false;
}

void PdfView::setScaleFactor(double scale) { applyScale(std::clamp(scale, minScale, maxScale), false); }

void PdfView::applyScale(double scale, bool automatic)
{
    // Set before the early return, so that a scale that happens to match still switches the mode.
    m_autoScale = automatic;
    if (std::abs(scale - m_scale) < 1e-9)
        return;
    // The point at the top of the view stays there.
    const QPointF top(viewport()->width() / 2.0, 0);
    // pageAt() and displayFromView() read the old layout and scale, so both run before m_scale
    // changes. The anchor is in points: 100 points down a page lies 100 pixels below its top at
    // scale 1 and 200 at scale 2.
    const int page = pageAt(top);
    const QPointF anchor = page >= 0 ? displayFromView(page, top) : QPointF();
    m_scale = scale;
    layoutPages();
    if (page >= 0) {
        const QRectF r = m_pages[page].rect;
        scrollTo(verticalScrollBar(), r.top() + anchor.y() * m_scale);
    }
    viewport()->update();
    Q_EMIT scaleChanged();
}

void PdfView::layoutPages()
{
    double widest = 0;
    for (const Page& p : m_pages)
        widest = std::max(widest, p.geometry.size.width() * m_scale);
    // Pages are centred in this width: the widest page with its margins, or the viewport where
    // that is wider.
    const double contentWidth = std::max(widest + 2 * margin, double(viewport()->width()));
    double y = margin;
    for (Page& p : m_pages) {
        const QSizeF size = p.geometry.size * m_scale;
        p.rect = QRectF(QPointF((contentWidth - size.width()) / 2, y), size);
        y += size.height() + gap;
    }
    // The loop leaves y one gap past the last page, and that gap gives way to the bottom margin.
    // For two pages 100 pixels high y goes 16, 128, 240, and the height is 240 - 12 + 16 = 244.
    m_contentSize = QSizeF(contentWidth, m_pages.isEmpty() ? 0 : y - gap + margin);
    // A page's size comes from the file: the scroll range stays an int.
    const auto extent = [](double v) { return int(std::min(std::ceil(v), 1e9)); };
    verticalScrollBar()->setRange(0, std::max(0, extent(m_contentSize.height()) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, extent(m_contentSize.width()) - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
}

void PdfView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_autoScale && !m_pages.isEmpty()) {
        const double fit = fitScale();
        if (std::abs(fit - m_scale) > 1e-9) {
            applyScale(fit, true);
            return;
        }
    }
    // Needed at an unchanged scale too, as the centring and the scroll ranges follow the
    // viewport's size. applyScale() does it itself.
    layoutPages();
}

void PdfView::scrollContentsBy(int, int)
{
    // The repaint also runs askForTiles(), so scrolling alone is enough to bring in new tiles.
    viewport()->update();
    Q_EMIT scrolled();
}

double PdfView::devicePixelsPerPoint() const { return m_scale * viewport()->devicePixelRatioF(); }

QPointF PdfView::contentOrigin() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Coordinates

QRectF PdfView::viewRectOfPage(int page) const { return m_pages[page].rect.translated(-contentOrigin()); }

QRectF PdfView::pageBounds(int page) const
{
    if (page < 0 || page >= pageCount())
        return {};
    return m_pages[page].geometry.cropBox();
}

QPointF PdfView::viewFromPage(int page, QPointF pagePoint) const
{
    if (page < 0 || page >= pageCount())
        return {};
    const QPointF display = m_pages[page].geometry.pageToDisplay.map(pagePoint);
    return viewRectOfPage(page).topLeft() + display * m_scale;
}

QRectF PdfView::viewFromPage(int page, const QRectF& pageRect) const
{
    if (page < 0 || page >= pageCount())
        return {};
    // mapRect() gives upright bounds, so the flipped y axis and the page's rotation leave no
    // negative width or height.
    return viewFromDisplay(page, m_pages[page].geometry.pageToDisplay.mapRect(pageRect));
}

// Expects a valid page, unlike viewFromPage(): viewRectOfPage() indexes m_pages unchecked.
QRectF PdfView::viewFromDisplay(int page, const QRectF& displayRect) const
{
    const QPointF origin = viewRectOfPage(page).topLeft();
    return QRectF(origin + displayRect.topLeft() * m_scale, displayRect.size() * m_scale);
}

// A point beside the page gives coordinates outside its size, which cursorAt() counts on when a
// drag leaves the page.
QPointF PdfView::displayFromView(int page, QPointF viewPoint) const
{
    return (viewPoint - viewRectOfPage(page).topLeft()) / m_scale;
}

QPointF PdfView::pageFromView(int page, QPointF viewPoint) const
{
    if (page < 0 || page >= pageCount())
        return {};
    return m_pages[page].geometry.pageToDisplay.inverted().map(displayFromView(page, viewPoint));
}

// Goes by height alone: x is ignored, a point above the column gives the first page and one below
// it the last, and -1 means there are no pages. With page bottoms at 116 and 228, y = 121 is still
// page 0 and y = 123 is page 1. The binary search needs the rising order that layoutPages() gives.
int PdfView::pageAt(QPointF viewPoint) const
{
    if (m_pages.isEmpty())
        return -1;
    const double y = viewPoint.y() + contentOrigin().y();
    // The first page whose bottom (with half the gap below it) lies below y.
    const auto it = std::lower_bound(m_pages.begin(), m_pages.end(), y,
                                     [](const Page& p, double v) { return p.rect.bottom() + gap / 2 < v; });
    return it == m_pages.end() ? int(m_pages.size()) - 1 : int(it - m_pages.begin());
}

void PdfView::goTo(int page, QPointF pagePoint)
{
    if (page < 0 || page >= pageCount())
        return;
    const QPointF display = m_pages[page].geometry.pageToDisplay.map(pagePoint);
    const QPointF content = m_pages[page].rect.topLeft() + display * m_scale;
    scrollTo(verticalScrollBar(), content.y());
    if (horizontalScrollBar()->maximum() > 0)
        scrollTo(horizontalScrollBar(), content.x());
}

void PdfView::goTo(const PdfSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int page = selection.firstPage();
    const QList<QRectF> lines = lineBounds(selection, page);
    if (lines.isEmpty() || page < 0 || page >= pageCount())
        return;
    // lineBounds() answers in page space, so the line is mapped back to display space before it is
    // scaled.
    const QRectF display = m_pages[page].geometry.pageToDisplay.mapRect(lines.first());
    const double top = m_pages[page].rect.top() + display.top() * m_scale;
    // Leaves a quarter of the view above the line for context: 200 pixels in a view 800 high,
    // unless the scroll range ends first.
    scrollTo(verticalScrollBar(), top - viewport()->height() / 4.0);
    if (horizontalScrollBar()->maximum() > 0) {
        const double left = m_pages[page].rect.left() + display.left() * m_scale;
        scrollTo(horizontalScrollBar(), left - margin);
    }
}

// Painting

void PdfView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    // pageAt() reaches 6 pixels below a page and the shadow only 4, so a page of which just the
    // shadow is exposed is painted as well.
    for (int page = std::max(pageAt(QPointF(0, exposed.top())), 0); page < pageCount(); ++page) {
        // QRect::bottom() is one less than the true lower edge, hence the + 1.
        if (viewRectOfPage(page).top() > exposed.bottom() + 1)
            break;
        paintPage(painter, page, exposed);
    }
    if (m_renderer)
        askForTiles();
}

void PdfView::askForTiles()
{
    // The tiles the view shows, then those of the pages just below, where
    // scrolling goes next, as far as the budget holds them beside the
    // shown ones. These are kept; of them, the ones not drawn are asked for,
    // in that order, and older requests are dropped.
    const QRectF shown(QPointF(0, 0), QSizeF(viewport()->size()));
    m_keep.clear();
    QList<PdfTileRenderer::Request> wanted;
    qint64 bytes = 0;
    for (const QRectF& area : {shown, shown.translated(0, shown.height())}) {
        const bool ahead = area != shown;
        for (const PdfTileRenderer::Request& tile : tilesIn(area)) {
            // A tile that reaches from the shown area into the one below turns up twice, but may
            // count only once towards the budget.
            if (m_keep.contains(tile.key))
                continue;
            const QSize size = PdfTileRenderer::tileArea(tile.key, tile.pagePixels).size();
            // Four bytes a pixel, as in the RGB32 images the renderer sends: a tile of 2048 by
            // 1024 takes 8 MiB.
            const qint64 tileBytes = qint64(size.width()) * size.height() * 4;
            // Shown tiles count towards the budget but are never refused; only the look-ahead
            // stops here.
            if (ahead && bytes + tileBytes > m_tileBudget)
                break;
            bytes += tileBytes;
            m_keep.insert(tile.key);
            if (!m_tiles.contains(tile.key))
                wanted.append(tile);
        }
    }
    // Repaints are frequent, so an unchanged list is not sent again. A tile that could not be
    // drawn stays in m_requested, and is not asked for over and over while the list stays the
    // same.
    if (wanted != m_requested) {
        m_requested = wanted;
        m_renderer->request(wanted);
    }
}

void PdfView::paintPage(QPainter& painter, int page, const QRect& exposed)
{
    const QRectF r = viewRectOfPage(page);
    // The shadow: soft strips along the left, right and bottom edges.
    for (int i = 1; i <= 4; ++i) {
        // The alpha falls from 31 next to the page through 22 and 13 to 4.
        const QColor shade(0, 0, 0, 40 - 9 * i);
        painter.fillRect(QRectF(r.left() - i, r.top() + i - 1, 1, r.height()), shade);
        painter.fillRect(QRectF(r.right() + i - 1, r.top() + i - 1, 1, r.height()), shade);
        painter.fillRect(QRectF(r.left() - i + 1, r.bottom() + i - 1, r.width() + 2 * i - 2, 1), shade);
    }
    // The drawn tiles, blank paper where a tile is not drawn yet.
    const double dpr = viewport()->devicePixelRatioF();
    // One tick for each page painted, so that evictOverBudget() sees the tiles drawn here as the
    // latest used.
    ++m_useClock;
    for (const PdfTileRenderer::Request& tile : tilesShown(page, QRectF(exposed))) {
        const QRect area = PdfTileRenderer::tileArea(tile.key, tile.pagePixels);
        // Tile areas are in device pixels: at a ratio of 2, a tile 1600 pixels wide fills 800 view
        // pixels.
        const QRectF target(r.topLeft() + QPointF(area.topLeft()) / dpr, QSizeF(area.size()) / dpr);
        const auto it = m_tiles.find(tile.key);
        if (it == m_tiles.end()) {
            painter.fillRect(target, Qt::white);
            continue;
        }
        it->used = m_useClock;
        painter.drawImage(target, it->image);
    }

    painter.save();
    painter.setClipRect(r);
    // Multiplying tints the white paper but leaves black text black, although the colour is
    // painted over it.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (const PdfHighlight& h : m_highlights)
        paintSelection(painter, page, h.selection, h.colour);
    QColor selected = palette().color(QPalette::Active, QPalette::Highlight);
    selected.setAlphaF(0.6);
    paintSelection(painter, page, m_selection, selected);
    painter.restore();
}

// Never builds a text while painting: a page whose text is missing from m_texts is skipped.
// setSelection() and setHighlights() therefore load the texts of their pages beforehand.
void PdfView::paintSelection(QPainter& painter, int page, const PdfSelection& selection, const QColor& colour)
{
    for (const PdfSelection::Span& s : selection.spans) {
        if (s.page != page)
            continue;
        const PdfPageTextPtr text = page < m_texts.size() ? m_texts[page] : nullptr;
        if (!text)
            continue;
        for (const QRectF& line : text->lineBoxes(s.start, s.length))
            painter.fillRect(viewFromDisplay(page, line), colour);
    }
}

void PdfView::insertTile(const PdfTileKey& key, const QImage& image)
{
    // Struck off even if the image is dropped below; otherwise askForTiles() could take it for
    // still on its way when it is wanted again.
    m_requested.removeIf([&](const PdfTileRenderer::Request& r) { return r.key == key; });
    // A tile the view no longer wants (it scrolled on, or changed scale)
    // would only push out wanted ones.
    if (key.page >= pageCount() || !m_keep.contains(key))
        return;
    Tile& tile = m_tiles[key];
    // A new key starts with a null image of 0 bytes; for a known key the replaced image's size
    // comes off the total first.
    m_tileBytes -= tile.image.sizeInBytes();
    tile.image = image;
    tile.used = ++m_useClock;
    m_tileBytes += image.sizeInBytes();
    evictOverBudget();
    viewport()->update();
}

void PdfView::evictOverBudget()
{
    if (m_tileBytes <= m_tileBudget)
        return;
    // The tiles used longest ago go first; those the view shows or is
    // about to show stay (the budget holds at least a screenful).
    QList<std::pair<quint64, PdfTileKey>> byUse;
    // Gathered before any tile is taken out, since take() would upset the iteration over m_tiles.
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        if (!m_keep.contains(it.key()))
            byUse.append({it->used, it.key()});
    }
    std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, k] : byUse) {
        if (m_tileBytes <= m_tileBudget)
            break;
        m_tileBytes -= m_tiles.take(k).image.sizeInBytes();
    }
}

void PdfView::setTileBudget(qint64 bytes)
{
    // With a budget of zero the shown tiles still stay, as evictOverBudget() spares those in
    // m_keep; only the look-ahead ends. The repaint below lets askForTiles() use a larger budget.
    m_tileBudget = std::max<qint64>(bytes, 0);
    evictOverBudget();
    viewport()->update();
}

QList<PdfTileRenderer::Request> PdfView::tilesShown(int page, const QRectF& area) const
{
    QList<PdfTileRenderer::Request> tiles;
    const QRectF r = viewRectOfPage(page);
    const QRectF visible = r.intersected(area);
    const double dpp = devicePixelsPerPoint();
    // Clamped: a page's size comes from the file.
    const auto pixels = [](double v) { return int(std::clamp(std::ceil(v), 0.0, 1e9)); };
    const QSize pagePixels(pixels(m_pages[page].geometry.size.width() * dpp),
                           pixels(m_pages[page].geometry.size.height() * dpp));
    if (visible.isEmpty() || pagePixels.isEmpty())
        return tiles;
    // The visible part in device pixels from the page's top left.
    const double dpr = viewport()->devicePixelRatioF();
    const QRectF device((visible.topLeft() - r.topLeft()) * dpr, visible.size() * dpr);
    const QSize size = PdfTileRenderer::tileSize(pagePixels);
    // A whole number, so that tiles of the same scale compare equal as hash keys: 1.5 pixels per
    // point becomes 1500000.
    const int scaleKey = PdfTileKey::scaleKey(dpp);
    const int c1 = std::min((pagePixels.width() - 1) / size.width(), (pixels(device.right()) - 1) / size.width());
    // The lower edge itself lies outside: with tiles 1024 high and a visible part ending at 2048,
    // (2048 - 1) / 1024 gives row 1 as the last, not row 2. The page's own last row is the other
    // limit, and columns work alike.
    const int r1 = std::min((pagePixels.height() - 1) / size.height(), (pixels(device.bottom()) - 1) / size.height());
    for (int row = std::max(0, int(device.top()) / size.height()); row <= r1; ++row) {
        for (int column = std::max(0, int(device.left()) / size.width()); column <= c1; ++column)
            tiles.append({PdfTileKey{page, scaleKey, column, row}, pagePixels});
    }
    return tiles;
}

// Goes down the pages, row by row in each; askForTiles() hands the tiles on in this order, so the
// topmost are drawn first.
QList<PdfTileRenderer::Request> PdfView::tilesIn(const QRectF& area) const
{
    QList<PdfTileRenderer::Request> tiles;
    for (int page = std::max(pageAt(area.topLeft()), 0); page < pageCount(); ++page) {
        if (viewRectOfPage(page).top() > area.bottom())
            break;
        tiles.append(tilesShown(page, area));
    }
    return tiles;
}

// True for a view without pages, as all_of() is for an empty list. A tile that cannot be drawn
// keeps it false.
bool PdfView::isViewportDrawn() const
{
    const QList<PdfTileRenderer::Request> shown = tilesIn(QRectF(QPointF(0, 0), QSizeF(viewport()->size())));
    return std::all_of(shown.begin(), shown.end(),
                       [this](const PdfTileRenderer::Request& tile) { return m_tiles.contains(tile.key); });
}

// Text and selection

PdfPageTextPtr PdfView::pageText(int page)
{
    // An empty text rather than a null pointer, since callers use the result at once.
    if (page < 0 || page >= pageCount() || !m_document)
        return std::make_shared<PdfPageText>();
    if (!m_texts[page])
        m_texts[page] = m_document->text(page);
    return m_texts[page];
}

QString PdfView::text(const PdfSelection& selection)
{
    QStringList pieces;
    // mid() cuts a span that runs past the end of its page's text.
    for (const PdfSelection::Span& s : selection.spans)
        pieces.append(pageText(s.page)->text().mid(s.start, s.length));
    return pieces.join(QLatin1Char('\n'));
}

// Loads the page's text where paintSelection() would skip it, so it also serves a selection that
// was never set on the view.
QList<QRectF> PdfView::lineBounds(const PdfSelection& selection, int page)
{
    QList<QRectF> lines;
    if (page < 0 || page >= pageCount())
        return lines;
    const QTransform toPage = m_pages[page].geometry.pageToDisplay.inverted();
    for (const PdfSelection::Span& s : selection.spans) {
        if (s.page != page)
            continue;
        for (const QRectF& line : pageText(page)->lineBoxes(s.start, s.length))
            lines.append(toPage.mapRect(line));
    }
    return lines;
}

// Gives one span at most. rangeIn() includes all between the first and last character it finds, so
// text outside the rectangle can be part of it.
PdfSelection PdfView::selectionInRect(int page, const QRectF& pageRect)
{
    if (page < 0 || page >= pageCount())
        return {};
    const QRectF display = m_pages[page].geometry.pageToDisplay.mapRect(pageRect);
    const auto range = pageText(page)->rangeIn(display);
    if (!range)
        return {};
    return PdfSelection{{{page, range->first, range->second}}};
}

void PdfView::setSelection(const PdfSelection& selection)
{
    // Without a change there is no signal, so a slot that sets the same selection again does not
    // loop.
    if (selection == m_selection)
        return;
    for (const PdfSelection::Span& s : selection.spans)
        pageText(s.page); // painted from the page's text
    m_selection = selection;
    viewport()->update();
    Q_EMIT selectionChanged();
}

void PdfView::setHighlights(const QList<PdfHighlight>& highlights)
{
    m_highlights = highlights;
    for (const PdfHighlight& h : m_highlights) {
        for (const PdfSelection::Span& s : h.selection.spans)
            pageText(s.page);
    }
    viewport()->update();
}

PdfView::Cursor PdfView::cursorAt(QPointF viewPoint)
{
    const int page = pageAt(viewPoint);
    if (page < 0)
        return {};
    // A point in a gap or beside the page still gets a position, so a drag may run past the edges.
    return {page, pageText(page)->cursorAt(displayFromView(page, viewPoint))};
}

PdfSelection PdfView::selectionBetween(Cursor a, Cursor b)
{
    if (a.page < 0 || b.page < 0)
        return {};
    // Puts the earlier point first, by page and then by index, so a drag backwards works like one
    // forwards.
    if (std::tie(b.page, b.index) < std::tie(a.page, a.index))
        std::swap(a, b);
    PdfSelection selection;
    for (int page = a.page; page <= b.page; ++page) {
        // From index 50 on page 2 to index 10 on page 4: page 2 from 50 to its end, the whole of
        // page 3, and the first 10 characters of page 4.
        const int start = page == a.page ? a.index : 0;
        const int end = page == b.page ? b.index : pageText(page)->size();
        // Equal points and pages without text add no span, so a selection can come out empty.
        if (end > start)
            selection.spans.append({page, start, end - start});
    }
    return selection;
}

// Links

std::optional<PdfLink> PdfView::linkAt(QPointF viewPoint)
{
    const int page = pageAt(viewPoint);
    // pageAt() also answers for the gaps and the space beside a page, where no link can be hit.
    if (page < 0 || !viewRectOfPage(page).contains(viewPoint))
        return std::nullopt;
    Page& p = m_pages[page];
    // Read once for each page and kept, because every mouse move without a button asks again.
    if (!p.links)
        p.links = m_document->links(page);
    const QPointF display = displayFromView(page, viewPoint);
    for (const PdfLinkArea& a : *p.links) {
        if (a.area.contains(display))
            return a.link;
    }
    return std::nullopt;
}

// Mouse and keys

void PdfView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pages.isEmpty()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressedLink = linkAt(event->position());
    m_dragAnchor.reset();
    // A press begins either a link click or a text drag: on a link there is no anchor, and moving
    // leaves the selection alone.
    if (!m_pressedLink)
        m_dragAnchor = cursorAt(event->position());
    event->accept();
}

void PdfView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        viewport()->setCursor(linkAt(event->position()) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    if (m_dragAnchor)
        setSelection(selectionBetween(*m_dragAnchor, cursorAt(event->position())));
    event->accept();
}

void PdfView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (m_pressedLink) {
        const std::optional<PdfLink> released = linkAt(event->position());
        const PdfLink link = *m_pressedLink;
        // Copied and cleared before the signal, since a slot may load another document, and
        // clearDocument() resets this member.
        m_pressedLink.reset();
        // Sliding off the link before the release gives the click up. Targets are compared, not
        // areas, so a link split over two lines may be pressed on one and released on the other.
        if (released && released->url == link.url && released->targetPage == link.targetPage)
            Q_EMIT linkClicked(link);
    } else if (m_dragAnchor) {
        // A plain click ends here with two equal points, which clears the earlier selection.
        setSelection(selectionBetween(*m_dragAnchor, cursorAt(event->position())));
        m_dragAnchor.reset();
    }
    event->accept();
}

void PdfView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onCancel)
            onCancel();
        // Accepted even with no onCancel set, so Escape does not go on to the parent.
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        // With nothing selected the clipboard keeps what it holds.
        if (!m_selection.isEmpty())
            QApplication::clipboard()->setText(text(m_selection));
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers held = event->modifiers();
    // Shift is not among the modifiers tested, so capitals count as typing too.
    if (!(held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && text::isPrintable(event->text())) {
        event->ignore(); // typing is for whoever holds the view
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        verticalScrollBar()->setValue(0);
        break;
    case Qt::Key_End:
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Find

quint64 PdfView::find(const QString& query, int limit)
{
    // Joins the thread of an earlier find; assigning to m_findThread while it is still joinable
    // would end the program.
    stopFind();
    const quint64 ticket = ++m_findTicket;
    if (!m_document) {
        // Queued, so that the caller has the ticket before findFinished() arrives.
        QMetaObject::invokeMethod(
            this, [this, ticket] { Q_EMIT findFinished(ticket, {}); }, Qt::QueuedConnection);
        return ticket;
    }
    // Shared, because stopFind() resets m_findCancel while a queued result may still have to read
    // the flag.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_findCancel = cancel;
    // The thread works on copies of the bytes and text pointers. It uses `this` only as the target
    // of the queued call, whose body runs on the view's thread and may read members there.
    m_findThread = std::thread([this, ticket, cancel, query, limit, data = m_data, known = m_texts] {
        // A document of the find's own: the view's is the main thread's.
        const std::unique_ptr<PdfDocument> source = PdfDocument::open(data);
        QList<PdfPageTextPtr> texts = known;
        QList<PdfSelection> matches;
        // Known texts are taken by page number, so the page counts must agree. If they do not, or
        // the bytes do not open, findFinished() still comes, with no matches.
        if (source && source->pageCount() == texts.size()) {
            matches = findInPages(
                int(texts.size()),
                [&](int page) {
                    if (!texts[page])
                        texts[page] = source->text(page, cancel.get());
                    return texts[page];
                },
                query, limit, cancel.get());
        }
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, ticket, cancel, matches = std::move(matches), texts = std::move(texts)] {
                // Tested again, as a cancel or a newer find may come between the posting and this
                // call.
                if (cancel->load() || ticket != m_findTicket)
                    return;
                // Keep the texts built on the way (a cancelled page's is empty
                // and never reaches here).
                for (qsizetype i = 0; i < texts.size() && i < m_texts.size(); ++i) {
                    // A text the view has built in the meantime is kept.
                    if (!m_texts[i] && texts[i])
                        m_texts[i] = texts[i];
                }
                Q_EMIT findFinished(ticket, matches);
            },
            Qt::QueuedConnection);
    });
    return ticket;
}

void PdfView::cancelFind() { stopFind(); }

// Raises the flag before joining, or the join would wait for the whole search. Afterwards no find
// thread runs, and a result already queued sees the flag and is dropped, so a cancelled find sends
// no findFinished(). Does nothing when no find was started.
void PdfView::stopFind()
{
    if (m_findCancel)
        m_findCancel->store(true);
    if (m_findThread.joinable())
        m_findThread.join();
    m_findCancel.reset();
}

} // namespace nuvaro::platform::pdf
