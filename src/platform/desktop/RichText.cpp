/*
 * Lays out styled runs of text with a QTextLayout, then either measures the result or draws it.
 * Measuring and painting both go through layout(), which joins the runs into one string, gives
 * each run a format range and stacks the lines from the top. Nothing is cached: each call builds a
 * new layout from the current fields.
 */
#include "platform/desktop/RichText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextOption>

#include <cmath>

namespace nuvaro::platform {

namespace {

QFont kerned(const RichText::Run& run)
{
    QFont font = run.font;
    // Zero keeps the letter spacing the font already has instead of resetting it.
    if (run.kern != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, run.kern);
    return font;
}

// Widths are rounded up, but a hair of floating-point noise above a whole
// number must not add a point.
qreal roundedUp(qreal value) { return std::ceil(value - 1e-6); }

} // namespace

RichText RichText::plain(const QString& text, const QFont& font, const QColor& color, qreal kern)
{
    RichText rich;
    rich.runs.append(Run{text, font, color, kern});
    return rich;
}

QString RichText::plainText() const
{
    QString text;
    for (const Run& run : runs)
        text += run.text;
    return text;
}

RichText::Laid RichText::layout(qreal width, bool elide) const
{
    Laid laid;
    QString text = plainText();
    // Returning here also protects the runs.first() calls below from an empty list. The result has
    // no layouts and zero size, so paint() draws nothing.
    if (text.isEmpty())
        return laid;
    QList<Run> laidRuns = runs;
    if (!wraps && elide) {
        // One line shortened at its tail: the ellipsis takes the first run's look.
        qreal natural = RichText(*this).width(100000);
        if (natural > width) {
            const QFontMetricsF metrics(kerned(runs.first()));
            // The format ranges are built from laidRuns, so it has to match the shortened string:
            // one run, with the first run's font, colour and kern.
            laidRuns = {runs.first()};
            laidRuns.first().text = metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(width, 0));
            text = laidRuns.first().text;
        }
    }
    // QTextLayout breaks lines at the separator character, not at '\n'. One character replaces
    // one, so the run offsets still fit.
    text.replace(u'\n', QChar::LineSeparator);

    auto layout = std::make_unique<QTextLayout>(text, kerned(laidRuns.first()));
    QList<QTextLayout::FormatRange> formats;
    int start = 0;
    for (const Run& run : laidRuns) {
        QTextLayout::FormatRange range;
        // Ranges index the joined string: runs of 5 and 3 characters give start 0, length 5 and
        // start 5, length 3.
        range.start = start;
        range.length = int(run.text.size());
        range.format.setFont(kerned(run));
        range.format.setForeground(run.color);
        formats.append(range);
        start += range.length;
    }
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setAlignment(alignment);
    layout->setTextOption(option);

    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        if (wraps)
            line.setLineWidth(width);
        else
            line.setLineWidth(std::max<qreal>(width, 0));
        // With a natural height of 20 and a multiple of 1.5 the box is 30 high, the text starts 10
        // below its top, and the next box begins at 30.
        const qreal lineHeight = line.height() * lineHeightMultiple;
        // A taller line keeps its text at the bottom of the line box, as
        // AppKit's line-height multiple does.
        line.setPosition(QPointF(0, y + lineHeight - line.height()));
        y += lineHeight;
        laid.width = std::max(laid.width, line.naturalTextWidth());
    }
    layout->endLayout();
    laid.height = y;
    laid.layouts.push_back(std::move(layout));
    return laid;
}

// A laid-out height of 40.2 gives 41, while 40.0000004 still gives 40.
qreal RichText::height(qreal width) const { return roundedUp(layout(width, false).height); }

qreal RichText::width(qreal maxWidth) const
{
    const Laid laid = layout(maxWidth, false);
    // An unwrapped line can be wider than the box: 300 points of text with a `maxWidth` of 200
    // gives 200.
    return std::min(roundedUp(laid.width), std::ceil(maxWidth));
}

void RichText::paint(QPainter& painter, const QRectF& box, bool elide) const
{
    const Laid laid = layout(box.width(), elide);
    for (const auto& layout : laid.layouts)
        layout->draw(&painter, box.topLeft());
}

} // namespace nuvaro::platform
