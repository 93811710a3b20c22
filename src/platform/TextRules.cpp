/*
 * Cuts, counts, folds and tests text, by UTF-16 code unit for white space and by Qt's grapheme
 * boundaries where a visible character must stay whole.
 */
#include "platform/TextRules.h"

#include <QTextBoundaryFinder>

namespace nuvaro::platform::text {

bool isHorizontalSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimHorizontal(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isHorizontalSpace(s.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(s.at(end - 1)))
        --end;
    // In an all-blank text begin has reached end, so this is empty. " a \n" gives "a \n": the line
    // break shields the space before it.
    return s.mid(begin, end - begin);
}

bool isHorizontallyBlank(const QString& s)
{
    for (const QChar c : s) {
        if (!isHorizontalSpace(c))
            return false;
    }
    return true;
}

QString foldForSearch(const QString& s)
{
    // Decomposing first splits "é" into "e" and U+0301, so that the loop can drop the accent as a
    // mark of its own.
    const QString decomposed = s.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            bare.append(c);
    }
    return bare.toCaseFolded();
}

qsizetype graphemeCount(const QString& s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    // The finder starts at 0 and each step lands on the end of a cluster, so steps equal clusters;
    // an empty text gives 0.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString firstGraphemes(const QString& s, qsizetype count)
{
    // A cluster holds at least one code unit.
    if (s.size() <= count)
        return s;
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype seen = 0;
    while (finder.toNextBoundary() >= 0) {
        // With "e", U+0301, "x" and a count of 1, the first boundary is 2, and both units of the
        // accented letter are kept.
        if (++seen == count)
            return s.left(finder.position());
    }
    return s;
}

QString lastGraphemes(const QString& s, qsizetype count)
{
    if (s.size() <= count)
        return s;
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toEnd();
    qsizetype seen = 0;
    while (finder.toPreviousBoundary() >= 0) {
        // Walking back from the end, the count-th boundary is where the wanted tail begins.
        if (++seen == count)
            return s.mid(finder.position());
    }
    return s;
}

QString capitalizeWords(const QString& s)
{
    QString out = s.toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

bool isPrintable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || (c.unicode() >= 0xF700 && c.unicode() <= 0xF8FF))
            return false;
    }
    return true;
}

} // namespace nuvaro::platform::text
