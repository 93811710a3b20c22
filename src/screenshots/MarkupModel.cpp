/*
 * Holds the fixed tables behind the mark-up tools, widths and colours, and the operations on
 * mark-up values: moving shapes, finding items by id and the rectangle arithmetic used for bounds
 * and hit tests. Tool queries all read one table indexed by the enum's value. Shapes and documents
 * are plain values, so moving a shape yields a new one, while the mutable item lookup gives access
 * to the document's own copy.
 */
#include "screenshots/MarkupModel.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace nuvaro::screenshots {

namespace {

// One row per tool. The title is the untranslated source text, and a null symbol means that the
// tool has none.
struct ToolFacts {
    MarkupTool tool;
    const char* raw;
    const char* title;
    char key;
    const char* symbol;
};

// Rows must stand in the order of the MarkupTool enumerators, because facts() uses the enum value
// as the index: Pen is 3 and reads the fourth row. QT_TRANSLATE_NOOP only marks the titles for
// extraction; they are translated when asked for.
constexpr std::array<ToolFacts, 6> toolFacts = {{
    {MarkupTool::Arrow, "arrow", QT_TRANSLATE_NOOP("MarkupTool", "Arrow"), 'a', "arrow.down.left"},
    {MarkupTool::Text, "text", QT_TRANSLATE_NOOP("MarkupTool", "Text"), 't', nullptr},
    {MarkupTool::Rectangle, "rectangle", QT_TRANSLATE_NOOP("MarkupTool", "Rectangle"), 'r', "rectangle"},
    {MarkupTool::Pen, "pen", QT_TRANSLATE_NOOP("MarkupTool", "Pen"), 'p', "pencil"},
    {MarkupTool::Blur, "blur", QT_TRANSLATE_NOOP("MarkupTool", "Blur"), 'b', "eye.slash"},
    {MarkupTool::Crop, "crop", QT_TRANSLATE_NOOP("MarkupTool", "Crop"), 'c', "crop"},
}};

// There is no range check, so the value must be a real enumerator with a row in the table.
const ToolFacts& facts(MarkupTool tool)
{
    return toolFacts[static_cast<std::size_t>(tool)];
}

} // namespace

QString markupToolRawValue(MarkupTool tool)
{
    return QString::fromLatin1(facts(tool).raw);
}

std::optional<MarkupTool> markupToolFromRawValue(QStringView raw)
{
    for (const ToolFacts& f : toolFacts) {
        if (raw == QLatin1String(f.raw))
            return f.tool;
    }
    return std::nullopt;
}

QString markupToolTitle(MarkupTool tool)
{
    // The context must equal the one in the table's QT_TRANSLATE_NOOP entries, or the translation
    // is not found.
    return QCoreApplication::translate("MarkupTool", facts(tool).title);
}

QChar markupToolKey(MarkupTool tool)
{
    return QChar::fromLatin1(facts(tool).key);
}

std::optional<QString> markupToolSymbol(MarkupTool tool)
{
    if (!facts(tool).symbol)
        return std::nullopt;
    return QString::fromLatin1(facts(tool).symbol);
}

QList<MarkupStyle::Width> MarkupStyle::widths()
{
    return {{QCoreApplication::translate("MarkupStyle", "Thin"), 2},
            {QCoreApplication::translate("MarkupStyle", "Medium"), 4},
            {QCoreApplication::translate("MarkupStyle", "Thick"), 8}};
}

MarkupStyle MarkupStyle::defaultStyle()
{
    // The width repeats the Medium value from widths(), and the colour depends on the palette's
    // order; changing either changes the default.
    return {MarkupPalette::colors().front().color, std::nullopt, 4};
}

MarkupPen MarkupPen::offset(double dx, double dy) const
{
    // The copy shares its points until the loop writes to them, at which moment it detaches, so
    // this stroke stays as it was.
    MarkupPen moved{points};
    for (QPointF& p : moved.points)
        p += QPointF(dx, dy);
    return moved;
}

MarkupShape offset(const MarkupShape& shape, double dx, double dy)
{
    // The explicit return type is needed because std::visit wants one result type, while each
    // shape's offset() returns its own.
    return std::visit([&](const auto& s) -> MarkupShape { return s.offset(dx, dy); }, shape);
}

// Every construction from shape and style draws a new id, whereas copying an item keeps it. As
// equality includes the id, two marks built alike still compare unequal.
MarkupItem::MarkupItem(MarkupShape shape, MarkupStyle style)
    : id(QUuid::createUuid()), shape(std::move(shape)), style(std::move(style))
{
}

const MarkupItem* MarkupDocument::find(const QUuid& id) const
{
    for (const MarkupItem& item : items) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

// Reads through at(), which does not detach, and uses the writable operator[] only on a match, so
// a miss never copies a list shared with another document. Use the pointer at once: changing the
// list can invalidate it, and after a copy of the document a write through it could reach both.
MarkupItem* MarkupDocument::find(const QUuid& id)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).id == id)
            return &items[i];
    }
    return nullptr;
}

const QList<MarkupPalette::Entry>& MarkupPalette::colors()
{
    // Names are translated on the first call and then kept, so translators have to be installed
    // before it.
    static const QList<Entry> palette = {
        {QCoreApplication::translate("MarkupPalette", "Pink"), hex(0xFF2D78)},
        {QCoreApplication::translate("MarkupPalette", "Red"), hex(0xFF3B30)},
        {QCoreApplication::translate("MarkupPalette", "Orange"), hex(0xFF6B1F)},
        {QCoreApplication::translate("MarkupPalette", "Yellow"), hex(0xFFCC00)},
        {QCoreApplication::translate("MarkupPalette", "Green"), hex(0x34C759)},
        {QCoreApplication::translate("MarkupPalette", "Blue"), hex(0x2D71EC)},
        {QCoreApplication::translate("MarkupPalette", "Purple"), hex(0xAF52DE)},
        {QCoreApplication::translate("MarkupPalette", "Black"), hex(0x111111)},
        {QCoreApplication::translate("MarkupPalette", "White"), hex(0xFFFFFF)},
    };
    return palette;
}

QColor MarkupPalette::hex(quint32 rgb)
{
    // QColor's RGB spec is sRGB.
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QImage MarkupPalette::swatch(const std::optional<QColor>& color, double size, double devicePixelRatio)
{
    // Rounded up so that a fractional size still fits: 14 points at 1.25 make 17.5, hence 18
    // pixels. The minimum of 1 avoids a null image, on which no painter could work.
    const int side = std::max(1, int(std::ceil(size * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is created, so that all coordinates below are in points.
    image.setDevicePixelRatio(devicePixelRatio);
    image.setColorSpace(QColorSpace::SRgb);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size, size);
    // The inset of one point leaves room for the outer half of the ring's stroke, at most 0.75
    // points.
    const QRectF c = r.adjusted(1, 1, -1, -1);
    if (color) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*color);
        // The disc comes before the ring, which would otherwise lose its inner half beneath it.
        painter.drawEllipse(c);
        QColor ring = QColor::fromRgbF(0.5, 0.5, 0.5, 0.6);
        painter.setPen(QPen(ring, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c);
    } else {
        const QColor secondary = QGuiApplication::palette().color(QPalette::PlaceholderText);
        painter.setPen(QPen(secondary, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c);
        // From 3 points inside R's top-right corner to 3 inside its
        // bottom-left one, so the slash crosses the ring.
        painter.drawLine(QPointF(r.right() - 3, r.top() + 3), QPointF(r.left() + 3, r.bottom() - 3));
    }
    return image;
}

namespace markupgeometry {

bool contains(const QRectF& rect, QPointF point)
{
    // Negative sizes are flipped first, since isEmpty() would otherwise report such a rectangle as
    // empty.
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return false;
    // With the maximum edges excluded, two rectangles sharing an edge never both claim a point on
    // it.
    return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom();
}

QRectF integral(const QRectF& rect)
{
    const QRectF r = rect.normalized();
    const double left = std::floor(r.left());
    const double top = std::floor(r.top());
    // The size comes from the rounded edges, not from the rounded size: left 1.8 and width 2.5 end
    // at 4.3, giving 1 to 5 and a width of 4, where rounding the width alone would give 3.
    return {left, top, std::ceil(r.right()) - left, std::ceil(r.bottom()) - top};
}

QRectF spanned(QPointF a, QPointF b)
{
    // The corners may come in either order: (5, 8) and (2, 10) give the origin (2, 8) and the size
    // 3 by 2.
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

} // namespace markupgeometry

} // namespace nuvaro::screenshots
