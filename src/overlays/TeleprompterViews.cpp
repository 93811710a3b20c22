/*
 * Lays out, paints and drags the scrolled script, and resizes its window from a corner grip. The
 * insets live in the document's root frame, so layout, scrolling and the measured height take them
 * in without further sums. With the fade on, the view draws the document itself into an image and
 * masks it; otherwise QTextEdit paints. Both widgets note the state of a drag on press, use it on
 * move and clear it on release, and they measure in global coordinates because a widget moves
 * along with its window.
 */
#include "overlays/TeleprompterViews.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <cmath>

namespace nuvaro::overlays {

TeleprompterTextView::TeleprompterTextView(QWidget* parent) : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Pasted or dropped formatting is reduced to plain text.
    setAcceptRichText(false);
    setAutoFillBackground(false);
    // The viewport is a widget of its own, so turning off the fill of the view alone would still
    // leave a background behind the text.
    viewport()->setAutoFillBackground(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Qt::white);
    colours.setColor(QPalette::Highlight, QColor(255, 255, 255, 64));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // A long link or word breaks where it must rather than running off the
    // edge, where nothing scrolls sideways.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A thin light knob over the text, as an overlay scroller.
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 110); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

void TeleprompterTextView::setInsets(const QMarginsF& insets)
{
    m_insets = insets;
    applyInsets();
}

void TeleprompterTextView::applyInsets()
{
    // The margins belong to the document, so replacing its content can lose them; m_insets is the
    // lasting copy they are restored from. The format is read first and changed, which keeps the
    // frame's other properties.
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    // Setting a frame format changes the document and makes it lay out again, so equal margins
    // stop here.
    if (format.leftMargin() == m_insets.left() && format.topMargin() == m_insets.top()
        && format.rightMargin() == m_insets.right() && format.bottomMargin() == m_insets.bottom())
        return;
    format.setLeftMargin(m_insets.left());
    format.setTopMargin(m_insets.top());
    format.setRightMargin(m_insets.right());
    format.setBottomMargin(m_insets.bottom());
    root->setFrameFormat(format);
}

void TeleprompterTextView::setFadeEnabled(bool enabled)
{
    m_fade = enabled;
    viewport()->update();
}

void TeleprompterTextView::setFadeEdge(double edge)
{
    // Stored without clamping. paintEvent() puts its opaque stops at this fraction and at 1 minus
    // it, so it has to stay between 0 and 0.5 for the stops to keep their order.
    m_fadeEdge = edge;
    viewport()->update();
}

double TeleprompterTextView::fadeEdge(double height)
{
    // Also keeps a height of zero out of the division. A view 320 high gives 0.1; one 100 high
    // would give 0.32 and gets 0.18.
    if (height <= 1)
        return 0.18;
    return std::min(32 / height, 0.18);
}

double TeleprompterTextView::documentHeight() const
{
    QTextDocument* text = document();
    // Laid out at the width shown, even before the view was first shown.
    const double width = viewport()->width();
    if (width > 0 && text->textWidth() != width)
        text->setTextWidth(width);
    return text->documentLayout()->documentSize().height();
}

double TeleprompterTextView::clipHeight() const { return viewport()->height(); }

void TeleprompterTextView::paintEvent(QPaintEvent* event)
{
    if (!m_fade) {
        QTextEdit::paintEvent(event);
        return;
    }
    QWidget* view = viewport();
    const qreal ratio = view->devicePixelRatioF();
    // The image is sized in device pixels: a view of 400 by 200 at ratio 2 gets 800 by 400, while
    // the painter goes on using the view's units.
    QImage layer(view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
        // The layout draws in document coordinates. Scrolled down by 100, the document's y of 100
        // lands on the layer's top edge.
        painter.translate(-scroll);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.clip = QRectF(scroll, QSizeF(view->size()));
        painter.setClipRect(context.clip);
        // The context carries no selections and no cursor position, so neither a selection nor a
        // caret appears while the fade is on.
        document()->documentLayout()->draw(&painter, context);
        // The mask is measured in view coordinates; with the scroll offset still applied, it would
        // slide away with the text.
        painter.resetTransform();
        painter.setClipping(false);
        // Keeps the text where the gradient is opaque.
        QLinearGradient mask(0, 0, 0, view->height());
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(m_fadeEdge, Qt::black);
        mask.setColorAt(1 - m_fadeEdge, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        // This mode multiplies what is already in the layer by the mask's alpha. The mask's black
        // never shows, as its colour plays no part.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(QRect(QPoint(0, 0), view->size()), mask);
    }
    QPainter(view).drawImage(0, 0, layer);
}

void TeleprompterTextView::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier held goes on to QTextEdit. Plain Escape is consumed even when no
    // callback is set.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (onEscape)
            onEscape();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TeleprompterTextView::mousePressEvent(QMouseEvent* event)
{
    if (isReadOnly() && event->button() == Qt::LeftButton) {
        // Pressing at (500, 300) on a window at (400, 250) stores (100, 50); a pointer at (520,
        // 310) then puts the window at (420, 260).
        m_dragOffset = event->globalPosition().toPoint() - window()->pos();
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void TeleprompterTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragOffset) {
        // Until the release clears the offset, moves are consumed even with the left button up, so
        // QTextEdit can't start selecting halfway.
        if (event->buttons() & Qt::LeftButton)
            window()->move(event->globalPosition().toPoint() - *m_dragOffset);
        event->accept();
        return;
    }
    QTextEdit::mouseMoveEvent(event);
}

void TeleprompterTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragOffset) {
        // Releasing another button is consumed but leaves the drag going.
        if (event->button() == Qt::LeftButton)
            m_dragOffset.reset();
        event->accept();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}

void TeleprompterTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A quick second press on the script is the start of another drag.
    if (isReadOnly()) {
        mousePressEvent(event);
        return;
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

ResizeGrip::ResizeGrip(QSizeF minSize, QWidget* parent) : QWidget(parent), m_minSize(minSize)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::CrossCursor);
}

QRect ResizeGrip::resized(const QRect& start, QPoint delta, const std::optional<QRectF>& bounds, QSizeF minSize)
{
    // With a minimum of 360 by 120, dragging a 400 by 210 window by (-100, -200) gives 300 by 10,
    // which is raised to 360 by 120.
    double width = std::max(double(start.width()) + delta.x(), minSize.width());
    double height = std::max(double(start.height()) + delta.y(), minSize.height());
    if (bounds) {
        // Rounded down so that the later rounding can't push the edge past a fractional bound:
        // from 700 to 1000.5 leaves 300.
        width = std::min(width, std::floor(bounds->right() - start.left()));
        height = std::min(height, std::floor(bounds->bottom() - start.top()));
    }
    // A window keeps at least one point each way, even off its screen.
    return {start.topLeft(), QSize(std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))))};
}

void ResizeGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(255, 255, 255, int(std::lround(0.38 * 255))), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double right = width();
    const double bottom = height();
    QPainterPath strokes;
    // Each stroke runs between points 3 in from the right and bottom edges; the shortest goes from
    // (right - 3, bottom - 7) to (right - 7, bottom - 3).
    for (const double reach : {7.0, 11.0, 15.0}) {
        strokes.moveTo(right - 3, bottom - reach);
        strokes.lineTo(right - reach, bottom - 3);
    }
    painter.drawPath(strokes);
}

void ResizeGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_startMouse = event->globalPosition().toPoint();
    // Moves are measured from this frame rather than from the last one, so a pointer that
    // overshoots a limit has to come back to it before the size changes again.
    m_startFrame = window()->geometry();
    event->accept();
}

void ResizeGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_startMouse || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QRect frame = resized(m_startFrame, event->globalPosition().toPoint() - *m_startMouse,
                                bounds ? bounds() : std::nullopt, m_minSize);
    window()->setGeometry(frame);
    event->accept();
}

void ResizeGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_startMouse && event->button() == Qt::LeftButton) {
        // The start frame may stay behind, as it is read only while a start position is set.
        m_startMouse.reset();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace nuvaro::overlays
