/*
 * Paints the recorder's hand-sign widgets from one shared RecorderHandHold. The constructors
 * connect the hold's change signals to update(), and the next paintEvent reads count, progress and
 * settling afresh, so no copy of them can go stale. The hold is kept in a QPointer, which turns
 * null when the hold is destroyed; the paint functions then draw nothing. The gate listens to
 * settleChanged itself and swaps its countdown hint for its content.
 */
#include "recorder/RecorderHandWidgets.h"

#include "hands/HandGestureEngine.h"
#include "recorder/RecorderViewParts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nuvaro::recorder {
namespace {

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

constexpr int kRing = 26;
constexpr qreal kHintLeading = 4;
constexpr qreal kHintTrailing = 10;
constexpr qreal kHintSpacing = 6;
constexpr int kHintHeight = 30;

// The whole widget drawn through `draw`, then without colour.
QImage desaturated(QSize size, qreal ratio, const std::function<void(QPainter&)>& draw)
{
    // The buffer is sized in device pixels while `draw` keeps working in widget coordinates: a 44
    // × 44 widget at ratio 2 gets 88 × 88 pixels. The premultiplied format suits the loop below,
    // because a weighted mean of channels that do not exceed alpha does not exceed it either, so
    // each grey is still a valid pixel.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined contents, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are rewritten through scanLine().
        QPainter painter(&image);
        draw(painter);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return image;
}

void paintCapsule(QPainter& painter, const QRectF& box, const QColor& fill)
{
    // save() and restore() hand the caller's pen, brush and hints back unchanged, so a caller can
    // go on drawing with its own settings.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.restore();
}

} // namespace

QString RecorderFingerGlyph::glyph(int count)
{
    if (count == 0)
        return QStringLiteral("\u270A");
    // U+FE0F asks for the colour emoji form of the V sign and the pointing finger, which otherwise
    // default to text style.
    if (count == 2)
        return QStringLiteral("\u270C\uFE0F");
    if (count == 1)
        return QStringLiteral("\u261D\uFE0F");
    if (count == hands::HandGestureEngine::thumbsUp)
        return QStringLiteral("\U0001F44D");
    return QString::number(count) + QStringLiteral("\u270B");
}

// --- Finger badge.

RecorderFingerBadge::RecorderFingerBadge(int count, RecorderHandHold& hand, QWidget* parent)
    : QWidget(parent), m_count(count), m_hand(&hand)
{
    // At the active scale the circle is 40 × 1.08 = 43.2 across, which leaves 0.4 on each side of
    // the 44-point widget.
    setFixedSize(kWidget, kWidget);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The braced list compiles because the three signals have the same type. qOverload<>() picks
    // the update() without arguments from its overloads.
    for (auto signal : {&RecorderHandHold::countChanged, &RecorderHandHold::progressChanged,
                        &RecorderHandHold::settleChanged})
        connect(&hand, signal, this, qOverload<>(&QWidget::update));
}

bool RecorderFingerBadge::active() const { return m_hand && m_hand->count() == m_count; }

// active() tests m_hand first, so progress() is reached only with a live hold.
double RecorderFingerBadge::ringFraction() const { return active() ? m_hand->progress() : 0.0; }

void RecorderFingerBadge::paintEvent(QPaintEvent*)
{
    if (!m_hand)
        return;
    const bool on = active();
    const auto scheme = recorderSchemeFor(this);
    // One drawing routine serves both branches below, so the greyed badge cannot drift from the
    // normal one in shape or layout.
    auto draw = [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // With the origin at the centre, the scale grows the badge evenly to all sides; the circle
        // then runs from -20 to 20 on both axes.
        painter.translate(centre);
        painter.scale(scale(), scale());
        const QRectF circle(-kSize / 2.0, -kSize / 2.0, kSize, kSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(on ? RecorderPalette::brandFill().resolved(scheme) : white(0.08));
        painter.drawEllipse(circle);
        paintRecorderRing(painter, circle, ringFraction(), RecorderPalette::brand().resolved(scheme), 3);
        painter.setPen(on ? RecorderPalette::brandText().resolved(scheme) : recorderPrimaryColor(scheme));
        paintRecorderGlyph(painter, circle, RecorderFingerGlyph::glyph(m_count),
                           recorderFont(glyphPixelSize(), QFont::Bold, true));
    };
    QPainter painter(this);
    // The greyed badge is finished in an image first and faded as a whole. Setting the opacity on
    // the separate shapes instead would let the circle show through the ring and glyph where they
    // overlap.
    if (greyed()) {
        painter.setOpacity(0.38);
        painter.drawImage(QPointF(0, 0), desaturated(size(), devicePixelRatioF(), draw));
    } else {
        draw(painter);
    }
}

// --- Hand hint.

RecorderHandHint::RecorderHandHint(QString glyph, QString text, int count, RecorderHandHold& hand, QString spoken,
                                   QWidget* parent)
    : QWidget(parent), m_glyph(std::move(glyph)), m_text(std::move(text)), m_count(count), m_hand(&hand)
{
    setAccessibleName(spoken);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (auto signal : {&RecorderHandHold::countChanged, &RecorderHandHold::progressChanged,
                        &RecorderHandHold::settleChanged})
        connect(&hand, signal, this, qOverload<>(&QWidget::update));
}

bool RecorderHandHint::active() const { return m_hand && m_hand->count() == m_count; }

double RecorderHandHint::ringFraction() const { return active() ? m_hand->progress() : 0.0; }

QSize RecorderHandHint::sizeHint() const
{
    // Must use the same font as the drawText() call in paintEvent, or the reserved width no longer
    // fits the text.
    const qreal text = QFontMetricsF(recorderFont(12, QFont::DemiBold)).horizontalAdvance(m_text);
    // The fixed parts add up to 4 + 26 + 6 + 10 = 46, so a text 80.3 wide gives 126.3, rounded up
    // to 127 so that its last pixel is not cut off.
    return {int(std::ceil(kHintLeading + kRing + kHintSpacing + text + kHintTrailing)), kHintHeight};
}

void RecorderHandHint::paintEvent(QPaintEvent*)
{
    if (!m_hand)
        return;
    const auto scheme = recorderSchemeFor(this);
    const bool on = active();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set once, before the capsule, so it applies to the drawing that follows; paintCapsule
    // restores the painter to this same state.
    painter.setOpacity(m_hand->settling() ? 0.4 : 1.0);
    const QRectF box = rect();
    paintCapsule(painter, box,
                 on ? RecorderPalette::brandFill().resolved(scheme) : RecorderPalette::glassPill().resolved(scheme));
    // In the 30-point height the ring starts at 15 - 13 = 2, leaving 2 points above and below it.
    const QRectF ring(kHintLeading, box.center().y() - kRing / 2.0, kRing, kRing);
    paintRecorderRing(painter, ring, ringFraction(), RecorderPalette::brand().resolved(scheme), 2.5);
    painter.setPen(recorderPrimaryColor(scheme));
    paintRecorderGlyph(painter, ring, m_glyph, recorderFont(14));
    painter.setFont(recorderFont(12, QFont::DemiBold));
    painter.setPen(on ? RecorderPalette::brandText().resolved(scheme) : recorderSecondaryColor(scheme));
    // The text starts at 4 + 26 + 6 = 36. The rectangle keeps the full widget width and so reaches
    // past the right edge, which does not matter for left-aligned text.
    painter.drawText(QRectF(ring.right() + kHintSpacing, 0, box.width(), box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

// --- Settle hint.

RecorderSettleHint::RecorderSettleHint(RecorderHandHold& hand, QWidget* parent) : QWidget(parent), m_hand(&hand)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The seconds left appear both in the picture and in the accessible name, so a change has to
    // refresh both; update() alone would leave a screen reader with the old number.
    connect(&hand, &RecorderHandHold::settleChanged, this, [this] {
        syncName();
        update();
    });
    syncName();
}

void RecorderSettleHint::syncName()
{
    setAccessibleName(tr("Get ready: hand signs are read in %1 seconds").arg(m_hand->settleRemaining()));
}

QSize RecorderSettleHint::sizeHint() const
{
    // Measures the same translated string that paintEvent draws, so a longer translation widens
    // the capsule. The two tr() texts have to stay identical.
    const qreal text = QFontMetricsF(recorderFont(12, QFont::DemiBold)).horizontalAdvance(tr("Get ready\u2026"));
    return {int(std::ceil(kHintLeading + kRing + kHintSpacing + text + kHintTrailing)), kHintHeight};
}

void RecorderSettleHint::paintEvent(QPaintEvent*)
{
    if (!m_hand)
        return;
    const auto scheme = recorderSchemeFor(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    paintCapsule(painter, box, RecorderPalette::glassPill().resolved(scheme));
    const QRectF ring(kHintLeading, box.center().y() - kRing / 2.0, kRing, kRing);
    // The full faint ring is the track and goes down first; the brighter arc for settle() is then
    // drawn over it.
    paintRecorderRing(painter, ring, 1.0, white(0.14), 2.5);
    paintRecorderRing(painter, ring, m_hand->settle(), white(0.7), 2.5);
    painter.setFont(recorderFont(12, QFont::Bold, true));
    painter.setPen(recorderPrimaryColor(scheme));
    painter.drawText(ring, Qt::AlignCenter, QString::number(m_hand->settleRemaining()));
    painter.setFont(recorderFont(12, QFont::DemiBold));
    painter.setPen(recorderSecondaryColor(scheme));
    painter.drawText(QRectF(ring.right() + kHintSpacing, 0, box.width(), box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tr("Get ready\u2026"));
}

// --- Settle gate.

RecorderSettleGate::RecorderSettleGate(RecorderHandHold& hand, QWidget* content, QWidget* parent)
    : QWidget(parent), m_hand(&hand), m_hint(new RecorderSettleHint(hand, this)), m_content(content)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_hint);
    // Reparenting makes the gate the owner of the content and also hides it, so the sync() at the
    // end of the constructor is what makes it visible again.
    content->setParent(this);
    layout->addWidget(content);
    connect(&hand, &RecorderHandHold::settleChanged, this, &RecorderSettleGate::sync);
    sync();
}

// A hold that is gone counts as settled, which favours the content over the hint.
bool RecorderSettleGate::showsHint() const { return m_hand && m_hand->settling(); }

// Both visibilities come from one flag, so hint and content are not shown together. The layout
// gives no room to a hidden widget, so the gate's size hint follows the one on show.
void RecorderSettleGate::sync()
{
    const bool hint = showsHint();
    m_hint->setVisible(hint);
    m_content->setVisible(!hint);
}

} // namespace nuvaro::recorder
