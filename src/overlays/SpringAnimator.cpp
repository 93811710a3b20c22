#include "overlays/SpringAnimator.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::overlays {

namespace {

// The spring's rates: w0 its natural angular frequency, zeta the damping ratio.
struct Rates {
    double w0;
    double zeta;
};

Rates ratesOf(const SpringAnimator::Spring& spring)
{
    const double mass = spring.mass > 0 ? spring.mass : 1;
    const double stiffness = spring.stiffness > 0 ? spring.stiffness : 1;
    const double damping = std::max(spring.damping, 0.0);
    const double w0 = std::sqrt(stiffness / mass);
    return {w0, damping / (2 * std::sqrt(stiffness * mass))};
}

constexpr double kTolerance = 0.001;

} // namespace

double SpringAnimator::position(const Spring& spring, double seconds)
{
    if (seconds <= 0)
        return 0;
    const auto [w0, zeta] = ratesOf(spring);
    const double t = seconds;
    // The displacement from the end, starting at 1 and at rest, solved in
    // closed form for each damping regime.
    double displacement;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        displacement = std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
    } else if (zeta == 1) {
        displacement = std::exp(-w0 * t) * (1 + w0 * t);
    } else {
        const double root = w0 * std::sqrt(zeta * zeta - 1);
        const double r1 = -zeta * w0 + root;
        const double r2 = -zeta * w0 - root;
        displacement = (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
    }
    return 1 - displacement;
}

double SpringAnimator::settlingSeconds(const Spring& spring)
{
    const auto [w0, zeta] = ratesOf(spring);
    // The slowest decay rate bounds the displacement's envelope.
    double rate;
    if (zeta < 1)
        rate = zeta * w0;
    else
        rate = w0 * (zeta - std::sqrt(zeta * zeta - 1));
    if (rate <= 0)
        return 10; // undamped: it never settles; end it after a while.
    // An underdamped envelope carries a factor of up to 1/sqrt(1 - zeta²).
    const double factor = zeta < 1 ? 1 / std::sqrt(1 - zeta * zeta) : (zeta == 1 ? 2 : 1);
    return std::max(std::log(factor / kTolerance) / rate, 0.001);
}

SpringAnimator::SpringAnimator(Spring spring, QObject* parent)
    : QVariantAnimation(parent), m_spring(spring), m_settling(settlingSeconds(spring))
{
    setDuration(static_cast<int>(std::ceil(m_settling * 1000)));
    setEasingCurve(QEasingCurve::Linear);
}

QVariant SpringAnimator::interpolated(const QVariant& from, const QVariant& to, qreal progress) const
{
    if (progress >= 1)
        return to;
    return QVariantAnimation::interpolated(from, to, position(m_spring, progress * duration() / 1000.0));
}

} // namespace nuvaro::overlays
