#include "platform/Spring.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::platform {

namespace {

// The spring's rates: w0 its natural angular frequency, zeta the damping ratio.
struct Rates {
    double w0;
    double zeta;
};

Rates ratesOf(const Spring& spring)
{
    const double mass = spring.mass > 0 ? spring.mass : 1;
    const double stiffness = spring.stiffness > 0 ? spring.stiffness : 1;
    const double damping = std::max(spring.damping, 0.0);
    const double w0 = std::sqrt(stiffness / mass);
    return {w0, damping / (2 * std::sqrt(stiffness * mass))};
}

constexpr double kTolerance = 0.001;

} // namespace

double Spring::position(double seconds) const
{
    if (seconds <= 0)
        return 0;
    const auto [w0, zeta] = ratesOf(*this);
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

double Spring::settlingSeconds() const
{
    const auto [w0, zeta] = ratesOf(*this);
    if (zeta <= 0)
        return 10;
    double seconds;
    if (zeta < 1) {
        // The displacement stays within its envelope e^(−zeta·w0·t) / sqrt(1 − zeta²).
        seconds = std::log(1 / (std::sqrt(1 - zeta * zeta) * kTolerance)) / (zeta * w0);
    } else if (zeta == 1) {
        // (1 + x)·e^(−x) falls monotonically: solve it for the tolerance by Newton's method.
        double x = std::log(1 / kTolerance);
        for (int i = 0; i < 50; ++i)
            x -= ((1 + x) * std::exp(-x) - kTolerance) / (-x * std::exp(-x));
        seconds = x / w0;
    } else {
        // Overdamped: A·e^(r1·t) + B·e^(r2·t) with r2 < r1 < 0, A > 1 and B < 0,
        // so the slow term alone bounds it from above (a factor of 1 would
        // end the motion early, still more than 0.1 % away).
        const double root = w0 * std::sqrt(zeta * zeta - 1);
        const double r1 = -zeta * w0 + root;
        const double r2 = -zeta * w0 - root;
        const double a = r2 / (r2 - r1);
        seconds = std::log(a / kTolerance) / -r1;
    }
    return std::max(seconds, 0.001);
}

} // namespace nuvaro::platform
