// The voice waves' frame step as a pure model, the view's timer on a
// ManualScheduler, and the drawing in dark and light.
#include "assistant/panels/KovaWavesModel.h"
#include "assistant/panels/KovaWavesPanel.h"

#include "platform/ManualScheduler.h"
#include "platform/desktop/ReduceMotion.h"
#include "support/MotionAlwaysOn.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace std::chrono_literals;

namespace {

// Steps `model` at 60 Hz for `seconds` from `from`; the time reached.
double run(KovaWavesModel& model, double from, double seconds)
{
    double now = from;
    for (int i = 0; i < int(std::lround(seconds * 60)); ++i) {
        now += 1.0 / 60;
        model.step(now);
    }
    return now;
}

bool finite(const QList<QPointF>& points)
{
    for (const QPointF& p : points)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false;
    return true;
}

} // namespace

TEST(KovaWavesStep, LevelsPresenceHaloAndIdle)
{
    // The ribbon level: max(kova, 0.8 × user), at least 0.12 while thinking;
    // a level of exactly 0.01 is silent, levels are clamped.
    struct Case {
        double kova, user;
        bool thinking;
        double level;
        KovaWavesModel::Start start;
    };
    const Case cases[] = {
        {0, 0.5, false, 0.4, KovaWavesModel::Start::Timer},   {0.3, 0.5, false, 0.4, KovaWavesModel::Start::Timer},
        {0.7, 0.5, false, 0.7, KovaWavesModel::Start::Timer}, {0, 0, true, 0.12, KovaWavesModel::Start::Timer},
        {0.01, 0.01, false, 0.01, KovaWavesModel::Start::Nothing}, {3, -1, false, 1, KovaWavesModel::Start::Timer},
    };
    for (const Case& c : cases) {
        KovaWavesModel model(10, 0);
        EXPECT_EQ(model.target(c.kova, c.user, c.thinking, 0), c.start) << c.kova << " " << c.user;
        EXPECT_DOUBLE_EQ(model.ribbonLevel(), c.level);
    }

    // Presence rises at 4 a second, the halo turns at 0.55 a second while
    // the agent is silent and 1.1 while it speaks.
    KovaWavesModel model(10, 0);
    model.target(0, 0.5, false, 0);
    model.step(0.05);
    EXPECT_NEAR(model.presence, 0.2, 1e-9);
    EXPECT_NEAR(model.halo, 0.05 * 0.55, 1e-9);
    EXPECT_NEAR(model.voice, 0, 1e-9);
    double now = run(model, 0.05, 3);
    EXPECT_GT(model.presence, 0.99);
    // A stall advances at most 0.1 s.
    const double t = model.t, halo = model.halo;
    model.target(0.5, 0, false, now);
    now += 5;
    model.step(now);
    EXPECT_NEAR(model.t - t, 0.1, 1e-9);
    EXPECT_NEAR(model.halo - halo + (model.halo < halo ? 1 : 0), 0.11, 1e-9);
    EXPECT_NEAR(model.voice, 0.5, 1e-9);

    // Silence: presence falls at 1.6 a second until below 0.004, then idle.
    model.target(0, 0, false, now);
    const double before = model.presence;
    now += 0.05;
    EXPECT_FALSE(model.step(now));
    EXPECT_NEAR(model.presence, before * (1 - 0.08), 1e-9);
    int steps = 0;
    while (!model.step(now += 1.0 / 60) && steps < 1000)
        ++steps;
    EXPECT_LT(steps, 300);
    EXPECT_EQ(model.presence, 0);
    EXPECT_FALSE(model.isRunning());
    // A later signal starts it again.
    EXPECT_EQ(model.target(0.2, 0, false, now), KovaWavesModel::Start::Timer);

    // Reduce motion: shown at once, no timer.
    KovaWavesModel still(10, 0, true);
    EXPECT_EQ(still.target(0.5, 0, false, 0), KovaWavesModel::Start::Still);
    EXPECT_EQ(still.presence, 1);
    EXPECT_FALSE(still.isRunning());
}

TEST(KovaWavesStep, MeasuresAndEverySampleFinite)
{
    const KovaWavesModel::Sizes s = KovaWavesModel::sizes(620, 220);
    EXPECT_DOUBLE_EQ(s.a0, 484);
    EXPECT_DOUBLE_EQ(s.m, 0.62);
    EXPECT_DOUBLE_EQ(s.step, 4);
    const QList<double> xs = KovaWavesModel::samples(620, s.step);
    EXPECT_EQ(xs.size(), 156);
    EXPECT_EQ(xs.back(), 620);
    EXPECT_NEAR(KovaWavesModel::envelope(310, 620), 0.2, 1e-9);
    EXPECT_NEAR(KovaWavesModel::envelope(620, 620), 0.22, 1e-9);

    KovaWavesModel model(42, 0);
    model.target(1, 1, true, 0);
    run(model, 0, 1);
    // Sample positions whose sine rounds a hair below zero must not give NaN.
    for (double width : {620.0, 333.3, 1e-3 + 7})
        for (int h = 0; h < 5; ++h) {
            const QList<double> at = KovaWavesModel::samples(width, KovaWavesModel::sizes(width, 220).step);
            EXPECT_TRUE(finite(model.ribbonLine(h, false, at, width, 220)));
            EXPECT_TRUE(finite(model.ribbonLine(h, true, at, width, 220)));
            EXPECT_TRUE(finite(model.voiceLine(at, width, 220)));
        }
    EXPECT_TRUE(std::isfinite(KovaWavesModel::envelope(std::nextafter(620.0, 1e9), 620)));
}

TEST(KovaWavesView, TicksOnlyWhileSomethingShowsAndRendersDarkAndLight)
{
    platform::ManualScheduler scheduler;
    platform::Scheduler::setCurrent(&scheduler);
    platform::ReduceMotion& motion = test::motionAlwaysOn();
    {
        KovaWavesView view(&motion);
        view.resize(620, 220);
        int idles = 0;
        view.onIdle = [&] { ++idles; };
        view.target(0.01, 0, false);
        EXPECT_FALSE(view.isTicking());
        view.target(0.6, 0.3, false);
        EXPECT_TRUE(view.isTicking());
        scheduler.advance(1500ms);
        EXPECT_GT(view.model().presence, 0.99);

        const QByteArray folder = qgetenv("NUVARO_ASSISTANT_PNG_DIR");
        for (bool dark : {true, false}) {
            QImage image(620, 220, QImage::Format_ARGB32_Premultiplied);
            image.fill(dark ? QColor(28, 30, 36) : QColor(236, 236, 232));
            QPainter painter(&image);
            KovaWavesView::paint(painter, view.model(), 620, 220, dark);
            painter.end();
            EXPECT_NE(image.pixel(310, 110), image.pixel(0, 0));
            if (!folder.isEmpty())
                image.save(QDir(QString::fromLocal8Bit(folder)).filePath(dark ? QStringLiteral("waves-dark.png")
                                                                               : QStringLiteral("waves-light.png")));
        }

        view.target(0, 0, false);
        scheduler.advance(6s);
        EXPECT_EQ(idles, 1);
        EXPECT_FALSE(view.isTicking());
        EXPECT_EQ(scheduler.pendingCount(), 0u);
        view.target(0, 0.2, false);
        EXPECT_TRUE(view.isTicking());
        view.hide();
        EXPECT_FALSE(view.isTicking());
        EXPECT_EQ(view.model().presence, 0);
    }
    platform::Scheduler::setCurrent(nullptr);
}
