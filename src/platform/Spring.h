#pragma once

namespace nuvaro::platform {

// A damped spring: a `mass` on a spring of `stiffness`, slowed by `damping`,
// released at rest. The motion of the overlays' and Spatial Mode's springy
// animations; both animators read it from here.
struct Spring {
    double stiffness = 220;
    double damping = 12;
    double mass = 1;

    // The spring's position `seconds` after release, as a fraction of the
    // way from start (0) to end (1); it may overshoot 1 and swing back.
    double position(double seconds) const;
    // The time after which the spring stays within 0.1 % of the distance
    // from its end: about 1.17 s for stiffness 220 and damping 12. Never
    // less than 1 ms; 10 s for a spring without damping, which never settles.
    double settlingSeconds() const;
};

} // namespace nuvaro::platform
