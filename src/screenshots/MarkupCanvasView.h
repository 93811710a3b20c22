#pragma once

#include "screenshots/MarkupModel.h"
#include "screenshots/MarkupRenderer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QLineEdit;

// The view in which the user marks up one screenshot: the picture fitted
// into the view (never larger than its natural size) with its marks, drawn
// by the shared renderer. The mouse draws arrows, rectangles, pen strokes and
// blur regions, selects and moves marks, and crops; labels are typed in
// place; keys pick tools, delete the selection, undo, redo and copy.
//
// Every finished change is one undo step (at most 200 kept) and is reported
// through onChange; a gesture that ends too small, or a press without
// motion, changes nothing and reports nothing.
//
// Coordinates: view points for layout and the pointer, picture pixels for
// the document; view = imageOrigin() + picture × scale().
namespace nuvaro::screenshots {

class MarkupCanvasView : public QWidget {
    Q_OBJECT
public:
    // What the editor keeps per file while it shows another one.
    struct History {
        MarkupDocument doc;
        QList<MarkupDocument> undo; // newest last
        QList<MarkupDocument> redo; // newest last
    };

    // Empty document and stacks, the arrow tool, the default style, no
    // selection.
    explicit MarkupCanvasView(std::shared_ptr<const MarkupRenderer> renderer, QWidget* parent = nullptr);
    ~MarkupCanvasView() override;

    const MarkupRenderer& renderer() const { return *m_renderer; }
    const MarkupDocument& document() const { return m_doc; }
    std::optional<QUuid> selection() const { return m_selected; }

    MarkupTool tool() const { return m_tool; }
    // A different tool ends text editing and (for crop) clears the
    // selection; no onToolChange.
    void setTool(MarkupTool tool);
    // The style of new marks; changes no mark.
    const MarkupStyle& style() const { return m_style; }
    void setStyle(const MarkupStyle& style) { m_style = style; }
    // Applies `change` to the style of new marks and, as one undo step, to
    // the selected mark's.
    void applyStyle(const std::function<void(MarkupStyle&)>& change);

    // After every committed change, undo and redo, with the new document.
    void setOnChange(std::function<void(const MarkupDocument&)> callback) { m_onChange = std::move(callback); }
    // When the selection changes: the selected mark's style, or nothing.
    void setOnSelect(std::function<void(const std::optional<MarkupStyle>&)> callback)
    {
        m_onSelect = std::move(callback);
    }
    // When a key press picks a tool (also the current one).
    void setOnToolChange(std::function<void(MarkupTool)> callback) { m_onToolChange = std::move(callback); }
    // Sounds when undo or redo has nothing to do; QApplication::beep by default.
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }

    // Commits the label being typed, if any.
    void endTextEditing();
    // Reading commits the label being typed first.
    History history();
    // Replaces document and stacks, clears the selection; no onChange.
    void setHistory(const History& history);
    // The picture as it will be saved: cropped, full pixel size, all marks.
    // Commits the label being typed first.
    std::optional<QImage> flattened();
    // flattened() onto the clipboard; leaves the clipboard alone without one.
    void copy();
    void undo();
    void redo();

    // Geometry, recomputed from the view's size, tool and crop on each use.
    // The part of the picture shown: the crop, except in crop mode.
    QRectF region() const;
    // View points per picture pixel; at most 1 / px.
    double scale() const;
    // The view position of picture point (0, 0).
    QPointF imageOrigin() const;
    // The shown region in the view.
    QRectF pictureRect() const;
    QPointF toView(QPointF picture) const { return imageOrigin() + picture * scale(); }
    QPointF toPicture(QPointF view) const { return (view - imageOrigin()) / scale(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct CreateDrag {
        MarkupItem item;
        QPointF anchor; // the press point: the fixed corner of rectangles
    };
    struct MoveDrag {
        QUuid id;
        QPointF start;
        MarkupShape original;
        MarkupDocument before;
    };
    struct CropDrag {
        QPointF start; // both clamped to the picture
        QPointF current;
    };
    using Drag = std::variant<CreateDrag, MoveDrag, CropDrag>;

    void press(QPointF viewPoint, int clickCount);
    void dragTo(QPointF viewPoint, Qt::KeyboardModifiers modifiers);
    void release(QPointF viewPoint);
    void setSelection(std::optional<QUuid> id);
    QPointF clamp(QPointF picture) const;
    // Undo (from the undo stack to the redo stack) or redo (the other way).
    void step(QList<MarkupDocument>& from, QList<MarkupDocument>& to);
    void commit(const MarkupDocument& before);
    void changed();
    void openTextField(const MarkupItem* label, QPointF origin);
    void layoutTextField();
    void cancelTextEditing();
    void updateCursor();
    void drawCropOverlay(QPainter& painter) const;
    void drawPictureShadow(QPainter& painter, const QRectF& picture);

    std::shared_ptr<const MarkupRenderer> m_renderer;
    MarkupDocument m_doc;
    QList<MarkupDocument> m_undoStack;
    QList<MarkupDocument> m_redoStack;
    MarkupTool m_tool = MarkupTool::Arrow;
    MarkupStyle m_style = MarkupStyle::defaultStyle();
    std::function<void(const MarkupDocument&)> m_onChange;
    std::function<void(const std::optional<MarkupStyle>&)> m_onSelect;
    std::function<void(MarkupTool)> m_onToolChange;
    std::function<void()> m_beep;
    std::optional<QUuid> m_selected;
    std::optional<Drag> m_drag;
    QPointer<QLineEdit> m_textField;
    std::optional<QUuid> m_editingTextID;
    QPointF m_editingOrigin;
    // The picture's soft shadow, made once per shown size.
    QImage m_pictureShadow;
    QSize m_pictureShadowFor;
};

} // namespace nuvaro::screenshots
