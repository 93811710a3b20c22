#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <variant>

// The values that describe one mark-up edit of a screenshot, independent of
// any view. All geometry is in the picture's own pixels, origin at the
// top-left, y growing downwards; line widths are in points (the renderer
// multiplies them by the picture's pixels per point).
namespace nuvaro::screenshots {

// The editor's tools, in tool-bar order (which is also the order in which the
// canvas matches tool letters).
enum class MarkupTool { Arrow, Text, Rectangle, Pen, Blur, Crop };

inline constexpr std::array<MarkupTool, 6> allMarkupTools = {MarkupTool::Arrow, MarkupTool::Text,
                                                               MarkupTool::Rectangle, MarkupTool::Pen,
                                                               MarkupTool::Blur, MarkupTool::Crop};

// "arrow", "text", "rectangle", "pen", "blur", "crop".
QString markupToolRawValue(MarkupTool tool);
// The tool with exactly that raw value (case matters); nothing for any other text.
std::optional<MarkupTool> markupToolFromRawValue(QStringView raw);
// The user-visible name, for tool-tips and accessibility labels.
QString markupToolTitle(MarkupTool tool);
// The one lower-case letter that picks the tool on the canvas.
QChar markupToolKey(MarkupTool tool);
// The symbol name shown on the tool's button; nothing for the text tool,
// whose button shows a title.
std::optional<QString> markupToolSymbol(MarkupTool tool);

// The look of one mark.
struct MarkupStyle {
    // Stroke colour of arrows, rectangles and pen strokes; text colour of labels.
    QColor color;
    // Interior of rectangles, plate behind labels; ignored by the other marks.
    std::optional<QColor> fill;
    // Points: line width, and for labels the font size (see MarkupRenderer::fontSize).
    double width = 4;

    // Equal colours, both fills absent or equal, equal widths.
    friend bool operator==(const MarkupStyle&, const MarkupStyle&) = default;

    struct Width {
        QString title;
        double points;
    };
    // "Thin" 2, "Medium" 4, "Thick" 8, in that order.
    static QList<Width> widths();
    // The first palette colour, no fill, Medium.
    static MarkupStyle defaultStyle();
};

// The kinds of mark. Each moves as a whole with offset().
struct MarkupArrow {
    QPointF from; // tail
    QPointF to;   // tip
    MarkupArrow offset(double dx, double dy) const { return {from + QPointF(dx, dy), to + QPointF(dx, dy)}; }
    friend bool operator==(const MarkupArrow&, const MarkupArrow&) = default;
};
// Kept with a non-negative width and height.
struct MarkupRectangle {
    QRectF rect;
    MarkupRectangle offset(double dx, double dy) const { return {rect.translated(dx, dy)}; }
    friend bool operator==(const MarkupRectangle&, const MarkupRectangle&) = default;
};
// A free-hand stroke through the points in order.
struct MarkupPen {
    QList<QPointF> points;
    MarkupPen offset(double dx, double dy) const;
    friend bool operator==(const MarkupPen&, const MarkupPen&) = default;
};
// A region shown pixelated; kept with a non-negative width and height.
struct MarkupBlur {
    QRectF rect;
    MarkupBlur offset(double dx, double dy) const { return {rect.translated(dx, dy)}; }
    friend bool operator==(const MarkupBlur&, const MarkupBlur&) = default;
};
// A one-line label; `origin` is the top-left corner of its line box.
struct MarkupText {
    QString text;
    QPointF origin;
    MarkupText offset(double dx, double dy) const { return {text, origin + QPointF(dx, dy)}; }
    friend bool operator==(const MarkupText&, const MarkupText&) = default;
};

using MarkupShape = std::variant<MarkupArrow, MarkupRectangle, MarkupPen, MarkupBlur, MarkupText>;

// The same shape moved by (dx, dy); a label keeps its text.
MarkupShape offset(const MarkupShape& shape, double dx, double dy);

// One mark: its identity within its document, geometry and look.
struct MarkupItem {
    // A new mark with a fresh random id.
    MarkupItem(MarkupShape shape, MarkupStyle style);

    QUuid id;
    MarkupShape shape;
    MarkupStyle style;

    friend bool operator==(const MarkupItem&, const MarkupItem&) = default;
};

// The whole mark-up of one picture. Copies are cheap (the lists are shared
// until written), which the undo history relies on.
struct MarkupDocument {
    // Drawing order: the first lowest, the last on top.
    QList<MarkupItem> items;
    // What remains after cropping, in pixels; nothing = the whole picture.
    std::optional<QRectF> crop;

    // The first item with that id, or null.
    const MarkupItem* find(const QUuid& id) const;
    MarkupItem* find(const QUuid& id);

    friend bool operator==(const MarkupDocument&, const MarkupDocument&) = default;
};

// The fixed colours the editor offers.
class MarkupPalette {
public:
    struct Entry {
        QString name;
        QColor color;
    };
    // Pink, Red, Orange, Yellow, Green, Blue, Purple, Black (a very dark
    // grey, 0x111111) and White, in that order; made once and shared.
    static const QList<Entry>& colors();
    // The sRGB colour 0xRRGGBB at full opacity.
    static QColor hex(quint32 rgb);
    // A round swatch of `size` points for menus and style buttons: the colour
    // in a thin grey ring, or, without a colour ("No Fill"), an empty ring
    // crossed by a slash from top right to bottom left. Drawn at
    // `devicePixelRatio` device pixels per point.
    static QImage swatch(const std::optional<QColor>& color, double size = 14, double devicePixelRatio = 1);

    MarkupPalette() = delete;
};

// Rectangle rules of the mark-up geometry, which differ from QRectF's own.
namespace markupgeometry {
// Half-open containment: minimum edges inside, maximum edges outside; an
// empty rectangle contains nothing. (QRectF::contains includes both edges.)
bool contains(const QRectF& rect, QPointF point);
// The smallest rectangle of whole pixels around `rect` (grown outwards).
QRectF integral(const QRectF& rect);
// The rectangle spanned by two corners, with a non-negative size.
QRectF spanned(QPointF a, QPointF b);
} // namespace markupgeometry

} // namespace nuvaro::screenshots
