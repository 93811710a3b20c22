/*
 * Turns mouse, key and typing events into edits of one document value, m_doc, and paints the
 * result. A gesture runs through press, dragTo and release in picture coordinates, with its state
 * held in m_drag. An edit keeps a copy of m_doc from before the change and hands it to commit,
 * which feeds the undo stack, empties the redo stack and reports through changed; undo and redo
 * move whole documents between the two stacks instead. Labels are typed in a child QLineEdit, and
 * endTextEditing turns its text into an edit, so setTool, step, history and flattened call it
 * before they go on. Painting and pointer handling share the geometry of region, scale and
 * imageOrigin.
 */
#include "screenshots/MarkupCanvasView.h"

#include "screenshots/MarkupFilters.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nuvaro::screenshots {

namespace {

// At most this many undo steps are kept.
constexpr qsizetype kMaxUndo = 200;
// Margin around the fitted picture, in view points.
constexpr double kMargin = 24;
// Pointer slack for picking a mark, in view points.
constexpr double kHitTolerance = 6;
// Smallest arrow (twice this), rectangle and blur region kept, in view points.
constexpr double kMinimumGesture = 3;
// A new pen point needs this much motion, in view points.
constexpr double kPenStep = 1.5;
// A crop smaller than this either way is taken for a slip.
constexpr double kMinimumCrop = 8;
// The picture's own shadow: blurred by 12 points, 2 points down.
constexpr int kPictureShadowRadius = 6;
constexpr double kPictureShadowOffset = 2;

QColor accentColor(const QWidget& widget)
{
    return widget.palette().color(QPalette::Highlight);
}

} // namespace

// The renderer must not be null: geometry, hit testing and painting use it without a check.
MarkupCanvasView::MarkupCanvasView(std::shared_ptr<const MarkupRenderer> renderer, QWidget* parent)
    : QWidget(parent), m_renderer(std::move(renderer)), m_beep([] { QApplication::beep(); })
{
    setFocusPolicy(Qt::StrongFocus);
    // Move events are wanted with no button down too, so that mouseMoveEvent can keep the cursor
    // shape right.
    setMouseTracking(true);
    // paintEvent fills the whole widget itself, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The field is a child widget, deleted by the QWidget base after this body has run and the members
// here are gone. That is why the filter has to come off now.
MarkupCanvasView::~MarkupCanvasView()
{
    // The field must not report an end of editing into a canvas half gone.
    if (m_textField)
        m_textField->removeEventFilter(this);
}

// Geometry -------------------------------------------------------------------

QRectF MarkupCanvasView::region() const
{
    // A history handed in from outside could hold a crop of NaNs or
    // infinities; the picture is then shown whole rather than not at all.
    if (m_tool != MarkupTool::Crop && m_doc.crop && std::isfinite(m_doc.crop->x()) &&
        std::isfinite(m_doc.crop->y()) && std::isfinite(m_doc.crop->width()) && std::isfinite(m_doc.crop->height()))
        return *m_doc.crop;
    // In crop mode the whole picture is shown, so that a new crop can reach beyond the old one.
    return m_renderer->full();
}

// The largest scale at which the region fits inside the margins both ways, capped at 1 / px. A
// view of 848 by 648 leaves 800 by 600; a region of 1600 by 600 then gives min(0.5, 1, 1 / px),
// which is 0.5 when px is 1.
double MarkupCanvasView::scale() const
{
    const QRectF r = region();
    const QRectF available = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // An empty region or a view smaller than its margins would give a zero, negative or infinite
    // scale, and toPicture divides by this value.
    if (r.width() <= 0 || r.height() <= 0 || available.width() <= 0 || available.height() <= 0)
        return 1;
    return std::min({available.width() / r.width(), available.height() / r.height(), 1 / m_renderer->px()});
}

// Centres the region, then steps back by the region's own offset, since the origin belongs to
// picture point (0, 0) and not to the crop's corner. With a view 848 wide, scale 1 and a crop at x
// 100 of width 400, x is 424 - 200 - 100 = 124, and the crop's left edge shows at 224. The result
// can lie outside the view.
QPointF MarkupCanvasView::imageOrigin() const
{
    const QRectF r = region();
    const double s = scale();
    const QRectF bounds = rect();
    return {bounds.center().x() - r.width() * s / 2 - r.x() * s, bounds.center().y() - r.height() * s / 2 - r.y() * s};
}

QRectF MarkupCanvasView::pictureRect() const
{
    const QRectF r = region();
    const double s = scale();
    return {imageOrigin() + r.topLeft() * s, r.size() * s};
}

// Keeps a point on the full picture, not on the current crop. Crop drags go through here; the
// points of other marks do not and may lie past the edge.
QPointF MarkupCanvasView::clamp(QPointF picture) const
{
    const QRectF full = m_renderer->full();
    return {std::clamp(picture.x(), 0.0, full.width()), std::clamp(picture.y(), 0.0, full.height())};
}

// Commands -------------------------------------------------------------------

void MarkupCanvasView::setTool(MarkupTool tool)
{
    if (tool == m_tool)
        return;
    // Must come before the tool changes: entering or leaving crop mode can change the region and
    // with it the scale and origin the open field was laid out for.
    endTextEditing();
    m_tool = tool;
    if (tool == MarkupTool::Crop)
        setSelection(std::nullopt);
    update();
    updateCursor();
}

// With a mark selected, `change` runs twice, once on m_style and once on the mark's style, so it
// must give the right result on either. The undo step is added even if the style comes out the
// same.
void MarkupCanvasView::applyStyle(const std::function<void(MarkupStyle&)>& change)
{
    change(m_style);
    if (!m_selected || !m_doc.find(*m_selected))
        return;
    const MarkupDocument before = m_doc;
    change(m_doc.find(*m_selected)->style);
    commit(before);
}

MarkupCanvasView::History MarkupCanvasView::history()
{
    endTextEditing();
    return {m_doc, m_undoStack, m_redoStack};
}

void MarkupCanvasView::setHistory(const History& history)
{
    // A move under way holds a copy of the old document, and its release would put that into the
    // new history.
    m_drag.reset();
    m_doc = history.doc;
    m_undoStack = history.undo;
    m_redoStack = history.redo;
    setSelection(std::nullopt);
    update();
    updateCursor();
}

std::optional<QImage> MarkupCanvasView::flattened()
{
    endTextEditing();
    return m_renderer->exportImage(m_doc);
}

void MarkupCanvasView::copy()
{
    const std::optional<QImage> image = m_renderer->exportImage(m_doc);
    if (image)
        QApplication::clipboard()->setImage(*image);
}

void MarkupCanvasView::undo()
{
    step(m_undoStack, m_redoStack);
}

void MarkupCanvasView::redo()
{
    step(m_redoStack, m_undoStack);
}

// Ending the typing first may itself commit, which adds to the undo stack and clears the redo
// stack. Undo during typing therefore takes back the label just typed, and redo then finds
// nothing. `from` and `to` refer to the member stacks, so they see that commit.
void MarkupCanvasView::step(QList<MarkupDocument>& from, QList<MarkupDocument>& to)
{
    endTextEditing();
    // A gesture under way would go on from a document that is no more.
    m_drag.reset();
    if (from.isEmpty()) {
        if (m_beep)
            m_beep();
        return;
    }
    // The current document goes to the other stack before it is overwritten, so the opposite
    // command can bring it back.
    to.append(m_doc);
    m_doc = from.takeLast();
    changed();
}

// Call this after m_doc has been changed, with a copy taken before the change.
void MarkupCanvasView::commit(const MarkupDocument& before)
{
    m_undoStack.append(before);
    // The oldest step is at the front, so the 201st commit drops the first one.
    if (m_undoStack.size() > kMaxUndo)
        m_undoStack.removeFirst();
    // The redo documents follow from a state that this change has left behind.
    m_redoStack.clear();
    changed();
}

void MarkupCanvasView::changed()
{
    // Undo, redo or a deletion can take away the selected mark. The selection is dropped before
    // m_onChange runs, so the callback does not find an id without a mark.
    if (m_selected && !m_doc.find(*m_selected))
        setSelection(std::nullopt);
    update();
    updateCursor();
    if (m_onChange)
        m_onChange(m_doc);
}

// The style for the callback is looked up in m_doc, so a new mark must be added to the document
// before it is selected. Selecting the same id again reports nothing.
void MarkupCanvasView::setSelection(std::optional<QUuid> id)
{
    if (id == m_selected)
        return;
    m_selected = id;
    if (m_onSelect) {
        const MarkupItem* item = id ? m_doc.find(*id) : nullptr;
        m_onSelect(item ? std::optional<MarkupStyle>(item->style) : std::nullopt);
    }
    update();
}

// Mouse ----------------------------------------------------------------------

void MarkupCanvasView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    press(event->position(), 1);
}

void MarkupCanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // Qt sends the second press of a double click as this event, so the first has already gone
    // through press and release as a single click.
    press(event->position(), 2);
}

void MarkupCanvasView::mouseMoveEvent(QMouseEvent* event)
{
    updateCursor();
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->position(), event->modifiers());
}

void MarkupCanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    release(event->position());
}

// Starts a gesture or opens a label. In crop mode a press deals with the crop alone; otherwise a
// mark under the pointer comes first, and the tool only acts where nothing was hit.
void MarkupCanvasView::press(QPointF viewPoint, int clickCount)
{
    // Taking the focus makes an open field lose it, which commits its text.
    setFocus(Qt::MouseFocusReason);
    const bool fieldWasOpen = m_textField;
    endTextEditing();
    const QPointF p = toPicture(viewPoint);

    if (m_tool == MarkupTool::Crop) {
        // The first click of the pair left a crop drag of no size, which release dropped. No drag
        // is started here, so the release that follows changes nothing.
        if (clickCount == 2 && m_doc.crop) {
            const MarkupDocument before = m_doc;
            m_doc.crop.reset();
            commit(before);
            return;
        }
        m_drag = CropDrag{clamp(p), clamp(p)};
        update();
        return;
    }

    // Hit testing works in picture pixels, so the slack grows as the picture shrinks: at scale
    // 0.5, 6 view points are 12 pixels.
    const double tolerance = kHitTolerance / scale();
    // Later items are drawn over earlier ones and new marks are appended, so the search runs from
    // the end to pick the topmost.
    for (qsizetype i = m_doc.items.size() - 1; i >= 0; --i) {
        const MarkupItem& item = m_doc.items.at(i);
        if (!m_renderer->hit(item, p, tolerance))
            continue;
        setSelection(item.id);
        if (clickCount == 2 && std::holds_alternative<MarkupText>(item.shape)) {
            openTextField(&item, std::get<MarkupText>(item.shape).origin);
            return;
        }
        // dragTo changes the mark inside m_doc as the pointer moves, so the whole document is
        // saved now, both for the undo step and for restoring it after a press without motion.
        m_drag = MoveDrag{item.id, p, item.shape, m_doc};
        return;
    }

    setSelection(std::nullopt);
    // A press in the margin or on a part cropped away only clears the selection.
    if (!markupgeometry::contains(region(), p))
        return;
    switch (m_tool) {
    case MarkupTool::Arrow:
        m_drag = CreateDrag{MarkupItem(MarkupArrow{p, p}, m_style), p};
        break;
    case MarkupTool::Text:
        // A press that closed the field only ends the typing.
        if (!fieldWasOpen)
            openTextField(nullptr, p);
        break;
    case MarkupTool::Rectangle:
        m_drag = CreateDrag{MarkupItem(MarkupRectangle{QRectF(p, QSizeF(0, 0))}, m_style), p};
        break;
    case MarkupTool::Pen:
        // The stroke starts with one point, which dragTo relies on when it reads the last one.
        m_drag = CreateDrag{MarkupItem(MarkupPen{{p}}, m_style), p};
        break;
    case MarkupTool::Blur:
        m_drag = CreateDrag{MarkupItem(MarkupBlur{QRectF(p, QSizeF(0, 0))}, m_style), p};
        break;
    case MarkupTool::Crop:
        break;
    }
    update();
}

namespace {

// The rectangle from `anchor` to `p`, as a square towards `p` when asked.
QRectF spannedFrom(QPointF anchor, QPointF p, bool square)
{
    QPointF d = p - anchor;
    if (square) {
        const double side = std::max(std::abs(d.x()), std::abs(d.y()));
        d = QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side);
    }
    return markupgeometry::spanned(anchor, anchor + d);
}

// `to` turned about `from` to the nearest multiple of 45 degrees, its length kept.
QPointF snapped(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const double step = std::numbers::pi / 4;
    // std::round takes halves away from zero, as the snap wants.
    const double k = std::round(std::atan2(d.y(), d.x()) / step);
    const double length = std::hypot(d.x(), d.y());
    return from + length * QPointF(std::cos(k * step), std::sin(k * step));
}

} // namespace

// Updates the gesture without committing, so m_onChange stays silent until release. A move edits
// m_doc itself, while a new mark or crop lives only in m_drag.
void MarkupCanvasView::dragTo(QPointF viewPoint, Qt::KeyboardModifiers modifiers)
{
    // No drag is set after a press that only cleared the selection or opened a text field.
    if (!m_drag)
        return;
    const QPointF p = toPicture(viewPoint);
    const bool shift = modifiers & Qt::ShiftModifier;
    if (auto* move = std::get_if<MoveDrag>(&*m_drag)) {
        // From the press-time shape every time, so no error accumulates.
        if (MarkupItem* item = m_doc.find(move->id)) {
            const QPointF d = p - move->start;
            item->shape = offset(move->original, d.x(), d.y());
        }
    } else if (auto* crop = std::get_if<CropDrag>(&*m_drag)) {
        crop->current = clamp(p);
    } else if (auto* create = std::get_if<CreateDrag>(&*m_drag)) {
        MarkupShape& shape = create->item.shape;
        if (auto* arrow = std::get_if<MarkupArrow>(&shape)) {
            arrow->to = shift ? snapped(arrow->from, p) : p;
        } else if (auto* rectangle = std::get_if<MarkupRectangle>(&shape)) {
            rectangle->rect = spannedFrom(create->anchor, p, shift);
        } else if (auto* blur = std::get_if<MarkupBlur>(&shape)) {
            blur->rect = spannedFrom(create->anchor, p, false);
        } else if (auto* pen = std::get_if<MarkupPen>(&shape)) {
            const QPointF last = pen->points.back();
            // Thins out the stroke by distance on screen: at scale 0.5 a point must be at least 3
            // picture pixels from the last one kept.
            if (std::hypot(p.x() - last.x(), p.y() - last.y()) >= kPenStep / scale())
                pen->points.append(p);
        }
    }
    update();
}

// Ends the gesture and decides whether it counts. The shape or crop kept is the one from the last
// dragTo; the release point only serves to measure a move.
void MarkupCanvasView::release(QPointF viewPoint)
{
    if (!m_drag) {
        update();
        return;
    }
    const Drag drag = std::move(*m_drag);
    // Cleared before the commit, so callbacks and repaints it sets off find no gesture under way.
    m_drag.reset();
    const QPointF p = toPicture(viewPoint);
    if (const auto* move = std::get_if<MoveDrag>(&drag)) {
        // Measured in picture pixels from the press point to the release point, so dragging a mark
        // away and back to where it started is no change either.
        if (std::hypot(p.x() - move->start.x(), p.y() - move->start.y()) > 0.5) {
            commit(move->before);
        } else {
            // Takes back the small shift dragTo may have made, without an undo step.
            m_doc = move->before;
        }
    } else if (const auto* crop = std::get_if<CropDrag>(&drag)) {
        const QRectF r = markupgeometry::integral(markupgeometry::spanned(crop->start, crop->current));
        // Compared in picture pixels, not view points, unlike the other gesture limits. A crop
        // that is too small leaves the earlier one in place.
        if (r.width() >= kMinimumCrop && r.height() >= kMinimumCrop) {
            const MarkupDocument before = m_doc;
            m_doc.crop = r;
            commit(before);
        }
    } else if (const auto* create = std::get_if<CreateDrag>(&drag)) {
        // At scale 0.5 this is 6 picture pixels, so an arrow must be at least 12 long and a
        // rectangle or blur region at least 6 each way.
        const double m = kMinimumGesture / scale();
        const bool keep = std::visit(
            [&](const auto& shape) {
                using Shape = std::decay_t<decltype(shape)>;
                if constexpr (std::is_same_v<Shape, MarkupArrow>)
                    return std::hypot(shape.to.x() - shape.from.x(), shape.to.y() - shape.from.y()) >= 2 * m;
                else if constexpr (std::is_same_v<Shape, MarkupRectangle> || std::is_same_v<Shape, MarkupBlur>)
                    return shape.rect.width() >= m && shape.rect.height() >= m;
                else
                    return std::is_same_v<Shape, MarkupPen>; // a click draws a dot
            },
            create->item.shape);
        if (keep) {
            const MarkupDocument before = m_doc;
            // Appended before it is selected, because setSelection reads the mark's style from
            // m_doc.
            m_doc.items.append(create->item);
            setSelection(create->item.id);
            commit(before);
        }
    }
    update();
}

// Keys -----------------------------------------------------------------------

bool MarkupCanvasView::event(QEvent* event)
{
    // The canvas's own undo, redo and copy win over window shortcuts while
    // it has the focus: the library window has no shared Edit menu.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) || key->matches(QKeySequence::Copy)) {
            // Accepting the override makes Qt deliver the key as an ordinary press, which
            // keyPressEvent then handles.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MarkupCanvasView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Undo))
        return undo();
    if (event->matches(QKeySequence::Redo))
        return redo();
    if (event->matches(QKeySequence::Copy))
        return copy();
    switch (event->key()) {
    case Qt::Key_Escape:
        // With nothing to deselect, the key is left for the parent widget.
        if (!m_selected)
            return event->ignore();
        setSelection(std::nullopt);
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        if (!m_selected)
            return event->ignore();
        m_drag.reset();
        const MarkupDocument before = m_doc;
        const QUuid id = *m_selected;
        m_doc.items.removeIf([&](const MarkupItem& item) { return item.id == id; });
        setSelection(std::nullopt);
        commit(before);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_tool != MarkupTool::Crop)
            return event->ignore();
        // The crop was already committed on release; this only leaves crop mode, so the cropped
        // picture is shown. setTool does not report the change, hence the explicit callback.
        setTool(MarkupTool::Arrow);
        if (m_onToolChange)
            m_onToolChange(MarkupTool::Arrow);
        return;
    default:
        break;
    }
    // Tool letters come from the key, not the text, so Shift+R is still "r".
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return event->ignore();
    if (event->key() < Qt::Key_A || event->key() > Qt::Key_Z)
        return event->ignore();
    // The key codes for A to Z are consecutive, so Key_R is 17 past Key_A and gives 'r'.
    const QChar letter = QChar::fromLatin1(char('a' + (event->key() - Qt::Key_A)));
    for (MarkupTool tool : allMarkupTools) {
        if (markupToolKey(tool) == letter) {
            setTool(tool);
            if (m_onToolChange)
                m_onToolChange(tool);
            return;
        }
    }
    event->ignore();
}

// In-place text ----------------------------------------------------------------

void MarkupCanvasView::openTextField(const MarkupItem* label, QPointF origin)
{
    m_editingTextID = label ? std::optional<QUuid>(label->id) : std::nullopt;
    m_editingOrigin = origin;
    const MarkupStyle style = label ? label->style : m_style;
    auto* field = new QLineEdit(this);
    field->setText(label ? std::get<MarkupText>(label->shape).text : QString());
    field->setFrame(false);
    field->setPlaceholderText(tr("Text"));
    // The font is scaled like the picture, so the text has the same size in the field as when it
    // is drawn.
    field->setFont(m_renderer->font(style, m_renderer->fontSize(style) * scale()));
    field->setTextMargins(0, 0, 0, 0);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, style.color);
    field->setPalette(palette);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->installEventFilter(this);
    // Connected after setText, so the first layout has to be called by hand below.
    connect(field, &QLineEdit::textChanged, this, &MarkupCanvasView::layoutTextField);
    // Set before layoutTextField, which does nothing without a field.
    m_textField = field;
    layoutTextField();
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    update();
}

// Runs at each text change, so the field grows with its text. Text 100 points wide gives 100 + 4 +
// 12 = 116; text 20 wide would give 36 and gets the minimum of 40. An empty field is sized for its
// placeholder.
void MarkupCanvasView::layoutTextField()
{
    if (!m_textField)
        return;
    const QFontMetricsF metrics(m_textField->font());
    const QString shown = m_textField->text().isEmpty() ? m_textField->placeholderText() : m_textField->text();
    // QLineEdit keeps 2 points of its own on each side of the text.
    const double fittedWidth = metrics.horizontalAdvance(shown) + 4;
    const double fittedHeight = std::ceil(metrics.height()) + 2;
    const QPointF origin = imageOrigin();
    const double s = scale();
    // Moved 2 points left to make up for the line edit's own inset, so the letters start at the
    // label's origin.
    m_textField->setGeometry(QRectF(m_editingOrigin.x() * s + origin.x() - 2, m_editingOrigin.y() * s + origin.y() - 1,
                                    std::max(40.0, fittedWidth + 12), fittedHeight)
                                 .toRect());
}

bool MarkupCanvasView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_textField)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            endTextEditing();
            setFocus(Qt::OtherFocusReason);
            // Handled here, so the key does not reach the line edit as well.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Cleared so that endTextEditing finds no text and adds no label. For an existing
            // label the same call would delete it, hence the cancel.
            m_textField->setText(QString());
            // A new label ends with nothing to add; an existing one keeps its text.
            if (m_editingTextID)
                cancelTextEditing();
            else
                endTextEditing();
            setFocus(Qt::OtherFocusReason);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // The field's own context menu takes the focus for a moment: the
        // typing goes on.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            endTextEditing();
    }
    return QWidget::eventFilter(watched, event);
}

// Turns the typed text into at most one undo step. Unchanged text, and blank text for a new label,
// commit nothing; blank text in an existing label removes that label. Without an open field it
// returns at once, so it can be called again, even from a callback.
void MarkupCanvasView::endTextEditing()
{
    if (!m_textField)
        return;
    const QString text = m_textField->text().trimmed();
    const std::optional<QUuid> id = m_editingTextID;
    const QPointF origin = m_editingOrigin;
    // Closes the field before the document changes. The text, id and origin were copied above
    // because this call clears the field and the id.
    cancelTextEditing();
    const MarkupDocument before = m_doc;
    if (MarkupItem* item = id ? m_doc.find(*id) : nullptr) {
        auto* label = std::get_if<MarkupText>(&item->shape);
        if (!label || label->text == text)
            return;
        if (!text.isEmpty()) {
            // Only the shape is replaced, so the label keeps its id, its style and its place in
            // the drawing order.
            item->shape = MarkupText{text, origin};
        } else {
            const QUuid gone = *id;
            m_doc.items.removeIf([&](const MarkupItem& i) { return i.id == gone; });
            setSelection(std::nullopt);
        }
        commit(before);
        return;
    }
    // A new label, or one that vanished meanwhile.
    if (text.isEmpty())
        return;
    const MarkupItem label(MarkupText{text, origin}, m_style);
    m_doc.items.append(label);
    setSelection(label.id);
    commit(before);
}

void MarkupCanvasView::cancelTextEditing()
{
    if (QLineEdit* field = m_textField) {
        // Detached first, so taking the field away reports no end of editing.
        field->removeEventFilter(this);
        field->disconnect(this);
        // Asked before hiding, which would take the focus away. If the focus has already gone to
        // another widget, it must not be pulled back here.
        const bool hadFocus = field->hasFocus();
        field->hide();
        // Possibly inside the field's own event handling: delete it later.
        field->deleteLater();
        if (hadFocus)
            setFocus(Qt::OtherFocusReason);
    }
    m_textField.clear();
    m_editingTextID.reset();
    update();
}

// Drawing --------------------------------------------------------------------

void MarkupCanvasView::resizeEvent(QResizeEvent* event)
{
    // The field's place and font size were worked out for the old scale, so the typing is
    // committed rather than laid out again.
    endTextEditing();
    QWidget::resizeEvent(event);
}

// Asks for the global pointer position, so it also works from setTool and changed, where the
// picture may have moved under a pointer that stayed still.
void MarkupCanvasView::updateCursor()
{
    const QPointF pointer = mapFromGlobal(QCursor::pos());
    if (markupgeometry::contains(pictureRect(), pointer))
        setCursor(m_tool == MarkupTool::Text ? Qt::IBeamCursor : Qt::CrossCursor);
    else
        unsetCursor();
}

// The blurred image is kept until the rounded picture size changes, so repaints during a drag do
// not blur again.
void MarkupCanvasView::drawPictureShadow(QPainter& painter, const QRectF& picture)
{
    const QSize size = picture.size().toSize();
    // Room for the blur to fade out: 3 * 6 + 1 = 19 on each side, so a picture of 400 by 300 gets
    // a shadow image of 438 by 338.
    const int margin = 3 * kPictureShadowRadius + 1;
    if (size != m_pictureShadowFor) {
        QImage shape(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        // The temporary painter ends with this statement, so the image is finished before the
        // shadow is made from it.
        QPainter(&shape).fillRect(QRect(QPoint(margin, margin), size), Qt::black);
        m_pictureShadow = markupfilters::shadow(shape, kPictureShadowRadius, 0.25);
        m_pictureShadowFor = size;
    }
    // Drawn 19 to the left but only 17 up, which puts the shadow 2 points lower than the picture.
    painter.drawImage(picture.topLeft() - QPointF(margin, margin - kPictureShadowOffset), m_pictureShadow);
    painter.fillRect(picture, Qt::black);
}

void MarkupCanvasView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    const QRectF picture = pictureRect();
    // Drawn before the clip is set, since the shadow lies mostly outside the picture.
    drawPictureShadow(painter, picture);

    const double s = scale();
    painter.save();
    // Whole pixels: a clip off the pixel grid takes a slow path for every mark.
    painter.setClipRect(picture.toRect());
    // Translation comes first, so a picture point lands on imageOrigin() + picture * scale(), the
    // same as toView.
    painter.translate(imageOrigin());
    painter.scale(s, s);
    // The label being typed is shown by the field instead.
    m_renderer->draw(painter, m_doc, m_editingTextID);
    if (m_drag) {
        // A mark being drawn is not in m_doc yet, so it is painted separately, on top of the
        // others.
        if (const auto* create = std::get_if<CreateDrag>(&*m_drag))
            m_renderer->draw(painter, create->item);
    }
    painter.restore();

    // Drawn after the restore, in view points, so the line width and the gap of 4 around the mark
    // do not change with the scale.
    if (m_selected && m_tool != MarkupTool::Crop) {
        if (const MarkupItem* item = m_doc.find(*m_selected)) {
            const QRectF b = m_renderer->bounds(*item);
            if (!b.isNull()) {
                // On pixel centres, so the one-point dashes stay crisp.
                const QRect whole = QRectF(toView(b.topLeft()), b.size() * s).adjusted(-4, -4, 4, 4).toRect();
                const QRectF outline = QRectF(whole).adjusted(0.5, 0.5, -0.5, -0.5);
                QPen pen(accentColor(*this), 1);
                pen.setDashPattern({4, 3});
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(outline, 3, 3);
            }
        }
    }
    if (m_tool == MarkupTool::Crop)
        drawCropOverlay(painter);
}

void MarkupCanvasView::drawCropOverlay(QPainter& painter) const
{
    // A crop being dragged out is shown in place of the committed one.
    std::optional<QRectF> r = m_doc.crop;
    if (m_drag) {
        if (const auto* crop = std::get_if<CropDrag>(&*m_drag))
            r = markupgeometry::spanned(crop->start, crop->current);
    }
    if (!r)
        return;
    const double s = scale();
    const QRectF full = m_renderer->full();
    // Crop mode shows the full picture, so its top left corner is at imageOrigin().
    const QRectF f(imageOrigin(), full.size() * s);
    const QRectF c(toView(r->topLeft()), r->size() * s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath outside;
    // The crop lies within both rectangles and so counts as outside, which leaves it clear while
    // the rest of the picture is dimmed.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(f);
    outside.addRect(c);
    painter.fillPath(outside, QColor::fromRgbF(0, 0, 0, 0.55));
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(c.adjusted(-0.5, -0.5, 0.5, 0.5));
    // L-shaped corner marks just outside each corner: decoration only, the
    // crop has no handles (a new drag replaces it).
    const double l = c.left(), t = c.top(), rt = c.right(), b = c.bottom();
    // Two bars for each corner, 14 long and 3 thick, meeting at its outer edge. With the crop's
    // corner at (100, 100), the first covers x 97 to 111 and y 97 to 100. They may reach past the
    // picture, as its clip no longer applies.
    const QRectF bars[] = {
        {l - 3, t - 3, 14, 3},  {l - 3, t - 3, 3, 14},  {rt - 11, t - 3, 14, 3}, {rt, t - 3, 3, 14},
        {l - 3, b, 14, 3},      {l - 3, b - 11, 3, 14}, {rt - 11, b, 14, 3},     {rt, b - 11, 3, 14},
    };
    for (const QRectF& bar : bars)
        painter.fillRect(bar, Qt::white);
    painter.restore();
}

} // namespace nuvaro::screenshots
