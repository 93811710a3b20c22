/*
 * Paints the layers of the overlay panel and decides which of them takes a mouse press. The stage
 * tests a press against the cards' projected shapes and ignores it on a miss, so that it travels
 * up the parents to the root view's callback. The tint view renders the command bar's shadow once
 * and reuses the image when painting. The hand ring keeps opacity, centre and scale in the shared
 * Animator: model values are the targets, presentation values are what is painted, and a change
 * there triggers a repaint.
 */
#include "spatial/overlay/SpatialOverlayViews.h"

#include "platform/Animator.h"
#include "platform/ImageBlur.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialKind.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>

namespace nuvaro::spatial {

namespace {

const QByteArray kOpacity = QByteArrayLiteral("opacity");
const QByteArray kCenter = QByteArrayLiteral("center");
const QByteArray kScale = QByteArrayLiteral("scale");
// Key of the group that animates centre, opacity and scale together, so that one remove() ends all
// three. A fade runs under the opacity key instead.
const QByteArray kPointKey = QByteArrayLiteral("spatial.point");
constexpr qreal kPinchScale = 0.78;

} // namespace

SpatialRootView::SpatialRootView(QWidget* parent) : QWidget(parent) {}

void SpatialRootView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (onBackgroundClick)
        onBackgroundClick();
}

SpatialBackdropView::SpatialBackdropView(QWidget* parent) : QWidget(parent) {}

void SpatialBackdropView::setPicture(QImage picture)
{
    m_picture = std::move(picture);
    update();
}

void SpatialBackdropView::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to the view's size whatever its own proportions.
    painter.drawImage(rect(), m_picture);
}

SpatialTintView::SpatialTintView(QWidget* parent) : QWidget(parent) {}

void SpatialTintView::setAlpha(qreal alpha)
{
    m_alpha = alpha;
    update();
}

// The costly blur happens here, when the shape changes, and not in paintEvent(). An empty
// rectangle leaves the image null, which paintEvent() takes as no shadow.
void SpatialTintView::setShadowShape(const QRect& rect, qreal cornerRadius)
{
    if (rect == m_shadowRect && !m_shadow.isNull())
        return;
    m_shadowRect = rect;
    m_shadow = QImage();
    if (!rect.isEmpty()) {
        // Three box passes of 8 spread about as far as a 24-point shadow.
        constexpr int kPass = 8;
        // Room for the blur to run out on each side: 3 * 8 = 24, so a 400 by 60 bar needs an image
        // of 448 by 108.
        constexpr int kMargin = 3 * kPass;
        QImage shape(rect.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_Alpha8);
        shape.fill(0);
        {
            // The inner block ends this painter before boxBlur() reads the image.
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, int(0.35 * 255)));
            painter.drawRoundedRect(QRectF(kMargin, kMargin, rect.width(), rect.height()), cornerRadius, cornerRadius);
        }
        const QImage alpha = platform::boxBlur(shape, kPass);
        m_shadow = QImage(alpha.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < alpha.height(); ++y) {
            const std::uint8_t* line = alpha.constScanLine(y);
            // Black has zero colour channels in premultiplied form, so moving the blurred alpha
            // into the top byte gives a complete pixel: 89 becomes 0x59000000.
            auto* target = reinterpret_cast<QRgb*>(m_shadow.scanLine(y));
            for (int x = 0; x < alpha.width(); ++x)
                target[x] = QRgb(line[x]) << 24;
        }
    }
    update();
}

void SpatialTintView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor black(Qt::black);
    black.setAlphaF(float(m_alpha));
    painter.fillRect(rect(), black);
    if (!m_shadow.isNull()) {
        // 8 points down (y grows downwards here).
        const int margin = (m_shadow.width() - m_shadowRect.width()) / 2;
        // Takes the blur margin back off, then shifts down: with a margin of 24, a bar at (100,
        // 500) has its image drawn at (76, 484).
        painter.drawImage(m_shadowRect.topLeft() - QPoint(margin, margin) + QPoint(0, 8), m_shadow);
    }
}

SpatialStageView::SpatialStageView(QWidget* parent) : QGraphicsView(parent)
{
    setScene(&m_scene);
    setFrameShape(QFrame::NoFrame);
    // Without scroll bars and with top-left alignment, a scene rectangle as large as the view
    // keeps scene and view coordinates the same.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundBrush(Qt::NoBrush);
    setStyleSheet(QStringLiteral("background: transparent;"));
    viewport()->setAutoFillBackground(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Keyboard focus while cards are being cycled.
    setFocusPolicy(Qt::StrongFocus);
}

// The provider lists cards back to front, so the reverse walk meets the front-most first. The
// docked card is asked after the others and by its plain geometry, without projection.
QWidget* SpatialStageView::stageHit(QPointF point)
{
    const QPointF centre = m_scene.sceneRect().center();
    const auto cards = cardsProvider();
    for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
        if (QWidget* hit = (*it)->projectedHit(point, centre))
            return hit;
    }
    if (QWidget* docked = dockedProvider(); docked && !docked->isHidden() && docked->geometry().contains(point.toPoint()))
        return docked;
    return nullptr;
}

// Both rectangles are set before the cards are attached again, because the centre of projection
// follows from them: a stage of 1200 by 800 has it at (600, 400).
void SpatialStageView::updatePerspective()
{
    const QRectF stage{QPointF(), QSizeF(size())};
    m_scene.setSceneRect(stage);
    setSceneRect(stage);
    for (SpatialCardView* card : cardsProvider())
        card->attachToStage();
}

void SpatialStageView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    updatePerspective();
}

void SpatialStageView::mousePressEvent(QMouseEvent* event)
{
    // The stage never takes a press itself: one on empty stage goes on to
    // the root view (an ignored event travels to the parent).
    if (!stageHit(mapToScene(event->position().toPoint()))) {
        event->ignore();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

// Qt delivers the second press of a quick pair as a double click, so it needs the same test.
// Ignored, it reaches the root view, where QWidget's default handler treats it as a press.
void SpatialStageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!stageHit(mapToScene(event->position().toPoint()))) {
        event->ignore();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

SpatialHandRingView::SpatialHandRingView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // paintEvent() reads these three values, so they get a start here: opacity 0 hides the ring,
    // scale 1 gives its full side.
    platform::Animator::shared().setModelValue(this, kOpacity, 0.0);
    platform::Animator::shared().setModelValue(this, kCenter, QPointF());
    platform::Animator::shared().setModelValue(this, kScale, 1.0);
    platform::Animator::shared().setOnChange(this, [this] { update(); });
}

qreal SpatialHandRingView::ringOpacity() const
{
    return platform::Animator::shared().modelValue(this, kOpacity).toDouble();
}

qreal SpatialHandRingView::shownRingOpacity() const
{
    return platform::Animator::shared().presentationValue(this, kOpacity).toDouble();
}

void SpatialHandRingView::fadeOutRing(double seconds)
{
    auto& animator = platform::Animator::shared();
    // Read before the model value changes, so the fade starts from what is on screen, for example
    // 0.4 in the middle of another fade. ringOpacity() is 0 from here on, while shownRingOpacity()
    // still falls.
    const QVariant shown = animator.presentationValue(this, kOpacity);
    animator.setModelValue(this, kOpacity, 0.0);
    animator.add(this, kOpacity, platform::Animation::basic(kOpacity, shown, 0.0, seconds));
    update();
}

void SpatialHandRingView::setRingCenter(QPointF center)
{
    m_center = center;
    // A running pointAt() group would go on moving the centre, so it is removed for the ring to
    // jump. Its opacity and scale parts end with it.
    platform::Animator::shared().remove(this, kPointKey);
    platform::Animator::shared().setModelValue(this, kCenter, center);
    update();
}

// Meant to be called again while the ring still moves: the parts start from the presentation
// values, so a new target bends the movement without a jump. m_center holds the target at once.
void SpatialHandRingView::pointAt(QPointF center, bool pinching)
{
    auto& animator = platform::Animator::shared();
    const auto curve = platform::TimingCurve::easeOut();
    std::vector<platform::Animation> parts;
    parts.push_back(
        platform::Animation::basic(kCenter, animator.presentationValue(this, kCenter), center, 0.08, curve));
    parts.push_back(platform::Animation::basic(kOpacity, animator.presentationValue(this, kOpacity), 1.0, 0.08, curve));
    parts.push_back(platform::Animation::basic(kScale, animator.presentationValue(this, kScale),
                                               pinching ? kPinchScale : 1.0, 0.08, curve));
    m_center = center;
    m_pinching = pinching;
    // Ends a running fade-out, which would otherwise compete with the group for the opacity.
    animator.remove(this, kOpacity);
    animator.setModelValue(this, kCenter, center);
    animator.setModelValue(this, kOpacity, 1.0);
    animator.setModelValue(this, kScale, pinching ? kPinchScale : 1.0);
    animator.add(this, kPointKey, platform::Animation::group(std::move(parts), 0.08));
    update();
}

void SpatialHandRingView::setRingOpacity(qreal opacity)
{
    platform::Animator::shared().remove(this, kOpacity);
    platform::Animator::shared().setModelValue(this, kOpacity, opacity);
    update();
}

void SpatialHandRingView::paintEvent(QPaintEvent*)
{
    // Uses the shown opacity, since the model value is already 0 during a fade-out.
    const qreal opacity = shownRingOpacity();
    if (opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    auto& animator = platform::Animator::shared();
    const QPointF center = animator.presentationValue(this, kCenter).toPointF();
    // 28 points when open, 28 * 0.78 = 21.84 when pinching, and values between while the scale is
    // animated.
    const qreal shown = side * animator.presentationValue(this, kScale).toDouble();
    const QRectF ring(center - QPointF(shown / 2, shown / 2), QSizeF(shown, shown));
    // The glow: white, 12 points soft, at 0.8.
    for (int i = 12; i > 0; i -= 3) {
        QColor glow(Qt::white);
        // Four outlines from the outside in, 6, 4.5, 3 and 1.5 points beyond the ring, with alphas
        // 0.064, 0.128, 0.192 and 0.256, so the glow grows stronger towards the ring.
        glow.setAlphaF(float(0.8 * 0.08 * (12 - i + 3) / 3));
        painter.setPen(QPen(glow, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
    }
    // Open: white at 0.16; pinching: the generic accent at 0.55.
    QColor fill = m_pinching ? accent(SpatialKind::generic) : QColor(Qt::white);
    fill.setAlphaF(m_pinching ? 0.55f : 0.16f);
    QColor border(Qt::white);
    border.setAlphaF(0.85f);
    painter.setBrush(fill);
    painter.setPen(QPen(border, 2.5));
    // The inset is half the pen's width of 2.5, which keeps the border's outer edge on the ring's
    // rectangle.
    painter.drawEllipse(ring.adjusted(1.25, 1.25, -1.25, -1.25));
}

} // namespace nuvaro::spatial
