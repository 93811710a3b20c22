/*
 * Text links for cards: one that shows its text and answers the mouse, and one that handles no
 * mouse events and serves accessibility. A left press sets m_pressed and dims the label, moves
 * switch the dimming as the pointer crosses the edge, and the release clears both before the
 * callback runs. Both views leave the opening to a callback set by their owner; with none set, a
 * press opens nothing.
 */
#include "spatial/items/SpatialLinkViews.h"

#include "spatial/items/SpatialAccessibility.h"

#include <QMouseEvent>

namespace nuvaro::spatial {

namespace {
constexpr qreal kPressedAlpha = 0.6;
}

SpatialLinkView::SpatialLinkView(const platform::RichText& text, const QUrl& url, qreal width, QWidget* parent)
    : QWidget(parent), m_url(url)
{
    installSpatialAccessibility();
    m_label = SpatialUI::label(text, this);
    const qreal height = SpatialUI::height(m_label, width);
    setGeometry(0, 0, int(std::ceil(width)), int(height));
    m_label->setGeometry(rect());
    setAccessibleName(text.plainText());
    setCursor(Qt::PointingHandCursor);
}

void SpatialLinkView::setAlpha(qreal alpha)
{
    // The label dims itself: a graphics effect here would paint nothing
    // inside a card's column.
    m_alpha = alpha;
    m_label->setOpacity(alpha);
}

bool SpatialLinkView::accessibilityPress()
{
    if (onClick)
        onClick(m_url);
    return true;
}

// The label child draws the text, so the link itself paints nothing.
void SpatialLinkView::paintEvent(QPaintEvent*) {}

void SpatialLinkView::mousePressEvent(QMouseEvent* event)
{
    // Accepted for every button, so no press on the link reaches the card beneath.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    setAlpha(kPressedAlpha);
}

void SpatialLinkView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    const bool inside = QRectF(rect()).contains(SpatialUI::spatialLocation(this, *event));
    setAlpha(inside ? kPressedAlpha : 1);
}

void SpatialLinkView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    setAlpha(1);
    if (QRectF(rect()).contains(SpatialUI::spatialLocation(this, *event)) && onClick)
        onClick(m_url);
}

SpatialTitleLinkView::SpatialTitleLinkView(const QString& title, QWidget* parent) : QWidget(parent)
{
    installSpatialAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It has no area until its owner gives it a geometry.
    resize(0, 0);
    setAccessibleName(tr("Open %1 in Nuvaro").arg(title));
}

bool SpatialTitleLinkView::accessibilityPress()
{
    if (onPress)
        onPress();
    return true;
}

} // namespace nuvaro::spatial
