// The orb's motion on a ManualScheduler, offscreen: the pop-in and its
// fade, hover, the breathing glow (and how seldom it repaints), the wake
// pulse, and what Reduce Motion leaves of them. Renders the orb's looks.
#include "assistant/panels/KovaOrbPanel.h"
#include "assistant/panels/KovaOrbView.h"

#include "overlays/HUDPanel.h"
#include "platform/Animator.h"
#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"
#include "platform/desktop/ReduceMotion.h"
#include "support/MotionAlwaysOn.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace std::chrono_literals;

namespace {

class KovaOrbTest : public ::testing::Test {
protected:
    KovaOrbTest()
    {
        platform::Scheduler::setCurrent(&scheduler);
        defaults = std::make_unique<platform::Defaults>(dir.filePath(QStringLiteral("defaults.json")));
    }
    ~KovaOrbTest() override { platform::Scheduler::setCurrent(nullptr); }

    // Steps time in frames, letting the widgets paint in between.
    void run(std::chrono::milliseconds span)
    {
        for (auto done = 0ms; done < span; done += platform::Animator::kFrame) {
            scheduler.advance(platform::Animator::kFrame);
            QApplication::processEvents();
        }
    }

    platform::ManualScheduler scheduler;
    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
};

// Counts the paints of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// The orb in each look, side by side at 3 ×, over a dark band and a light one,
// as orb-looks.png in $NUVARO_ASSISTANT_PNG_DIR when set.
void renderLooks(const std::vector<QImage>& looks)
{
    const QByteArray folder = qgetenv("NUVARO_ASSISTANT_PNG_DIR");
    if (folder.isEmpty() || looks.empty())
        return;
    const int side = looks.front().width() * 3;
    QImage strip(side * int(looks.size()), side * 2, QImage::Format_ARGB32_Premultiplied);
    strip.fill(QColor(40, 44, 56));
    QPainter painter(&strip);
    painter.fillRect(QRect(0, side, strip.width(), side), QColor(225, 228, 220));
    for (std::size_t i = 0; i < looks.size(); ++i) {
        const QImage big = looks[i].scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPoint(int(i) * side, 0), big);
        painter.drawImage(QPoint(int(i) * side, side), big);
    }
    painter.end();
    strip.save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("orb-looks.png")));
}

QImage snapshot(KovaOrbView& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST_F(KovaOrbTest, PopsInOnceFadesAndBreathesSlowly)
{
    KovaOrbPanel orb(defaults.get(), nullptr, &test::motionAlwaysOn());
    orb.show(true);
    overlays::HUDPanel& panel = *orb.panel();
    KovaOrbView& view = *orb.view();
    EXPECT_EQ(view.look().scale, 0.4);
    // The fade needs a compositing manager, which offscreen has not: it
    // snaps to opaque at once.
    EXPECT_EQ(panel.alphaValue(), 1.0);
    run(240ms);
    EXPECT_GT(view.look().scale, 1.05) << "the spring overshoots";
    run(1760ms);
    EXPECT_NEAR(view.look().scale, 1.0, 0.002);
    // Already showing: no second pop.
    orb.show(true);
    EXPECT_EQ(view.look().scale, 1.0);
    // Hidden, nothing ticks.
    orb.orderOut();
    EXPECT_FALSE(view.isBreathing());
    EXPECT_FALSE(platform::Animator::shared().isTicking());
    orb.show(false);
    EXPECT_EQ(view.look().scale, 1.0);

    // The breath: 6 to 12 and back over 4.8 s, a step (and a paint) every
    // 0.1 s, not 60 a second.
    ASSERT_TRUE(view.isBreathing());
    PaintCounter counter;
    view.installEventFilter(&counter);
    const double before = view.look().glowRadius;
    run(2400ms);
    EXPECT_NEAR(view.look().glowRadius, 12 - (before - 6), 0.05);
    EXPECT_GE(counter.paints, 20);
    EXPECT_LE(counter.paints, 26);
    EXPECT_EQ(platform::Animator::shared().tickInterval(), 100ms);

    // Hover swells over 0.18 s and goes back.
    view.setHover(true);
    run(96ms);
    EXPECT_GT(view.look().hover, 1.03);
    EXPECT_LT(view.look().hover, 1.06);
    run(96ms);
    EXPECT_EQ(view.look().hover, 1.06);
    view.setHover(false);
    run(200ms);
    EXPECT_EQ(view.look().hover, 1.0);
}

TEST_F(KovaOrbTest, TheWakePulseFlashesTheRingSpringsAndFlares)
{
    KovaOrbPanel orb(defaults.get(), nullptr, &test::motionAlwaysOn());
    orb.show(false);
    KovaOrbView& view = *orb.view();
    // As under a compositing manager (offscreen has none).
    view.setGlowShown(true);
    std::vector<QImage> looks{snapshot(view)};
    view.setHover(true);
    run(200ms);
    looks.push_back(snapshot(view));
    view.setHover(false);
    run(200ms);
    // Mid-breath, at the glow's widest.
    while (view.look().glowRadius < 11.9)
        run(100ms);
    looks.push_back(snapshot(view));

    orb.setActive(true);
    view.pulse();
    const KovaOrbView::Look start = view.look();
    EXPECT_EQ(start.scale, 1.25);
    EXPECT_EQ(start.ringOpacity, 1.0);
    EXPECT_EQ(start.glowRadius, 14.0);
    EXPECT_EQ(start.glowOpacity, 1.0);
    run(96ms);
    looks.push_back(snapshot(view));
    run(1500ms);
    const KovaOrbView::Look after = view.look();
    EXPECT_NEAR(after.scale, 1.0, 0.002);
    EXPECT_EQ(after.ringOpacity, 1.0);
    EXPECT_EQ(after.glowOpacity, 0.7);
    EXPECT_TRUE(view.isBreathing()) << "the breath goes on under the flare";
    looks.push_back(snapshot(view));
    renderLooks(looks); // idle, hover, mid-breath, wake pulse, active

    // The ring fades out over 0.2 s.
    orb.setActive(false);
    run(96ms);
    EXPECT_GT(view.look().ringOpacity, 0.0);
    run(200ms);
    EXPECT_EQ(view.look().ringOpacity, 0.0);
}

TEST_F(KovaOrbTest, UnderReduceMotionOnlyTheRingFades)
{
    ASSERT_TRUE(test::setDesktopAnimations(false));
    platform::ReduceMotion reduced;
    if (!reduced.isBacked())
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    ASSERT_TRUE(reduced.isOn());
    KovaOrbPanel orb(defaults.get(), nullptr, &reduced);
    orb.show(true);
    KovaOrbView& view = *orb.view();
    EXPECT_EQ(orb.panel()->alphaValue(), 1.0);
    EXPECT_FALSE(view.isBreathing());
    view.setHover(true);
    orb.setActive(true);
    view.pulse();
    EXPECT_EQ(view.look().scale, 1.0);
    EXPECT_EQ(view.look().hover, 1.0);
    EXPECT_EQ(view.look().glowRadius, 8.0);
    EXPECT_EQ(view.look().ringOpacity, 1.0);
    run(1s);
    EXPECT_FALSE(platform::Animator::shared().isTicking());
    EXPECT_TRUE(test::setDesktopAnimations(true));
}
