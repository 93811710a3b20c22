// Whole recordings through the capture engine, with everything real: the
// X server with openbox and picom, the head-up windows, the synthetic
// camera, the recording session and its movie.
#include "recording/CaptureEngine.h"

#include "overlays/CameraBubble.h"
#include "overlays/ControlBar.h"
#include "overlays/HUDPanel.h"
#include "overlays/Teleprompter.h"

#include "platform/camera/CameraBroker.h"

#include "support/MediaFixtures.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/display/ColouredWindow.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::CaptureEngine;

namespace {

const nuvaro::test::DisplayForSuite kPicom("CaptureEngineEndToEnd", {.compositor = nuvaro::test::picomCompositor()});

const QString kCamera = QStringLiteral("end-to-end-camera");
// The camera is plain green, so that its picture is told from everything else.
const QColor kGreen(0, 255, 0);

QColor pixel(const VideoFrame& frame, QPointF at)
{
    const QPoint p = at.toPoint();
    const std::uint8_t* px = frame.row(p.y()) + p.x() * 4;
    return QColor(px[2], px[1], px[0]);
}

// Near `colour` after the movie's compression.
bool near(const QColor& seen, const QColor& colour)
{
    return std::abs(seen.red() - colour.red()) < 48 && std::abs(seen.green() - colour.green()) < 48 &&
           std::abs(seen.blue() - colour.blue()) < 48;
}

std::string name(const QColor& colour)
{
    return colour.name().toStdString();
}

// An engine recording for real, its events noted.
class Recorder {
public:
    Recorder()
    {
        CameraBroker::shared().registerSyntheticDevice(
            {kCamera, QStringLiteral("Green camera")},
            QStringLiteral("color=c=0x00ff00:size=320x240:rate=30,format=yuyv422,realtime"));
        engine.setOnEvent([this](const QVariantMap& e) { events.push_back(e); });
    }
    ~Recorder()
    {
        if (!file.isEmpty())
            QFile::remove(file);
    }

    bool waitFor(const QString& type, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return types().contains(type); }, ms);
    }
    // Stops and waits for the movie; its frames.
    std::vector<VideoFrame> finish()
    {
        engine.stop();
        if (!QTest::qWaitFor([&] { return types().contains("stopped") || types().contains("error"); }, 30000))
            return {};
        file = events.back().value(QStringLiteral("filePath")).toString();
        return nuvaro::test::decodeVideo(file);
    }
    QStringList types() const
    {
        QStringList list;
        for (const QVariantMap& e : events)
            list << e.value(QStringLiteral("type")).toString();
        return list;
    }

    CaptureEngine engine;
    std::vector<QVariantMap> events;
    QString file;
};

CaptureEngine::StartOptions displayOptions()
{
    CaptureEngine::StartOptions options;
    options.targetType = QStringLiteral("display");
    options.targetId = nuvaro::platform::capture::ScreenRegistry().primary()->displayId;
    options.mic = false;
    options.systemAudio = false;
    return options;
}

} // namespace

TEST(CaptureEngineEndToEnd, ADisplayRecordingKeepsTheBubbleAndLeavesTheHeadUpWindowsOut)
{
    auto backdrop = nuvaro::test::colouredWindow(Qt::magenta, QRect(0, 0, 1920, 1080));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    Recorder recorder;
    CaptureEngine::StartOptions options = displayOptions();
    options.cameraDeviceId = kCamera;
    options.teleprompterText = QStringLiteral("Hello, this is the script.");
    options.countdownSeconds = 1;
    ASSERT_FALSE(recorder.engine.start(options));
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("started")));
    // Without any sound the bar's warning shows.
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("audioNone")));
    recorder.engine.toast().show(QStringLiteral("A toast while recording"), QStringLiteral("info"));
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("duration"), 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.events.back().value("seconds").toLongLong() >= 2; }, 5000));
    ASSERT_TRUE(recorder.engine.toast().isRevealed());

    // Where each window is, in the movie's pixels (top-left, scale 1).
    const QRect bubble = recorder.engine.bubble()->panel()->geometry();
    std::vector<QPoint> leftOut;
    for (const QWidget* window :
         {static_cast<QWidget*>(recorder.engine.controlBar()->panel()),
          static_cast<QWidget*>(recorder.engine.controlBar()->warningPanel()),
          static_cast<QWidget*>(recorder.engine.teleprompter()->panel()),
          static_cast<QWidget*>(recorder.engine.toast().panel())}) {
        // The window's middle, and a point a little inside its left edge.
        const QRect g = window->geometry();
        leftOut.push_back(g.center());
        leftOut.push_back(g.topLeft() + QPoint(12, g.height() / 2));
    }
    // The bubble's bar straddles the bubble's top edge: its upper half.
    leftOut.push_back(recorder.engine.bubble()->controls()->geometry().center() - QPoint(0, 12));
    ASSERT_TRUE(recorder.engine.controlBar()->warningPanel()->isVisible());
    const std::vector<VideoFrame> frames = recorder.finish();
    ASSERT_FALSE(frames.empty());

    QStringList steps = recorder.types();
    steps.removeAll(QStringLiteral("audioNone"));
    EXPECT_EQ(steps, (QStringList{"countdown", "started", "duration", "duration", "finalizing", "stopped"}));
    EXPECT_EQ(recorder.events[0].value("seconds").toLongLong(), 1);

    const VideoFrame& last = frames.back();
    EXPECT_TRUE(near(pixel(last, bubble.center()), kGreen)) << name(pixel(last, bubble.center()));
    for (const QPoint at : leftOut)
        EXPECT_TRUE(near(pixel(last, at), Qt::magenta)) << name(pixel(last, at)) << " at " << at.x() << "," << at.y();
}

TEST(CaptureEngineEndToEnd, AnAreaRecordingHasTheAreaSizeAndNoOutline)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    qputenv("PULSE_SERVER", pulse.server());
    auto backdrop = nuvaro::test::colouredWindow(Qt::magenta, QRect(0, 0, 1920, 1080));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    Recorder recorder;
    CaptureEngine::StartOptions options = displayOptions();
    options.systemAudio = true;
    options.countdownSeconds = 0;
    options.areaRect = QRectF(300, 200, 640, 360);
    ASSERT_FALSE(recorder.engine.start(options));
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("started")));
    // Something changes inside the area, so that frames keep coming.
    for (int i = 0; i < 10; ++i) {
        backdrop->setPalette(QPalette(i % 2 ? QColor(Qt::magenta) : QColor(250, 0, 250)));
        QTest::qWait(100);
    }
    const std::vector<VideoFrame> frames = recorder.finish();
    ASSERT_FALSE(frames.empty());
    const VideoFrame& last = frames.back();
    EXPECT_EQ(last.width(), 640);
    EXPECT_EQ(last.height(), 360);
    // Every edge pixel is the backdrop: the outline lies outside the area.
    for (int x = 0; x < 640; x += 7) {
        for (int y : {0, 1, 358, 359})
            ASSERT_TRUE(near(pixel(last, QPointF(x, y)), Qt::magenta)) << x << "," << y;
    }
    for (int y = 0; y < 360; y += 7) {
        for (int x : {0, 1, 638, 639})
            ASSERT_TRUE(near(pixel(last, QPointF(x, y)), Qt::magenta)) << x << "," << y;
    }
}

TEST(CaptureEngineEndToEnd, AWindowRecordingBurnsTheBubbleInAndFollowsADrag)
{
    auto target = nuvaro::test::colouredWindow(Qt::blue, QRect(200, 150, 800, 600));
    target->setWindowTitle(QStringLiteral("Recorded"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(target.get()));
    Recorder recorder;
    CaptureEngine::StartOptions options = displayOptions();
    options.targetType = QStringLiteral("window");
    options.targetId = target->winId();
    options.cameraDeviceId = kCamera;
    options.countdownSeconds = 1;
    ASSERT_FALSE(recorder.engine.start(options));
    // The window goes under the bubble, the bubble near its middle.
    const QPoint bubbleCentre = recorder.engine.bubble()->panel()->geometry().center();
    target->move(bubbleCentre - QPoint(400, 300));
    ASSERT_TRUE(recorder.waitFor(QStringLiteral("started")));
    // The window's picture changes a little, so that frames keep coming.
    const auto flicker = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            target->setPalette(QPalette(i % 2 ? QColor(Qt::blue) : QColor(0, 0, 245)));
            QTest::qWait(100);
        }
    };
    flicker(10);
    target->move(target->pos() - QPoint(200, 0));
    flicker(15);
    const std::vector<VideoFrame> frames = recorder.finish();
    ASSERT_GT(frames.size(), 10u);

    // The bubble's middle across the movie's middle rows: at the window's
    // middle before the drag, 200 points right of it afterwards.
    const auto greenMiddle = [](const VideoFrame& frame) {
        double sum = 0;
        int count = 0;
        for (int y = frame.height() / 2 - 60; y <= frame.height() / 2 + 60; y += 10) {
            for (int x = 0; x < frame.width(); x += 2) {
                if (near(pixel(frame, QPointF(x, y)), kGreen)) {
                    sum += x;
                    ++count;
                }
            }
        }
        return count ? sum / count : -1.0;
    };
    const double before = greenMiddle(frames.front());
    const double after = greenMiddle(frames.back());
    EXPECT_NEAR(before, frames.front().width() / 2.0, 30);
    EXPECT_NEAR(after - before, 200, 30);
}
