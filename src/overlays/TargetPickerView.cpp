/*
 * Paints the picker's overlay on one monitor, animates it towards the latest target and hands
 * input on as callbacks. The constructor makes the parts fully transparent; setHighlight() then
 * places outline, name pill, hole and button in that order, since the pill's place depends on the
 * outline's frame and the button's on the pill's. A part's goal frame and goal alpha are stored on
 * it as properties when a change starts, so layout reads where a part will end, not where an
 * animation has got to. The hint pill is placed once, and setHighlight() leaves it alone.
 */
#include "overlays/TargetPickerView.h"

#include "overlays/HUDChrome.h"
#include "overlays/TargetPickerRules.h"

#include "platform/desktop/Symbols.h"
#include "status/Brand.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <cmath>

namespace nuvaro::overlays {

namespace {

constexpr int kFadeMs = 120;
constexpr int kGlideMs = 120;
constexpr int kHoleMs = 120;
// The frame a part is heading for, in bottom-left coordinates; during a glide its geometry() still
// lags behind.
constexpr const char* kFrameProperty = "bottomLeftFrame";
constexpr const char* kAlphaProperty = "targetAlpha";

// A shadow drawn by the view under a part (an effect on the part itself
// would take the place of its opacity effect): rings of falling alpha.
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, qreal opacity, qreal blur, qreal dropDown)
{
    if (opacity <= 0.0)
        return;
    // With a blur below 1 there are no rings and the loop, with its division by rings, never runs.
    const int rings = int(blur);
    for (int i = rings; i >= 1; --i) {
        const qreal grow = i;
        QColor colour(0, 0, 0);
        // The rings overlap, so the shadow is darkest near the part and thins outwards. A blur of
        // 8 at opacity 0.3 paints eight rings of alpha 0.034, the widest reaching 4 beyond the
        // part; where all eight lie on each other they add up to about 0.24.
        colour.setAlphaF(float(opacity / rings * 0.9));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(rect.translated(0, dropDown).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                radius + grow / 2, radius + grow / 2);
    }
}

// `text` whole when it fits `width`, else cut with an ellipsis (elidedText()
// alone may cut a text that fits by a fraction of a point).
QString fitted(const QFontMetrics& metrics, const QString& text, int width)
{
    return metrics.horizontalAdvance(text) <= width ? text : metrics.elidedText(text, Qt::ElideRight, width);
}

} // namespace

QColor pickerOrange()
{
    return status::brandOrange();
}

// A rounded fill with an optional border: the outline and the name pill.
class TargetPickerView::Highlight final : public QWidget {
public:
    Highlight(QColor fill, qreal radius, qreal borderWidth, QWidget* parent)
        : QWidget(parent), m_fill(fill), m_radius(radius), m_borderWidth(borderWidth)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so the path moves in by half the border to keep the stroke
        // inside the widget. A border of 4 and a radius of 12 give a path radius of 10 and an
        // outer edge of 12.
        const qreal half = m_borderWidth / 2;
        const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
        painter.setBrush(m_fill);
        if (m_borderWidth > 0)
            painter.setPen(QPen(pickerOrange(), m_borderWidth));
        else
            painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(r, std::max<qreal>(0, m_radius - half), std::max<qreal>(0, m_radius - half));
    }

private:
    QColor m_fill;
    qreal m_radius;
    qreal m_borderWidth;
};

// The select button: drawn, not a control, so that the picker alone
// decides what a click means. Its spring scales and fades what it draws.
class TargetPickerView::SelectButton final : public QWidget {
public:
    static constexpr int kLeft = 22;
    static constexpr int kRight = 24;
    static constexpr int kIcon = 17;
    static constexpr int kSpacing = 8;

    SelectButton(const QString& title, const QString& symbol, QWidget* parent)
        : QWidget(parent), m_title(title), m_font(hudFont(16, QFont::DemiBold))
    {
        // Lets presses and moves reach the view, which turns them into callbacks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_icon = platform::symbolImage(symbol, kIcon, Qt::white, 2.0);
        setAccessibleName(title);
        const int text = QFontMetrics(m_font).horizontalAdvance(title);
        // The icon and its gap take room only when there is an image. With one, a text 100 wide
        // gives 22 + 25 + 100 + 24 = 171; a text 20 wide gives 91 and is raised to 120.
        const int width = kLeft + (m_icon.isNull() ? 0 : kIcon + kSpacing) + text + kRight;
        resize(std::max(120, width), int(picker::layout::kButtonHeight));
    }
    qreal springScale() const { return m_scale; }
    void setSpringScale(qreal scale)
    {
        m_scale = scale;
        update();
    }
    qreal springOpacity() const { return m_opacity; }
    void setSpringOpacity(qreal opacity)
    {
        m_opacity = opacity;
        update();
    }
    // Replaces a running spring.
    void springIn()
    {
        // Both animations of a spring carry this name, so both go. If one were left, it and its
        // successor would write the same value in turn.
        for (auto* running : findChildren<QVariantAnimation*>(QStringLiteral("spring")))
            delete running;
        // Sets the start value by hand as well, so the button is already small and clear before
        // the animation's first step. Each animation deletes itself when it ends.
        const auto animate = [this](qreal from, int durationMs, void (SelectButton::*set)(qreal)) {
            auto* animation = new QVariantAnimation(this);
            animation->setObjectName(QStringLiteral("spring"));
            animation->setStartValue(from);
            animation->setEndValue(1.0);
            animation->setDuration(durationMs);
            animation->setEasingCurve(QEasingCurve::OutCubic);
            QObject::connect(animation, &QVariantAnimation::valueChanged, this,
                             [this, set](const QVariant& value) { (this->*set)(value.toReal()); });
            (this->*set)(from);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        };
        animate(0.92, 200, &SelectButton::setSpringScale);
        // Ends 40 ms before the scale does, so the button is fully opaque while it still grows a
        // little.
        animate(0.0, 160, &SelectButton::setSpringOpacity);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Separate from the opacity effect that fade() drives: the two multiply, so a spring and a
        // fade can run together.
        painter.setOpacity(m_opacity);
        const QPointF centre = QRectF(rect()).center();
        // Scales about the centre instead of the top-left corner. At 0.92 a button 200 wide is
        // drawn 184 wide with 8 free on both sides; the easing doesn't overshoot 1, so nothing is
        // cut off at the widget's edge.
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
        painter.setPen(Qt::NoPen);
        painter.setBrush(pickerOrange());
        // Half of kButtonHeight, which makes the ends full half circles.
        painter.drawRoundedRect(QRectF(rect()), 22, 22);
        int x = kLeft;
        if (!m_icon.isNull()) {
            painter.drawImage(QRectF(x, (height() - kIcon) / 2.0, kIcon, kIcon), m_icon);
            x += kIcon + kSpacing;
        }
        painter.setFont(m_font);
        painter.setPen(Qt::white);
        const QRect text(x, 0, width() - x - kRight, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, fitted(QFontMetrics(m_font), m_title, text.width()));
    }

private:
    QString m_title;
    QFont m_font;
    QImage m_icon;
    qreal m_scale = 1.0;
    qreal m_opacity = 1.0;
};

TargetPickerView::TargetPickerView(const QSize& size, const QString& hint, const QString& buttonTitle,
                                   const QString& symbol, const QRectF& visibleFrame, QWidget* parent)
    : DimmedScreenView(0.08, parent)
{
    // Must come before any toWidget(), which flips y by the view's height.
    resize(size);
    // Without tracking, Qt sends moves only while a button is held, and onMove would miss plain
    // pointer motion.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);

    QColor tint = pickerOrange();
    tint.setAlphaF(0.12f);
    // Later children lie above earlier ones, so the pill and the button cover the outline and the
    // hint pill covers them all. The radius of 12 holds only until setHighlight() picks one.
    m_highlight = new Highlight(tint, 12, 4, this);
    m_namePill = new Highlight(pickerOrange(), 14, 0, this);
    // A child of the pill, so it moves and fades with it and needs no animation of its own.
    m_nameLabel = new QLabel(m_namePill);
    // Other programs' titles: never read as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setFont(hudFont(13, QFont::DemiBold));
    m_nameLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_button = new SelectButton(buttonTitle, symbol, this);
    m_hintPill = new HUDSurface(20, HUDSurface::kDefaultAlpha, this);
    m_hintPill->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hintLabel = new QLabel(m_hintPill);
    m_hintLabel->setTextFormat(Qt::PlainText);
    m_hintLabel->setFont(hudFont(15, QFont::Medium));
    m_hintLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // fade() does nothing for a part without such an effect, so a new part that should fade has to
    // join this list. The stored alpha has to start equal to the effect's opacity.
    for (QWidget* part : {m_highlight, m_namePill, m_button, static_cast<QWidget*>(m_hintPill)}) {
        auto* effect = new QGraphicsOpacityEffect(part);
        effect->setOpacity(0);
        part->setGraphicsEffect(effect);
        part->setProperty(kAlphaProperty, 0.0);
    }

    const QFontMetrics hintMetrics(m_hintLabel->font());
    const QRectF hintFrame =
        picker::layout::hintFrame(size.width(), hintMetrics.horizontalAdvance(hint), visibleFrame);
    m_hintPill->setProperty(kFrameProperty, hintFrame);
    m_hintPill->setGeometry(toWidget(hintFrame).toAlignedRect());
    // Takes off the 40 that hintFrame() added for padding, 20 on each side. If the view's width
    // capped the pill, the rest is narrower than the hint and the text is cut.
    const int labelWidth = int(hintFrame.width() - 40);
    m_hintLabel->setText(fitted(hintMetrics, hint, labelWidth));
    m_hintLabel->setGeometry(20, int((picker::layout::kHintHeight - hintMetrics.height()) / 2), labelWidth,
                             hintMetrics.height());

    // One animation serves all changes of the hole; setDimHole() gives it new ends and restarts
    // it.
    m_holeMorph = new QVariantAnimation(this);
    m_holeMorph->setDuration(kHoleMs);
    m_holeMorph->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_holeMorph, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setHole(value.toRectF()); });
}

TargetPickerView::~TargetPickerView() = default;

QRectF TargetPickerView::toWidget(const QRectF& r) const
{
    // The same formula converts in both directions. In a view 900 high, a rectangle at y = 840 and
    // 40 high lands at y = 20, and one at y = 20 goes back to 840.
    return {r.x(), height() - r.y() - r.height(), r.width(), r.height()};
}

QRectF TargetPickerView::frameOf(const QWidget* part) const
{
    const QVariant stored = part->property(kFrameProperty);
    // The geometry serves only for a part not yet placed, such as the button when setHighlight()
    // first asks for its previous frame.
    if (stored.isValid())
        return stored.toRectF();
    const QRect g = part->geometry();
    return {qreal(g.x()), qreal(height() - g.y() - g.height()), qreal(g.width()), qreal(g.height())};
}

qreal TargetPickerView::highlightRadius() const
{
    // The cast holds because the constructor makes m_highlight a Highlight.
    return static_cast<Highlight*>(m_highlight)->radius();
}

qreal TargetPickerView::targetAlpha(const QWidget* part) const
{
    return part->property(kAlphaProperty).toReal();
}

void TargetPickerView::fade(QWidget* part, qreal alpha, int durationMs)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(part->graphicsEffect());
    if (!effect)
        return;
    part->setProperty(kAlphaProperty, alpha);
    // Stopped before the comparison below: otherwise an older fade would go on and carry the part
    // away from the wanted alpha.
    for (auto* running : effect->findChildren<QPropertyAnimation*>())
        delete running;
    // qFuzzyCompare() is of no use when one value is 0, hence the 1 added to both sides.
    if (qFuzzyCompare(effect->opacity() + 1, alpha + 1))
        return;
    // Without a start value the animation begins at the current opacity, so a part turned round at
    // 0.4 goes on from 0.4 without a jump.
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setEndValue(alpha);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The view repaints under a part whose shadow it draws.
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TargetPickerView::glide(QWidget* part, const QRectF& bottomLeft)
{
    part->setProperty(kFrameProperty, bottomLeft);
    // The name matters: the search goes through all descendants, and the part's fade animation is
    // one of them, as a child of its effect. Without the name a glide would kill a running fade.
    for (auto* running : part->findChildren<QPropertyAnimation*>(QStringLiteral("glide")))
        delete running;
    auto* animation = new QPropertyAnimation(part, "geometry", part);
    animation->setObjectName(QStringLiteral("glide"));
    animation->setEndValue(toWidget(bottomLeft).toAlignedRect());
    animation->setDuration(kGlideMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The shadows are painted by the view, so it has to repaint as the part moves.
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TargetPickerView::setHighlight(const std::optional<QRectF>& rect, const std::optional<QString>& label,
                                    bool showButton, bool isNewTarget)
{
    // The parts fade where they are. As the shown flags are cleared, the next target is placed
    // directly instead of gliding over from the old one.
    if (!rect) {
        m_highlightShown = m_labelShown = m_buttonShown = false;
        fade(m_highlight, 0, kFadeMs);
        fade(m_namePill, 0, kFadeMs);
        fade(m_button, 0, kFadeMs);
        setDimHole(QRectF());
        return;
    }
    const QRectF r = *rect;
    const bool highlightWasShown = m_highlightShown;
    m_highlightShown = true;
    static_cast<Highlight*>(m_highlight)->setRadius(picker::layout::highlightRadius(r, width()));
    if (highlightWasShown) {
        glide(m_highlight, r);
    } else {
        // A glide left over from before the outline was hidden would keep overwriting the geometry
        // set here.
        for (auto* running : m_highlight->findChildren<QPropertyAnimation*>(QStringLiteral("glide")))
            delete running;
        m_highlight->setProperty(kFrameProperty, r);
        m_highlight->setGeometry(toWidget(r).toAlignedRect());
    }
    fade(m_highlight, 1, kFadeMs);

    if (label && !label->isEmpty()) {
        m_nameLabel->setProperty("fullText", *label);
        const bool labelWasShown = m_labelShown;
        // Set before the call below, since layoutNamePill() returns at once while the label counts
        // as hidden.
        m_labelShown = true;
        layoutNamePill(highlightWasShown && labelWasShown);
        fade(m_namePill, 1, kFadeMs);
    } else {
        m_labelShown = false;
        fade(m_namePill, 0, kFadeMs);
    }

    // The hole is kept in Qt's top-left coordinates, unlike the frames stored on the parts.
    setDimHole(toWidget(r));

    if (showButton) {
        const bool buttonWasShown = m_buttonShown;
        m_buttonShown = true;
        // Only a shown pill pushes the button aside; one that is fading out no longer counts.
        const std::optional<QRectF> pill =
            m_labelShown ? std::optional<QRectF>(frameOf(m_namePill)) : std::nullopt;
        const QRectF frame = picker::layout::buttonFrame(r, QSizeF(m_button->size()), QRectF(QPointF(0, 0), QSizeF(size())),
                                                         frameOf(m_button), pill);
        // The button jumps to its place with no glide, even when the outline glides. A spring
        // marks a new target, while a target that only moved keeps the button steady.
        m_button->setProperty(kFrameProperty, frame);
        m_button->setGeometry(toWidget(frame).toAlignedRect());
        if (!buttonWasShown || isNewTarget) {
            ++m_springs;
            static_cast<SelectButton*>(m_button)->springIn();
        }
        fade(m_button, 1, kFadeMs);
    } else {
        m_buttonShown = false;
        fade(m_button, 0, kFadeMs);
    }
    update();
}

void TargetPickerView::layoutNamePill(bool animated)
{
    if (!m_labelShown)
        return;
    // The whole title is kept apart from the label's text, which may be cut. A later layout with
    // more room can then show it in full.
    const QString text = m_nameLabel->property("fullText").toString();
    const QFontMetrics metrics(m_nameLabel->font());
    // Goes by the alpha the hint is heading for, so a hint that has begun to fade out already
    // frees its place.
    const std::optional<QRectF> hint =
        targetAlpha(m_hintPill) > 0.01 ? std::optional<QRectF>(frameOf(m_hintPill)) : std::nullopt;
    const QRectF pill = picker::layout::namePillFrame(metrics.horizontalAdvance(text), frameOf(m_highlight),
                                                      QRectF(QPointF(0, 0), QSizeF(size())), hint);
    const int labelHeight = metrics.height();
    // The 28 is the padding from namePillFrame(), 14 on each side. A text 200 wide in a highlight
    // 180 wide gets a pill of 164 and so 136 for the text, which is then cut.
    const int labelWidth = int(pill.width() - 28);
    m_nameLabel->setText(fitted(metrics, text, labelWidth));
    m_nameLabel->setGeometry(14, int((picker::layout::kPillHeight - labelHeight) / 2), labelWidth, labelHeight);
    if (animated) {
        glide(m_namePill, pill);
    } else {
        for (auto* running : m_namePill->findChildren<QPropertyAnimation*>(QStringLiteral("glide")))
            delete running;
        m_namePill->setProperty(kFrameProperty, pill);
        m_namePill->setGeometry(toWidget(pill).toAlignedRect());
    }
}

void TargetPickerView::setDimHole(const QRectF& rect)
{
    // Compares with the goal, not with the hole as drawn, so a repeated call in mid-morph leaves
    // the animation running instead of restarting it.
    if (rect == m_dimHole)
        return;
    m_dimHole = rect;
    const QRectF bounds(this->rect());
    // From what is on screen now (mid-morph included) to the new hole.
    const QRectF from = effectiveHole(bounds, hole());
    const QRectF to = effectiveHole(bounds, rect);
    m_holeMorph->stop();
    m_holeMorph->setStartValue(from);
    m_holeMorph->setEndValue(to);
    m_holeMorph->start();
}

void TargetPickerView::paintEvent(QPaintEvent* event)
{
    // The dim goes first and the shadows over it; the parts are child widgets and paint above
    // both.
    DimmedScreenView::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto opacity = [](QWidget* part) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(part->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    // Uses the current geometry and opacity, not the stored goals, so a shadow moves and fades in
    // step with its part.
    paintShadow(painter, m_namePill->geometry(), 14, 0.3 * opacity(m_namePill), 8, 2);
    paintShadow(painter, m_button->geometry(), 22, 0.28 * opacity(m_button), 12, 3);
}

void TargetPickerView::call(const std::function<void()>& callback)
{
    // Calling an empty std::function throws, and a callback may be left unset.
    if (callback)
        callback();
}

void TargetPickerView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    call(onMove);
}

void TargetPickerView::enterEvent(QEnterEvent* event)
{
    event->accept();
    // The pointer can come into the view without a move event, for instance when the view appears
    // beneath it, so entering counts as a move.
    call(onMove);
}

void TargetPickerView::mousePressEvent(QMouseEvent* event)
{
    // Every press is ours: nothing passes to the window beneath.
    event->accept();
    if (event->button() == Qt::LeftButton)
        call(onClick);
    else if (event->button() == Qt::RightButton)
        call(onCancel);
}

void TargetPickerView::mouseReleaseEvent(QMouseEvent* event)
{
    // Accepted like the press, so that Qt doesn't pass the event on to a parent widget.
    event->accept();
}

void TargetPickerView::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void TargetPickerView::keyPressEvent(QKeyEvent* event)
{
    // Keys other than Escape are swallowed too and have no effect.
    event->accept();
    if (event->key() == Qt::Key_Escape)
        call(onCancel);
}

} // namespace nuvaro::overlays

