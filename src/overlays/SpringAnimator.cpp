/*
 * Plays a spring's motion on Qt's animation clock: the constructor takes the duration from the
 * settling time, and each interpolation turns linear progress back into seconds to ask the spring
 * for its position.
 */
#include "overlays/SpringAnimator.h"

#include <cmath>

namespace nuvaro::overlays {

double SpringAnimator::position(const Spring& spring, double seconds) { return spring.position(seconds); }

double SpringAnimator::settlingSeconds(const Spring& spring) { return spring.settlingSeconds(); }

SpringAnimator::SpringAnimator(Spring spring, QObject* parent)
    : QVariantAnimation(parent), m_spring(spring), m_settling(settlingSeconds(spring))
{
    setDuration(static_cast<int>(std::ceil(m_settling * 1000)));
    setEasingCurve(QEasingCurve::Linear);
}

QVariant SpringAnimator::interpolated(const QVariant& from, const QVariant& to, qreal progress) const
{
    // At the settling time the spring is only close to its end, so the last step returns the end
    // value itself.
    if (progress >= 1)
        return to;
    return QVariantAnimation::interpolated(from, to, position(m_spring, progress * duration() / 1000.0));
}

} // namespace nuvaro::overlays
