/*
 * Paints a pill-shaped push button by hand and runs a callback when it is clicked. The constructor
 * settles the font, the height and whether there is a symbol. sizeHint and paintEvent then measure
 * the content in the same way, so a change to the symbol, the gap or the font must reach both.
 */
#include "assistant/panels/PillButton.h"

#include "assistant/panels/KovaStyle.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace nuvaro::assistant {
namespace {

constexpr int kSymbolSize = 12;
constexpr int kSymbolGap = 4;

QColor tintOf(bool primary) { return primary ? QColor(Qt::white) : labelColor(LabelRole::Primary); }

} // namespace

PillButton::PillButton(const QString& title, std::optional<QString> symbol, bool primary,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), onPress(std::move(action)), m_primary(primary)
{
    setText(title);
    setAccessibleName(title);
    setFont(kovaFont(13, QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    // An unknown name leaves m_symbol empty, which hasImage reads, so measuring and painting both
    // drop the symbol and its gap.
    if (symbol && platform::hasSymbol(*symbol))
        m_symbol = *symbol;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // onPress is read at click time, so a callback assigned after construction is the one that
    // runs.
    connect(this, &QAbstractButton::clicked, this, [this] {
        platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Generic);
        if (onPress)
            onPress();
    });
}

QSize PillButton::sizeHint() const
{
    qreal content = QFontMetricsF(font()).horizontalAdvance(text());
    if (hasImage())
        content += kSymbolSize + kSymbolGap;
    // Rounding up keeps a fractional width from being cut: a 40.3 wide title with a symbol gives
    // 56.3, then 57 + 28 = 85.
    return {int(std::ceil(content)) + 28, 30};
}

void PillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    QColor background = m_primary ? accent() : labelColor(0.1);
    if (isDown())
        background = background.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // The radius is half the fixed height of 30, which makes both ends semicircles; the two must
    // change together.
    painter.drawRoundedRect(QRectF(rect()), 15, 15);

    const QColor tint = tintOf(m_primary);
    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal contentWidth = textWidth + (hasImage() ? kSymbolSize + kSymbolGap : 0);
    qreal x = (width() - contentWidth) / 2;
    if (hasImage()) {
        // Drawn in the tint of the moment (the set keeps its drawings).
        const QImage image = platform::symbolImage(m_symbol, kSymbolSize, tint, devicePixelRatioF());
        painter.drawImage(QRectF(x, (height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize), image);
        x += kSymbolSize + kSymbolGap;
    }
    painter.setPen(tint);
    painter.setFont(font());
    // drawText clips to its rectangle, so the extra unit leaves room for rounding at the last
    // glyph.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace nuvaro::assistant
