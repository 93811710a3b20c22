/*
 * Measures, lays out and paints a pill-shaped glass button and turns mouse or accessibility
 * presses into one callback. The constructor builds hidden glass with the symbol and title inside
 * it, and painting renders that glass into an image drawn at the button's alpha. Two dimmings act
 * side by side: m_contentAlpha fades symbol and title during a press, while m_enabled decides the
 * alpha of the whole pill. The button works out its size once, at construction; later title
 * changes only lay the content out again in the width there is.
 */
#include "spatial/items/SpatialPillButton.h"

#include "spatial/items/SpatialAccessibility.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QMouseEvent>

#include <cmath>

namespace nuvaro::spatial {

namespace {

constexpr qreal kIconWidth = 20;
constexpr qreal kGap = 8;
constexpr qreal kPressedAlpha = 0.72;
constexpr qreal kDisabledAlpha = 0.45;

// The constructor and layoutContent() both measure with this, so a pill left at its first width
// has room for its whole title.
qreal textWidth(const platform::RichText& text) { return std::ceil(SpatialUI::width(text)) + 4; }

} // namespace

SpatialPillButton::SpatialPillButton(const QString& title, const std::optional<QString>& symbol, Style style,
                                     qreal height, qreal fontSize, const std::optional<QString>& accessibilityTitle,
                                     QWidget* parent)
    : QWidget(parent), m_font(SpatialUI::font(fontSize, QFont::DemiBold)), m_title(title),
      m_accessibilityTitle(accessibilityTitle)
{
    installSpatialAccessibility();
    const qreal icon = symbol ? kIconWidth : 0;
    qreal width = height;
    if (!title.isEmpty()) {
        const qreal text = textWidth(titleText(title));
        const qreal gap = symbol && text > 0 ? kGap : 0;
        // With height 44, a symbol and a title measuring 61.3, text is 62 + 4 = 66 and the width
        // 66 + 8 + 20 + 44 = 138, above the minimum of 88.
        width = std::max(2 * height, text + gap + icon + 44);
    }
    const QSize size(int(std::ceil(width)), int(std::ceil(height)));

    const SpatialUI::Glass glass =
        SpatialUI::glass(QRect(QPoint(0, 0), size), height / 2, style.fill, !style.fill, this);
    m_glass = glass.view;
    m_content = glass.content;
    // The button takes every click itself, and paints its glass itself at
    // its own alpha: a graphics effect on it would leave it unpainted inside
    // a card (Qt draws effects of nested widget trees wrongly), and cards
    // are drawn on the stage through a proxy.
    m_glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden because paintEvent() draws the glass; if shown too, it would appear a second time at
    // full alpha.
    m_glass->hide();

    if (symbol)
        m_icon = SpatialUI::symbol(*symbol, fontSize, QFont::DemiBold, m_iconTint, m_content);
    if (!title.isEmpty()) {
        m_label = SpatialUI::label(titleText(title), m_content);
        m_label->setTruncatesTail(true);
    }
    setAccessibleName(accessibilityTitle.value_or(title));
    resize(size);
    // Qt holds back the resize event of a widget that is not yet shown, so the first layout is
    // done directly.
    layoutContent();
}

platform::RichText SpatialPillButton::titleText(const QString& title) const
{
    return SpatialUI::attributed(title, m_font, Qt::white);
}

void SpatialPillButton::setPressEnabled(bool enabled)
{
    m_enabled = enabled;
    update();
    updateSpatialAccessibleState(this);
}

void SpatialPillButton::setIconTint(const QColor& color)
{
    m_iconTint = color;
    if (m_icon)
        m_icon->setTint(color);
    update();
}

void SpatialPillButton::setTitle(const QString& title)
{
    m_title = title;
    if (m_label)
        m_label->setText(titleText(title));
    // The accessible name follows the title, whatever it was made with.
    setAccessibleName(title);
    layoutContent();
    update();
}

bool SpatialPillButton::accessibilityPress()
{
    if (!m_enabled)
        return false;
    if (onPress)
        onPress();
    return true;
}

qreal SpatialPillButton::contentAlpha() const { return m_contentAlpha; }

qreal SpatialPillButton::buttonAlpha() const { return m_enabled ? 1 : kDisabledAlpha; }

void SpatialPillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // At the resolution of what is painted on (a screen, or a grab at 2x).
    const qreal ratio = std::max<qreal>(painter.device()->devicePixelRatioF(), 1);
    // The image is sized in device pixels and told its ratio: a 100 by 44 pill at 2x is rendered
    // into 200 by 88 and stays sharp.
    QImage glass((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    glass.setDevicePixelRatio(ratio);
    glass.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, which would otherwise fill the
    // corners around the pill.
    m_glass->render(&glass, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.setOpacity(buttonAlpha());
    painter.drawImage(QPoint(0, 0), glass);
}

void SpatialPillButton::setContentAlpha(qreal alpha)
{
    // The symbol and title dim themselves: an effect here would sit inside
    // the button's own.
    m_contentAlpha = alpha;
    if (m_icon)
        m_icon->setOpacity(alpha);
    if (m_label)
        m_label->setOpacity(alpha);
    update();
}

void SpatialPillButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_glass->setGeometry(rect());
    layoutContent();
}

void SpatialPillButton::layoutContent()
{
    const qreal w = width();
    const qreal h = height();
    const qreal i = m_icon ? kIconWidth : 0;
    qreal t = 0;
    // At width 138 with a symbol, 138 - 36 - 20 = 82 is available and the title takes its 66.
    // Narrowed to 100, the pill leaves it 44 and the tail is cut.
    if (m_label)
        t = std::min(textWidth(m_label->text()), std::max<qreal>(w - 36 - i, 0));
    // A title squeezed to nothing gives up its gap too, which centres the symbol alone.
    const qreal g = t > 0 && i > 0 ? kGap : 0;
    // In the 138 wide pill this is (138 - 20 - 8 - 66) / 2 = 22, the same margin on both sides.
    qreal x = std::round((w - i - g - t) / 2);
    if (m_icon) {
        m_icon->setGeometry(QRectF(x, (h - kIconWidth) / 2, kIconWidth, kIconWidth).toRect());
        x += kIconWidth + g;
    }
    if (m_label) {
        const QFontMetricsF metrics(m_font);
        const qreal lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) + 2;
        m_label->setGeometry(QRectF(x, std::round((h - lineHeight) / 2), t, lineHeight).toRect());
    }
}

void SpatialPillButton::mousePressEvent(QMouseEvent* event)
{
    // Taken either way: a press on a disabled pill goes nowhere else.
    event->accept();
    if (!m_enabled || event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    setContentAlpha(kPressedAlpha);
}

void SpatialPillButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    const bool inside = QRectF(rect()).contains(SpatialUI::spatialLocation(this, *event));
    setContentAlpha(inside ? kPressedAlpha : 1);
}

void SpatialPillButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    // The press ends here even if the button was disabled meanwhile; only the callback depends on
    // m_enabled, so the content never stays dimmed.
    m_pressed = false;
    setContentAlpha(1);
    if (m_enabled && QRectF(rect()).contains(SpatialUI::spatialLocation(this, *event)) && onPress)
        onPress();
}

} // namespace nuvaro::spatial
