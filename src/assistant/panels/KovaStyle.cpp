/*
 * Supplies the colours and fonts of the assistant's panels and a label that cuts long text. A
 * wrapping label is shortened when its text is set and then painted by QLabel; a one-line label
 * keeps the whole text and is cut at each paint to its current width. Both cut from m_full, so an
 * earlier cut is never cut again. A change of the colour scheme reapplies only the colour.
 */
#include "assistant/panels/KovaStyle.h"

#include "platform/desktop/ColorScheme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace nuvaro::assistant {

QColor accent()
{
    static const QColor color = QColor::fromRgbF(1.0f, 107.0f / 255.0f, 31.0f / 255.0f, 1.0f);
    return color;
}

QColor labelColor(LabelRole role)
{
    // The desktop's usual label greys: near white on dark glass, near black
    // on light glass, fainter for secondary and tertiary text.
    const bool dark = platform::ColorScheme::shared().isDark();
    const qreal alpha = role == LabelRole::Primary ? 0.85 : role == LabelRole::Secondary ? 0.55 : 0.26;
    QColor color = dark ? QColor(Qt::white) : QColor(Qt::black);
    color.setAlphaF(float(alpha));
    return color;
}

QColor labelColor(qreal alpha)
{
    QColor color = labelColor(LabelRole::Primary);
    // Replaces the primary alpha instead of multiplying it: 0.1 gives 0.1, not 0.1 of 0.85.
    color.setAlphaF(float(alpha));
    return color;
}

QFont kovaFont(qreal size, QFont::Weight weight)
{
    QFont font;
    // Pixel sizes are whole numbers, so 12.5 becomes 13. A size below 0.5 would round to 0, which
    // Qt does not accept.
    font.setPixelSize(int(std::lround(size)));
    font.setWeight(weight);
    return font;
}

QFont kovaMonospaceFont(qreal size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(std::lround(size)));
    font.setWeight(QFont::Normal);
    return font;
}

KovaLabel::KovaLabel(const QString& text, const Style& style, QWidget* parent)
    : QLabel(parent), m_style(style), m_full(text)
{
    setTextFormat(Qt::PlainText);
    setFont(style.font);
    setWordWrap(style.wraps);
    setFocusPolicy(Qt::NoFocus);
    if (style.wraps)
        setFixedWidth(style.width);
    else
        // A one-line label takes the width it is given and cuts its text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (style.selectable)
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    applyColor();
    // Has to follow setFont(), because the cut is measured with font().
    applyText();
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this, [this] { applyColor(); });
}

void KovaLabel::setFullText(const QString& text)
{
    m_full = text;
    applyText();
}

QString KovaLabel::shortened(const QString& text, const QFont& font, qreal width, int maxLines)
{
    if (maxLines <= 0 || text.isEmpty())
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int lastStart = 0;
    bool more = false;
    // Lays out one line more than may be kept, only to learn whether text is left over. With
    // maxLines 2 a third line sets `more`, and lastStart stays at the start of the second.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line takes in its text only when it is given a width, so this comes before textStart()
        // is read.
        line.setLineWidth(width);
        if (lines == maxLines) {
            more = true;
            break;
        }
        lastStart = line.textStart();
        ++lines;
    }
    layout.endLayout();
    if (!more)
        return text;
    // The last line kept takes the rest, cut to the width with an ellipsis.
    QString rest = text.mid(lastStart);
    // The rest is measured and shown as a single line.
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The ellipsis is added before measuring, so the cut is marked even if the rest fits the
    // width.
    return text.left(lastStart) + QFontMetricsF(font).elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
}

void KovaLabel::applyColor()
{
    QPalette palette = this->palette();
    // The one-line branch of paintEvent() draws with WindowText, so this role must stay set.
    palette.setColor(QPalette::WindowText, labelColor(m_style.role));
    palette.setColor(QPalette::Text, labelColor(m_style.role));
    setPalette(palette);
}

void KovaLabel::applyText()
{
    if (m_style.wraps)
        setText(shortened(m_full, font(), m_style.width, m_style.maxLines));
    else
        setText(m_full);
}

void KovaLabel::paintEvent(QPaintEvent* event)
{
    if (m_style.wraps) {
        QLabel::paintEvent(event);
        return;
    }
    // One line, cut at its tail where it does not fit.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QString shown = QFontMetricsF(font()).elidedText(m_full, Qt::ElideRight, width());
    painter.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

} // namespace nuvaro::assistant
