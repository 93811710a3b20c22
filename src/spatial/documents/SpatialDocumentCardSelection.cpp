// The document card's selection: the payload the assistant is told about,
// the action chip beside the selected passage, and what scrolling does to
// the tags and the chip.
#include "spatial/documents/SpatialDocumentCardView.h"

#include "platform/pdf/PdfView.h"
#include "spatial/documents/SpatialDocSelection.h"
#include "spatial/documents/SpatialReadingText.h"
#include "spatial/documents/SpatialSelectionChip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <chrono>
#include <cmath>

namespace nuvaro::spatial {

using platform::pdf::PdfSelection;

namespace {

// Upper limit on the characters taken from each side of a passage.
constexpr int contextLength = SpatialDocSelection::maxContext;

} // namespace

// Answers from the stored payload, not from the live views, so a new selection counts only once
// captureSelection has run. The kind must be checked because a payload is also stored when no
// passage is selected.
bool SpatialDocumentCardView::hasSelection() const
{
    return m_selectionPayload && m_selectionPayload->value(QLatin1String("kind")) == QLatin1String("contract_passage");
}

// Each change restarts the 250 ms delay, so a burst leads to one capture. Changes at 0, 100 and
// 200 ms start waitForSelection once, at 450 ms.
void SpatialDocumentCardView::selectionChanged()
{
    m_selectionTask.cancel();
    m_selectionTask = platform::Scheduler::current().after(std::chrono::milliseconds(250), this,
                                                           [this] { waitForSelection(0); });
}

// Polls every 80 ms while the left button is down. After 300 waits, about 24 seconds, it captures
// even if the button is still held.
void SpatialDocumentCardView::waitForSelection(int sleeps)
{
    // Still dragging: nothing is captured until the button is released.
    if (mouseButtons() & Qt::LeftButton && sleeps < 300) {
        if (m_chip)
            m_chip->hide();
        // Reusing m_selectionTask lets selectionChanged and clearSelection stop the polling as
        // well as the first delay.
        m_selectionTask = platform::Scheduler::current().after(std::chrono::milliseconds(80), this,
                                                               [this, sleeps] { waitForSelection(sleeps + 1); });
        return;
    }
    captureSelection();
}

bool SpatialDocumentCardView::setPayload(std::optional<QJsonObject> payload)
{
    // Compared before the move below replaces the old value. No payload and an empty object count
    // as the same.
    const bool same = payload.value_or(QJsonObject()) == m_selectionPayload.value_or(QJsonObject());
    m_selectionPayload = std::move(payload);
    return !same;
}

// Builds a passage from whichever view the mode shows, falls back to the whole contract, then
// brings the chip in line and notifies. Without a view it returns early and leaves the payload and
// chip as they were.
void SpatialDocumentCardView::captureSelection()
{
    if (!m_view)
        return;
    std::optional<QJsonObject> passage;
    if (m_mode == Mode::Pdf && m_pdfView && m_pdfDocument && !m_pdfView->selection().isEmpty()) {
        const PdfSelection& selection = m_pdfView->selection();
        // Page and context come from the first span only, while the passage text covers the whole
        // selection.
        const PdfSelection::Span span = selection.spans.first();
        const platform::pdf::PdfPageTextPtr page = m_pdfView->pageText(span.page);
        const QString text = page ? page->text() : QString();
        QString prefix;
        QString suffix;
        const int end = span.start + span.length;
        // Guards the slicing against a span that does not fit the text. If the page text is
        // missing, the passage is still made, with empty context. For start 5, length 10 and 20
        // characters, a limit of at least 5 gives a prefix of 0 to 5 and a suffix of 15 to 20.
        if (span.start >= 0 && end <= text.size()) {
            const int from = std::max(0, span.start - contextLength);
            prefix = text.mid(from, span.start - from);
            suffix = text.mid(end, std::min<qsizetype>(end + contextLength, text.size()) - end);
        }
        passage = SpatialDocSelection::passage(*m_view, SpatialDocAnchor::Kind::Pdf, std::nullopt, span.page + 1,
                                               m_pdfView->text(selection), prefix, suffix);
    } else if (m_mode == Mode::Reading && m_textView) {
        const QTextCursor cursor = m_textView->textCursor();
        const QTextDocument& document = *m_textView->document();
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        // characterCount includes the final paragraph separator: "abc" counts 4, so length is 3.
        // An empty document gives 0 and no passage.
        const int length = document.characterCount() - 1;
        if (end > start && start < length) {
            const int block = SpatialReadingText::blockAt(document, start).value_or(0);
            const auto sameBlock = [&](int position) {
                return SpatialReadingText::blockAt(document, position).value_or(0) == block;
            };
            // The context stays inside the passage's block.
            int blockStart = start;
            while (blockStart > 0 && blockStart > start - contextLength && sameBlock(blockStart - 1))
                --blockStart;
            // Still compared with the block where the selection starts, so a selection ending in a
            // later block gets an empty suffix.
            int blockEnd = end;
            while (blockEnd < length && blockEnd < end + contextLength && sameBlock(blockEnd))
                ++blockEnd;
            // toPlainText swaps characters one for one, so cursor positions also index this
            // string.
            const QString plain = document.toPlainText();
            passage = SpatialDocSelection::passage(*m_view, SpatialDocAnchor::Kind::Reading, block, std::nullopt,
                                                   cursor.selectedText().replace(QChar::ParagraphSeparator, '\n'),
                                                   plain.mid(blockStart, start - blockStart),
                                                   plain.mid(end, blockEnd - end));
        }
    }

    const bool changed = setPayload(passage ? passage : std::optional(SpatialDocSelection::contract(*m_view)));
    if (passage) {
        if (!m_chip) {
            m_chip = new SpatialSelectionChip(m_content);
            // The guarded pointer makes a chip action do nothing once the card is gone.
            const QPointer<SpatialDocumentCardView> self(this);
            m_chip->onAction = [self](SpatialSelectionChip::Action action) {
                if (self)
                    self->chipAction(int(action));
            };
        }
        m_chip->raise();
        m_chip->setKovaAvailable(kovaAvailable());
        m_chip->show();
        // Needs the payload set above, because positionChip returns early when hasSelection is
        // false.
        positionChip();
    } else {
        delete m_chip.data();
    }
    // Comes last, so the callback sees the new payload and chip state. Capturing the same passage
    // again does not notify.
    if (changed && onSelectionChange)
        onSelectionChange();
}

// The number is cast to both the chip's Action and the card's ChipAction, so their values must
// correspond. Copy is handled here; other actions go to onChip.
void SpatialDocumentCardView::chipAction(int action)
{
    const auto chosen = SpatialSelectionChip::Action(action);
    if (chosen != SpatialSelectionChip::Action::Copy) {
        if (onChip)
            onChip(ChipAction(action));
        return;
    }
    // Copies the live selection, not the stored payload. If it is empty, the clipboard is left
    // untouched and no toast appears.
    QString text;
    if (m_mode == Mode::Pdf && m_pdfView)
        text = m_pdfView->text(m_pdfView->selection());
    else if (m_textView && m_textView->textCursor().hasSelection())
        text = m_textView->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n');
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    showToast(tr("Copied"));
}

void SpatialDocumentCardView::clearSelection()
{
    // A pending delay or poll would otherwise run captureSelection after the clearing.
    m_selectionTask.cancel();
    // Cleared here, not by the user: no capture follows.
    if (m_pdfView) {
        const QSignalBlocker quiet(m_pdfView);
        m_pdfView->clearSelection();
    }
    if (m_textView) {
        QTextCursor cursor = m_textView->textCursor();
        if (cursor.hasSelection()) {
            const QSignalBlocker quiet(m_textView);
            cursor.clearSelection();
            // textCursor returns a copy, so the cleared cursor takes effect only when set back.
            m_textView->setTextCursor(cursor);
        }
    }
    delete m_chip.data();
    const bool changed = setPayload(m_view ? std::optional(SpatialDocSelection::contract(*m_view)) : std::nullopt);
    if (changed && onSelectionChange)
        onSelectionChange();
}

// Places the chip by the first selected line, working in m_content's coordinates. When no line is
// found it returns without moving the chip; showing and hiding are left to the callers.
void SpatialDocumentCardView::positionChip()
{
    if (!m_chip || !hasSelection())
        return;
    QRectF line;
    if (m_mode == Mode::Pdf && m_pdfView && !m_pdfView->selection().isEmpty()) {
        const PdfSelection& selection = m_pdfView->selection();
        const int page = selection.firstPage();
        const QList<QRectF> lines = m_pdfView->lineBounds(selection, page);
        if (lines.isEmpty())
            return;
        const QRectF onView = m_pdfView->viewFromPage(page, lines.first());
        line = onView.translated(m_pdfView->viewport()->mapTo(m_content, QPoint(0, 0)));
    } else if (m_textView && m_textView->textCursor().hasSelection()) {
        // A separate cursor at the selection's start is needed because the view's own cursor may
        // stand at its end.
        QTextCursor first(m_textView->document());
        first.setPosition(m_textView->textCursor().selectionStart());
        const QTextBlock block = first.block();
        const QTextLayout* layout = block.layout();
        const QTextLine textLine = layout ? layout->lineForTextPosition(first.positionInBlock()) : QTextLine();
        if (!textLine.isValid())
            return;
        // The line's used width, where the cursor rectangle gives its place.
        const QRect at = m_textView->cursorRect(first);
        // cursorRect already allows for scrolling, but the layout's x does not, so the horizontal
        // scroll is subtracted here.
        const QRectF used(layout->position().x() + textLine.x() -
                              m_textView->horizontalScrollBar()->value(),
                          at.top(), textLine.naturalTextWidth(), textLine.height());
        line = used.translated(m_textView->viewport()->mapTo(m_content, QPoint(0, 0)));
    } else {
        return;
    }
    const QRect body = m_body->geometry();
    const qreal w = m_chip->width();
    const qreal h = m_chip->height();
    qreal y = line.top() - 10 - h;
    // Above the line is preferred; below is used when the chip would come within 8 of the body's
    // top or the line is less than 60 below it. With body top 0 and chip height 30, a line at 100
    // puts the chip at 60; a line from 50 to 70 puts it at 80.
    if (body.top() + 8 > y || line.top() - body.top() < 60)
        y = line.bottom() + 10;
    qreal x = line.left();
    // Keeps a margin of 8 on both sides: with body left 0, width 400 and a chip 120 wide, x stays
    // within 8 to 272. The right limit is applied last, so it wins if the chip is too wide.
    x = std::min(std::max(x, qreal(body.left() + 8)), body.left() + body.width() - w - 8);
    y = std::min(std::max(y, qreal(body.top() + 8)), body.top() + body.height() - h - 8);
    m_chip->move(int(std::round(x)), int(std::round(y)));
}

// Tags follow each scroll at once, while the chip waits for a pause, since every call restarts its
// delay.
void SpatialDocumentCardView::contentScrolled()
{
    repositionTags();
    if (!m_chip)
        return;
    // Hidden while the body moves, back 0.3 s after the last scroll.
    m_chip->hide();
    m_chipTask.cancel();
    m_chipTask = platform::Scheduler::current().after(std::chrono::milliseconds(300), this, [this] {
        // Moved before being shown, so it does not reappear at its old place. Chip and selection
        // are checked again because either may have gone during the delay.
        positionChip();
        if (m_chip && hasSelection())
            m_chip->show();
    });
}

} // namespace nuvaro::spatial
