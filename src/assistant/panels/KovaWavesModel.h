#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

#include <array>

namespace nuvaro::assistant {

// The voice waves' state and its frame step, without a window: five wave
// ribbons that follow the agent's and the user's levels, a voice line while
// the agent speaks and two halo rings, faded in and out by `presence`.
// Times are seconds of a steady clock the caller passes in (the view's
// Scheduler::now()). A value; main thread or any one thread.
struct KovaWavesModel {
    // One ribbon's look: colours and peak opacities for dark and light,
    // waves across the width, turns per second, relative amplitude, phase.
    struct Layer {
        QColor dark, light;
        double a, al, freq, speed, amp, phase;
    };
    static const std::array<Layer, 5>& layers();

    // What target() asks of the view.
    enum class Start {
        Nothing, // silent and faded out, or already running
        Timer,   // start stepping every frame
        Still,   // reduce motion: fully shown at once, no timer
    };

    explicit KovaWavesModel(double startTime = 0, double now = 0, bool reduced = false);

    // Takes the new levels (clamped to 0…1) and the thinking flag at `now`.
    Start target(double kova, double user, bool thinking, double now);
    // One frame at `now` (dt at most 0.1 s). True when the waves have faded
    // out: the caller stops its timer and reports idle.
    bool step(double now);
    // Cut off at once (presence, voice and ribbons 0, not running); the
    // targets, t and halo stay.
    void hide();

    bool isRunning() const { return running; }
    // The level the ribbons follow: max(kova, 0.8 × user), at least 0.12
    // while thinking.
    double ribbonLevel() const;
    bool wantsPresence() const;

    // The drawing's measures for a W × H view.
    struct Sizes {
        double a0;   // min(1.1 W, 2.2 H, 900)
        double m;    // W / 1000 within 0.55…1.0
        double step; // max(W / 200, 4)
    };
    static Sizes sizes(double width, double height);
    // The envelope at x: the centre dip (0.2 where the orb is, 1 away from
    // it) times the edge taper 0.22 + 0.78 sin(πx/W)^0.9.
    static double envelope(double x, double width);
    // The sample positions 0, S, 2S, … with the last at exactly W.
    static QList<double> samples(double width, double step);
    // Ribbon `h`'s top (bottom: its lower edge) line over `xs`, in a
    // W × H view with y downwards.
    QList<QPointF> ribbonLine(int h, bool bottom, const QList<double>& xs, double width, double height) const;
    // The voice line over `xs`, starting at (0, H/2).
    QList<QPointF> voiceLine(const QList<double>& xs, double width, double height) const;

    double t = 0;
    double lastTick = 0;
    double presence = 0;
    double voice = 0;
    std::array<double, 5> sm{};
    double targetKova = 0;
    double targetUser = 0;
    bool thinking = false;
    double halo = 0;
    bool reduced = false;
    bool running = false;
};

} // namespace nuvaro::assistant
