#pragma once

#include "platform/Spring.h"

#include <QVariantAnimation>

namespace nuvaro::overlays {

// An animation from one value to another that moves like a damped spring
// (a unit mass on a spring of `stiffness`, slowed by `damping`, starting at
// rest): it may overshoot the end value and swing back before it settles.
// It runs for the spring's settling duration and ends exactly on the end
// value. Any value type QVariantAnimation interpolates works (double, QPointF,
// QRectF, QColor…); read it from valueChanged() or currentValue().
//
// Time runs on Qt's animation timer; tests step it with setCurrentTime().
class SpringAnimator : public QVariantAnimation {
    Q_OBJECT
public:
    using Spring = platform::Spring;

    explicit SpringAnimator(Spring spring, QObject* parent = nullptr);
    explicit SpringAnimator(QObject* parent = nullptr) : SpringAnimator(Spring{}, parent) {}

    const Spring& spring() const { return m_spring; }

    // The spring's position at `seconds` after release, as a fraction of the
    // way from start (0) to end (1).
    static double position(const Spring& spring, double seconds);
    // The time after which the spring stays within 0.1 % of its end value:
    // about 1.17 s for stiffness 220 and damping 12. Never less than 1 ms.
    static double settlingSeconds(const Spring& spring);

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    Spring m_spring;
    double m_settling;
};

} // namespace nuvaro::overlays
