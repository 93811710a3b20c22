// The document card's highlights: the assistant's marks, their number tags
// and page bands, the highlight bar and the scroll to a mark.
#include "spatial/documents/SpatialDocumentCardView.h"

#include "platform/Animator.h"
#include "platform/AppLog.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfView.h"
#include "spatial/documents/SpatialPDFResolver.h"
#include "spatial/documents/SpatialReadingResolver.h"
#include "spatial/items/SpatialKind.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"

#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace nuvaro::spatial {

using platform::pdf::PdfHighlight;
using platform::pdf::PdfSelection;
using Style = SpatialDocEffect::Style;

namespace {

// Shared by the painting and the placing of tags, so the two always agree on the size.
constexpr int tagSize = 22;

// The colour comes in by value, so the caller's own colour keeps its alpha.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// The dark appearance's yellow, as the find results use it.
QColor systemYellow() { return QColor::fromRgb(255, 214, 10); }

// Built on first use and then kept, as is riskColor.
const QColor& focusColor()
{
    static const QColor colour = withAlpha(SpatialColors::brandOrange(), 0.38);
    return colour;
}

const QColor& riskColor()
{
    static const QColor colour = withAlpha(SpatialColors::red(), 0.32);
    return colour;
}


// A mark's number in a circle. It never takes the mouse, so clicks and
// selection drags reach the text below; `scale` grows it for the pulse.
class SpatialMarkTag final : public QWidget {
public:
    // The object name is the link back to the mark: repositionTags parses the number from it and
    // performScroll looks for it to start the glow.
    SpatialMarkTag(int number, bool risk, QWidget* parent)
        : QWidget(parent)
        , m_number(number)
        , m_fill(risk ? SpatialColors::red() : SpatialColors::brandOrange())
    {
        setObjectName(QStringLiteral("tag-%1").arg(number));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(SpatialDocumentCardView::tr("Highlight %1").arg(number));
        resize(tagSize, tagSize);
    }
    qreal scale() const { return m_scale; }
    void setScale(qreal scale)
    {
        m_scale = scale;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        // Moves the centre to the origin, scales and moves back, so the circle grows around its
        // middle and not from the top left corner.
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
        painter.setPen(QPen(withAlpha(Qt::white, 0.9), 1.5));
        painter.setBrush(m_fill);
        // The inset of 0.75 is half the pen width of 1.5, so at scale 1 the outer edge of the ring
        // touches the 22 pixel square without being cut.
        painter.drawEllipse(QRectF(0.75, 0.75, tagSize - 1.5, tagSize - 1.5));
        painter.setPen(Qt::white);
        painter.setFont(SpatialUI::font(12, QFont::Bold, true));
        painter.drawText(QRectF(0, 3, tagSize, 16), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    QColor m_fill;
    qreal m_scale = 1;
};

// A whole page stands for a passage that was not placed on it.
QWidget* pageBand(int number, bool risk, QWidget* parent)
{
    auto* band = new QWidget(parent);
    // The "page-" prefix tells a band from the "tag-" circle that carries the same number. The
    // band has no geometry until repositionTags sets it.
    band->setObjectName(QStringLiteral("page-%1").arg(number));
    band->setAttribute(Qt::WA_TransparentForMouseEvents);
    band->setAttribute(Qt::WA_StyledBackground);
    const QColor colour = risk ? SpatialColors::red() : SpatialColors::brandOrange();
    // Style sheets read an eight-digit colour as alpha first, which is the order HexArgb writes.
    band->setStyleSheet(QStringLiteral("background: %1; border: 2px solid %2; border-radius: 4px;")
                            .arg(withAlpha(colour, 0.1).name(QColor::HexArgb),
                                 withAlpha(colour, 0.55).name(QColor::HexArgb)));
    return band;
}

// Gives the note of the first anchor with this index; empty when there is no such anchor or it has
// no note.
std::optional<QString> noteOf(const QList<SpatialDocAnchor>& anchors, int i)
{
    for (const SpatialDocAnchor& anchor : anchors)
        if (anchor.i == i)
            return anchor.note;
    return std::nullopt;
}

// The pointer leads into the list passed in, so it is good only while that list lives unchanged.
const SpatialDocAnchor* anchorOf(const QList<SpatialDocAnchor>& anchors, int i)
{
    for (const SpatialDocAnchor& anchor : anchors)
        if (anchor.i == i)
            return &anchor;
    return nullptr;
}

// Wraps one range of a page's text as a selection, the form the PDF view takes for measuring and
// painting.
PdfSelection spanOf(int page, const SpatialTextRange& range)
{
    return PdfSelection{{PdfSelection::Span{page, range.location, range.length}}};
}

} // namespace

QColor SpatialDocumentCardView::findColor() { return withAlpha(systemYellow(), 0.35); }

// Places the effect's anchors in the document, turns the hits into marks, shows them and reports
// what was found and missed. The effect is taken by value because the coroutine may wait and still
// needs it afterwards.
QCoro::Task<SpatialDocResult> SpatialDocumentCardView::highlight(SpatialDocEffect effect)
{
    SpatialDocResult result;
    result.effectId = effect.effectId;
    result.doc = m_docId;
    if (!m_view) {
        result.status = SpatialDocResult::Status::LoadFailed;
        co_return result;
    }
    result.loadedRev = m_view->rev;
    // A differing revision is only reported; the anchors are still looked up in the document at
    // hand.
    result.staleRev = effect.rev && *effect.rev != m_view->rev;
    // Read, not raised: a highlight doesn't replace a load, but a load or a tear-down during the
    // wait below ends the highlight.
    const int generation = m_generation;
    const QPointer<SpatialDocumentCardView> self(this);

    QList<SpatialDocAnchor> readingAnchors;
    QList<SpatialDocAnchor> pdfAnchors;
    for (const SpatialDocAnchor& anchor : effect.anchors)
        (anchor.kind == SpatialDocAnchor::Kind::Reading ? readingAnchors : pdfAnchors).append(anchor);
    // Added marks continue the numbering. With three marks on show, the anchor with index 0
    // becomes number 4; when replacing, it becomes number 1.
    const int base = effect.replace ? 0 : int(m_marks.size());
    QList<Mark> made;

    if (!readingAnchors.isEmpty()) {
        if (m_view->isReading() && m_view->reading && !m_view->reading->isEmpty()) {
            QStringList texts;
            for (const SpatialDocView::Block& block : *m_view->reading)
                texts.append(block.text);
            const SpatialReadingResolver::Resolution resolved = SpatialReadingResolver::resolve(readingAnchors, texts);
            for (const SpatialReadingResolver::Hit& hit : resolved.found) {
                if (hit.block < 0 || hit.block >= m_blockRanges.size())
                    continue;
                // The resolver counts within a block, while marks count within the whole text. A
                // block at 120 with a hit at 5 of length 10 gives 125, length 10; a hit without a
                // range takes the whole block.
                const SpatialTextRange block = m_blockRanges.at(hit.block);
                const SpatialTextRange range =
                    hit.range ? SpatialTextRange{block.location + hit.range->location, hit.range->length} : block;
                // Page -1 stands for a mark in the reading text. Everything that draws on PDF
                // pages tests for it.
                made.append(Mark{base + hit.i + 1, noteOf(readingAnchors, hit.i), effect.style, -1, {}, {}, range,
                                 false});
                result.found.append({hit.i, hit.tier});
            }
            result.missing.append(resolved.missing);
        } else {
            for (const SpatialDocAnchor& anchor : readingAnchors)
                result.missing.append({anchor.i, QStringLiteral("not_found"), std::nullopt});
        }
    }

    if (!pdfAnchors.isEmpty()) {
        if (m_resolver && !m_isScan) {
            const QList<SpatialDocAnchor> anchors = pdfAnchors;
            const SpatialPDFResolution resolved = co_await m_resolver->resolveAsync(anchors);
            // After the wait the card may be gone or show something else, and the hits would then
            // belong to another document. self is tested before any member is read.
            if (!self || m_generation != generation) {
                result.status = SpatialDocResult::Status::LoadFailed;
                co_return result;
            }
            for (const SpatialPDFHit& hit : resolved.found) {
                made.append(Mark{base + hit.i + 1, noteOf(pdfAnchors, hit.i), effect.style, hit.page, hit.ranges,
                                 hit.boxes, std::nullopt, false});
                result.found.append({hit.i, hit.tier});
            }
            for (const SpatialDocResult::Missing& missing : resolved.missing) {
                result.missing.append(missing);
                const SpatialDocAnchor* anchor = anchorOf(pdfAnchors, missing.i);
                // A passage that was not placed but has a known page marks that page as a whole.
                // Anchors count pages from 1 and marks from 0, hence the - 1.
                if (missing.fallback == QLatin1String("page") && anchor && anchor->page)
                    made.append(Mark{base + missing.i + 1, anchor->note, effect.style, *anchor->page - 1, {}, {},
                                     std::nullopt, true});
            }
        } else {
            if (m_isScan)
                result.status = SpatialDocResult::Status::NoText;
            const int pages = m_pdfDocument ? m_pdfDocument->pageCount() : 0;
            for (const SpatialDocAnchor& anchor : pdfAnchors) {
                // In a scan of 5 pages, an anchor for page 3 becomes a mark on page index 2, while
                // one for page 9, or with no page, is only reported as missing.
                const bool inRange = anchor.page && *anchor.page >= 1 && *anchor.page <= pages;
                const bool fallback = m_isScan && inRange;
                result.missing.append({anchor.i, m_isScan ? QStringLiteral("no_text") : QStringLiteral("not_found"),
                                       fallback ? std::optional(QStringLiteral("page")) : std::nullopt});
                if (fallback)
                    made.append(Mark{base + anchor.i + 1, anchor.note, effect.style, *anchor.page - 1, {}, {},
                                     std::nullopt, true});
            }
        }
    }

    if (!readingAnchors.isEmpty() && m_mode == Mode::Pdf && m_view->isReading())
        setMode(Mode::Reading);
    else if (!pdfAnchors.isEmpty() && m_mode != Mode::Pdf && m_pdfDocument) {
        // The PDF view is built on first need and has to exist before the mode switches to it.
        if (!m_pdfView)
            buildPDF();
        setMode(Mode::Pdf);
    }

    // Cleared only now, after the wait, so a highlight that was cut short leaves the old marks
    // alone.
    if (effect.replace)
        m_marks.clear();
    // Marks were collected in separate passes, such as hits before page fallbacks. Numbers 1, 3, 2
    // become 1, 2, 3 here, so the first of them is the one to scroll to.
    std::stable_sort(made.begin(), made.end(), [](const Mark& a, const Mark& b) { return a.number < b.number; });
    m_marks.append(made);
    m_markStyle = effect.style;
    // Points at the first new mark: three old and two new marks give 5 - 2 = 3. If nothing was
    // placed, the cursor stays on the older marks.
    if (!made.isEmpty())
        m_markCursor = int(m_marks.size() - made.size());
    else if (m_marks.isEmpty())
        m_markCursor.reset();

    drawMarks();
    updateHighlightBar();

    if (!made.isEmpty()) {
        // Runs after drawMarks, which has just created the tag that the glow needs.
        scrollTo(made.first(), true);
        const qsizetype found = result.found.size();
        QString text = tr("Kova highlighted %1 passage%2.").arg(found).arg(found == 1 ? "" : "s");
        // Only a mark with an exact place is read out; a whole-page mark is not named as a
        // passage.
        const auto placed = std::find_if(made.cbegin(), made.cend(), [](const Mark& m) { return !m.pageOnly; });
        if (placed != made.cend()) {
            text += tr(" Passage %1").arg(placed->number);
            if (placed->page >= 0)
                text += tr(", page %1").arg(placed->page + 1);
            if (placed->note)
                text += QStringLiteral(": ") + *placed->note;
        }
        announce(text);
    }

    QStringList tiers;
    for (const SpatialDocResult::Found& found : result.found)
        tiers.append(found.tier);
    // Logs the style, the counts and the tiers, and leaves out the notes and the text of the
    // passages.
    appLog(QStringLiteral("spatial doc: highlight %1 found %2 missing %3 tiers %4")
               .arg(SpatialDocEffect::styleName(effect.style))
               .arg(result.found.size())
               .arg(result.missing.size())
               .arg(tiers.join(QLatin1Char(','))));
    co_return result;
}

// Repaints the highlights in both bodies and builds the tags anew. Whatever changes the marks, the
// find results or the open state of the find bar has to call it.
void SpatialDocumentCardView::drawMarks()
{
    // An open find bar with no results still leaves the marks and their tags on show.
    const bool findShown = m_isFindOpen && (!m_findPDF.isEmpty() || !m_findReading.isEmpty());
    if (m_pdfView && m_pdfDocument) {
        if (m_isFindOpen && !m_findPDF.isEmpty()) {
            m_pdfView->setHighlights(m_findPDF);
        } else {
            QList<PdfHighlight> drawn;
            for (const Mark& mark : m_marks) {
                // Whole-page marks have no passage to paint; their band is made further down.
                if (mark.pageOnly || mark.page < 0 || mark.page >= m_pdfView->pageCount())
                    continue;
                // The text ranges and boxes of a mark are joined into one selection, so the mark
                // is painted as a unit.
                PdfSelection joined;
                for (const SpatialTextRange& range : mark.ranges)
                    joined.spans.append(spanOf(mark.page, range).spans);
                for (const QRectF& box : mark.boxes)
                    joined.spans.append(m_pdfView->selectionInRect(mark.page, box).spans);
                if (!joined.isEmpty())
                    drawn.append({joined, mark.style == Style::Risk ? riskColor() : focusColor()});
            }
            m_pdfView->setHighlights(drawn);
        }
    }

    if (m_textView) {
        // Extra selections paint over the text without editing it.
        const int length = m_textView->document()->characterCount() - 1;
        QList<QTextEdit::ExtraSelection> painted;
        const auto paint = [&](const SpatialTextRange& range, const QColor& colour, bool underline) {
            // A range that runs past the end of the current text is skipped whole, not shortened.
            if (range.end() > length)
                return;
            QTextEdit::ExtraSelection extra;
            extra.cursor = QTextCursor(m_textView->document());
            extra.cursor.setPosition(range.location);
            extra.cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
            extra.format.setBackground(colour);
            if (underline) {
                extra.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
                extra.format.setUnderlineColor(SpatialColors::red());
            }
            painted.append(extra);
        };
        if (m_isFindOpen && !m_findReading.isEmpty()) {
            for (const SpatialTextRange& range : m_findReading)
                paint(range, findColor(), false);
            // Appended after the results, so the stronger yellow comes on top of the plain one for
            // the same range.
            if (m_findFlash)
                paint(*m_findFlash, withAlpha(systemYellow(), 0.8), false);
        } else {
            for (const Mark& mark : m_marks)
                if (mark.storageRange)
                    paint(*mark.storageRange, mark.style == Style::Risk ? riskColor() : focusColor(),
                          mark.style == Style::Risk);
        }
        m_textView->setExtraSelections(painted);
    }

    // The tags are guarded pointers, so one that went with its parent widget reads as null and
    // deletes nothing.
    for (const QPointer<QWidget>& tag : m_tags)
        delete tag.data();
    m_tags.clear();
    if (findShown)
        return;
    for (const Mark& mark : m_marks) {
        const bool risk = mark.style == Style::Risk;
        // A whole-page mark gets a band and then a tag. The band is made first, so the number lies
        // above it.
        if (mark.pageOnly) {
            QWidget* band = pageBand(mark.number, risk, m_tagLayer);
            band->show();
            m_tags.append(band);
        }
        // A reading tag lives in the text's viewport, where cursorRect gives its coordinates
        // directly. The others go on the layer over the PDF.
        QWidget* parent = m_mode == Mode::Reading && mark.storageRange && m_textView ? m_textView->viewport()
                                                                                       : m_tagLayer;
        auto* tag = new SpatialMarkTag(mark.number, risk, parent);
        tag->show();
        m_tags.append(tag);
    }
    repositionTags();
}

// Moves the existing tags to where their passages are now, without making or deleting any. It has
// to run after each scroll, zoom or layout that moves the body.
void SpatialDocumentCardView::repositionTags()
{
    if (m_tags.isEmpty())
        return;
    // The pointers lead into m_marks, which doesn't change during this call.
    QHash<int, const Mark*> byNumber;
    for (const Mark& mark : m_marks)
        byNumber.insert(mark.number, &mark);
    const bool pdfShown = m_mode == Mode::Pdf && m_pdfView && m_pdfDocument;
    const QRect layer = m_tagLayer->rect();
    // The tag layer and the PDF view are siblings over the body.
    const QPointF offset =
        m_pdfView ? QPointF(m_pdfView->viewport()->mapTo(m_body, QPoint(0, 0)) - m_tagLayer->pos()) : QPointF();
    const auto toLayer = [&](const QRectF& viewRect) { return viewRect.topLeft() + offset; };
    for (const QPointer<QWidget>& tag : m_tags) {
        if (!tag)
            continue;
        // "tag-4" splits into a kind and the number 4. A widget whose name gives no number, or a
        // number without a mark, is left as it is.
        const QStringList pieces = tag->objectName().split(QLatin1Char('-'));
        bool ok = false;
        const int number = pieces.last().toInt(&ok);
        const Mark* mark = ok ? byNumber.value(number) : nullptr;
        if (!mark)
            continue;
        const bool pageExists = pdfShown && mark->page >= 0 && mark->page < m_pdfView->pageCount();
        if (pieces.first() == QLatin1String("page")) {
            QRect frame;
            if (pageExists) {
                const QRectF page = m_pdfView->viewFromPage(mark->page, m_pdfView->pageBounds(mark->page));
                // The band is cut to the layer plus 4 pixels, so where a page runs on past the
                // edge, the border of 2 pixels falls outside the view. A page out of sight gives
                // an empty frame and hides the band.
                frame = QRectF(toLayer(page), page.size()).toAlignedRect() & layer.adjusted(-4, -4, 4, 4);
            }
            tag->setGeometry(frame);
            tag->setVisible(!frame.isEmpty());
            continue;
        }
        if (m_mode == Mode::Reading && mark->storageRange && m_textView) {
            QTextCursor cursor(m_textView->document());
            cursor.setPosition(std::min(mark->storageRange->location, m_textView->document()->characterCount() - 1));
            const QRect line = m_textView->cursorRect(cursor);
            // Centres the tag on a line taller than itself: a line of 30 adds (30 - 22) / 2 = 4.
            // On a shorter line the tag starts at the line's top.
            const int y = line.top() + std::max(0, (line.height() - tagSize) / 2);
            tag->setGeometry(12, y, tagSize, tagSize);
            tag->show();
            continue;
        }
        if (pageExists) {
            // Tries the first line of the text, then the first box, then the whole page, so each
            // mark on an existing page gets a place for its tag.
            QRectF passage;
            if (!mark->ranges.isEmpty()) {
                const QList<QRectF> lines = m_pdfView->lineBounds(spanOf(mark->page, mark->ranges.first()), mark->page);
                if (!lines.isEmpty())
                    passage = lines.first();
            }
            if (passage.isNull() && !mark->boxes.isEmpty())
                passage = mark->boxes.first();
            if (passage.isNull())
                passage = m_pdfView->pageBounds(mark->page);
            const QRectF onView = m_pdfView->viewFromPage(mark->page, passage);
            const QRectF pageView = m_pdfView->viewFromPage(mark->page, m_pdfView->pageBounds(mark->page));
            // The tag sits in the margin, 22 pixels wide with a gap of 4, but no further left than
            // 2: a page starting at 100 gives 74, one starting at 10 gives 2.
            const qreal x = std::max(toLayer(pageView).x() - 26, 2.0);
            // The middle of the tag meets the middle of the passage: y 200 and height 20 give 200
            // + 10 - 11 = 199.
            const qreal y = toLayer(onView).y() + onView.height() / 2 - tagSize / 2.0;
            const QRect frame(qRound(x), qRound(y), tagSize, tagSize);
            tag->setGeometry(frame);
            tag->setVisible(frame.intersects(layer));
            continue;
        }
        // The mark has no place in the mode on show, such as a reading mark while the PDF is up.
        tag->hide();
    }
}

// Fills the bar from the marks and the cursor, and keeps it hidden without marks or while the find
// bar is open. The style is that of the latest highlight, not of the mark under the cursor.
void SpatialDocumentCardView::updateHighlightBar()
{
    const qsizetype count = m_marks.size();
    if (count == 0) {
        m_highlightBar->hide();
        return;
    }
    m_highlightBar->setVisible(!m_isFindOpen);
    const bool risk = m_markStyle == Style::Risk;
    QString text = (risk ? QStringLiteral("⚠ ") : QStringLiteral("◎ ")) + QString::number(count) +
                   (risk ? tr(" risky passage") : tr(" passage")) + (count == 1 ? QString() : QStringLiteral("s"));
    // The spoken value starts as the visible text and is replaced once a mark is current. The
    // screen then shows the mark's number, while the spoken value gives its place, as in
    // "Highlight 2 of 3".
    QString value = text;
    if (m_markCursor && *m_markCursor >= 0 && *m_markCursor < count) {
        const Mark& current = m_marks.at(*m_markCursor);
        text += QStringLiteral(" · %1: ").arg(current.number);
        if (current.note)
            text += *current.note;
        else if (current.page >= 0)
            text += tr("page %1").arg(current.page + 1);
        value = tr("Highlight %1 of %2").arg(*m_markCursor + 1).arg(count);
        if (current.note)
            value += QStringLiteral(": ") + *current.note;
    }
    m_highlightText->setText(text);
    QPalette palette = m_highlightText->palette();
    QColor colour = SpatialUI::primary();
    if (risk) {
        const QColor red = SpatialColors::red();
        // Mixes 55 percent red with 45 percent white to lighten the text: a channel of 0.2 becomes
        // 0.11 + 0.45 = 0.56, and one of 1 stays 1.
        colour = QColor::fromRgbF(red.redF() * 0.55f + 0.45f, red.greenF() * 0.55f + 0.45f,
                                  red.blueF() * 0.55f + 0.45f, red.alphaF());
    }
    palette.setColor(QPalette::WindowText, colour);
    m_highlightText->setPalette(palette);
    m_highlightBar->setAccessibleName(tr("Kova's highlights"));
    m_highlightBar->setAccessibleDescription(value);
    m_prevButton->setVisible(count >= 2);
    m_nextButton->setVisible(count >= 2);
}

// Safe to call with no marks; the announcement is made only when there was something to clear and
// the caller asks for it.
void SpatialDocumentCardView::clearHighlights(bool notify)
{
    const bool had = !m_marks.isEmpty();
    m_marks.clear();
    m_markCursor.reset();
    drawMarks();
    updateHighlightBar();
    if (had && notify)
        announce(tr("Highlights cleared"));
}

// Moves to the next or previous mark in document order, which can differ from the order of the
// numbers, and wraps at the ends.
void SpatialDocumentCardView::stepHighlight(int step)
{
    const int count = int(m_marks.size());
    if (count == 0)
        return;
    // Holds indices into m_marks, so the marks themselves keep their order and the cursor stays an
    // index into them.
    QList<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    const auto start = [](const Mark& mark) {
        if (mark.storageRange)
            return mark.storageRange->location;
        // A mark without text ranges counts as starting at 0, so it comes ahead of later passages
        // on its page.
        return mark.ranges.isEmpty() ? 0 : mark.ranges.first().location;
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Mark& x = m_marks.at(a);
        const Mark& y = m_marks.at(b);
        // Reading marks have page -1 and so come before the PDF marks. Marks on pages 4, 1 and 2
        // give the order 1, 2, 0.
        return std::pair(x.page, start(x)) < std::pair(y.page, start(y));
    });
    const qsizetype at = m_markCursor ? order.indexOf(*m_markCursor) : -1;
    // With no current mark the start lies just outside the list: a step of 1 from -1 lands on the
    // first mark, and a step of -1 from count lands on the last.
    const int position = at >= 0 ? int(at) : (step < 1 ? count : -1);
    // The remainder of a negative number is negative in C++, so count is added and the remainder
    // taken again: for three marks, going back from 0 gives -1, then 2.
    m_markCursor = order.at(((position + step) % count + count) % count);
    updateHighlightBar();
    scrollTo(m_marks.at(*m_markCursor), true);
}

// Scrolls at once unless the left button is down. The deferred call keeps its own copy of the
// mark, since m_marks may change before the release.
void SpatialDocumentCardView::scrollTo(const Mark& mark, bool glow)
{
    if (!(mouseButtons() & Qt::LeftButton)) {
        performScroll(mark, glow);
        return;
    }
    // The user is dragging a selection: the text must not move under the
    // mouse. The latest deferred scroll runs once the button is released.
    m_pendingScroll = [this, mark, glow] { performScroll(mark, glow); };
    m_pendingScrollTask.cancel();
    waitForRelease(0);
}

// Looks at the button every 100 ms. After 100 waits, about ten seconds, the scroll runs even if
// the button still seems to be held.
void SpatialDocumentCardView::waitForRelease(int sleeps)
{
    m_pendingScrollTask = platform::Scheduler::current().after(std::chrono::milliseconds(100), this, [this, sleeps] {
        if (mouseButtons() & Qt::LeftButton && sleeps + 1 < 100) {
            waitForRelease(sleeps + 1);
            return;
        }
        // The slot is emptied before the call, so the closure runs once and a scroll deferred
        // meanwhile is not wiped out.
        if (const std::function<void()> pending = std::exchange(m_pendingScroll, nullptr))
            pending();
    });
}

// Brings the mark into view in the body on show, moves the tags along and, if asked, lets the
// mark's number pulse. A mark that doesn't belong to the current mode moves nothing.
void SpatialDocumentCardView::performScroll(const Mark& mark, bool glow)
{
    if (!mark.storageRange || !m_textView || m_mode == Mode::Pdf) {
        if (m_mode == Mode::Pdf && m_pdfView && m_pdfDocument && mark.page >= 0 &&
            mark.page < m_pdfView->pageCount()) {
            QRectF passage;
            if (!mark.ranges.isEmpty()) {
                const QList<QRectF> lines = m_pdfView->lineBounds(spanOf(mark.page, mark.ranges.first()), mark.page);
                // Unites all lines of the first range, unlike the tag, which is placed by the
                // first line alone.
                for (const QRectF& line : lines)
                    passage = passage.isNull() ? line : passage.united(line);
            }
            if (passage.isNull() && !mark.boxes.isEmpty())
                passage = mark.boxes.first();
            if (passage.isNull())
                passage = m_pdfView->pageBounds(mark.page);
            // Page space grows upwards: the passage's top edge is its largest y.
            const qreal top = passage.y() + passage.height();
            // Aims 80 units above a passage to leave some context: y 500 and height 12 give 512,
            // and the view goes to 592. A whole page is shown from its very top.
            m_pdfView->goTo(mark.page, QPointF(0, mark.pageOnly ? top : top + 80));
        }
    } else {
        QTextCursor cursor(m_textView->document());
        const int last = m_textView->document()->characterCount() - 1;
        // Both ends are held to the last valid position, so a mark reaching past the text still
        // scrolls to its end.
        cursor.setPosition(std::min(mark.storageRange->location, last));
        cursor.setPosition(std::min(mark.storageRange->end(), last), QTextCursor::KeepAnchor);
        QScrollBar* bar = m_textView->verticalScrollBar();
        QTextCursor first = cursor;
        first.setPosition(cursor.selectionStart());
        QTextCursor end = cursor;
        end.setPosition(cursor.selectionEnd());
        const QRect a = m_textView->cursorRect(first);
        const QRect b = m_textView->cursorRect(end);
        // cursorRect is relative to the viewport, so the bar's value is added to get a place in
        // the document. Edges at 700 and 740 with the bar at 300 give 1020, and a clip of 600 then
        // scrolls to 720.
        const int middle = (a.top() + b.bottom()) / 2 + bar->value();
        const int clip = m_textView->viewport()->height();
        bar->setValue(std::clamp(middle - clip / 2, 0, bar->maximum()));
    }
    // The passages have moved, so the tags must follow before the glow starts.
    repositionTags();
    if (!glow || SpatialUI::reduceMotion())
        return;
    const QString name = QStringLiteral("tag-%1").arg(mark.number);
    for (const QPointer<QWidget>& tag : m_tags) {
        // The cast passes over page bands and tags that are gone. It is a dynamic_cast because the
        // tag class has no Q_OBJECT, which qobject_cast would need.
        auto* markTag = dynamic_cast<SpatialMarkTag*>(tag.data());
        if (!markTag || markTag->objectName() != name)
            continue;
        platform::Animator& animator = platform::Animator::shared();
        // 1.0 is the resting size. The animation starts at 1.6 and eases back to it in 0.6
        // seconds, and each change is handed to the tag, which repaints itself.
        animator.setModelValue(markTag, "transform.scale", 1.0);
        animator.setOnChange(markTag, [markTag] {
            markTag->setScale(platform::Animator::shared().presentationValue(markTag, "transform.scale").toDouble());
        });
        animator.add(markTag, "glow",
                     platform::Animation::basic("transform.scale", 1.6, 1.0, 0.6, platform::TimingCurve::easeOut()));
    }
}

} // namespace nuvaro::spatial
