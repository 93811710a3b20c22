#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace nuvaro::spatial {

// A range of a text in UTF-16 units.
struct SpatialTextRange {
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    bool operator==(const SpatialTextRange&) const = default;
};

// The form in which the assistant's quotes and the document's text are
// compared: white space and dashes left out; case, accents, widths,
// ligatures and other compatibility forms folded; curly quotes straight;
// soft hyphens and zero-width marks dropped. Digits and other punctuation
// stay. Pure functions, safe on any thread.
namespace SpatialTextSkeleton {

// The skeleton of one composed character (a letter with its combining
// marks, an emoji sequence, CR LF): possibly empty, possibly several units
// (the ligature "ﬁ" gives "fi").
QString map(QStringView character);
// One scalar among the hyphens, dashes and the minus sign.
bool isDash(QStringView character);
// The skeleton units of `text`.
QString of(const QString& text);

// Where `needle` starts in `haystack`, ascending, overlapping occurrences
// included, at most `limit`; none for an empty needle.
QList<int> occurrences(QStringView needle, QStringView haystack, int limit = 256);
bool contains(QStringView haystack, QStringView needle);

} // namespace SpatialTextSkeleton

// The skeleton of one text with, for every unit, the range of the composed
// character of the text it came from: a match in `units` maps back to the
// text to select or highlight it. Ranges come in text order; the units of
// one character share its range; a character that maps to nothing has no
// unit.
struct SpatialSkeletonText {
    QString text;
    QString units;
    QList<SpatialTextRange> src;

    SpatialSkeletonText() = default;
    explicit SpatialSkeletonText(QString text);

    int size() const { return int(units.size()); }
    bool isEmpty() const { return units.isEmpty(); }

    // The range of `text` covered by the units [lo, hi): from the start of
    // lo's character to the end of hi - 1's, so the spaces, dashes and soft
    // hyphens between them are in it. Both ends are clamped to the units;
    // lo >= hi gives an empty range.
    SpatialTextRange sourceRange(int lo, int hi) const;
};

} // namespace nuvaro::spatial
