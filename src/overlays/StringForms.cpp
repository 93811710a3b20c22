/*
 * Writes points, sizes and rectangles as brace-delimited text and reads them back. Writing builds
 * each form from number() and pair(); reading matches the whole text against one pattern, and
 * readPair() converts two neighbouring captures. A failed read gives zeros, so callers cannot tell
 * it from stored zeros.
 */
#include "overlays/StringForms.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <optional>
#include <utility>

namespace nuvaro::overlays {

namespace {

QString number(double value)
{
    // -0 would read back as 0 anyway; writing it as "0" keeps the text plain.
    if (value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString pair(double a, double b) { return u'{' + number(a) + QStringLiteral(", ") + number(b) + u'}'; }

// A plain decimal number as written above (an optional sign, digits with an
// optional fraction, an optional exponent); no "inf", "nan" or hex.
const QString kNumber = QStringLiteral(R"(([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))");

// `first` is the capture group of the pair's first number, and the second follows it: 1 for a
// point, a size or a rectangle's origin, 3 for a rectangle's size.
std::optional<std::pair<double, double>> readPair(const QStringView text, const QRegularExpression& pattern,
                                                  int first = 1)
{
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool okA = false;
    bool okB = false;
    const double a = match.capturedView(first).toDouble(&okA);
    const double b = match.capturedView(first + 1).toDouble(&okB);
    // The pattern checks only the shape of a number, so "1e999" matches it and is turned away
    // here.
    if (!okA || !okB || !std::isfinite(a) || !std::isfinite(b))
        return std::nullopt;
    return std::pair{a, b};
}

const QRegularExpression& pairPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*\{\s*)") + kNumber + QStringLiteral(R"(\s*,\s*)")
                                            + kNumber + QStringLiteral(R"(\s*\}\s*$)"));
    return pattern;
}

const QRegularExpression& rectPattern()
{
    // Groups 1 to 4 are x, y, width and height. kNumber brings exactly one capturing group;
    // another inside it would shift the indexes readPair() is given.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*\{\s*\{\s*)") + kNumber + QStringLiteral(R"(\s*,\s*)") + kNumber
        + QStringLiteral(R"(\s*\}\s*,\s*\{\s*)") + kNumber + QStringLiteral(R"(\s*,\s*)") + kNumber
        + QStringLiteral(R"(\s*\}\s*\}\s*$)"));
    return pattern;
}

} // namespace

QString pointString(const QPointF& point) { return pair(point.x(), point.y()); }
QString sizeString(const QSizeF& size) { return pair(size.width(), size.height()); }
QString rectString(const QRectF& rect)
{
    return u'{' + pair(rect.x(), rect.y()) + QStringLiteral(", ") + pair(rect.width(), rect.height()) + u'}';
}

QPointF pointFromString(const QString& text)
{
    const auto read = readPair(text, pairPattern());
    return read ? QPointF(read->first, read->second) : QPointF();
}

QSizeF sizeFromString(const QString& text)
{
    const auto read = readPair(text, pairPattern());
    // A default QSizeF is invalid (-1 by -1), so the zeros are spelled out.
    return read ? QSizeF(read->first, read->second) : QSizeF(0, 0);
}

QRectF rectFromString(const QString& text)
{
    const auto origin = readPair(text, rectPattern(), 1);
    const auto size = readPair(text, rectPattern(), 3);
    // One unusable number drops the whole rectangle: "{{1, 2}, {3, 1e999}}" reads as zeros, not as
    // an origin without a size.
    if (!origin || !size)
        return QRectF(0, 0, 0, 0);
    return QRectF(origin->first, origin->second, size->first, size->second);
}

} // namespace nuvaro::overlays
