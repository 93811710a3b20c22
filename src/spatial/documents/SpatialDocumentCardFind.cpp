// The document card's find bar, its scroll keys and zoom, the keyboard
// focus of its body and the Open PDF button.
#include "spatial/documents/SpatialDocumentCardView.h"

#include "platform/Animator.h"
#include "platform/pdf/PdfFind.h"
#include "platform/pdf/PdfView.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextEdit>

#include <chrono>
#include <cmath>

namespace nuvaro::spatial {

using platform::Animation;
using platform::Animator;
using platform::TimingCurve;
using platform::pdf::PdfHighlight;
using platform::pdf::PdfSelection;

// Does nothing until a document view has arrived. The highlight bar hides for as long as the find
// field is open, and the field is shown before it takes the keyboard focus.
void SpatialDocumentCardView::openFind()
{
    if (!m_view)
        return;
    m_isFindOpen = true;
    m_findField->show();
    m_highlightBar->hide();
    layoutContent();
    m_findField->setFocus(Qt::OtherFocusReason);
}

// Undoes openFind and drops the results. The open flag falls first because drawMarks and
// updateHighlightBar both read it: while it is set, results win over marks and the bar stays
// hidden. Focus then goes back to the body, so the scroll keys work again.
void SpatialDocumentCardView::closeFind()
{
    if (!m_isFindOpen)
        return;
    m_isFindOpen = false;
    m_findField->hide();
    m_findCount->hide();
    m_findPDF.clear();
    m_findReading.clear();
    m_findFlash.reset();
    // A flash timer still running would redraw the marks after the bar has closed.
    m_findFlashTask.cancel();
    drawMarks();
    updateHighlightBar();
    layoutContent();
    focusBody();
}

void SpatialDocumentCardView::toggleFind()
{
    if (m_isFindOpen)
        closeFind();
    else
        openFind();
}

// Searches the body of the current mode and fills just one of the two result lists, m_findPDF or
// m_findReading. Both are emptied first, so results of the other mode never linger.
void SpatialDocumentCardView::runFind(const QString& query)
{
    // Kept untrimmed, because eventFilter compares it with the raw text of the field to tell a
    // repeated query from a new one.
    m_lastFindQuery = query;
    m_findCursor = 0;
    m_findPDF.clear();
    m_findReading.clear();
    m_findFlash.reset();
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        // With the count hidden, Enter on the same blank text goes through runFind again and does
        // not step.
        m_findCount->hide();
        drawMarks();
        layoutContent();
        return;
    }
    // Both bodies fold alike: case, accents and runs of white space ignored.
    if (m_mode == Mode::Pdf) {
        if (m_pdfView && m_pdfDocument) {
            platform::pdf::PdfView* pages = m_pdfView;
            const QList<PdfSelection> found = platform::pdf::findInPages(
                pages->pageCount(), [pages](int page) { return pages->pageText(page); }, trimmed, findLimit);
            const QColor colour = findColor();
            for (const PdfSelection& selection : found)
                m_findPDF.append({selection, colour});
        }
    } else if (m_textView) {
        QList<int> origin;
        // origin maps each index of the folded text back to its index in the plain text, since
        // folding can shorten the text.
        const QString text = platform::pdf::foldForFind(m_textView->document()->toPlainText(), &origin);
        const QString needle = platform::pdf::foldForFind(trimmed);
        qsizetype from = 0;
        while (!needle.isEmpty() && m_findReading.size() < findLimit) {
            const qsizetype at = text.indexOf(needle, from);
            if (at < 0)
                break;
            // The range is measured in the unfolded text. For "a b" found in "a   b", the first
            // character maps to 0 and the last to 4, so end is 5 and the range covers all five
            // characters.
            const int start = origin.at(at);
            const int end = origin.at(at + needle.size() - 1) + 1;
            m_findReading.append({start, end - start});
            // Results don't overlap: "aa" in "aaaa" is found at 0 and 2.
            from = at + std::max<qsizetype>(needle.size(), 1);
        }
    }
    const qsizetype count = m_mode == Mode::Pdf ? m_findPDF.size() : m_findReading.size();
    if (count > 0) {
        m_findCount->setText(tr("1 of %1").arg(count));
        announce(tr("%1 results").arg(count));
    } else {
        m_findCount->setText(tr("No results"));
        announce(tr("No results"));
    }
    m_findCount->show();
    drawMarks();
    showFindResult();
    layoutContent();
}

// Steps through the results and wraps at both ends. With the bar closed it only opens the bar, and
// with no results it leaves before the modulo by count.
void SpatialDocumentCardView::findNext(bool backward)
{
    if (!m_isFindOpen) {
        openFind();
        return;
    }
    const int count = int(m_mode == Mode::Pdf ? m_findPDF.size() : m_findReading.size());
    if (count < 1)
        return;
    // Going back adds count - 1 so the sum never turns negative: from result 0 of 5, (0 + 4) % 5
    // gives 4, the last one.
    m_findCursor = (m_findCursor + (backward ? count - 1 : 1)) % count;
    m_findCount->setText(tr("%1 of %2").arg(m_findCursor + 1).arg(count));
    showFindResult();
    layoutContent();
}

// Brings the result under m_findCursor into view. A PDF result is left to the PDF view; a reading
// result is scrolled to here and flashed.
void SpatialDocumentCardView::showFindResult()
{
    if (m_mode == Mode::Pdf && m_findCursor < m_findPDF.size()) {
        if (m_pdfView)
            m_pdfView->goTo(m_findPDF.at(m_findCursor).selection);
        return;
    }
    if (m_findCursor < 0 || m_findCursor >= m_findReading.size() || !m_textView)
        return;
    const SpatialTextRange range = m_findReading.at(m_findCursor);
    QTextCursor cursor(m_textView->document());
    cursor.setPosition(range.location);
    const QRect line = m_textView->cursorRect(cursor);
    const int clip = m_textView->viewport()->height();
    // cursorRect is relative to the viewport, so a negative top or a bottom beyond clip means the
    // line is out of sight. A visible line doesn't move the text.
    if (line.top() < 0 || line.bottom() > clip) {
        QScrollBar* bar = m_textView->verticalScrollBar();
        // Puts the line a third of the way down: with the bar at 1000, the line at 900 and a clip
        // of 600, the new value is 1000 + 900 - 200 = 1700.
        bar->setValue(std::clamp(bar->value() + line.top() - clip / 3, 0, bar->maximum()));
    }
    // The find indicator: the result lit up for a moment.
    m_findFlash = range;
    drawMarks();
    // Without this, the timer of the previous result would end the new flash early.
    m_findFlashTask.cancel();
    m_findFlashTask = platform::Scheduler::current().after(std::chrono::milliseconds(500), this, [this] {
        m_findFlash.reset();
        drawMarks();
    });
}

// Handles Escape and Enter for the find field and swallows them by returning true. Other keys
// return false, so the field edits its text as usual.
bool SpatialDocumentCardView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_findField || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        closeFind();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // The same query again steps; a new one searches.
        if (m_findField->text() == m_lastFindQuery && !m_findCount->isHidden())
            findNext(key->modifiers() & Qt::ShiftModifier);
        else
            runFind(m_findField->text());
        return true;
    }
    return false;
}

// Returns true when the key was used for scrolling and false when there is no body or the key
// means nothing here, so the caller can pass it on.
bool SpatialDocumentCardView::scrollKey(const QKeyEvent& event)
{
    QAbstractScrollArea* area = nullptr;
    if (m_mode == Mode::Pdf)
        area = m_pdfView;
    else
        area = m_textView;
    if (!area)
        return false;
    // A page step keeps 60 pixels of the old view for context and is never below 40: a height of
    // 600 gives 540, a height of 80 gives 40.
    const qint64 page = std::max(area->viewport()->height() - 60, 40);
    // Larger than any scroll range, so the clamp below turns it into the top or the end. The sums
    // are 64-bit because adding this to a bar value would overflow an int.
    constexpr qint64 far = std::numeric_limits<int>::max();
    qint64 delta = 0;
    switch (event.key()) {
    case Qt::Key_Space:
        delta = event.modifiers() & Qt::ShiftModifier ? -page : page;
        break;
    case Qt::Key_PageUp:
        delta = -page;
        break;
    case Qt::Key_PageDown:
        delta = page;
        break;
    case Qt::Key_Home:
        delta = -far;
        break;
    case Qt::Key_End:
        delta = far;
        break;
    case Qt::Key_Down:
        delta = 48;
        break;
    case Qt::Key_Up:
        delta = -48;
        break;
    default:
        return false;
    }
    QScrollBar* bar = area->verticalScrollBar();
    Animator& animator = Animator::shared();
    // A key during the glide counts from where the glide ends.
    const qint64 from = animator.has(bar, "scroll") ? qint64(std::lround(animator.modelValue(bar, "value").toDouble()))
                                                    : bar->value();
    const int target = int(std::clamp<qint64>(from + delta, 0, bar->maximum()));
    if (SpatialUI::reduceMotion() || std::abs(delta) > 10000) {
        // Home, End and reduced motion jump. A glide still running has to go first, or it would
        // keep writing its own values to the bar.
        animator.remove(bar, "scroll");
        bar->setValue(target);
        return true;
    }
    // The model value holds the goal of the glide, which the next key press reads, while the
    // presentation value moves the bar step by step.
    animator.setModelValue(bar, "value", double(target));
    animator.setOnChange(bar, [bar] {
        bar->setValue(int(std::lround(Animator::shared().presentationValue(bar, "value").toDouble())));
    });
    animator.add(bar, "scroll", Animation::basic("value", double(bar->value()), double(target), 0.22,
                                                 TimingCurve::easeOut()));
    return true;
}

void SpatialDocumentCardView::zoom(int step)
{
    if (m_mode == Mode::Pdf && m_pdfView) {
        if (step == 0) {
            m_pdfView->setAutoScale(true);
        } else {
            const double factor = step > 0 ? 1.15 : 1 / 1.15;
            m_pdfView->setScaleFactor(std::clamp(m_pdfView->scaleFactor() * factor, 0.5, 4.0));
        }
    } else if (m_view && m_view->isReading()) {
        m_readingScale = step == 0 ? 1.0 : std::clamp(m_readingScale + (step > 0 ? 0.1 : -0.1), 0.8, 1.6);
        buildReading(m_view->reading.value_or(QList<SpatialDocView::Block>()));
        // Rebuilding the reading text calls for painting the marks again. The tags are placed last
        // in either mode, since the passages have moved.
        drawMarks();
    }
    repositionTags();
}

// True for the card itself and any widget inside it; null and objects that are not widgets give
// false.
bool SpatialDocumentCardView::holdsFocus(const QObject* object) const
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && (widget == this || isAncestorOf(widget));
}

void SpatialDocumentCardView::focusBody()
{
    if (m_mode == Mode::Pdf && m_pdfView)
        m_pdfView->setFocus(Qt::OtherFocusReason);
    else if (m_mode == Mode::Reading && m_textView)
        m_textView->setFocus(Qt::OtherFocusReason);
}

// Opens the PDF outside the card, with a fresh link when the stored one is too old. The fresh view
// is used just for its link: m_view and m_viewFetchedAt stay as they were.
QCoro::Task<> SpatialDocumentCardView::openPDF()
{
    if (!m_view || !m_view->pdf)
        co_return;
    const QPointer<SpatialDocumentCardView> self(this);
    std::optional<QUrl> link = m_view->pdf->url;
    // A signed link lives about ten minutes: an older one is asked for anew.
    if (platform::Scheduler::current().now() - m_viewFetchedAt > std::chrono::seconds(600)) {
        // Copies held by the coroutine frame, so the request doesn't depend on the card surviving
        // the wait.
        const std::shared_ptr<const SpatialDocumentLoader> loader = m_loader;
        const QString id = m_docId;
        const QString source = m_source;
        const platform::Result<SpatialDocView, SpatialDocLoadError> fresh = co_await loader->view(id, source);
        if (!self)
            co_return;
        // The old link is dropped even when the request failed, so the failure ends in the toast
        // and not in an expired address.
        link.reset();
        if (fresh.ok() && fresh.value().pdf)
            link = fresh.value().pdf->url;
    }
    if (!link || !link->isValid()) {
        showToast(tr("Couldn't get a download link"));
        co_return;
    }
    openExternal(*link);
}

} // namespace nuvaro::spatial
