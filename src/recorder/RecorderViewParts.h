#pragma once

#include "recorder/RecorderControlStyles.h"

#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>
#include <vector>

class QBoxLayout;
class QPainter;

namespace nuvaro::recorder {

// The panel's system font at a pixel size (points on the panel's scale):
// the overlays' hudFont; `rounded` asks for the rounded design where the
// desktop has one.
QFont recorderFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool rounded = false);

// Draws a finger glyph ("✌️", "3✋") centred in `box`: its digits in
// `font`, the emoji in the colour emoji font at the same size, since the
// text fonts carry monochrome forms of some of them (☝, ✌).
void paintRecorderGlyph(QPainter& painter, const QRectF& box, const QString& glyph, const QFont& font);

// A thin ring as the hand widgets draw it: the outline of the circle in
// `box`, trimmed from the top, clockwise, to `fraction` (0 draws nothing),
// with round caps.
void paintRecorderRing(QPainter& painter, const QRectF& box, double fraction, const QColor& ink, qreal lineWidth);

// The views mark their roles for assistive technologies with these
// properties; installRecorderAccessibility() (idempotent) makes Qt read
// them. Qt keeps a widget's interface once it is read: mark a widget
// before naming it.
//   "recorderGroup"     true: the widget is one named group of controls.
//   "recorderSelected"  a button's selected state (tiles, shapes).
//   "recorderRole"      "heading": a heading; "decorative": hidden from
//                       assistive technologies.
//   "recorderSliderScale"  a slider that works in 1/scale steps: its value
//                       reads as the whole number of units.
void installRecorderAccessibility();
void setRecorderGroup(QWidget* widget, const QString& name);
void setRecorderSelected(QWidget* widget, bool selected);
void setRecorderSliderScale(QWidget* slider, int scale);
void setRecorderHeading(QWidget* widget);
void setRecorderDecorative(QWidget* widget);

// One piece of a button's label row.
struct RecorderRowItem {
    enum class Kind { Symbol, Text, Spinner };
    Kind kind = Kind::Text;
    // The symbol's name or the text (drawn as plain text).
    QString content;
    // Symbol: its size in points; the font for text.
    int symbolSize = 14;
    QFont font;
    // Symbol: the frame it is centred in (0: its size). Text: the widest
    // it may be before it is cut (0: its natural width).
    qreal width = 0;
    Qt::TextElideMode elide = Qt::ElideRight;
    // Invalid: the look's label colour.
    QColor color;
    qreal opacity = 1.0;
    // Space after this item; negative: the row's spacing.
    qreal spaceAfter = -1;

    static RecorderRowItem symbol(QString name, int size, qreal frame = 0, QColor color = {});
    static RecorderRowItem text(QString text, QFont font, qreal maxWidth = 0, QColor color = {});
};

// A row of items laid out left to right: `leading` and `trailing`
// padding, `spacing` between items (or an item's own spaceAfter).
// Stretched, it starts at the leading edge of its box, and when the box is
// too narrow its texts give up the width, the first text first; otherwise
// it is centred at its natural width.
struct RecorderRow {
    std::vector<RecorderRowItem> items;
    qreal leading = 14;
    qreal trailing = 14;
    qreal spacing = 8;
    bool stretched = false;

    // Items and the spaces between them, without the padding.
    qreal naturalWidth() const;
    // The size a widget showing the row asks for at `minHeight`: its
    // natural width and padding; at least the padding alone, stretched.
    QSize sizeHint(int minHeight) const;
    QSize minimumSizeHint(int minHeight) const;
    // The first text item as drawn in a box `width` wide.
    QString shownText(qreal width) const;
    // `fallback` colours the items without a colour of their own; spinners
    // turn with `spinnerPhase` (0…1).
    void paint(QPainter& painter, const QRectF& box, const QColor& fallback, qreal spinnerPhase = 0) const;
};

// A styled button whose label is a RecorderRow, at least `minHeight` tall.
// Its size hint is the row's natural size; stretched, it asks for all the
// width it can get.
class RecorderRowButton : public RecorderStyledButton {
    Q_OBJECT
public:
    RecorderRowButton(RecorderButtonShape shape, LookFn look, QWidget* parent = nullptr);

    void setItems(std::vector<RecorderRowItem> items);
    const std::vector<RecorderRowItem>& items() const { return m_row.items; }
    void setPadding(qreal leading, qreal trailing);
    void setSpacing(qreal spacing);
    void setMinHeight(int height);
    void setStretched(bool stretched);
    // Spinner items turn while the button is shown.
    void setSpinnerPhase(qreal phase);

    // The text of the first text item as drawn (cut to its width).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor) override;

private:
    RecorderRow m_row;
    int m_minHeight = 28;
    qreal m_spinnerPhase = 0;
};

// A row that is not a button (a plate, a warning): on a capsule of `fill`
// when set, in the primary colour where an item has none. One accessible
// element: name it with setAccessibleName().
class RecorderRowLabel : public QWidget {
    Q_OBJECT
public:
    explicit RecorderRowLabel(RecorderRow row, int minHeight, std::optional<RecorderColor> fill = std::nullopt,
                              QWidget* parent = nullptr);
    const RecorderRow& row() const { return m_row; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecorderRow m_row;
    int m_minHeight;
    std::optional<RecorderColor> m_fill;
};

// Gives `label` `font` and its text `color`.
void setRecorderLabelStyle(QLabel* label, const QFont& font, const QColor& color);
// A label of plain text in `font` and `color`.
QLabel* makeRecorderLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// A one-line label for outside text (window names): plain text, cut with
// `mode` to whatever width the layout gives it, and never asking for more
// than it may be squeezed to.
class RecorderElidedLabel : public QLabel {
public:
    explicit RecorderElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    // The text as drawn at the label's width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

class RecorderGlassIcon;
class RecorderPanelModel;

// The "More" (presentMenu with `more`) and "Close" (onClose) icons of the
// tiles and the start cluster, added to `row`; inert while the model's
// hook is unset.
struct RecorderMoreAndClose {
    RecorderGlassIcon* more;
    RecorderGlassIcon* close;
};
RecorderMoreAndClose addRecorderMoreAndClose(RecorderPanelModel& model, QBoxLayout* row, QWidget* parent);

// A pill button (RecorderPillButtonStyle over the glass pill colours).
RecorderRowButton* makeRecorderPill(QWidget* parent = nullptr);

} // namespace nuvaro::recorder
