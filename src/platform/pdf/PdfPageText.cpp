/*
 * Keeps a page as one string and a parallel list with each character's box and line number, so one
 * index serves both. appendWord() extends the two together and starts a new line after each
 * newline separator. The lookups turn index ranges into boxes and points or rectangles into
 * indexes, and they pass over separators because their boxes have no width.
 */
#include "platform/pdf/PdfPageText.h"

#include <cmath>
#include <limits>
#include <map>

namespace nuvaro::platform::pdf {

void PdfPageText::reserve(int chars)
{
    m_text.reserve(chars);
    m_chars.reserve(chars);
}

void PdfPageText::appendWord(const QString& word, const QList<QRectF>& charBoxes, QChar separator)
{
    QRectF last;
    for (qsizetype i = 0; i < word.size(); ++i) {
        // With fewer boxes than characters, the rest repeat the last box, so text and list stay
        // equally long.
        const QRectF box = i < charBoxes.size() ? charBoxes.at(i) : last;
        m_text.append(word.at(i));
        m_chars.append({box, m_line});
        last = box;
    }
    if (separator.isNull())
        return;
    m_text.append(separator);
    // A separator sits at the right edge of the word's last character, with its height and no
    // width. A newline still counts to the line it ends, since the line number rises afterwards.
    m_chars.append({QRectF(last.topRight(), QSizeF(0, last.height())), m_line});
    if (separator == QLatin1Char('\n'))
        ++m_line;
}

QList<QRectF> PdfPageText::lineBoxes(int start, int length) const
{
    // Ordered by line number, so the boxes come out in line order.
    std::map<int, QRectF> byLine;
    // The end counts from the start as given, even a negative one: start -2 with length 5 covers
    // characters 0 to 2.
    const int end = std::min(size(), start + std::max(length, 0));
    for (int i = std::max(start, 0); i < end; ++i) {
        const Char& c = m_chars.at(i);
        if (c.box.width() <= 0 || c.box.height() <= 0)
            continue;
        QRectF& r = byLine[c.line];
        r = r.isNull() ? c.box : r.united(c.box);
    }
    QList<QRectF> boxes;
    for (const auto& [line, box] : byLine)
        boxes.append(box);
    return boxes;
}

std::optional<std::pair<int, int>> PdfPageText::rangeIn(const QRectF& displayRect) const
{
    int first = -1;
    int last = -1;
    for (int i = 0; i < size(); ++i) {
        const QRectF& box = m_chars.at(i).box;
        // A character counts when its centre is inside. The result is one unbroken range, so hits
        // at 3 and 7 give start 3, length 5, whatever lies between.
        if (box.width() > 0 && displayRect.contains(box.center())) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return std::nullopt;
    return std::pair(first, last - first + 1);
}

int PdfPageText::cursorAt(QPointF point) const
{
    if (m_chars.isEmpty())
        return 0;
    // The bands of the lines, then the line nearest to the point vertically.
    std::map<int, QRectF> bands;
    for (const Char& c : m_chars) {
        if (c.box.width() <= 0 || c.box.height() <= 0)
            continue;
        QRectF& r = bands[c.line];
        r = r.isNull() ? c.box : r.united(c.box);
    }
    if (bands.empty())
        return 0;
    int line = bands.begin()->first;
    double best = std::numeric_limits<double>::max();
    for (const auto& [l, band] : bands) {
        double distance = 0;
        if (point.y() < band.top())
            distance = band.top() - point.y();
        else if (point.y() > band.bottom())
            distance = point.y() - band.bottom();
        // A point inside a band has distance 0; on a tie the line with the lower number wins.
        if (distance < best) {
            best = distance;
            line = l;
        }
    }
    int afterLast = -1;
    for (int i = 0; i < size(); ++i) {
        const Char& c = m_chars.at(i);
        if (c.line != line || c.box.width() <= 0)
            continue;
        // The middle of a character decides the side: for a box from 10 to 20, x = 14 puts the
        // cursor before it and x = 16 after it.
        if (point.x() < c.box.center().x()) {
            // In the gap before a word: the end of the word before it.
            if (point.x() < c.box.left() && i > 0 && m_chars.at(i - 1).box.width() <= 0 &&
                m_chars.at(i - 1).line == line)
                return i - 1;
            return i;
        }
        // Right of the whole line, this leaves the cursor after its last visible character, before
        // the newline.
        afterLast = i + 1;
    }
    return afterLast < 0 ? 0 : afterLast;
}

} // namespace nuvaro::platform::pdf
