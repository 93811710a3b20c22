/*
 * Draws a row of level bars and eases them between states. The setters store the target in
 * m_levels and m_active at once, then either copy it to the shown values or start an animation
 * that moves them there. paintEvent reads the shown values alone, so the getters can be ahead of
 * the picture.
 */
#include "recorder/RecorderLevelStrip.h"

#include "recorder/RecorderPalette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace nuvaro::recorder {

namespace {

QList<double> clamped(QList<double> levels)
{
    for (double& level : levels)
        level = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    return levels;
}

} // namespace

RecorderLevelStrip::RecorderLevelStrip(QList<double> levels, bool active, QWidget* parent)
    : QWidget(parent), m_levels(clamped(std::move(levels))), m_shownLevels(m_levels), m_active(active),
      m_shownActive(active ? 1.0 : 0.0)
{
    // The pill under the strip takes the clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    m_levelAnimation.setDuration(120);
    m_levelAnimation.setEasingCurve(QEasingCurve::OutQuad);
    m_levelAnimation.setStartValue(0.0);
    m_levelAnimation.setEndValue(1.0);
    connect(&m_levelAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        // One progress value drives all bars: from 0.2 to 0.6, t = 0.5 shows 0.4. Indexing
        // m_levels by the shown list relies on equal sizes, which setLevels() ensures before it
        // starts the animation.
        for (qsizetype i = 0; i < m_shownLevels.size(); ++i) {
            const double from = i < m_fromLevels.size() ? m_fromLevels[i] : 0.0;
            m_shownLevels[i] = from + (m_levels[i] - from) * t;
        }
        update();
    });

    m_activeAnimation.setDuration(200);
    m_activeAnimation.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_activeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownActive = value.toDouble();
        update();
    });
}

void RecorderLevelStrip::setLevels(const QList<double>& levels)
{
    const QList<double> target = clamped(levels);
    // Compares after clamping, so a repeated 1.5 equals the stored 1.0 and starts nothing.
    if (target == m_levels)
        return;
    m_levels = target;
    m_levelAnimation.stop();
    // With a different number of bars there is no pairing of old and new to ease between, so the
    // strip jumps.
    if (!isVisible() || m_shownLevels.size() != m_levels.size()) {
        m_shownLevels = m_levels;
        update();
        return;
    }
    // Starts from what is on screen, not from the previous target, so an interrupted animation
    // goes on without a jump.
    m_fromLevels = m_shownLevels;
    m_levelAnimation.start();
}

void RecorderLevelStrip::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    m_activeAnimation.stop();
    const double target = active ? 1.0 : 0.0;
    if (!isVisible()) {
        m_shownActive = target;
        update();
        return;
    }
    m_activeAnimation.setStartValue(m_shownActive);
    m_activeAnimation.setEndValue(target);
    m_activeAnimation.start();
}

QSize RecorderLevelStrip::sizeHint() const
{
    return {120, int(kBarMinHeight + kBarRise)};
}

void RecorderLevelStrip::paintEvent(QPaintEvent*)
{
    // Tests the shown value rather than m_active, so a strip just switched off is still painted
    // until its fade ends.
    if (m_shownActive <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor teal = RecorderPalette::teal().color();
    const double width = this->width();
    const double bottom = height();

    QColor baseline = teal;
    baseline.setAlphaF(float(0.22 * m_shownActive));
    painter.fillRect(QRectF(0, bottom - kBaselineHeight, width, kBaselineHeight), baseline);

    const qsizetype count = m_shownLevels.size();
    if (count == 0)
        return;
    // Ten bars in 120 points get (120 - 18) / 10 = 10.2 each. When the gaps alone exceed the
    // width, the bars get zero width, not a negative one.
    const double barWidth = std::max(0.0, (width - kBarSpacing * double(count - 1)) / double(count));
    painter.setOpacity(m_shownActive);
    painter.setPen(Qt::NoPen);
    for (qsizetype i = 0; i < count; ++i) {
        // The fade also lowers the bars: level 0.5 at half fade gives v = 0.25 and a height of
        // 6.25.
        const double v = m_shownLevels[i] * m_shownActive;
        const double barHeight = kBarMinHeight + kBarRise * v;
        QColor fill = teal;
        fill.setAlphaF(float(0.3 + 0.45 * v));
        painter.setBrush(fill);
        const QRectF bar(double(i) * (barWidth + kBarSpacing), bottom - barHeight, barWidth, barHeight);
        painter.drawRoundedRect(bar, kCornerRadius, kCornerRadius);
    }
}

} // namespace nuvaro::recorder
