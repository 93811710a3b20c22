#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace nuvaro::platform::pdf {

// The text of one page as the view selects, highlights and finds it: the
// words in reading order, a space between the words of a line, a line break
// after each line's last word, and for every character its box in display
// space (points, origin at the top left of the page as shown: crop box and
// rotation applied). The space and line break a word is followed by get an
// empty box at its end. Immutable once built; shared between threads.
class PdfPageText
{
public:
    struct Char {
        QRectF box;
        int line = 0;
    };

    PdfPageText() = default;

    const QString& text() const { return m_text; }
    int size() const { return int(m_text.size()); }
    const Char& charAt(int i) const { return m_chars.at(i); }
    bool isEmpty() const { return m_text.isEmpty(); }

    // One rectangle per line that [start, start + length) touches, in line
    // order: the union of the boxes of its characters (separators left out).
    QList<QRectF> lineBoxes(int start, int length) const;

    // The range [first, last] of the characters whose middle lies in
    // `displayRect` and of all between them, as a start and a length; none
    // when no character's does.
    std::optional<std::pair<int, int>> rangeIn(const QRectF& displayRect) const;

    // The insertion point (0 ... size) nearest to `point` in display space:
    // the line whose band holds it (else the nearest line), then the
    // character whose middle lies past it.
    int cursorAt(QPointF point) const;

    // Built up word by word (PdfDocument reads a page so), room for `chars`
    // characters made first.
    void reserve(int chars);
    void appendWord(const QString& word, const QList<QRectF>& charBoxes, QChar separator);

private:
    QString m_text;
    QList<Char> m_chars;
    int m_line = 0;
};

using PdfPageTextPtr = std::shared_ptr<const PdfPageText>;

} // namespace nuvaro::platform::pdf
