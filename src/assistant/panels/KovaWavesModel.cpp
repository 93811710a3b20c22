/*
 * Turns two levels and a thinking flag into moving curves, with the clock passed in, so it needs
 * no window or timer. target() stores the goals and says whether stepping must start; step() then
 * eases presence, voice and the ribbon heights towards them until the waves have faded out. The
 * line functions read that state without changing it and return points for a given width and
 * height, so one state can be drawn again at any size.
 */
#include "assistant/panels/KovaWavesModel.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::assistant {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSilent = 0.01;
constexpr double kGone = 0.004;

// NaN would pass through std::clamp unchanged and then stay in the eased values, so anything not
// finite counts as silence.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// sin(π x / W) with its base kept at 0 or above: at x = W rounding can make
// it a hair negative, and a negative base to a fractional power is NaN.
double arch(double x, double width) { return std::max(0.0, std::sin(kPi * x / width)); }

// The cap at 1 keeps a long frame from overshooting: at 10 per second and dt 0.1 the value lands
// on the target.
void approach(double& value, double target, double fraction) { value += (target - value) * std::min(fraction, 1.0); }

} // namespace

const std::array<KovaWavesModel::Layer, 5>& KovaWavesModel::layers()
{
    static const std::array<Layer, 5> table = {{
        {QColor(59, 130, 246), QColor(37, 99, 235), 0.36, 0.27, 0.9, 0.05, 1.0, 0.2},
        {QColor(139, 92, 246), QColor(124, 58, 237), 0.34, 0.25, 1.3, -0.065, 0.88, 1.9},
        {QColor(255, 107, 31), QColor(234, 88, 12), 0.44, 0.32, 1.75, 0.08, 0.76, 3.1},
        {QColor(255, 191, 0), QColor(202, 138, 4), 0.36, 0.30, 2.3, -0.095, 0.6, 4.4},
        {QColor(255, 72, 38), QColor(220, 38, 38), 0.28, 0.20, 3.0, 0.115, 0.46, 5.6},
    }};
    return table;
}

KovaWavesModel::KovaWavesModel(double startTime, double now, bool reduced)
    : t(startTime), lastTick(now), reduced(reduced)
{
}

KovaWavesModel::Start KovaWavesModel::target(double kova, double user, bool isThinking, double now)
{
    targetKova = clamp01(kova);
    targetUser = clamp01(user);
    thinking = isThinking;
    if (!(targetKova > kSilent || targetUser > kSilent || thinking || presence > kGone))
        return Start::Nothing;
    if (running)
        return Start::Nothing;
    // Without this the first step would count the idle time since the last frame as elapsed, up to
    // its 0.1 s cap.
    lastTick = now;
    if (reduced) {
        presence = 1;
        return Start::Still;
    }
    running = true;
    return Start::Timer;
}

double KovaWavesModel::ribbonLevel() const
{
    double level = std::max(targetKova, 0.8 * targetUser);
    if (thinking)
        level = std::max(level, 0.12);
    return level;
}

bool KovaWavesModel::wantsPresence() const { return thinking || targetKova > kSilent || targetUser > kSilent; }

bool KovaWavesModel::step(double now)
{
    const double dt = std::clamp(now - lastTick, 0.0, 0.1);
    lastTick = now;
    t += dt;
    const double level = ribbonLevel();
    const double goal = wantsPresence() ? 1.0 : 0.0;
    approach(presence, goal, (goal > presence ? 4.0 : 1.6) * dt);
    approach(voice, targetKova, 10 * dt);
    for (int i = 0; i < 5; ++i) {
        const double target = (0.75 + 0.25 * std::sin((0.37 * i + 0.9) * t + i)) * level;
        approach(sm[std::size_t(i)], target, (target > sm[std::size_t(i)] ? 9.0 : 3.0) * dt);
    }
    halo += dt * (targetKova > kSilent ? 1.1 : 0.55);
    halo -= std::floor(halo);
    // The goal is checked too: presence is 0 at a fresh start, and a first step with dt 0 would
    // otherwise end the run.
    if (goal == 0 && presence < kGone) {
        running = false;
        presence = 0;
        return true;
    }
    return false;
}

void KovaWavesModel::hide()
{
    running = false;
    presence = 0;
    voice = 0;
    sm.fill(0);
}

KovaWavesModel::Sizes KovaWavesModel::sizes(double width, double height)
{
    return {std::min({1.1 * width, 2.2 * height, 900.0}), std::clamp(width / 1000, 0.55, 1.0),
            std::max(width / 200, 4.0)};
}

// For a width of 620, f is 90 and r0 is 31.5: within 31.5 of the centre e is 0.2, from 135
// outwards it is 1, with a smooth cubic between. The result is 0.2 at the centre and 0.22 at the
// ends.
double KovaWavesModel::envelope(double x, double width)
{
    const double cx = width / 2;
    const double f = std::min(0.2 * width, 90.0);
    const double r0 = 0.35 * f;
    const double span = 1.5 * f - r0;
    const double u = span > 0 ? std::clamp((std::abs(x - cx) - r0) / span, 0.0, 1.0) : 1.0;
    const double e = 0.2 + 0.8 * u * u * (3 - 2 * u);
    const double p = 0.22 + 0.78 * std::pow(arch(x, width), 0.9);
    return e * p;
}

// The step must be above 0 or the loop would not end. Width 10 and step 4 give 0, 4, 8, 10; the
// strict test keeps the width from appearing twice.
QList<double> KovaWavesModel::samples(double width, double step)
{
    QList<double> xs;
    xs.reserve(qsizetype(width / step) + 2);
    for (double x = 0; x < width; x += step)
        xs.append(x);
    xs.append(width);
    return xs;
}

QList<QPointF> KovaWavesModel::ribbonLine(int h, bool bottom, const QList<double>& xs, double width,
                                          double height) const
{
    const Layer& layer = layers()[std::size_t(h)];
    const Sizes s = sizes(width, height);
    const double cy = height / 2;
    // The 0.03 keeps a silent ribbon moving: in a 620 × 220 view a0 is 484, so the first ribbon's
    // amplitude goes from 14.5 at rest to 96.8 at full level.
    double amplitude = (0.03 + 0.17 * sm[std::size_t(h)]) * s.a0 * layer.amp;
    double phase = layer.speed * t * 2 * kPi + layer.phase;
    if (bottom) {
        phase += 1.3 + 0.9 * std::sin(h + 0.21 * t);
        amplitude *= 0.8;
    }
    const double k = layer.freq * 2 * kPi * s.m;
    QList<QPointF> points;
    points.reserve(xs.size());
    for (const double x : xs) {
        const double w = 0.64 * std::sin(k * x / width + phase) + 0.36 * std::sin(1.73 * k * x / width - 1.31 * phase + 1.1);
        points.append(QPointF(x, cy + envelope(x, width) * amplitude * w));
    }
    return points;
}

QList<QPointF> KovaWavesModel::voiceLine(const QList<double>& xs, double width, double height) const
{
    const Sizes s = sizes(width, height);
    const double cy = height / 2;
    // Uses the eased voice, not the raw target, so the line swells and dies away smoothly. The
    // weights in w add up to 1, which keeps the line within this amplitude.
    const double amplitude = s.a0 * 0.16 * voice;
    QList<QPointF> points;
    points.reserve(xs.size());
    for (const double x : xs) {
        if (x == 0) {
            points.append(QPointF(0, cy));
            continue;
        }
        const double w = 0.7 * std::sin(2 * kPi * 3.4 * s.m * x / width - 5.2 * t)
                         + 0.3 * std::sin(2 * kPi * 5.9 * s.m * x / width + 3.64 * t);
        points.append(QPointF(x, cy + w * envelope(x, width) * amplitude * std::pow(arch(x, width), 1.6)));
    }
    return points;
}

} // namespace nuvaro::assistant
