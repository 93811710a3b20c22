/*
 * Draws the area selector on one screen and turns mouse and key input into a selection rectangle.
 * A press starts a Drag that remembers the selection as it was, each move computes m_selection
 * afresh from that record, and the release ends the gesture. Every change of the selection ends in
 * changed(), which repaints and places the button; the hint chip is then placed from the button's
 * frame. State is kept in view space (y upwards): events are converted by toView() on entry, and
 * frames by toWidget() just before they are drawn or placed.
 */
#include "overlays/AreaSelectView.h"

#include "overlays/HUDChrome.h"

#include "hands/HandRecordFlow.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/Symbols.h"
#include "status/Brand.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace nuvaro::overlays {

namespace {

using Geometry = AreaSelectionGeometry;

// Below this in either dimension a selection is a slip: no button, and a
// drawn one is dropped on release.
constexpr qreal kMinDrawn = 4;
constexpr qreal kButtonGap = 14;
constexpr qreal kEdgeMargin = 8;
constexpr qreal kChipGap = 10;
constexpr int kIconSize = 13;

QColor grey(qreal level, qreal alpha)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor white(qreal alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QFont labelFont()
{
    return hudFont(12, QFont::DemiBold);
}

QFont chipFont()
{
    return hudFont(13, QFont::DemiBold);
}

} // namespace

// The orange capsule "Use this area": a check symbol and the title, white.
// It never takes the keyboard focus, so Return and Esc stay with the view.
class AreaSelectView::ConfirmButton final : public QAbstractButton {
public:
    explicit ConfirmButton(QWidget* parent) : QAbstractButton(parent)
    {
        // The bare name goes to assistive tools, so they do not read the padding spaces that the
        // visible text starts with.
        const QString name = AreaSelectView::tr("Use this area");
        // The two spaces are the gap after the symbol.
        setText(QStringLiteral("  ") + name);
        setAccessibleName(name);
        setFont(chipFont());
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

    // The symbol and the title side by side, as a borderless button sizes
    // itself.
    int intrinsicWidth() const { return kIconSize + QFontMetrics(font()).horizontalAdvance(text()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(status::brandOrange());
        const qreal radius = AreaSelectView::kButtonHeight / 2;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // Centres symbol and title as one block, using the same intrinsicWidth() that
        // layoutConfirm() sizes the button from. The two must agree, or the title would sit off
        // centre or be cut.
        const qreal x = (width() - intrinsicWidth()) / 2.0;
        const QImage icon = platform::symbolImage(QStringLiteral("checkmark.circle"), kIconSize, Qt::white,
                                                  devicePixelRatioF());
        // Without an image the title is still drawn, at the same offset, so the button stays
        // usable.
        if (!icon.isNull())
            painter.drawImage(QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), icon);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(QRectF(x + kIconSize, 0, width() - x - kIconSize, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
    }
};

AreaSelectView::AreaSelectView(const QSize& size, QWidget* parent) : DimmedScreenView(kDim, parent)
{
    resize(size);
    // Without tracking, Qt sends move events only while a button is held, and updateCursor() would
    // not follow a hovering mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setAccessibleName(tr("Drag to select the area to record, or drag the selection to move it. Return uses it, "
                         "Escape goes back."));
    // Owned by this view as its Qt child, so m_confirm needs no delete. It starts hidden because
    // there is no selection to place it by; layoutConfirm() decides from then on.
    m_confirm = new ConfirmButton(this);
    m_confirm->hide();
    connect(m_confirm, &QAbstractButton::clicked, this, [this] { confirmTapped(); });
}

AreaSelectView::~AreaSelectView() = default;

// Flips with the current height: in a view 1080 high, widget y 100 becomes view y 980.
QPointF AreaSelectView::toView(const QPointF& p) const
{
    return {p.x(), height() - p.y()};
}

QRectF AreaSelectView::toWidget(const QRectF& r) const
{
    // The flip is its own inverse.
    return Geometry::viewRect(r, height());
}

// To be called after each change of m_selection or m_drag that affects what shows. The button is a
// real child widget, so repainting alone would leave it at its old place.
void AreaSelectView::changed()
{
    update();
    layoutConfirm();
}

// A running gesture is left alone, so the next mouse move replaces this selection with one
// computed from the gesture's own start.
void AreaSelectView::setSelection(const std::optional<QRectF>& selection)
{
    m_selection = selection;
    changed();
}

void AreaSelectView::clearSelection()
{
    // With the drag gone, moves before the button comes up are ignored, and the release has no
    // drawn selection to finish.
    m_drag.reset();
    m_selection.reset();
    changed();
}

bool AreaSelectView::setHandHint(const std::optional<AreaHandHint>& hint)
{
    if (hint == m_handHint)
        return false;
    m_handHint = hint;
    // A repaint is enough: the chip's frame is computed from the hint while painting and nothing
    // else is placed by it.
    update();
    return true;
}

bool AreaSelectView::isConfirmShown() const
{
    // Asks for the button's own hidden flag. isVisible() would also be false while the window
    // itself is not shown, although the button is already laid out.
    return !m_confirm->isHidden();
}

QRectF AreaSelectView::confirmFrame() const
{
    // toWidget() serves here in the other direction, from widget to view space, since the same
    // flip undoes itself.
    return toWidget(QRectF(m_confirm->geometry()));
}

void AreaSelectView::layoutConfirm()
{
    if (!m_selection || m_selection->width() < kMinDrawn || m_selection->height() < kMinDrawn || isDrawing()) {
        m_confirm->hide();
        return;
    }
    const QRectF s = *m_selection;
    // 17 points of padding on each side of the symbol and title, as the button paints them
    // centred.
    const qreal w = static_cast<ConfirmButton*>(m_confirm)->intrinsicWidth() + 34;
    const qreal h = kButtonHeight;
    // Under the selection; above it near the bottom edge; inside it when
    // neither fits.
    qreal y = s.y() - h - kButtonGap;
    // In a view 1080 high, a selection at y 60 puts the button at 60 - 36 - 14 = 10, which fits.
    // At y 30 it would be -20, so it goes above instead.
    if (y < kEdgeMargin)
        y = s.y() + s.height() + kButtonGap;
    // A selection filling a 1080-high view gets here: above would be 1080 + 14 = 1094, past the
    // edge, so the button sits 14 points above the selection's bottom, inside it.
    if (y + h > height() - kEdgeMargin)
        y = s.y() + kButtonGap;
    qreal x = std::max(kEdgeMargin, s.center().x() - w / 2);
    // Applied after the left margin, so in a view too narrow for both margins the right one is
    // kept.
    x = std::min(width() - w - kEdgeMargin, x);
    // std::round rounds halves away from zero.
    m_confirm->setGeometry(toWidget(QRectF(std::round(x), std::round(y), w, h)).toRect());
    m_confirm->show();
}

std::optional<AreaSelectView::Handle> AreaSelectView::handle(const QPointF& p) const
{
    if (!m_selection)
        return std::nullopt;
    for (Handle h : Geometry::allHandles) {
        const QPointF at = Geometry::handlePoint(*m_selection, h);
        // The reach is a square, not a circle: a press 9 points off on both axes still hits, one
        // 10 points off on either axis misses.
        if (std::abs(at.x() - p.x()) <= kHandleReach && std::abs(at.y() - p.y()) <= kHandleReach)
            return h;
    }
    return std::nullopt;
}

Qt::CursorShape AreaSelectView::cursor(Handle handle)
{
    switch (handle) {
    case Handle::bottomLeft:
    case Handle::topRight:
        return Qt::SizeBDiagCursor;
    case Handle::topLeft:
    case Handle::bottomRight:
        return Qt::SizeFDiagCursor;
    case Handle::top:
    case Handle::bottom:
        return Qt::SizeVerCursor;
    case Handle::left:
    case Handle::right:
        return Qt::SizeHorCursor;
    }
    // Reached only by a value outside the enum.
    return Qt::CrossCursor;
}

void AreaSelectView::updateCursor(const QPointF& p)
{
    Qt::CursorShape shape = Qt::CrossCursor;
    // The order matters. The button may lie inside the selection, so it is tested first; handles
    // reach into the selection too, so they come before its interior. press() tests handles and
    // interior in the same order, which keeps the cursor true to what a press would do.
    if (isConfirmShown() && confirmFrame().contains(p))
        shape = Qt::PointingHandCursor;
    else if (const std::optional<Handle> h = handle(p))
        shape = cursor(*h);
    else if (m_selection && m_selection->contains(p))
        shape = (m_drag && m_drag->kind == Drag::Kind::move) ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    setCursor(shape);
}

void AreaSelectView::confirmTapped()
{
    if (!m_selection)
        return;
    // Only the button gives this feedback; Return and a double click go straight to confirm().
    platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::LevelChange);
    confirm();
}

bool AreaSelectView::confirm()
{
    // Mid-drawing the rectangle may still be a few points (or none) wide.
    if (!m_selection || isDrawing() || !onConfirm)
        return false;
    // A copy: the owner drops its callbacks while the confirmation ends the
    // pick.
    const auto callback = onConfirm;
    callback(*m_selection);
    return true;
}

// Runs a copy, so a callback that clears or replaces the member it was called through does not
// destroy the function while it is running.
void AreaSelectView::call(const std::function<void()>& callback)
{
    if (!callback)
        return;
    const auto copy = callback;
    copy();
}

QString AreaSelectView::handHintText(const AreaHandHint& hint)
{
    if (hint.settle < 1) {
        const double settled = std::clamp(hint.settle, 0.0, 1.0);
        // Rounded up, so 2.1 seconds left reads as 3 and the count does not show a second less
        // than remains. The clamp keeps a negative settle from showing more than the full period.
        const double left = std::ceil((1 - settled) * hands::HandRecordFlow::settleSeconds);
        const int seconds = std::max(1, int(left));
        return tr("Get ready\u2026 %1").arg(seconds);
    }
    return tr("Hold \U0001F44D to use this area");
}

std::optional<QRectF> AreaSelectView::handHintChipFrame() const
{
    // The chip is placed beside the button, so without a shown button it has no place of its own.
    if (!m_handHint || !isConfirmShown())
        return std::nullopt;
    const QRectF button = confirmFrame();
    const qreal textWidth = QFontMetricsF(chipFont()).horizontalAdvance(handHintText(*m_handHint));
    // 38 points before the text hold the ring, 14 follow it. paintHandHint() starts its text at
    // the same 38, so change both together.
    const qreal w = std::round(textWidth + 38 + 14);
    qreal x = button.x() + button.width() + kChipGap;
    // No room on the right: the chip moves to the button's left. The clamp below then keeps it off
    // the left edge, even if it has to overlap the button.
    if (x + w > width() - kEdgeMargin)
        x = button.x() - kChipGap - w;
    x = std::max(kEdgeMargin, x);
    return QRectF(x, button.y(), w, kButtonHeight);
}

// Looser than kMinDrawn on purpose of display: from 1 × 1 the cut-out, border and size label
// follow the drawing, while the button waits for 4 × 4.
bool AreaSelectView::hasDrawnSelection() const
{
    return m_selection && m_selection->width() >= 1 && m_selection->height() >= 1;
}

QString AreaSelectView::sizeText() const
{
    if (!m_selection)
        return {};
    // Fractions are cut off, not rounded: a width of 100.7 while drawing reads 100.
    return QStringLiteral("%1 \u00D7 %2").arg(qint64(m_selection->width())).arg(qint64(m_selection->height()));
}

std::optional<QRectF> AreaSelectView::sizeLabelFrame() const
{
    if (!hasDrawnSelection())
        return std::nullopt;
    const QRectF s = *m_selection;
    const QFontMetricsF metrics(labelFont());
    // Padding of 8 points on each side and 4 above and below, which paintSelection() takes off
    // again to place the text.
    const qreal w = metrics.horizontalAdvance(sizeText()) + 16;
    const qreal h = metrics.height() + 8;
    // Above the top edge; inside the selection when the screen's top is
    // too near.
    qreal y = s.y() + s.height() + 8;
    if (y + h > height() - 4)
        y = s.y() + s.height() - h - 8;
    qreal x = std::max<qreal>(4, s.x());
    x = std::min(width() - w - 4, x);
    return QRectF(x, y, w, h);
}

void AreaSelectView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The backdrop goes first, so that the dimming lies over it and the selection shows it
    // undimmed.
    if (!backdrop().isNull())
        painter.drawImage(rect(), backdrop());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor dim = QColor::fromRgbF(0, 0, 0, float(kDim));
    if (!hasDrawnSelection()) {
        painter.fillRect(rect(), dim);
        paintInstruction(painter);
        return;
    }
    // The selection is left undimmed: the screen shows through as it is.
    QPainterPath dimmed;
    // With the odd-even rule the selection, covered by both rectangles, counts as outside the path
    // and stays unfilled.
    dimmed.setFillRule(Qt::OddEvenFill);
    dimmed.addRect(QRectF(rect()));
    dimmed.addRect(toWidget(*m_selection));
    painter.fillPath(dimmed, dim);
    paintSelection(painter, *m_selection);
}

void AreaSelectView::paintSelection(QPainter& painter, const QRectF& s)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(status::brandOrange(), 2));
    // The 2-point pen is centred on a rectangle grown by 1, so the border covers 0 to 2 points
    // outside the selection and none of its inside.
    painter.drawRect(toWidget(s.adjusted(-1, -1, 1, 1)));

    // Handles appear once the drawing ends, since they cannot be grabbed before that.
    if (!isDrawing()) {
        painter.setPen(QPen(status::brandOrange(), 1.5));
        painter.setBrush(Qt::white);
        for (Handle h : Geometry::allHandles) {
            const QPointF at = Geometry::handlePoint(s, h);
            painter.drawEllipse(toWidget(QRectF(at.x() - 5, at.y() - 5, 10, 10)));
        }
    }

    if (const std::optional<QRectF> pill = sizeLabelFrame()) {
        const QRectF r = toWidget(*pill);
        painter.setPen(Qt::NoPen);
        painter.setBrush(grey(0.1, 0.85));
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.setPen(Qt::white);
        painter.setFont(labelFont());
        painter.drawText(r.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignVCenter, sizeText());
    }

    if (const std::optional<QRectF> chip = handHintChipFrame())
        paintHandHint(painter, *chip);
}

void AreaSelectView::paintHandHint(QPainter& painter, const QRectF& chip)
{
    // Needs a hint to be set. paintSelection() ensures it by calling only when handHintChipFrame()
    // gives a frame.
    const AreaHandHint hint = *m_handHint;
    const bool settling = hint.settle < 1;
    const QRectF r = toWidget(chip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(0.13, 0.92));
    painter.drawRoundedRect(r, 18, 18);

    // The ring: how far the settling (white), then the hold (orange) came.
    const QRectF ring(r.x() + 21 - 9, r.center().y() - 9, 18, 18);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.18), 2.5));
    painter.drawEllipse(ring);
    const double value = settling ? hint.settle : hint.progress;
    // At zero no arc is drawn, as the round caps would leave a dot at the top of the ring.
    if (value > 0) {
        QPen arc(settling ? white(0.75) : status::brandOrange(), 2.5);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // From the top, clockwise (Qt's negative span).
        painter.drawArc(ring, 90 * 16, -int(std::lround(360.0 * std::min(value, 1.0) * 16)));
    }

    painter.setPen(white(settling ? 0.7 : 1.0));
    painter.setFont(chipFont());
    painter.drawText(QRectF(r.x() + 38, r.y(), r.width() - 38, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     handHintText(hint));
}

void AreaSelectView::paintInstruction(QPainter& painter)
{
    const QString text = tr("Drag to select the area to record \u00B7 Esc to cancel");
    const QFont font = hudFont(15, QFont::Medium);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // Centred on the view, so the flip to widget space leaves it where it is. The 36 extra points
    // are the 18 of padding removed on each side for the text.
    const QRectF pill(width() / 2.0 - textWidth / 2 - 18, height() / 2.0 - 20, textWidth + 36, 40);
    const QRectF r = toWidget(pill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(0.13, 0.92));
    painter.drawRoundedRect(r, 20, 20);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(r.adjusted(18, 0, -18, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void AreaSelectView::press(const QPointF& p, bool doubleClick)
{
    // Comes before anything else, so the window can take the keyboard whatever the press turns out
    // to do.
    call(onActivate);
    // A double click outside the selection falls through and acts as a plain press.
    if (doubleClick && m_selection && m_selection->contains(p)) {
        confirm();
        return;
    }
    if (const std::optional<Handle> h = handle(p)) {
        // handle() gives a value only when there is a selection, so reading it here is valid.
        m_drag = Drag{Drag::Kind::resize, p, *m_selection, *h};
        return;
    }
    if (m_selection && m_selection->contains(p)) {
        m_drag = Drag{Drag::Kind::move, p, *m_selection, Handle::bottomLeft};
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    call(onBeginSelection);
    // Set after the callback, so that a clearSelection() made from within it cannot drop the new
    // gesture.
    m_drag = Drag{Drag::Kind::create, p, QRectF(), Handle::bottomLeft};
    m_selection.reset();
    // The drag is already of kind create, so this hides the button until the release.
    changed();
}

void AreaSelectView::mousePressEvent(QMouseEvent* event)
{
    // Every press is ours: nothing passes to the window beneath.
    event->accept();
    if (event->button() == Qt::LeftButton)
        press(toView(event->position()), false);
    else if (event->button() == Qt::RightButton)
        call(onCancel);
}

void AreaSelectView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        press(toView(event->position()), true);
}

void AreaSelectView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPointF p = toView(event->position());
    if (!(event->buttons() & Qt::LeftButton)) {
        updateCursor(p);
        return;
    }
    if (!m_drag)
        return;
    // Keeps the pointer inside the view, so a drag past its edge stops there.
    const QPointF at(std::clamp<qreal>(p.x(), 0, width()), std::clamp<qreal>(p.y(), 0, height()));
    // Measured from the press and applied to the original rectangle, not step by step, so the
    // rounding of one move does not add up over the next.
    const QPointF delta = at - m_drag->start;
    const QRectF bounds(0, 0, width(), height());
    switch (m_drag->kind) {
    case Drag::Kind::create:
        // Works in whichever direction the user drags: from (300, 200) to (100, 260) gives x 100,
        // y 200 and a size of 200 × 60.
        m_selection = QRectF(std::min(m_drag->start.x(), at.x()), std::min(m_drag->start.y(), at.y()),
                             std::abs(at.x() - m_drag->start.x()), std::abs(at.y() - m_drag->start.y()));
        break;
    case Drag::Kind::move:
        m_selection = Geometry::moved(m_drag->from, delta.x(), delta.y(), bounds);
        break;
    case Drag::Kind::resize:
        m_selection = Geometry::resized(m_drag->from, m_drag->handle, delta.x(), delta.y(), bounds);
        break;
    }
    changed();
}

void AreaSelectView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // The drag is cleared before changed() runs. Otherwise isDrawing() would still hold, and the
    // button and handles would stay away.
    const std::optional<Drag> drag = std::exchange(m_drag, std::nullopt);
    if (drag && drag->kind == Drag::Kind::create) {
        if (m_selection && m_selection->width() >= kMinDrawn && m_selection->height() >= kMinDrawn) {
            // Big enough to be meant, perhaps too small to use: it is grown to the minimum side,
            // within the view.
            m_selection = Geometry::grownToMinimum(*m_selection, QRectF(0, 0, width(), height()));
            changed();
            platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Alignment);
        } else {
            m_selection.reset();
            changed();
        }
        return;
    }
    changed();
    updateCursor(toView(event->position()));
}

void AreaSelectView::enterEvent(QEnterEvent* event)
{
    event->accept();
    updateCursor(toView(event->position()));
}

void AreaSelectView::wheelEvent(QWheelEvent* event)
{
    // Accepted and ignored, so scrolling is not passed on to a parent widget.
    event->accept();
}

void AreaSelectView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        // The key counts as handled even when confirm() refuses, for instance in the middle of
        // drawing.
        confirm();
        return;
    case Qt::Key_Escape:
        event->accept();
        call(onCancel);
        return;
    default:
        DimmedScreenView::keyPressEvent(event);
    }
}

} // namespace nuvaro::overlays
