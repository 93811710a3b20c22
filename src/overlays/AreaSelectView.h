#pragma once

#include "overlays/AreaSelectionGeometry.h"
#include "overlays/ScreenOverlays.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;

namespace nuvaro::overlays {

// The hand-sign progress the capture hub feeds the area selector while its
// hand flow waits for a thumbs-up on the drawn area.
struct AreaHandHint {
    // 0…1: how far the hand flow's settling period has run; below 1 the
    // user is told to get ready.
    double settle = 0;
    // 0…1: how far the thumbs-up hold has run once settled.
    double progress = 0;
    bool operator==(const AreaHandHint&) const = default;
};

// What one monitor shows while the recording-area selector runs, and its
// input: the screen dimmed at 0.42 except inside the selection, an orange
// border with eight round handles, the size label, the "Use this area"
// button, the hand-hint chip, or the instruction pill while there is no
// selection. The user draws a selection, moves it, resizes it by a handle,
// and confirms it (Return or keypad Enter, a double click inside it, the
// button) or cancels (Esc, a right click). The view reports through its
// callbacks only; which screen's selection wins is the selector's call.
//
// Rectangles and points of its interface are in view space: points, origin
// at the monitor's bottom-left corner, y upwards (AreaSelectionGeometry);
// they become Qt's top-left coordinates only when drawn or placed.
class AreaSelectView final : public DimmedScreenView {
    Q_OBJECT
public:
    using Handle = AreaSelectionGeometry::Handle;

    // The gesture between a press and its release.
    struct Drag {
        enum class Kind {
            create, // a new selection drawn from `start`
            move,   // the selection `from` dragged from `start`
            resize, // the selection `from` resized by `handle` from `start`
        };
        Kind kind = Kind::create;
        QPointF start;
        QRectF from;
        Handle handle = Handle::bottomLeft;
    };

    static constexpr qreal kDim = 0.42;
    static constexpr qreal kButtonHeight = 36;
    // How near a handle's point a press must land, on each axis.
    static constexpr qreal kHandleReach = 9;

    explicit AreaSelectView(const QSize& size, QWidget* parent = nullptr);
    ~AreaSelectView() override;

    // The user starts drawing a new selection here.
    std::function<void()> onBeginSelection;
    // The user confirms `selection` (view space).
    std::function<void(const QRectF& selection)> onConfirm;
    // Esc or a right click.
    std::function<void()> onCancel;
    // A press landed here: this view's window should take the keyboard.
    std::function<void()> onActivate;

    const std::optional<QRectF>& selection() const { return m_selection; }
    // Sets the selection as given (no fitting), redraws and lays out the
    // button.
    void setSelection(const std::optional<QRectF>& selection);
    // Drops the selection and any gesture, as when another screen's
    // selection starts.
    void clearSelection();
    const std::optional<Drag>& drag() const { return m_drag; }
    // A new selection is being drawn (the mouse is still down): it is not
    // finished, so nothing confirms it yet.
    bool isDrawing() const { return m_drag && m_drag->kind == Drag::Kind::create; }

    const std::optional<AreaHandHint>& handHint() const { return m_handHint; }
    // Redraws only when the hint changed; true then.
    bool setHandHint(const std::optional<AreaHandHint>& hint);

    QAbstractButton* confirmButton() const { return m_confirm; }
    bool isConfirmShown() const;
    // The button's frame in view space (also while hidden).
    QRectF confirmFrame() const;
    // Places the button under (or above, or inside) the selection, or hides
    // it without a selection of at least 4 × 4 or while one is drawn.
    void layoutConfirm();

    // The first handle, in Handle order, within kHandleReach of `point`;
    // none without a selection.
    std::optional<Handle> handle(const QPointF& point) const;
    // The corners get the diagonal size cursors, top and bottom the
    // vertical one, left and right the horizontal one.
    static Qt::CursorShape cursor(Handle handle);
    // The cursor shown now (QWidget's, hidden by the one above otherwise).
    using QWidget::cursor;
    // The cursor for a point: pointing hand over the shown button, a
    // handle's own, the open hand inside the selection (closed while it is
    // moved), the crosshair elsewhere.
    void updateCursor(const QPointF& point);
    // The button's action: a haptic (level change), then onConfirm.
    void confirmTapped();
    // Calls onConfirm with the selection when there is a finished one (not
    // one still being drawn) and a callback; true then.
    bool confirm();

    // The chip's text for a hint: "Get ready… N" while settling (N the
    // whole seconds left, at least 1), then "Hold 👍 to use this area".
    static QString handHintText(const AreaHandHint& hint);
    // The chip's frame (view space) as it is drawn now; none when no chip
    // shows (no hint, or the button hidden).
    std::optional<QRectF> handHintChipFrame() const;
    // The size label's pill (view space) as drawn now; none without a
    // drawn selection.
    std::optional<QRectF> sizeLabelFrame() const;
    // The size label's text: "640 × 360" for the selection now.
    QString sizeText() const;

    // A point of the widget (top-left) in view space, and back.
    QPointF toView(const QPointF& widgetPoint) const;
    QRectF toWidget(const QRectF& viewRect) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class ConfirmButton;
    void press(const QPointF& point, bool doubleClick);
    static void call(const std::function<void()>& callback);
    void paintSelection(QPainter& painter, const QRectF& selection);
    void paintHandHint(QPainter& painter, const QRectF& chip);
    void paintInstruction(QPainter& painter);
    bool hasDrawnSelection() const;
    void changed();

    std::optional<QRectF> m_selection;
    std::optional<Drag> m_drag;
    std::optional<AreaHandHint> m_handHint;
    QAbstractButton* m_confirm = nullptr;
};

} // namespace nuvaro::overlays
