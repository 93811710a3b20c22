/*
 * Keeps, for each target object, its model values and its list of animations, and works out the
 * value to show from the clock whenever it is asked. Ticks therefore compute no values: they call
 * the targets' change callbacks, retire animations that have ended and call their completions.
 * add() fills in missing start values, replaces an animation with the same key and starts the
 * tick; presentationValue() lays the animations over the model value in the order they were added.
 * A single repeating task serves all targets, at the pace of the fastest unfinished animation, and
 * is cancelled when none is left. Callbacks may call back into the animator, so they run after the
 * lists have been dealt with.
 */
#include "platform/Animator.h"

#include <QColor>
#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvaro::platform {

namespace {

double bezier(double a, double b, double t)
{
    // One coordinate of the cubic from 0 to 1 with control values a and b.
    const double u = 1 - t;
    // The start point is 0, so its term drops out. With a = 1/3 and b = 2/3 the sum is t itself, a
    // straight line.
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// t is not limited to 0…1: a progress of 1.1 goes a tenth of the way past b.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

QVariant interpolate(const QVariant& from, const QVariant& to, double t)
{
    if (!from.isValid())
        return to;
    if (!to.isValid())
        return from;
    // The target value's type decides how the two are mixed; `from` is converted to it.
    const int type = to.metaType().id();
    switch (type) {
    case QMetaType::QPointF: {
        const QPointF a = from.toPointF(), b = to.toPointF();
        return QPointF(lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t));
    }
    case QMetaType::QSizeF: {
        const QSizeF a = from.toSizeF(), b = to.toSizeF();
        return QSizeF(lerp(a.width(), b.width(), t), lerp(a.height(), b.height(), t));
    }
    case QMetaType::QRectF: {
        const QRectF a = from.toRectF(), b = to.toRectF();
        return QRectF(lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t),
                      lerp(a.height(), b.height(), t));
    }
    case QMetaType::QColor: {
        const QColor a = from.value<QColor>(), b = to.value<QColor>();
        return QColor::fromRgbF(float(lerp(a.redF(), b.redF(), t)), float(lerp(a.greenF(), b.greenF(), t)),
                                float(lerp(a.blueF(), b.blueF(), t)), float(lerp(a.alphaF(), b.alphaF(), t)));
    }
    case QMetaType::QTransform: {
        const QTransform a = from.value<QTransform>(), b = to.value<QTransform>();
        return QTransform(lerp(a.m11(), b.m11(), t), lerp(a.m12(), b.m12(), t), lerp(a.m13(), b.m13(), t),
                          lerp(a.m21(), b.m21(), t), lerp(a.m22(), b.m22(), t), lerp(a.m23(), b.m23(), t),
                          lerp(a.m31(), b.m31(), t), lerp(a.m32(), b.m32(), t), lerp(a.m33(), b.m33(), t));
    }
    case QMetaType::QMatrix4x4: {
        // Element by element: exact for the scales and translations cards
        // move by, close for their small rotations.
        const QMatrix4x4 a = from.value<QMatrix4x4>(), b = to.value<QMatrix4x4>();
        QMatrix4x4 mixed;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                mixed(row, column) = float(lerp(a(row, column), b(row, column), t));
        return QVariant::fromValue(mixed);
    }
    default:
        break;
    }
    // Other types are mixed as doubles if both convert, so the integers 0 and 1 give 0.5 halfway.
    bool fromNumber = false, toNumber = false;
    const double a = from.toDouble(&fromNumber);
    const double b = to.toDouble(&toNumber);
    if (fromNumber && toNumber)
        return lerp(a, b, t);
    // Values that can't be mixed hold the start and jump to the end once the progress reaches 1.
    return t < 1 ? from : to;
}

// How long the animation lasts without its begin delay: 0.5 seconds with autoreverse and a repeat
// count of 3 make 3 seconds. A count of zero or less means one run. Endless repeats are answered
// separately because infinity times a zero duration would be NaN.
double totalSeconds(const Animation& animation)
{
    const double runs = animation.repeatCount > 0 ? animation.repeatCount : 1;
    const double run = animation.duration * (animation.autoreverses ? 2 : 1);
    return std::isinf(runs) ? std::numeric_limits<double>::infinity() : run * runs;
}

// The value `animation` shows `local` seconds after its begin, or nothing
// when it shows none (not its key path, ended without forwards fill).
std::optional<QVariant> valueAt(const Animation& animation, const QByteArray& keyPath, double local,
                                const QVariant& model, bool groupFilled)
{
    if (!animation.children.empty()) {
        const double total = totalSeconds(animation);
        // A group that has ended shows nothing unless it, or the group around it, fills forwards.
        if (local >= total && !animation.fillForwards && !groupFilled)
            return std::nullopt;
        // Holding the time at the group's end freezes a filled group there and cuts off children
        // that would run longer.
        const double inner = std::min(local, total);
        std::optional<QVariant> shown;
        // Children run on the group's clock less their own delay: 0.5 seconds into the group, a
        // child delayed by 0.2 is at 0.3. When several animate the key path, the last one that
        // shows a value wins. A child that ended early keeps its end value if the group fills.
        for (const Animation& child : animation.children)
            if (auto value = valueAt(child, keyPath, inner - child.beginDelay, model, animation.fillForwards))
                shown = value;
        return shown;
    }
    if (animation.keyPath != keyPath)
        return std::nullopt;
    // A missing end follows the model value as it is now, even if that changes during the run.
    // add() has already filled in missing starts.
    const QVariant from = animation.from.value_or(model);
    const QVariant to = animation.to.value_or(model);
    // The start value shows during the delay, so a model value already set to the target does not
    // flash up first.
    if (local < 0)
        return from;
    const double total = totalSeconds(animation);
    if (local >= total)
        return animation.fillForwards || groupFilled ? std::optional<QVariant>(to) : std::nullopt;
    // An endless animation with zero duration gets this far, and the remainder and division below
    // need a divisor above zero.
    const double duration = std::max(animation.duration, 1e-9);
    double within = std::fmod(local, animation.autoreverses ? 2 * duration : duration);
    // The second half of an autoreversing run goes backwards: with a duration of 2, 3 seconds in
    // reads the curve as at 1 second.
    if (within > duration)
        within = 2 * duration - within;
    // A spring is asked by elapsed seconds, a timing curve by the fraction of the duration.
    const double progress = animation.spring ? animation.spring->position(within) : animation.curve.at(within / duration);
    return interpolate(from, to, progress);
}

// Fills every missing `from` with what `shown` gives for its key path.
void resolveFrom(Animation& animation, const std::function<QVariant(const QByteArray&)>& shown)
{
    for (Animation& child : animation.children)
        resolveFrom(child, shown);
    if (animation.children.empty() && !animation.from)
        animation.from = shown(animation.keyPath);
}

} // namespace

double TimingCurve::at(double time) const
{
    const double x = std::clamp(time, 0.0, 1.0);
    if (x <= 0 || x >= 1)
        return x;
    // Solve bezier_x(t) = x by bisection (monotonic in t for x1, x2 in 0…1).
    double lo = 0, hi = 1, t = x;
    // Sixty halvings shrink the interval to the limits of a double, so no test for closeness is
    // needed.
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        if (bezier(x1, x2, t) < x)
            lo = t;
        else
            hi = t;
    }
    return bezier(y1, y2, (lo + hi) / 2);
}

Animation Animation::basic(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                           double duration, TimingCurve curve)
{
    Animation animation;
    animation.keyPath = keyPath;
    animation.from = std::move(from);
    animation.to = std::move(to);
    animation.duration = duration;
    animation.curve = curve;
    return animation;
}

Animation Animation::springy(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                             Spring spring)
{
    // Set before the settling time is asked for, since that time becomes the duration and has to
    // belong to the same spring that is stored.
    spring.mass = 1;
    Animation animation = basic(keyPath, std::move(from), std::move(to), spring.settlingSeconds());
    animation.spring = spring;
    return animation;
}

Animation Animation::group(std::vector<Animation> children, double duration)
{
    Animation animation;
    animation.children = std::move(children);
    animation.duration = duration;
    return animation;
}

Animator& Animator::shared()
{
    // Never deleted, so no destructor at program exit can take it away from code still using it.
    static Animator* animator = new Animator;
    return *animator;
}

// The scheduler's clock is used so that a test scheduler controls both the ticks and the values
// shown.
double Animator::nowSeconds() const { return Scheduler::current().now().count() / 1000.0; }

const Animator::Object* Animator::find(const QObject* target) const
{
    for (const auto& object : m_objects)
        if (object->target == target && !object->target.isNull())
            return object.get();
    return nullptr;
}

Animator::Object& Animator::objectOf(const QObject* target)
{
    // Entries of destroyed targets go first: a new object may reuse an address.
    std::erase_if(m_objects, [](const auto& object) { return object->target.isNull(); });
    if (const Object* found = find(target))
        return const_cast<Object&>(*found);
    // Allocated one by one, so references to an entry stay valid when the list grows and moves its
    // pointers.
    auto object = std::make_unique<Object>();
    object->target = target;
    m_objects.push_back(std::move(object));
    return *m_objects.back();
}

void Animator::setOnChange(const QObject* target, std::function<void()> onChange)
{
    objectOf(target).onChange = std::move(onChange);
}

void Animator::setModelValue(const QObject* target, const QByteArray& keyPath, const QVariant& value)
{
    // Neither calls the change callback nor stops animations; one running on this key path goes on
    // covering the new value.
    objectOf(target).model.insert(keyPath, value);
}

QVariant Animator::modelValue(const QObject* target, const QByteArray& keyPath) const
{
    const Object* object = find(target);
    return object ? object->model.value(keyPath) : QVariant();
}

QVariant Animator::presentationValue(const QObject* target, const QByteArray& keyPath) const
{
    const Object* object = find(target);
    if (!object)
        return {};
    const QVariant model = object->model.value(keyPath);
    QVariant shown = model;
    const double now = nowSeconds();
    // Later animations override earlier ones on the same key path. Ended ones still in the list
    // fill forwards, so they take part too.
    for (const Running& running : object->running)
        if (auto value = valueAt(running.animation, keyPath, now - running.startSeconds, model, false))
            shown = *value;
    return shown;
}

void Animator::add(const QObject* target, const QByteArray& key, Animation animation)
{
    if (!target)
        return;
    // This has to come before the removal: a fade replaced while it shows 0.4 then continues from
    // 0.4 instead of jumping to the model value.
    resolveFrom(animation, [&](const QByteArray& keyPath) { return presentationValue(target, keyPath); });
    remove(target, key);
    // Looked up after the removal, because the old animation's completion may itself change the
    // list of targets.
    Object& object = objectOf(target);
    Running running;
    running.key = key;
    // A negative delay counts as none. Only the outermost delay goes into the start time;
    // valueAt() subtracts those of children.
    running.startSeconds = nowSeconds() + std::max(animation.beginDelay, 0.0);
    running.steppedSeconds = nowSeconds();
    running.animation = std::move(animation);
    object.running.push_back(std::move(running));
    ensureTicking();
}

void Animator::remove(const QObject* target, const QByteArray& key)
{
    const Object* found = find(target);
    if (!found)
        return;
    auto& running = const_cast<Object*>(found)->running;
    const auto it = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.key == key; });
    if (it == running.end())
        return;
    // Taken out before the erase and called last, as it may add or remove animations and so
    // invalidate the iterator. An animation that finished but stayed to fill has already reported
    // and is not called again.
    auto completion = std::move(it->animation.completion);
    const bool finished = it->finished;
    running.erase(it);
    stopWhenIdle();
    if (completion && !finished)
        completion(false);
}

void Animator::stopWhenIdle()
{
    for (const auto& object : m_objects)
        for (const Running& running : object->running)
            if (!running.finished && !object->target.isNull())
                return;
    m_tick.cancel();
}

void Animator::removeAll(const QObject* target)
{
    // keys() returns a copy, so removals, and completions that change the list, do not disturb the
    // loop.
    for (const QByteArray& key : keys(target))
        remove(target, key);
}

bool Animator::has(const QObject* target, const QByteArray& key) const
{
    // An animation that has ended but fills forwards still counts.
    const QList<QByteArray> all = keys(target);
    return all.contains(key);
}

QList<QByteArray> Animator::keys(const QObject* target) const
{
    QList<QByteArray> all;
    if (const Object* object = find(target))
        for (const Running& running : object->running)
            all.append(running.key);
    return all;
}

namespace {

std::chrono::milliseconds stepOf(const Animation& animation)
{
    // A step of 0.1 seconds gives 100 ms; zero or a negative step gives one frame, the shortest
    // interval allowed.
    const auto step = std::chrono::milliseconds(std::llround(std::max(animation.stepSeconds, 0.0) * 1000));
    return std::max(step, Animator::kFrame);
}

} // namespace

std::chrono::milliseconds Animator::neededInterval() const
{
    std::optional<std::chrono::milliseconds> shortest;
    for (const auto& object : m_objects) {
        if (object->target.isNull())
            continue;
        for (const Running& running : object->running)
            if (!running.finished)
                shortest = std::min(shortest.value_or(stepOf(running.animation)), stepOf(running.animation));
    }
    return shortest.value_or(kFrame);
}

void Animator::ensureTicking()
{
    // A test may install another scheduler: the task lives on the current one.
    Scheduler& scheduler = Scheduler::current();
    const std::chrono::milliseconds interval = neededInterval();
    // Leaving a suitable task alone matters: restarting it on each add() would keep putting off
    // the next tick.
    if (m_tick.isActive() && m_tickScheduler == &scheduler && m_tickInterval == interval)
        return;
    m_tick.cancel();
    m_tickScheduler = &scheduler;
    m_tickInterval = interval;
    m_tick = scheduler.every(interval, nullptr, [this] { tick(); });
}

void Animator::tick()
{
    std::erase_if(m_objects, [](const auto& object) { return object->target.isNull(); });
    const double now = nowSeconds();
    // Callbacks are gathered here and called after the loop, since they may add or remove
    // animations in the lists being walked.
    std::vector<std::function<void(bool)>> completions;
    std::vector<std::function<void()>> changes;
    bool stillRunning = false;
    for (const auto& object : m_objects) {
        bool changed = false;
        for (Running& running : object->running) {
            if (running.finished)
                continue;
            if (now - running.startSeconds >= totalSeconds(running.animation)) {
                changed = true;
                // Marks the completion as dealt with, so a later remove() of a filling animation
                // does not report it as cancelled.
                running.finished = true;
                if (running.animation.completion)
                    completions.push_back(std::move(running.animation.completion));
                continue;
            }
            stillRunning = true;
            // Half a frame early still counts, as timers fire a little late
            // or early.
            const double step = stepOf(running.animation).count() / 1000.0;
            // Each animation keeps its own pace: a slow one reports a change only at its own
            // steps, even when a faster one makes the tick run more often.
            if (now - running.steppedSeconds >= step - kFrame.count() / 2000.0) {
                changed = true;
                running.steppedSeconds = now;
            }
        }
        // Filling animations stay in the list, because presentationValue() still takes their end
        // value from them.
        std::erase_if(object->running,
                      [](const Running& running) { return running.finished && !running.animation.fillForwards; });
        if (changed && object->onChange)
            changes.push_back(object->onChange);
    }
    // The tick is settled before the callbacks run; cancelling afterwards would stop a tick that a
    // callback had just started through add().
    if (!stillRunning)
        m_tick.cancel();
    else
        ensureTicking(); // the fastest running animation may have ended
    // A target is told once per tick however many of its animations moved, and before the
    // completions, which may start the next animation.
    for (auto& change : changes)
        change();
    for (auto& completion : completions)
        completion(true);
}

} // namespace nuvaro::platform
