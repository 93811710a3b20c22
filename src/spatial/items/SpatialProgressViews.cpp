/*
 * Loading bars, a countdown ring and a plain-text editor for cards. The two animated views keep
 * their moving values in the shared Animator, under the view and a key, and not in members: a
 * change callback requests a repaint, and paintEvent() reads the present values back. The ring
 * starts out full and opaque, and its countdown begins with run(). The editor shares nothing with
 * them.
 */
#include "spatial/items/SpatialProgressViews.h"

#include "platform/Animator.h"
#include "spatial/items/SpatialAccessibility.h"
#include "spatial/items/SpatialUI.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace nuvaro::spatial {

namespace {

constexpr qreal kBarHeight = 18;
constexpr qreal kBarStep = 34;
// One share for each bar; the loops over three bars index this array, so their count and its
// length must agree.
constexpr qreal kBarShares[] = {0.94, 0.76, 0.52};
constexpr double kSheenSeconds = 1.4;
constexpr double kSheenStagger = 0.12;
constexpr qreal kRingLine = 2.5;


} // namespace

SpatialSkeletonView::SpatialSkeletonView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    installSpatialAccessibility();
    setGeometry(frame);
    setAccessibleName(tr("Loading"));
    auto& animator = platform::Animator::shared();
    animator.setOnChange(this, [this] { update(); });
    const qreal w = frame.width();
    // The sheen is half the view wide. In a 200 wide view its centre runs from -50 to 188 + 50 =
    // 238 for bar 0, so at both ends of its travel it lies just outside the bar and the jump back
    // on repeating is not seen.
    for (int i = 0; i < 3; ++i) {
        // Each bar's sheen is a value of its own ("bar1.position.x").
        auto sheen = SpatialUI::ease(sheenKey(i), -0.25 * w, 0.25 * w + barRect(i, w).width(), kSheenSeconds,
                                     platform::TimingCurve::easeInEaseOut());
        sheen.repeatCount = std::numeric_limits<double>::infinity();
        // The delays are 0, 0.12 and 0.24 s, which makes the light run down the bars one after
        // another.
        sheen.beginDelay = kSheenStagger * i;
        animator.setModelValue(this, sheenKey(i), -0.25 * w);
        animator.add(this, "sheen" + QByteArray::number(i), sheen);
    }
}

QByteArray SpatialSkeletonView::sheenKey(int index) const { return "bar" + QByteArray::number(index) + ".position.x"; }

QRectF SpatialSkeletonView::barRect(int index, qreal width)
{
    return QRectF(0, kBarStep * index, width * kBarShares[index], kBarHeight);
}

qreal SpatialSkeletonView::sheenX(int index) const
{
    return platform::Animator::shared().presentationValue(this, sheenKey(index)).toDouble();
}

void SpatialSkeletonView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal w = width();
    for (int i = 0; i < 3; ++i) {
        const QRectF bar = barRect(i, w);
        QPainterPath shape;
        shape.addRoundedRect(bar, kBarHeight / 2, kBarHeight / 2);
        painter.save();
        // The clip keeps the square-cornered sheen inside the bar's round ends; restore() drops it
        // before the next bar is drawn.
        painter.setClipPath(shape);
        painter.fillPath(shape, SpatialUI::white(0.1));
        // The sheen: half the view wide, centred on its animated x.
        const qreal centre = sheenX(i);
        const QRectF sheen(centre - w * 0.25, bar.top(), w * 0.5, kBarHeight);
        QLinearGradient gradient(sheen.left(), 0, sheen.right(), 0);
        gradient.setColorAt(0, SpatialUI::white(0));
        gradient.setColorAt(0.5, SpatialUI::white(0.24));
        gradient.setColorAt(1, SpatialUI::white(0));
        painter.fillRect(sheen, gradient);
        painter.restore();
    }
}

SpatialCountdownRing::SpatialCountdownRing(const QRect& frame, const QColor& accent, QWidget* parent)
    : QWidget(parent), m_accent(accent)
{
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto& animator = platform::Animator::shared();
    animator.setModelValue(this, "strokeEnd", 1.0);
    animator.setModelValue(this, "opacity", 1.0);
    animator.setOnChange(this, [this] { update(); });
}

void SpatialCountdownRing::run(double remainingSeconds, double totalSeconds)
{
    // With 3 of 12 seconds left the arc starts at 0.25 and takes 3 seconds to empty. A total of
    // zero or less gives 0 without dividing.
    const double fraction = totalSeconds > 0 ? std::clamp(remainingSeconds / totalSeconds, 0.0, 1.0) : 0.0;
    auto& animator = platform::Animator::shared();
    // Animations of an earlier run are removed first, so they cannot compete with the new ones for
    // the same values.
    animator.removeAll(this);
    // The stored value is the final one. With no time left no countdown is added, and the arc
    // stays at this 0.
    animator.setModelValue(this, "strokeEnd", 0.0);
    if (remainingSeconds > 0)
        animator.add(this, "countdown",
                     SpatialUI::ease("strokeEnd", fraction, 0.0, remainingSeconds, platform::TimingCurve::linear()));
    animator.setModelValue(this, "opacity", 1.0);
    animator.add(this, "fadeIn", platform::Animation::group({SpatialUI::ease("opacity", 0.0, 1.0, 0.2)}, 0.2));
    update();
}

double SpatialCountdownRing::strokeEnd() const
{
    return platform::Animator::shared().presentationValue(this, "strokeEnd").toDouble();
}

double SpatialCountdownRing::alpha() const
{
    return platform::Animator::shared().presentationValue(this, "opacity").toDouble();
}

void SpatialCountdownRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(alpha());
    // Half of the 2.5 wide line, 1.25, lies outside the circle, so an inset of 2 keeps it within
    // the widget.
    const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPen pen(SpatialUI::white(0.18), kRingLine, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    const double end = strokeEnd();
    // Only the track is drawn at zero, since the round caps of an empty arc could still show as a
    // dot.
    if (end <= 0)
        return;
    // From the top, as far round as is left.
    pen.setColor(m_accent);
    painter.setPen(pen);
    // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. So 90 * 16 is
    // the top and a negative span runs clockwise: 0.25 gives -1440, a quarter turn ending at three
    // o'clock.
    painter.drawArc(circle, 90 * 16, -int(std::round(end * 360 * 16)));
}

SpatialDraftTextView::SpatialDraftTextView(QWidget* parent) : QTextEdit(parent)
{
    // Pasted text loses its formatting, which keeps the draft plain.
    setAcceptRichText(false);
}

void SpatialDraftTextView::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier, like other keys, goes on to QTextEdit.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Ends editing; the card around the editor never hears of it.
        clearFocus();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

} // namespace nuvaro::spatial
