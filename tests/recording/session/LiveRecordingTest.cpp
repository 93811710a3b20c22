// A whole recording on a real X server (Xvfb with openbox, its own per test
// process) and a sound server of the test's own.
#include "recording/RecordingSession.h"

#include "platform/capture/ScreenRegistry.h"

#include "support/MediaFixtures.h"
#include "support/PrivatePulse.h"
#include "support/display/ColouredWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using nuvaro::platform::media::StreamKind;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::RecordingSession;
using nuvaro::recording::RecordingSources;
using nuvaro::recording::ScreenSource;
using Event = RecordingSession::Event;

namespace {

// The frames the session gets, as they pass.
struct Frames {
    // Guards both fields below, as frames may arrive on another thread than the one the test reads
    // from.
    std::mutex mutex;
    VideoFrame last;
    int count = 0;
};

// Wraps another source and puts its own handler in front of the session's, so that the test sees
// the very frames the recorder is given. Everything else is passed straight on.
class TappedScreen final : public ScreenSource {
public:
    TappedScreen(std::unique_ptr<ScreenSource> inner, std::shared_ptr<Frames> frames)
        : m_inner(std::move(inner)), m_frames(std::move(frames))
    {
    }
    QString start(FrameHandler onFrame, EndHandler onEnd) override
    {
        // The handler holds the shared pointer itself rather than `this`, so the frames outlive
        // the wrapper if need be.
        return m_inner->start(
            [frames = m_frames, onFrame = std::move(onFrame)](const VideoFrame& f) {
                {
                    // The inner scope releases the lock before the session's handler runs, which
                    // therefore never holds up a test that wants to read.
                    std::lock_guard lock(frames->mutex);
                    // The handler gets only a reference, so a copy is kept for looking at after
                    // the call has returned.
                    frames->last = f.copy();
                    ++frames->count;
                }
                onFrame(f);
            },
            std::move(onEnd));
    }
    void excludeAlso(std::uint32_t id) override { m_inner->excludeAlso(id); }
    void stop() override { m_inner->stop(); }

private:
    std::unique_ptr<ScreenSource> m_inner;
    std::shared_ptr<Frames> m_frames;
};

// Four bytes a pixel in the order blue, green, red, with the fourth ignored: (50, 300) is read
// from byte 200 of row 300. The point has to lie inside the frame.
QColor pixel(const VideoFrame& frame, QPoint at)
{
    const std::uint8_t* p = frame.row(at.y()) + at.x() * 4;
    return QColor(p[2], p[1], p[0]);
}

// An override-redirect panel (as our toasts are), made but not shown.
std::unique_ptr<QWidget> toast(const QColor& colour, const QRect& geometry)
{
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    w->setGeometry(geometry);
    // Asking for the id creates the native window now, so that it can be excluded before it is
    // first shown.
    w->winId();
    return w;
}

} // namespace

// A display recorded with the system's audio: the movie has the screen at
// the display's size and the tone played meanwhile, and two panels left out
// one after the other while it runs are both missing from the frames.
TEST(LiveRecording, DisplayWithSystemAudioLeavesLaterPanelsOut)
{
    // Declared first and so destroyed last: the sound server outlives the session that records
    // from it.
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    // Has to be set before the session opens its sources, as the PulseAudio client looks here for
    // its server.
    qputenv("PULSE_SERVER", pulse.server());

    const nuvaro::platform::capture::ScreenRegistry registry;
    const auto primary = registry.primary();
    ASSERT_TRUE(primary);
    auto backdrop = nuvaro::test::colouredWindow(Qt::darkGreen, QRect(0, 0, 900, 600));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));

    auto frames = std::make_shared<Frames>();
    RecordingSources sources = RecordingSources::live();
    // Copied out before the member is replaced, because the replacement calls it.
    const auto openScreen = sources.screen;
    sources.screen = [openScreen, frames](const auto& target, const auto& options) {
        return std::make_unique<TappedScreen>(openScreen(target, options), frames);
    };
    RecordingSession::Options options;
    options.targetType = QStringLiteral("display");
    options.targetId = primary->displayId;
    options.systemAudio = true;
    auto session = RecordingSession::create(options, std::move(sources));
    std::vector<Event> events;
    session->setOnEvent([&](const Event& e) { events.push_back(e); });
    session->start();
    // Any first event ends the wait, so a failure shows up in the next line at once and not as a
    // timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 10000));
    ASSERT_EQ(events.front(), Event::started(QStringLiteral("Display ") + QString::number(primary->displayId)));

    auto tone = pulse.playTone(1000, 3.0);
    ASSERT_TRUE(tone);
    // Something moves, so that frames keep coming.
    for (int i = 0; i < 10; ++i) {
        backdrop->move(10 * i, 0);
        QTest::qWait(100);
    }

    auto first = toast(Qt::magenta, QRect(1200, 100, 200, 120));
    auto second = toast(Qt::cyan, QRect(1200, 400, 200, 120));
    int shown = 0;
    // The panel is shown from the callback, so it is not on the screen before the session has
    // answered the request. The second request follows without waiting for the first.
    session->excludeWindow(std::uint32_t(first->winId()), [&] {
        first->show();
        ++shown;
    });
    session->excludeWindow(std::uint32_t(second->winId()), [&] {
        second->show();
        ++shown;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    int before = 0;
    {
        std::lock_guard lock(frames->mutex);
        // Counted once both panels are exposed: a higher count later proves that the last frame is
        // newer than they are.
        before = frames->count;
    }
    for (int i = 0; i < 10; ++i) {
        // Back from x 100 to 10. The window is 900 wide, so it ends up over (50, 300) and stays
        // clear of the panels at x 1200.
        backdrop->move(100 - 10 * i, 0);
        QTest::qWait(100);
    }
    ASSERT_TRUE(tone->waitForFinished(10000));

    VideoFrame last;
    {
        std::lock_guard lock(frames->mutex);
        ASSERT_GT(frames->count, before);
        last = frames->last;
    }
    ASSERT_TRUE(last.isValid());
    EXPECT_EQ(pixel(last, QPoint(50, 300)), QColor(Qt::darkGreen)); // the screen is there
    // The centres of the two panels: 1200 + 100 across, and 100 + 60 or 400 + 60 down.
    EXPECT_NE(pixel(last, QPoint(1300, 160)), QColor(Qt::magenta));
    EXPECT_NE(pixel(last, QPoint(1300, 460)), QColor(Qt::cyan));

    session->stop();
    // Stopping only begins the end, so the newest event is polled. Its text is the movie's path
    // after Stopped and is printed as the reason otherwise.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.back().kind == Event::Kind::Stopped
                                             || events.back().kind == Event::Kind::Failed; },
                                30000));
    const Event& end = events.back();
    ASSERT_EQ(end.kind, Event::Kind::Stopped) << end.text.toStdString();
    EXPECT_FALSE(end.text.contains(QStringLiteral("_raw")));
    // Qt's permission flags are hexadecimal digits, not octal ones: 0x0070 is the group and 0x0007
    // the others.
    EXPECT_EQ(QFileInfo(end.text).permissions() & 0x0077, 0);
    const auto streams = nuvaro::test::streamsOf(end.text);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].kind(), StreamKind::Video);
    EXPECT_EQ(streams[0].width(), 1920);
    EXPECT_EQ(streams[0].height(), 1080);
    EXPECT_EQ(streams[1].kind(), StreamKind::Audio);
    const std::vector<float> audio = nuvaro::test::decodeAudio(end.text);
    // The level at 700 Hz, which nobody plays, is the yardstick: noise would raise both, the tone
    // only the one at 1000.
    EXPECT_GT(nuvaro::test::toneLevel(audio, 1000), 0.01);
    EXPECT_GT(nuvaro::test::toneLevel(audio, 1000), 10 * nuvaro::test::toneLevel(audio, 700));
    QFile::remove(end.text);
}
