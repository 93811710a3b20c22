#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;

namespace nuvaro::platform {

// Attributed text as the design's views carry it: runs of text, each with
// its font, colour and kern (extra space after every character, in points;
// 0 adds none), laid out as one paragraph with a line-height multiple,
// word wrapping and an alignment.
//
// Measuring and painting go through the same QTextLayout, so a label sized
// with height() or width() paints exactly into that size. Sizes are in
// device-independent pixels (points). Main thread or any one thread at a
// time; a value, freely copied.
struct RichText {
    struct Run {
        QString text;
        QFont font;
        QColor color = Qt::white;
        qreal kern = 0;
    };

    QList<Run> runs;
    // Each line's height is this multiple of its natural height.
    qreal lineHeightMultiple = 1;
    // False: one line, which elide() may shorten at its tail.
    bool wraps = true;
    Qt::Alignment alignment = Qt::AlignLeft;

    // One run of `text`.
    static RichText plain(const QString& text, const QFont& font, const QColor& color, qreal kern = 0);

    QString plainText() const;
    bool isEmpty() const { return plainText().isEmpty(); }

    // The height the text needs in a box `width` wide, rounded up to a whole
    // point; 0 for empty text.
    qreal height(qreal width) const;
    // The width of the text's bounding rectangle when laid out in a box
    // `maxWidth` wide (the widest line), rounded up to a whole point; 0 for
    // empty text, never more than `maxWidth` rounded up.
    qreal width(qreal maxWidth = 10000) const;

    // Paints the text into `box`: wrapped at its width (or on one line,
    // cut at its tail with an ellipsis when `elide` and it does not fit),
    // aligned within it, from its top.
    void paint(QPainter& painter, const QRectF& box, bool elide = false) const;

private:
    struct Laid {
        std::vector<std::unique_ptr<QTextLayout>> layouts;
        qreal height = 0;
        qreal width = 0;
    };
    Laid layout(qreal width, bool elide) const;
};

} // namespace nuvaro::platform
