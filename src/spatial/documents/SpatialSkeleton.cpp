/*
 * Reduces text to a comparison form and keeps the way back to the source. Each composed character
 * is folded to zero or more units, and every unit records the source range it came from. A search
 * runs on the units; sourceRange then turns the matched unit positions into a range of the
 * original text. The units and src lists must therefore stay equally long.
 */
#include "spatial/documents/SpatialSkeleton.h"

#include "platform/TextRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace nuvaro::spatial {

namespace {

bool isDashScalar(char32_t c)
{
    switch (c) {
    case 0x002D: case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
        return true;
    default:
        return false;
    }
}

// Curly quotes straightened, invisible marks dropped, the rest unchanged.
void appendPlain(QString& out, char32_t c)
{
    switch (c) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032:
        out.append(QLatin1Char('\''));
        return;
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
        out.append(QLatin1Char('"'));
        return;
    case 0x00AD: case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F: case 0x2060: case 0xFEFF:
        return;
    default:
        out.append(QString::fromUcs4(&c, 1));
    }
}

bool isMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return c == 0x200D;
    }
}

} // namespace

namespace SpatialTextSkeleton {

// Plain ASCII takes a short path: white space and hyphen give nothing, and capitals move by 32, so
// Q (81) becomes q (113). Anything else is normalised to NFKC, stripped of typographic variants,
// folded, recomposed and finally filtered for spaces and dashes. Filtering comes last because the
// earlier steps can themselves produce a space or a dash.
QString map(QStringView character)
{
    if (character.size() == 1 && character.front().unicode() < 0x80) {
        const char16_t c = character.front().unicode();
        if ((c >= 9 && c <= 13) || c == u' ' || c == u'-')
            return {};
        if (c >= u'A' && c <= u'Z')
            return QString(QChar(c + (u'a' - u'A')));
        return QString(QChar(c));
    }
    const QString compatible = character.toString().normalized(QString::NormalizationForm_KC);
    QString plain;
    plain.reserve(compatible.size());
    for (const char32_t c : compatible.toUcs4())
        appendPlain(plain, c);
    // Case and accents folded, then composed again: what survives of a
    // character is one unit where Unicode has one.
    const QString folded = platform::text::foldForSearch(plain).normalized(QString::NormalizationForm_C);
    const QList<uint> scalars = folded.toUcs4();
    QString kept;
    kept.reserve(folded.size());
    // By characters: a scalar with the marks that follow it.
    for (qsizetype i = 0; i < scalars.size();) {
        qsizetype end = i + 1;
        while (end < scalars.size() && isMark(scalars[end]))
            ++end;
        const char32_t first = scalars[i];
        // A dash is dropped when it stands alone; one followed by a mark is kept together with it.
        // White space goes along with any marks after it.
        const bool dash = end == i + 1 && isDashScalar(first);
        if (!QChar::isSpace(first) && !dash) {
            for (qsizetype k = i; k < end; ++k)
                kept.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&scalars[k]), 1));
        }
        i = end;
    }
    return kept;
}

bool isDash(QStringView character)
{
    const QList<uint> scalars = character.toUcs4();
    return scalars.size() == 1 && isDashScalar(scalars.front());
}

QString of(const QString& text) { return SpatialSkeletonText(text).units; }

QList<int> occurrences(QStringView needle, QStringView haystack, int limit)
{
    // The search resumes one unit after each hit rather than after the whole needle, which is what
    // finds overlaps: "aa" in "aaaa" gives 0, 1, 2, and with a limit of 2 it stops at 0, 1.
    QList<int> found;
    if (needle.isEmpty() || haystack.size() < needle.size() || limit <= 0)
        return found;
    qsizetype from = 0;
    while (found.size() < limit) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0)
            break;
        found.append(int(at));
        from = at + 1;
    }
    return found;
}

bool contains(QStringView haystack, QStringView needle) { return !occurrences(needle, haystack, 1).isEmpty(); }

} // namespace SpatialTextSkeleton

// Walks the text once, character by character, adding to units and src in step. For "A-ﬁ" the
// units are "afi" with ranges {0,1}, {2,1}, {2,1}: the hyphen leaves no unit and both ligature
// letters point to the same character.
SpatialSkeletonText::SpatialSkeletonText(QString source)
    : text(std::move(source))
{
    units.reserve(text.size());
    src.reserve(text.size());
    const auto append = [this](int location, int length) {
        const QStringView character = QStringView(text).mid(location, length);
        // The common case, without a string of its own.
        if (length == 1 && character.front().unicode() < 0x80) {
            const char16_t c = character.front().unicode();
            // Repeats the ASCII branch of map(), so the two must change together; otherwise text
            // built here would no longer match a needle made with map().
            if ((c >= 9 && c <= 13) || c == u' ' || c == u'-')
                return;
            units.append(QChar(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c));
            src.append({location, 1});
            return;
        }
        const QString mapped = SpatialTextSkeleton::map(character);
        units.append(mapped);
        for (qsizetype k = 0; k < mapped.size(); ++k)
            src.append({location, length});
    };
    // Plain ASCII before plain ASCII is a character of its own (CR LF maps
    // to nothing either way), which spares the boundary finder most of a
    // page; it is built once, over the whole text, when first needed.
    std::optional<QTextBoundaryFinder> finder;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text.at(i).unicode();
        // An ASCII character before a non-ASCII one goes to the finder, since a combining mark may
        // follow: "e" with U+0301 is one character of length 2.
        if (c < 0x80 && (i + 1 >= n || text.at(i + 1).unicode() < 0x80)) {
            append(int(i), 1);
            ++i;
            continue;
        }
        if (!finder)
            finder.emplace(QTextBoundaryFinder::Grapheme, text);
        finder->setPosition(i);
        qsizetype next = finder->toNextBoundary();
        // The finder returns -1 when it has no further boundary; stepping one unit keeps the loop
        // moving forward.
        if (next <= i)
            next = i + 1;
        append(int(i), int(next - i));
        i = next;
    }
}

// With "A-ﬁ", units [0, 2) give {0, 3}: the hyphen between them is included, and a half-matched
// ligature is taken whole. An empty range sits at the start of lo's character, or at the end of
// the text when lo is past the last unit.
SpatialTextRange SpatialSkeletonText::sourceRange(int lo, int hi) const
{
    const int count = size();
    lo = std::clamp(lo, 0, count);
    hi = std::clamp(hi, 0, count);
    if (lo >= hi) {
        const int at = lo < count ? src[lo].location : int(text.size());
        return {at, 0};
    }
    const int location = src[lo].location;
    return {location, src[hi - 1].end() - location};
}

} // namespace nuvaro::spatial
