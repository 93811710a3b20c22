#pragma once

#include "platform/Scheduler.h"
#include "platform/Spring.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform {

// A timing curve: the cubic Bézier from (0, 0) to (1, 1) through the control
// points (x1, y1) and (x2, y2), mapping elapsed time to progress.
struct TimingCurve {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

    static TimingCurve linear() { return {0, 0, 1, 1}; }
    static TimingCurve easeIn() { return {0.42, 0, 1, 1}; }
    static TimingCurve easeOut() { return {0, 0, 0.58, 1}; }
    static TimingCurve easeInEaseOut() { return {0.42, 0, 0.58, 1}; }

    // Progress at `time` (0…1, clamped).
    double at(double time) const;
    bool operator==(const TimingCurve&) const = default;
};

// One animation of a value ("opacity", "position.x", "strokeEnd"), or a
// group of them. A value missing from `from` starts at what is shown when the
// animation is added; a missing `to` ends at the model value.
struct Animation {
    QByteArray keyPath;
    std::optional<QVariant> from;
    std::optional<QVariant> to;
    // Seconds; a spring's is its settling time (see spring()).
    double duration = 0.25;
    TimingCurve curve = TimingCurve::linear();
    // When set, progress follows the spring instead of `curve`.
    std::optional<Spring> spring;
    // Seconds after adding at which the animation begins; before it, the
    // value holds `from` (backwards fill).
    double beginDelay = 0;
    // Runs; 0 or 1: once; infinity: for ever.
    double repeatCount = 1;
    // Each run goes to `to` and back to `from`, taking twice `duration`.
    bool autoreverses = false;
    // Seconds between the steps shown: 0 steps every frame (60 Hz). A slow,
    // endless animation (a glow breathing over seconds) sets a longer step,
    // so that it and its target's repaints run that often only.
    double stepSeconds = 0;
    // After its end the value keeps `to` and the animation stays in place
    // until removed (forwards fill, not removed on completion).
    bool fillForwards = false;
    // A group: these run inside it, their begin delays from the group's
    // begin; the group's own keyPath, from and to are unused.
    std::vector<Animation> children;
    // Runs once: true when the animation ran to its end, false when it was
    // removed or replaced first.
    std::function<void(bool finished)> completion;

    // A basic animation from `from` to `to` over `duration` seconds.
    static Animation basic(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                           double duration, TimingCurve curve = TimingCurve::linear());
    // A spring animation (mass 1, starting at rest) whose duration is the
    // spring's own settling time.
    static Animation springy(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                             Spring spring);
    // A group of `children` lasting `duration` seconds.
    static Animation group(std::vector<Animation> children, double duration);
};

// Keyed animations of the values of objects, Core Animation's way: each
// object has model values (what the value is) and presentation values (what
// is shown now, the model with its animations applied). Animations are added
// under a key; adding another under the same key replaces it, and one
// without `from` then continues from the value shown at that moment.
//
// Time comes from Scheduler::current(): one task runs while anything
// animates and none while everything is idle, so a ManualScheduler steps it
// in tests. It runs at 60 Hz, or at the shortest `stepSeconds` while only
// slower animations run; a target's onChange comes when one of its own
// animations is due a step. Values interpolate as double, QPointF, QSizeF, QRectF, QColor,
// QTransform or QMatrix4x4 (element by element); other types jump at the
// end. Main thread only.
class Animator {
public:
    static Animator& shared();

    // Called after every step in which `target`'s shown values changed (the
    // view repaints); one per target, replaced by the next, dropped with
    // the target.
    void setOnChange(const QObject* target, std::function<void()> onChange);

    void setModelValue(const QObject* target, const QByteArray& keyPath, const QVariant& value);
    QVariant modelValue(const QObject* target, const QByteArray& keyPath) const;
    // The value shown now.
    QVariant presentationValue(const QObject* target, const QByteArray& keyPath) const;

    void add(const QObject* target, const QByteArray& key, Animation animation);
    // Removes the animation (its completion runs with false).
    void remove(const QObject* target, const QByteArray& key);
    void removeAll(const QObject* target);
    bool has(const QObject* target, const QByteArray& key) const;
    // The keys of `target`'s animations, in the order they were added.
    QList<QByteArray> keys(const QObject* target) const;

    // True while the task is scheduled.
    bool isTicking() const { return m_tick.isActive() && m_tickScheduler == &Scheduler::current(); }
    // Its interval while ticking.
    std::chrono::milliseconds tickInterval() const { return m_tickInterval; }

    static constexpr std::chrono::milliseconds kFrame{16};

private:
    struct Running {
        QByteArray key;
        Animation animation;
        double startSeconds = 0; // the scheduler's time when added, plus the begin delay
        double steppedSeconds = 0; // when its target last changed for it
        bool finished = false;
    };
    struct Object {
        QPointer<const QObject> target;
        QHash<QByteArray, QVariant> model;
        std::vector<Running> running;
        std::function<void()> onChange;
    };

    Object& objectOf(const QObject* target);
    const Object* find(const QObject* target) const;
    double nowSeconds() const;
    void ensureTicking();
    std::chrono::milliseconds neededInterval() const;
    void stopWhenIdle();
    void tick();
    void forget(const QObject* target);

    std::vector<std::unique_ptr<Object>> m_objects;
    Scheduler::Handle m_tick;
    Scheduler* m_tickScheduler = nullptr;
    std::chrono::milliseconds m_tickInterval = kFrame;
};

} // namespace nuvaro::platform
