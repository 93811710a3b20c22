// The hand-sign toast on a private X display: where it stands, how long it
// stays, and that a recording's excluder gets its window before anyone sees
// it.

#include "capture/RecordingSignToast.h"

#include "overlays/HUDPanel.h"
#include "platform/ManualScheduler.h"

#include "support/PrivateDisplay.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::capture::RecordingSignToast;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenInfo;

// Under a compositing manager, so that fades take their time.
const nuvaro::test::DisplayForSuite kDisplay("RecordingSignToastTest", {.compositor = nuvaro::test::picomCompositor()});

ScreenInfo monitor(const QRectF& frame, const QRectF& visible)
{
    ScreenInfo info;
    info.frame = frame;
    info.visibleFrame = visible;
    return info;
}

// Saves the toast's window over a desktop-like backdrop as NAME.png in
// $NUVARO_OVERLAYS_PNG_DIR, when set.
void render(QWidget* widget, const QString& name)
{
    const QByteArray folder = qgetenv("NUVARO_OVERLAYS_PNG_DIR");
    if (folder.isEmpty())
        return;
    QImage image(widget->size() + QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(90, 110, 140));
    QPainter painter(&image);
    painter.fillRect(QRect(0, image.height() / 2, image.width(), image.height() / 2), QColor(235, 235, 225));
    painter.end();
    widget->render(&image, QPoint(16, 16), QRegion(), QWidget::DrawChildren);
    image.save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
}

TEST(RecordingSignToastPlacement, AboveItsAnchorInsideTheVisibleFrame)
{
    // Two monitors side by side (bottom-left points); the left one has a
    // 40-point panel at the bottom and a 30-point bar at the top.
    const ScreenInfo left = monitor({0, 0, 1280, 800}, {0, 40, 1280, 730});
    const ScreenInfo right = monitor({1280, 0, 1024, 768}, {1280, 0, 1024, 768});
    const std::vector<ScreenInfo> both{left, right};
    const QSizeF pill(120, 38);

    struct Row {
        const char* name;
        std::optional<QRectF> near;
        QPointF pointer;
        QRectF screen;
        QRectF frame;
    };
    const Row rows[] = {
        // No rectangle: centred on the display under the pointer, its
        // bottom edge 28 + 48 + 52 = 128 points above the visible bottom.
        {"under the pointer", std::nullopt, {1500, 300}, right.frame, {1732, 128, 120, 38}},
        {"main display", std::nullopt, {100, 300}, left.frame, {580, 168, 120, 38}},
        // Pointer off every monitor: the main one.
        {"pointer nowhere", std::nullopt, {-50, -50}, left.frame, {580, 168, 120, 38}},
        // Above a control bar, 52 points over its top.
        {"above a bar", QRectF(1400, 60, 300, 44), {100, 300}, right.frame, {1490, 156, 120, 38}},
        // A bar near the top: pushed down inside the visible frame.
        {"bar near the top", QRectF(500, 700, 300, 44), {1500, 300}, left.frame, {590, 732, 120, 38}},
        // A bar at the left edge: moved right, not resized.
        {"bar at the edge", QRectF(0, 100, 60, 44), {100, 300}, left.frame, {0, 196, 120, 38}},
    };
    for (const Row& row : rows) {
        const auto screen = RecordingSignToast::screenFor(row.near, both, row.pointer);
        ASSERT_TRUE(screen) << row.name;
        EXPECT_EQ(screen->frame, row.screen) << row.name;
        EXPECT_EQ(RecordingSignToast::frameFor(pill, row.near, *screen), row.frame) << row.name;
    }
    EXPECT_FALSE(RecordingSignToast::screenFor(std::nullopt, {}, {0, 0}));
}

class RecordingSignToastTest : public ::testing::Test {
protected:
    void SetUp() override { Scheduler::setCurrent(&scheduler); }
    void TearDown() override { Scheduler::setCurrent(nullptr); }

    ManualScheduler scheduler;
    nuvaro::platform::capture::ScreenRegistry registry;
};

TEST_F(RecordingSignToastTest, ASecondSignReplacesTheFirstAndStaysItsOwnTime)
{
    RecordingSignToast toast(registry);
    toast.show(QStringLiteral("Full screen"), QStringLiteral("☝️"));
    QPointer<nuvaro::overlays::HUDPanel> first = toast.panel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(toast.isRevealed());
    EXPECT_EQ(toast.shownText(), QStringLiteral("☝️  Full screen"));
    EXPECT_EQ(toast.label()->accessibleName(), QStringLiteral("Full screen"));
    EXPECT_TRUE(first->ignoresMouseEvents());
    EXPECT_FALSE(first->isMovable());

    // It rises 8 points into place over 0.3 s.
    const QRectF settled = toast.frame();
    const QRect target = registry.geometry().toTopLeft(settled).toRect();
    EXPECT_EQ(first->geometry().topLeft(), target.topLeft() + QPoint(0, 8));
    scheduler.advance(300ms);
    EXPECT_EQ(first->geometry(), target);
    render(first, QStringLiteral("recording-sign-toast"));

    scheduler.advance(200ms);
    toast.show(QStringLiteral("Cancelled"), QStringLiteral("✊"));
    QPointer<nuvaro::overlays::HUDPanel> second = toast.panel();
    ASSERT_NE(second, first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000)) << "the first toast stayed";

    // 1.5 s from its own show, not the first's.
    scheduler.advance(1499ms);
    EXPECT_EQ(toast.panel(), second.data());
    scheduler.advance(1ms);
    EXPECT_EQ(toast.panel(), nullptr);
    scheduler.advance(RecordingSignToast::kFade);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 2000)) << "the faded toast stayed";

    // A sign while the last one fades: that one goes at once.
    toast.show(QStringLiteral("Paused"), QStringLiteral("✌️"));
    QPointer<nuvaro::overlays::HUDPanel> fading = toast.panel();
    toast.dismiss();
    toast.show(QStringLiteral("Resumed"), QStringLiteral("✌️"));
    EXPECT_FALSE(fading.isNull() ? false : fading->isOrderedFront()) << "two signs on screen";
}

TEST_F(RecordingSignToastTest, DuringARecordingTheExcluderComesBeforeTheReveal)
{
    RecordingSignToast toast(registry);
    std::uint32_t handed = 0;
    std::function<void()> reveal;
    toast.show(QStringLiteral("Paused"), QStringLiteral("✌️"), QRectF(400, 40, 300, 44),
               [&](std::uint32_t window, std::function<void()> step) {
                   handed = window;
                   reveal = std::move(step);
               });
    ASSERT_TRUE(toast.panel());
    EXPECT_EQ(handed, toast.panel()->windowNumber());
    EXPECT_FALSE(toast.isRevealed());
    scheduler.advance(300ms);
    EXPECT_EQ(toast.panel()->alphaValue(), 0.0) << "seen before it was left out of the recording";

    reveal();
    EXPECT_TRUE(toast.isRevealed());
    scheduler.advance(300ms);
    EXPECT_EQ(toast.panel()->alphaValue(), 1.0);
    EXPECT_EQ(toast.panel()->geometry(), registry.geometry().toTopLeft(toast.frame()).toRect());
    render(toast.panel(), QStringLiteral("recording-sign-toast-paused"));

    // A reveal that comes after the toast was replaced shows nothing.
    toast.show(QStringLiteral("Resumed"), QStringLiteral("✌️"), QRectF(400, 40, 300, 44),
               [&](std::uint32_t, std::function<void()> step) { reveal = std::move(step); });
    auto stale = std::move(reveal);
    toast.show(QStringLiteral("Stopping · saving"), QStringLiteral("👍"), QRectF(400, 40, 300, 44),
               [&](std::uint32_t, std::function<void()> step) { reveal = std::move(step); });
    stale();
    EXPECT_FALSE(toast.isRevealed());
    toast.dismiss();
    reveal();
    EXPECT_EQ(toast.panel(), nullptr);
}

} // namespace
