/*
 * Smooths a signal with a cutoff that rises with its filtered speed, blending each input with the
 * stored last output, so samples must arrive in time order.
 */
#include "hands/HandGestureConfig.h"

#include <cmath>
#include <numbers>

namespace nuvaro::hands {

namespace {

// The weight of a new value in an exponential smoother with this cutoff.
double smoothingFactor(double cutoff, double dt)
{
    const double tau = 1.0 / (2 * std::numbers::pi * cutoff);
    // With a cutoff of 1 Hz and dt 0.04 s, tau is about 0.159 and the weight about 0.2.
    return 1.0 / (1.0 + tau / dt);
}

} // namespace

double OneEuroFilter::filter(double value, double time)
{
    double output = value;
    if (x && t && time > *t) {
        const double dt = time - *t;
        const double rawSpeed = (value - *x) / dt;
        dx += smoothingFactor(dCutoff, dt) * (rawSpeed - dx);
        const double cutoff = minCutoff + beta * std::abs(dx);
        output = *x + smoothingFactor(cutoff, dt) * (value - *x);
    }
    x = output;
    t = time;
    return output;
}

void OneEuroFilter::reset()
{
    x.reset();
    t.reset();
    dx = 0;
}

} // namespace nuvaro::hands
