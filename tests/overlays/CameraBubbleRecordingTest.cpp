// The camera bubble in a real display recording: its picture is recorded,
// its bar and grip are not.
#include "overlays/CameraBubble.h"
#include "overlays/HUDPanel.h"

#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"
#include "platform/camera/CameraBroker.h"
#include "recording/RecordingSession.h"

#include "support/MediaFixtures.h"
#include "support/display/ColouredWindow.h"

#include <QEnterEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::overlays::CameraBubble;
using nuvaro::overlays::CameraBubblePrefs;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::RecordingSession;
using nuvaro::recording::RecordingSources;

namespace {

// Four bytes a pixel, in blue, green, red order; the fourth is ignored. The point must lie inside
// the frame, as nothing checks it.
QColor pixel(const VideoFrame& frame, QPoint at)
{
    const std::uint8_t* p = frame.row(at.y()) + at.x() * 4;
    return QColor(p[2], p[1], p[0]);
}

// Near `colour` after the movie's compression.
bool near(const QColor& seen, const QColor& colour)
{
    // Each channel may be off by up to 39, so (20, 230, 30) still passes as pure green, while
    // magenta differs from it in all three.
    return std::abs(seen.red() - colour.red()) < 40 && std::abs(seen.green() - colour.green()) < 40 &&
           std::abs(seen.blue() - colour.blue()) < 40;
}

} // namespace

TEST(CameraBubbleRecording, ADisplayRecordingShowsTheBubbleButNotItsChrome)
{
    nuvaro::platform::ManualScheduler scheduler;
    nuvaro::platform::Scheduler::setCurrent(&scheduler);
    QTemporaryDir store;
    // Preferences go to a file in the temporary folder, so the test neither reads nor changes the
    // user's own.
    nuvaro::platform::Defaults defaults(store.filePath(QStringLiteral("standard.json")));
    const nuvaro::platform::capture::ScreenRegistry registry;
    const auto primary = registry.primary();
    ASSERT_TRUE(primary);

    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("green"), QStringLiteral("Green")},
                                   QStringLiteral("color=c=0x00ff00:size=320x240:rate=30,format=yuyv422,realtime"));
    // The bubble gets a plain pointer to this engine. The engine is declared first and so outlives
    // it.
    auto engine = broker.subscribe(QStringLiteral("green"), {}, CameraBroker::onReadingThread(), {}, {});
    ASSERT_TRUE(engine.ok());

    // A magenta desktop under a 300-point circle at (400, 300) bottom-left.
    auto backdrop = nuvaro::test::colouredWindow(Qt::magenta, QRect(0, 0, 1920, 1080));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    // Saved before the bubble is built with the same store, so that it opens at this place.
    CameraBubblePrefs(defaults).save(QRectF(400, 300, 300, 300), *primary);
    CameraBubble bubble(registry, engine.value().get(), *primary, {.shapeSwitching = true, .store = &defaults});
    bubble.show();
    scheduler.advance(300ms);
    // The pointer enters at the middle of the circle. On the screen that is x 400 + 150 = 550 and,
    // counted from the top, y 1080 - (300 + 150) = 630.
    QEnterEvent enter(QPointF(150, 150), QPointF(150, 150), QPointF(550, 630));
    QCoreApplication::sendEvent(bubble.bubbleView(), &enter);
    scheduler.advance(300ms);
    ASSERT_TRUE(bubble.isChromeShown());
    // The camera's pictures come in real time, which advancing the scheduler does not bring about,
    // so this waits on the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble.hasPicture() && bubble.controls()->isVisible(); }, 10000));
    QTest::qWait(200);

    RecordingSession::Options options;
    options.targetType = QStringLiteral("display");
    options.targetId = primary->displayId;
    auto session = RecordingSession::create(options, RecordingSources::live());
    std::vector<RecordingSession::Event> events;
    session->setOnEvent([&](const RecordingSession::Event& e) { events.push_back(e); });
    session->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 10000));
    // Something changes, so that frames keep coming.
    for (int i = 0; i < 10; ++i) {
        // Ten repaints 100 ms apart give about a second of movie.
        bubble.bubbleView()->update();
        QTest::qWait(100);
    }
    session->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Failed ends the wait too, so the next check can print the recorder's message instead of
        // just timing out.
        return events.back().kind == RecordingSession::Event::Kind::Stopped ||
               events.back().kind == RecordingSession::Event::Kind::Failed;
    }, 30000));
    ASSERT_EQ(events.back().kind, RecordingSession::Event::Kind::Stopped) << events.back().text.toStdString();
    const std::vector<VideoFrame> pictures = nuvaro::test::decodeVideo(events.back().text);
    // For a stopped recording the text is the movie's path. The file is removed as soon as it is
    // decoded, before a failing check can leave it behind.
    QFile::remove(events.back().text);
    ASSERT_FALSE(pictures.empty());
    const VideoFrame& picture = pictures.back();

    // Top-left pixels of the movie: the bubble's middle is the camera's
    // green; the bar's and the grip's middles show the desktop beneath.
    const QRect window = bubble.panel()->geometry();
    // The window's position is used directly as a pixel of the movie, which holds because the
    // movie covers the whole display at its own size.
    EXPECT_TRUE(near(pixel(picture, window.center()), QColor(0, 255, 0))) << pixel(picture, window.center()).name().toStdString();
    for (const QWidget* chrome : {static_cast<QWidget*>(bubble.controls()), static_cast<QWidget*>(bubble.grip())}) {
        // Inside the chrome, off the bubble's ring.
        const QPoint at = chrome == bubble.controls() ? chrome->geometry().center() - QPoint(0, 12)
                                                      : chrome->geometry().center() + QPoint(6, 6);
        // Magenta shows that the chrome was left out and the desktop recorded in its place, not a
        // black or blank patch.
        EXPECT_TRUE(near(pixel(picture, at), QColor(Qt::magenta))) << pixel(picture, at).name().toStdString();
    }
    // Closed while the scheduler is still installed, which is then cleared because it is a local
    // of this test.
    bubble.close();
    nuvaro::platform::Scheduler::setCurrent(nullptr);
}
