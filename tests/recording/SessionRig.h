/*
 * Builds the sources a session asks for out of lambdas bound to the rig, and hands them over with
 * the session's options. Each time the session requests a screen or audio source, a fresh state is
 * made, kept in the rig and shared with the fake that the session receives. Starting the fake
 * leaves the session's handlers in that state, and frame(), sound() and speak() push media through
 * them, so they need the matching source to have been started first. What comes back is read from
 * the collected events and the written files.
 */
#pragma once

// One recording session on fake sources and a scripted clock, for the
// session tests: frames, sound and the clock are handed in by the test,
// and the events it sent are kept.

#include "recording/RecordingSession.h"

#include "support/MediaFixtures.h"

#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"

#include "SessionWaits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

namespace nuvaro::test::session {

using namespace std::chrono_literals;
using nuvaro::test::toTime;
using nuvaro::test::waitFor;
using nuvaro::platform::capture::GrabOptions;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::WindowInfo;
using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::media::AudioFormat;
using nuvaro::platform::media::ManualHostClock;
using nuvaro::platform::media::StreamKind;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::AudioSource;
using nuvaro::recording::RecorderError;
using nuvaro::recording::RecordingSession;
using nuvaro::recording::RecordingSources;
using nuvaro::recording::ScreenSource;
using Event = RecordingSession::Event;
using Kind = RecordingSession::Event::Kind;

inline constexpr std::int64_t kSeconds = 1'700'000'000;

// A stream whose frames the test hands in. The state outlives the stream,
// so that a test can look at it after the session let go of the stream.
struct ScreenState {
    GrabTarget target;
    GrabOptions options;
    ScreenSource::FrameHandler onFrame;
    ScreenSource::EndHandler onEnd;
    // Runs inside start(), after the handlers are stored, so it can already deliver a frame or an
    // end.
    std::function<void()> onStart;
    // Guards only `excluded`; a test that reads the list while the session runs should hold it
    // too.
    std::mutex mutex;
    std::vector<std::uint32_t> excluded;
    bool running = false;
};

struct FakeScreen final : ScreenSource {
    std::shared_ptr<ScreenState> state;
    QString start(FrameHandler frame, EndHandler end) override
    {
        state->onFrame = std::move(frame);
        state->onEnd = std::move(end);
        state->running = true;
        if (state->onStart)
            state->onStart();
        return {};
    }
    void excludeAlso(std::uint32_t id) override
    {
        std::lock_guard lock(state->mutex);
        state->excluded.push_back(id);
    }
    // Only the flag changes: the handlers stay in the state, so a test can still send a late frame
    // after the stop.
    void stop() override { state->running = false; }
};

struct AudioState {
    AudioSource::ChunkHandler onChunk;
    bool running = false;
    std::chrono::nanoseconds latency{};
};

struct FakeAudio final : AudioSource {
    std::shared_ptr<AudioState> state;
    // The end handler is dropped, so this fake cannot report that its stream ended.
    QString start(ChunkHandler chunk, EndHandler) override
    {
        state->onChunk = std::move(chunk);
        state->running = true;
        return {};
    }
    void stop() override { state->running = false; }
    std::chrono::nanoseconds latency() const override { return state->latency; }
};

inline ScreenInfo display(std::uint32_t id, QSizeF points, double scale)
{
    ScreenInfo s;
    s.displayId = id;
    s.frame = QRectF(QPointF(0, 0), points);
    s.scale = scale;
    // Size in pixels: 320 x 240 points at scale 2.0 give 640 x 480, while `frame` stays in points.
    s.nativeGeometry = QRect(QPoint(0, 0), (points * scale).toSize());
    return s;
}

inline WindowInfo window(std::uint32_t id, QString title)
{
    WindowInfo w;
    w.id = id;
    w.title = std::move(title);
    w.frame = QRect(10, 20, 200, 150);
    return w;
}

// One session on fake sources and a scripted clock, with the events it sent.
class Rig {
public:
    explicit Rig(RecordingSession::Options options, std::vector<ScreenInfo> displays = {display(1, {320, 240}, 1.0)},
                 const QString& folder = {})
        : m_displays(std::move(displays))
    {
        RecordingSources sources;
        sources.displays = [this] { return m_displays; };
        sources.windows = [] { return std::vector<WindowInfo>{window(77, QStringLiteral("Notes")), window(78, {})}; };
        sources.screen = [this](const GrabTarget& target, const GrabOptions& options) {
            // A second request replaces `screen`; a test that needs the earlier state must keep
            // its own pointer to it.
            screen = std::make_shared<ScreenState>();
            screen->target = target;
            screen->options = options;
            screen->onStart = onScreenStart;
            auto s = std::make_unique<FakeScreen>();
            s->state = screen;
            return s;
        };
        sources.systemAudio = [this] {
            audio = std::make_shared<AudioState>();
            auto a = std::make_unique<FakeAudio>();
            a->state = audio;
            return a;
        };
        sources.microphone = [this](const std::optional<QString>& id)
            -> nuvaro::platform::Result<std::unique_ptr<AudioSource>, RecorderError> {
            // Noted before the error check, so the requested device can be seen even when the
            // microphone is refused; `mic` then stays as it was.
            micId = id;
            if (micError)
                return RecorderError(*micError);
            mic = std::make_shared<AudioState>();
            auto a = std::make_unique<FakeAudio>();
            a->state = mic;
            return std::unique_ptr<AudioSource>(std::move(a));
        };
        sources.clock = &clock;
        sources.secondsSinceEpoch = [] { return kSeconds; };
        // A folder passed in is used by the session only: folder() and files() keep looking at the
        // temporary one.
        sources.folder = folder.isEmpty() ? m_dir.path() : folder;
        // Must follow the setting of secondsSinceEpoch and precede the move: the mark lives in a
        // wrapper around that function, and replacing it later would expire the mark at once, so
        // the destructor would no longer wait.
        m_sourcesMark = nuvaro::test::markSources(sources);
        session = RecordingSession::create(std::move(options), std::move(sources));
        session->setOnEvent([this](const Event& e) { events.push_back(e); });
    }

    QString folder() const { return m_dir.path(); }
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files); }

    bool start()
    {
        session->start();
        // Any first event ends the wait, a failure included, so true does not mean that recording
        // began.
        return waitFor([&] { return !events.empty(); });
    }

    // A frame captured at host time `at` (seconds). The encoder gets a
    // moment for it: a live session drops frames while the encoder is busy.
    void frame(double at)
    {
        screen->onFrame(VideoFrame::allocate(320, 240, toTime(at)));
        session->drain();
        QThread::msleep(40);
    }
    // `seconds` of silence captured from `at`.
    void sound(double at, double seconds = 0.1)
    {
        // The length is cut to whole frames: 0.1 s at 48000 per second is 4800.
        audio->onChunk(AudioChunk::silence(AudioFormat{}, int(seconds * 48000), toTime(at)));
        session->drain();
    }
    // `at` is absolute host time, not an offset: from the initial 1000 s, clockTo(1002.5) advances
    // by 2.5 s.
    void clockTo(double at) { clock.advance(toTime(at) - clock.now()); }
    // The clock moved on to `at` a level-timer tick at a time, each tick
    // given its moment to run.
    void tickTo(double at)
    {
        while (clock.now() < toTime(at)) {
            // The last step is shortened to land exactly on `at`: going from 1000 s to 1000.6 s
            // takes steps of 250, 250 and 100 ms.
            clock.advance(std::min(toTime(at) - clock.now(), std::chrono::nanoseconds(250ms)));
            session->drain();
            QThread::msleep(5);
            session->drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    // A microphone chunk of 20 ms at `at`, of constant `value`.
    void speak(double at, float value)
    {
        // 1920 samples over 2 channels are 960 frames, which at 48000 per second last 20 ms.
        mic->onChunk(AudioChunk::fromFloat(48000, 2, std::vector<float>(1920, value), toTime(at)));
        session->drain();
    }

    bool stopAndWait()
    {
        // True also when the session ended in Failed, so a test that needs a good stop must check
        // the last event's kind.
        session->stop();
        return waitForEnd();
    }
    bool waitForEnd()
    {
        return nuvaro::test::waitForEnd(events);
    }

    // Runs before the members are destroyed, so the clock, the states and the folder still exist
    // while the session finishes on its queue.
    ~Rig() { nuvaro::test::letGo(session, m_sourcesMark); }

    // Lets posted events arrive.
    static void settle() { waitFor([] { return false; }, 100ms); }


    ManualHostClock clock{std::chrono::seconds(1000)};
    std::weak_ptr<void> m_sourcesMark;
    // Copied into the state when the screen source is made, so it must be set before start().
    std::function<void()> onScreenStart;
    std::shared_ptr<ScreenState> screen;
    std::shared_ptr<AudioState> audio;
    std::shared_ptr<AudioState> mic;
    std::optional<QString> micId;
    std::optional<QString> micError;
    std::vector<Event> events;
    std::shared_ptr<RecordingSession> session;

private:
    // Removes the folder with its recordings when the rig goes, so files must be read before then.
    QTemporaryDir m_dir;
    std::vector<ScreenInfo> m_displays;
};

inline RecordingSession::Options displayOptions(bool systemAudio = false)
{
    RecordingSession::Options o;
    o.targetType = QStringLiteral("display");
    // Matches the id of the rig's default display; a rig given other displays needs one with this
    // id or a changed targetId.
    o.targetId = 1;
    o.systemAudio = systemAudio;
    return o;
}

inline std::vector<Kind> kinds(const std::vector<Event>& events)
{
    std::vector<Kind> k;
    for (const Event& e : events)
        k.push_back(e.kind);
    return k;
}

inline std::vector<double> times(const QString& path, int stream)
{
    std::vector<double> t;
    for (const auto& p : nuvaro::test::readPackets(path, stream))
        t.push_back(std::chrono::duration<double>(p.presentationTime()).count());
    // Packets can be stored in decode order, which differs from presentation order when frames are
    // reordered: 0, 0.2, 0.1 becomes 0, 0.1, 0.2.
    std::sort(t.begin(), t.end());
    return t;
}

} // namespace nuvaro::test::session
