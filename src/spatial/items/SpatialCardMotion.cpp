// The card's motion: its layer's transform, opacity, shadow and blur, and
// how they reach the stage's proxy item.

#include "spatial/items/SpatialCardView.h"

#include "platform/Animator.h"

#include <QGraphicsEffect>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nuvaro::spatial {

namespace {

using namespace std::chrono_literals;
using platform::Animation;
using platform::Animator;
using platform::TimingCurve;

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kMaxTilt = 12 * kDegree;
const double kFling = std::chrono::duration<double>(SpatialTiming::flingDuration).count();
const QByteArray kTransformKey = "spatial.transform";
const QByteArray kFlingKey = "spatial.fling";
const QByteArray kOpacityKey = "spatial.opacity";
const QByteArray kAlphaKey = "spatial.alpha";

const SpatialCardView::Shadow kLifted{0.55, 54, {0, -32}};
const SpatialCardView::Shadow kResting{};

QMatrix4x4 scaled(qreal s)
{
    QMatrix4x4 m;
    m.scale(float(s), float(s), 1);
    return m;
}

QMatrix4x4 translated(qreal x, qreal y, qreal z)
{
    QMatrix4x4 m;
    m.translate(float(x), float(y), float(z));
    return m;
}

QMatrix4x4 rotated(qreal radians, float x, float y)
{
    QMatrix4x4 m;
    m.rotate(float(radians / kDegree), x, y, 0);
    return m;
}

// Core Animation's "a, then b" in Qt's column-vector matrices.
QMatrix4x4 then(const QMatrix4x4& a, const QMatrix4x4& b) { return b * a; }

QMatrix4x4 recentred(const QMatrix4x4& transform, const QSizeF& size)
{
    return SpatialUI::centered(transform, size, QPointF(0.5, 0.5));
}

QVariant matrix(const QMatrix4x4& m) { return QVariant::fromValue(m); }

// One pass of a box blur of `radius` along the rows (or the columns) of a
// premultiplied ARGB image, every channel alike.
void boxBlur(QImage& image, int radius, bool rows)
{
    const int lines = rows ? image.height() : image.width();
    const int length = rows ? image.width() : image.height();
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> QRgb& {
            return reinterpret_cast<QRgb*>(image.scanLine(rows ? l : i))[rows ? i : l];
        };
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = at(i);
        const auto pixel = [&](int i) { return i >= 0 && i < length ? line[std::size_t(i)] : QRgb(0); };
        int a = 0, r = 0, g = 0, b = 0;
        for (int i = -radius; i <= radius; ++i) {
            const QRgb p = pixel(i);
            a += qAlpha(p), r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
        for (int i = 0; i < length; ++i) {
            at(i) = qRgba(r / window, g / window, b / window, a / window);
            const QRgb in = pixel(i + radius + 1), out = pixel(i - radius);
            a += qAlpha(in) - qAlpha(out), r += qRed(in) - qRed(out);
            g += qGreen(in) - qGreen(out), b += qBlue(in) - qBlue(out);
        }
    }
}

// Three box passes each way come close to a Gaussian of `radius`.
void blur(QImage& image, qreal radius)
{
    const int box = std::max(1, int(std::round(radius / 3)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, box, true);
        boxBlur(image, box, false);
    }
}

// The card's rounded rectangle in black, blurred over `radius` points, with
// that much margin on every side, at 1 / kShadowScale of its size (a blur
// cannot tell, and it is made again for every step of radius).
constexpr int kShadowScale = 4;

QImage blurredShadow(QSize size, int radius)
{
    const qreal k = kShadowScale;
    QImage image((size + QSize(2 * radius, 2 * radius)) / kShadowScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(QPointF(radius, radius) / k, QSizeF(size) / k),
                                SpatialCardView::cornerRadius / k, SpatialCardView::cornerRadius / k);
    }
    blur(image, radius / k);
    return image;
}


// The fling's blur. Qt's blur effect blurs the item as the stage shows it,
// again on every frame; this one blurs the card's own rendering once per
// step of 3 points of radius and draws that through the stage's transform.
class CardBlur final : public QGraphicsEffect {
public:
    qreal radius() const { return m_radius; }
    // While holding, changes reported by the source do not blur it again.
    void setHolding(bool holding) { m_holding = holding; }
    // In steps of 3 points: each step is blurred once, and a change within
    // a step repaints nothing (an update would render the card anew).
    void setRadius(qreal radius)
    {
        const qreal step = std::round(radius / 3) * 3;
        if (step == m_radius)
            return;
        m_radius = step;
        updateBoundingRect();
        update();
    }

protected:
    QRectF boundingRectFor(const QRectF& rect) const override
    {
        return rect.adjusted(-m_radius, -m_radius, m_radius, m_radius);
    }

    void draw(QPainter* painter) override
    {
        const int step = int(m_radius);
        if (step < 1) {
            drawSource(painter);
            return;
        }
        // The card's rendering is asked for only when it changed (a motion
        // frame only moves it) and kept at a quarter of its size, which a
        // blur cannot tell; each step of radius then blurs that copy.
        if (m_stale || m_source.isNull()) {
            QPoint offset;
            const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, PadToEffectiveBoundingRect);
            if (source.isNull())
                return;
            m_stale = false;
            m_step = 0;
            m_target = QRectF(offset, QSizeF(source.size()) / source.devicePixelRatio());
            m_source = source.toImage()
                           .scaled(source.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        if (step != m_step || m_blurred.isNull()) {
            m_step = step;
            m_blurred = m_source;
            blur(m_blurred, step / 4.0);
        }
        painter->drawImage(m_target, m_blurred);
    }

    // Qt reports the card's every move and fade as a change of its
    // rendering; a flung card shows nothing new in its flight, so its
    // blurred picture is kept for it.
    void sourceChanged(ChangeFlags) override
    {
        if (!m_holding)
            m_stale = true;
    }

private:
    qreal m_radius = 0;
    bool m_stale = true;
    bool m_holding = false;
    int m_step = 0;
    QRectF m_target;
    QImage m_source;
    QImage m_blurred;
};

} // namespace

// The card's shadow on the stage: a blurred rounded rectangle behind the
// card, in its plane, so that it leans and shrinks with it. The blurred
// picture is made once per radius (in steps of 4 points) and then only drawn.
class SpatialCardView::ShadowItem final : public QGraphicsItem {
public:
    explicit ShadowItem(SpatialCardView* card, QGraphicsItem* parent) : QGraphicsItem(parent), m_card(card)
    {
        setFlag(ItemStacksBehindParent);
        setAcceptedMouseButtons(Qt::NoButton);
    }

    void refresh()
    {
        if (!m_card)
            return;
        const Shadow shadow = m_card->shadow();
        if (shadow == m_shown)
            return;
        prepareGeometryChange();
        m_shown = shadow;
        update();
    }

    QRectF boundingRect() const override
    {
        if (!m_card)
            return {};
        const qreal spread = m_shown.radius + std::abs(m_shown.offset.y()) + 4;
        return QRectF(m_card->rect()).adjusted(-spread, -spread, spread, spread);
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        if (!m_card || m_shown.opacity <= 0)
            return;
        const int radius = std::max(4, int(std::round(m_shown.radius / 4)) * 4);
        if (m_image.isNull() || m_radius != radius || m_size != m_card->size()) {
            m_radius = radius;
            m_size = m_card->size();
            m_image = blurredShadow(m_size, radius);
        }
        // Blurry already: no smoothing needed under the stage's transform.
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->setOpacity(std::min<qreal>(m_shown.opacity, 1));
        // The offset is y-up. The picture is drawn only around the card's
        // edge; its middle, solid black there, is filled as a plain
        // rectangle, which the stage's perspective makes far cheaper than
        // sampling a picture.
        const QRectF whole(QPointF(m_shown.offset.x() - radius, -m_shown.offset.y() - radius),
                           QSizeF(m_image.size()) * kShadowScale);
        const QRectF hole = QRectF(m_card->rect()).adjusted(cornerRadius, cornerRadius, -cornerRadius, -cornerRadius)
                                .intersected(whole);
        const QRectF bands[] = {
            {whole.left(), whole.top(), whole.width(), hole.top() - whole.top()},
            {whole.left(), hole.bottom(), whole.width(), whole.bottom() - hole.bottom()},
            {whole.left(), hole.top(), hole.left() - whole.left(), hole.height()},
            {hole.right(), hole.top(), whole.right() - hole.right(), hole.height()},
        };
        for (const QRectF& band : bands)
            if (band.width() > 0 && band.height() > 0)
                painter->drawImage(band, m_image,
                                   QRectF((band.topLeft() - whole.topLeft()) / kShadowScale,
                                          band.size() / kShadowScale));
        painter->fillRect(hole, QColor::fromRgbF(0, 0, 0, qAlpha(m_image.pixel(m_image.rect().center())) / 255.f));
    }

private:
    QPointer<SpatialCardView> m_card;
    Shadow m_shown{0, 0, {}};
    QImage m_image;
    int m_radius = 0;
    QSize m_size;
};

QMatrix4x4 SpatialCardView::restTransform() const
{
    return recentred(then(scaled(m_pinchScale), translated(0, 0, m_depth)), size());
}

QMatrix4x4 SpatialCardView::grabTransform() const
{
    return recentred(then(then(scaled(1.03 * m_pinchScale), rotated(m_tilt.x(), 1, 0)), rotated(m_tilt.y(), 0, 1)),
                     size());
}

QMatrix4x4 SpatialCardView::flingTransform(QPointF velocity, qreal pinchScale, QSizeF size)
{
    const qreal speed = std::max<qreal>(std::hypot(velocity.x(), velocity.y()), 1);
    const QPointF u = velocity / speed;
    const qreal distance = std::min<qreal>(speed * 0.25, 1100);
    QMatrix4x4 end = then(scaled(0.18 * pinchScale), rotated(-50 * kDegree * u.y(), 1, 0));
    end = then(end, rotated(50 * kDegree * u.x(), 0, 1));
    end = then(end, translated(u.x() * distance, u.y() * distance, -1400));
    return recentred(end, size);
}

QPointF SpatialCardView::tiltTarget(QPointF velocity)
{
    return {std::clamp(-velocity.y() / 2200 * kMaxTilt, -kMaxTilt, kMaxTilt),
            std::clamp(velocity.x() / 2200 * kMaxTilt, -kMaxTilt, kMaxTilt)};
}

QMatrix4x4 SpatialCardView::transform() const
{
    return Animator::shared().presentationValue(this, "transform").value<QMatrix4x4>();
}

qreal SpatialCardView::opacity() const { return Animator::shared().presentationValue(this, "opacity").toDouble(); }

qreal SpatialCardView::blurRadius() const { return Animator::shared().presentationValue(this, "blur").toDouble(); }

QGraphicsProxyWidget* SpatialCardView::stageItem() const
{
    QGraphicsProxyWidget* proxy = graphicsProxyWidget();
    return proxy && proxy->scene() ? proxy : nullptr;
}

void SpatialCardView::setTransform(const QMatrix4x4& target, Motion motion)
{
    if (!stageItem())
        return;
    auto& animator = Animator::shared();
    const QVariant shown = animator.presentationValue(this, "transform");
    animator.remove(this, kTransformKey);
    animator.setModelValue(this, "transform", matrix(target));
    switch (motion.kind) {
    case Motion::Kind::instant: break;
    case Motion::Kind::follow:
    case Motion::Kind::ease:
        animator.add(this, kTransformKey, SpatialUI::ease("transform", shown, matrix(target), motion.duration));
        break;
    case Motion::Kind::spring:
        animator.add(this, kTransformKey,
                     SpatialUI::spring("transform", shown, matrix(target), motion.stiffness, motion.damping));
        break;
    }
    updateStage();
}

void SpatialCardView::animateShadow(bool lifted)
{
    if (!stageItem())
        return;
    const Shadow target = lifted ? kLifted : kResting;
    const std::pair<const char*, QVariant> values[] = {
        {"shadowOpacity", target.opacity}, {"shadowRadius", target.radius}, {"shadowOffset", target.offset}};
    auto& animator = Animator::shared();
    int index = 0;
    for (const auto& [keyPath, value] : values) {
        const QVariant shown = animator.presentationValue(this, keyPath);
        animator.setModelValue(this, keyPath, value);
        animator.add(this, "spatial.shadow." + QByteArray::number(index++),
                     SpatialUI::ease(keyPath, shown, value, 0.2));
    }
}

void SpatialCardView::setDepth(qreal depth, qreal alpha, bool animated)
{
    auto& animator = Animator::shared();
    if (depth == m_depth && std::abs(animator.modelValue(this, "opacity").toDouble() - alpha) <= 0.01)
        return;
    m_depth = depth;
    const QVariant shown = animator.presentationValue(this, "opacity");
    animator.setModelValue(this, "opacity", alpha);
    if (animated && stageItem())
        animator.add(this, kAlphaKey, SpatialUI::ease("opacity", shown, alpha, 0.4));
    else
        animator.remove(this, kAlphaKey);
    if (!m_grabbed && !m_flung && !m_dismissing)
        setTransform(restTransform(), animated ? Motion::ease(0.4) : Motion::instant());
    updateStage();
}

void SpatialCardView::beginGrab()
{
    if (m_flung || m_dismissing)
        return;
    m_grabbed = true;
    m_tilt = {};
    m_depth = 0;
    setTransform(grabTransform(), Motion::spring(520, 26));
    animateShadow(true);
    SpatialUI::haptic(platform::HapticFeedback::Pattern::Alignment);
}

void SpatialCardView::tiltToward(QPointF velocity)
{
    if (!m_grabbed || SpatialUI::reduceMotion())
        return;
    m_tilt += (tiltTarget(velocity) - m_tilt) * 0.35;
    setTransform(grabTransform(), Motion::follow());
    m_relaxTask.cancel();
    // Straightens once the drag has stopped for 90 ms.
    m_relaxTask = platform::Scheduler::current().after(90ms, this, [this] {
        if (!m_grabbed)
            return;
        m_tilt = {};
        setTransform(grabTransform(), Motion::spring(300, 22));
    });
}

void SpatialCardView::settle()
{
    m_relaxTask.cancel();
    if (!m_grabbed)
        return;
    m_grabbed = false;
    m_tilt = {};
    setTransform(restTransform(), Motion::spring(260, 18));
    animateShadow(false);
}

void SpatialCardView::fling(QPointF velocity, std::function<void()> completion)
{
    m_relaxTask.cancel();
    if (!stageItem()) {
        if (completion)
            completion();
        return;
    }
    m_flung = true;
    m_grabbed = false;
    m_zPosition = -50;
    auto& animator = Animator::shared();
    const QVariant shown = animator.presentationValue(this, "transform");
    animator.remove(this, kTransformKey);

    Animation group;
    if (SpatialUI::reduceMotion()) {
        group = Animation::group({SpatialUI::ease("opacity", 1.0, 0.0, 0.2)}, 0.2);
        m_flungTransform = shown.value<QMatrix4x4>();
    } else {
        m_flungTransform = flingTransform(velocity, m_pinchScale, size());
        std::vector<Animation> parts;
        parts.push_back(SpatialUI::ease("transform", shown, matrix(m_flungTransform), kFling,
                                        SpatialUI::flingCurve()));
        // Visible for most of the flight, fading at the end.
        parts.push_back(
            SpatialUI::ease("opacity", 1.0, 0.0, kFling, TimingCurve{0.45, 0, 0.8, 0.6}));
        m_blurFilter = true;
        animator.setModelValue(this, "blur", 18.0);
        parts.push_back(SpatialUI::ease("blur", 0.0, 18.0, 0.5, TimingCurve::easeIn()));
        group = Animation::group(std::move(parts), kFling);
    }
    group.fillForwards = true;
    QPointer<SpatialCardView> self(this);
    group.completion = [self, completion = std::move(completion)](bool finished) {
        if (finished && self && self->m_flung && completion)
            completion();
    };
    animator.add(this, kFlingKey, std::move(group));
    SpatialUI::haptic(platform::HapticFeedback::Pattern::LevelChange);
    updateStage();
}

void SpatialCardView::restoreFromDepth()
{
    if (!stageItem())
        return;
    auto& animator = Animator::shared();
    const QVariant shownTransform = animator.presentationValue(this, "transform");
    const QVariant shownOpacity = animator.presentationValue(this, "opacity");
    const QVariant shownBlur = animator.presentationValue(this, "blur");
    animator.remove(this, kFlingKey);
    m_flung = false;
    m_dismissing = false;
    m_grabbed = false;
    m_tilt = {};

    const QMatrix4x4 rest = restTransform();
    animator.remove(this, kTransformKey);
    animator.setModelValue(this, "transform", matrix(rest));
    animator.add(this, kTransformKey, SpatialUI::spring("transform", shownTransform, matrix(rest), 150, 18));
    animator.add(this, kOpacityKey,
                 SpatialUI::ease("opacity", shownOpacity, animator.modelValue(this, "opacity"), 0.35));
    if (m_blurFilter) {
        animator.setModelValue(this, "blur", 0.0);
        animator.add(this, "spatial.unblur", SpatialUI::ease("blur", shownBlur, 0.0, 0.35));
        platform::Scheduler::current().after(420ms, this, [this] {
            if (m_flung)
                return;
            m_blurFilter = false;
            updateStage();
        });
    }
    animateShadow(false);
    updateStage();
}

void SpatialCardView::riseIn(double delaySeconds)
{
    if (m_flung || m_dismissing || !stageItem())
        return;
    auto& animator = Animator::shared();
    const QMatrix4x4 rest = restTransform();
    animator.remove(this, kTransformKey);
    animator.setModelValue(this, "transform", matrix(rest));
    const bool reduced = SpatialUI::reduceMotion();
    Animation fade =
        SpatialUI::ease("opacity", 0.0, animator.modelValue(this, "opacity"), reduced ? 0.2 : 0.3);
    fade.beginDelay = delaySeconds;
    animator.add(this, kOpacityKey, fade);
    if (!reduced) {
        // From 60 points lower and 240 points deeper.
        const QMatrix4x4 start =
            recentred(then(scaled(0.92 * m_pinchScale), translated(0, -60, m_depth - 240)), size());
        Animation rise = SpatialUI::spring("transform", matrix(start), matrix(rest), 170, 18);
        rise.beginDelay = delaySeconds;
        animator.add(this, kTransformKey, rise);
    }
    updateStage();
}

void SpatialCardView::dismiss()
{
    if (!stageItem() || m_dismissing) {
        removeFromStage();
        return;
    }
    m_dismissing = true;
    auto& animator = Animator::shared();
    const QMatrix4x4 end = recentred(then(scaled(0.94 * m_pinchScale), translated(0, 0, m_depth)), size());
    std::vector<Animation> parts;
    parts.push_back(SpatialUI::ease("transform", animator.presentationValue(this, "transform"), matrix(end), 0.24));
    parts.push_back(SpatialUI::ease("opacity", animator.presentationValue(this, "opacity"), 0.0, 0.24));
    Animation group = Animation::group(std::move(parts), 0.24);
    group.fillForwards = true;
    QPointer<SpatialCardView> self(this);
    group.completion = [self](bool finished) {
        if (finished && self && self->m_dismissing)
            self->removeFromStage();
    };
    animator.add(this, kFlingKey, std::move(group));
    updateStage();
}

void SpatialCardView::pulse()
{
    if (m_flung || m_grabbed || m_dismissing || SpatialUI::reduceMotion() || !stageItem())
        return;
    const QMatrix4x4 from = recentred(then(scaled(1.04 * m_pinchScale), translated(0, 0, m_depth)), size());
    Animator::shared().add(this, kTransformKey,
                           SpatialUI::spring("transform", matrix(from), matrix(restTransform()), 380, 16));
    updateStage();
}

void SpatialCardView::animateOrigin(QPoint origin)
{
    auto& animator = Animator::shared();
    const QPointF before = animator.presentationValue(this, "position").toPointF();
    move(origin);
    if (before == QPointF(origin) || !stageItem())
        return;
    animator.add(this, "spatial.position", SpatialUI::spring("position", before, QPointF(origin), 200, 20));
    updateStage();
}

void SpatialCardView::setZPosition(qreal z)
{
    if (z == m_zPosition)
        return;
    m_zPosition = z;
    updateStage();
}

void SpatialCardView::removeFromStage()
{
    hide();
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) {
        // The card outlives its proxy: its owner decides when it goes.
        proxy->setWidget(nullptr);
        proxy->deleteLater();
        m_shadowItem = nullptr;
    } else if (parentWidget()) {
        setParent(nullptr);
    }
}

void SpatialCardView::attachToStage()
{
    QGraphicsProxyWidget* proxy = stageItem();
    if (!proxy)
        return;
    // On the stage the card is a window of its proxy: only the glass is
    // painted, not a window's background behind its rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Motion frames transform the card's cached rendering instead of
    // painting its widgets through the perspective again; a change inside
    // the card renders the cache anew.
    proxy->setCacheMode(QGraphicsItem::ItemCoordinateCache);
    if (!m_shadowItem)
        m_shadowItem = new ShadowItem(this, proxy);
    updateStage();
}

QTransform SpatialCardView::projected(const QMatrix4x4& transform, const QRectF& frame, const QRectF& stage,
                                      QPointF offset)
{
    // The card's own coordinates (y down, origin top-left) about its centre, y up.
    QMatrix4x4 in;
    in(0, 3) = float(-frame.width() / 2);
    in(1, 1) = -1;
    in(1, 3) = float(frame.height() / 2);
    // Its centre relative to the stage's, y up.
    const QPointF c = stage.center();
    const QPointF n = frame.center() + offset;
    const QMatrix4x4 place = translated(n.x() - c.x(), c.y() - n.y(), 0);
    QMatrix4x4 perspective;
    perspective(3, 2) = float(-1 / SpatialUI::perspective);
    // Back to the scene's coordinates, y down.
    QMatrix4x4 out;
    out(0, 3) = float(c.x());
    out(1, 1) = -1;
    out(1, 3) = float(c.y());
    const QMatrix4x4 m = out * perspective * place * transform * in;
    // The plane z = 0 maps by its x, y and w rows and columns.
    const QTransform plane(m(0, 0), m(1, 0), m(3, 0), m(0, 1), m(1, 1), m(3, 1), m(0, 3),
                           m(1, 3), m(3, 3));
    // The item's pos is the frame's top-left; its transform comes before it.
    return plane * QTransform::fromTranslate(-frame.x(), -frame.y());
}

void SpatialCardView::updateStage()
{
    QGraphicsProxyWidget* proxy = stageItem();
    if (!proxy)
        return;
    const QPointF offset = Animator::shared().presentationValue(this, "position").toPointF() - QPointF(pos());
    proxy->setTransform(projected(transform(), QRectF(geometry()), proxy->scene()->sceneRect(), offset));
    proxy->setOpacity(opacity());
    proxy->setZValue(m_zPosition);
    auto* blur = dynamic_cast<CardBlur*>(proxy->graphicsEffect());
    if (m_blurFilter) {
        if (!blur) {
            blur = new CardBlur;
            proxy->setGraphicsEffect(blur);
        }
        blur->setHolding(m_flung);
        blur->setRadius(blurRadius());
    } else if (blur) {
        proxy->setGraphicsEffect(nullptr);
    }
    if (m_shadowItem)
        static_cast<ShadowItem*>(m_shadowItem)->refresh();
}

} // namespace nuvaro::spatial
