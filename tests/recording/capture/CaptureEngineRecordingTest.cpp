// The capture engine's phases, events and head-up display against a
// scripted session: the session's events are played by hand, time moves on
// a manual scheduler, and the head-up pieces are real windows on the test's
// own X server.
#include "recording/CaptureEngine.h"

#include "overlays/AreaRecordingFrame.h"
#include "overlays/CameraBubble.h"
#include "overlays/ControlBar.h"
#include "overlays/CountdownOverlay.h"
#include "overlays/HUDPanel.h"
#include "overlays/Teleprompter.h"

#include "platform/ManualScheduler.h"
#include "platform/ProcessMemory.h"
#include "platform/camera/CameraBroker.h"

#include "overlays/OtherClient.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::common::CameraBubbleShape;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::recording::CaptureEngine;
using nuvaro::recording::CaptureSession;
using nuvaro::recording::RecordingSession;
using Kind = RecordingSession::Event::Kind;
using Phase = CaptureEngine::Phase;
using Placement = CaptureEngine::CameraPlacement;

namespace {

// A session whose events the test sends, and which notes every call.
class ScriptedSession final : public CaptureSession {
public:
    // The options are kept as the engine passed them, so a test can check what the session was
    // asked to record.
    explicit ScriptedSession(RecordingSession::Options o) : options(std::move(o)) {}

    // The handler is kept for send(), which plays events through it as a real session would.
    void setOnEvent(RecordingSession::EventHandler handler) override { onEvent = std::move(handler); }
    void setLivePreview(std::optional<RecordingSession::LivePreview> p) override { preview = std::move(p); }
    void prepare() override { calls << QStringLiteral("prepare"); }
    void start() override { calls << QStringLiteral("start"); }
    void stop() override { calls << QStringLiteral("stop"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void resume() override { calls << QStringLiteral("resume"); }
    void cancel() override { calls << QStringLiteral("cancel"); }
    void setCameraComposite(bool enabled) override { composite.push_back(enabled); }
    void setCameraPlacement(std::optional<Placement> placement) override { placements.push_back(placement); }
    // Confirms at once, so whatever the engine does after the exclusion has happened before the
    // call returns. Showing a toast can therefore be checked without any waiting.
    void excludeWindow(std::uint32_t id, std::function<void()> then) override
    {
        excluded.push_back(id);
        then();
    }

    // Runs the engine's handler directly, so its effects can be checked on the next line. With an
    // empty handler the event is dropped.
    void send(RecordingSession::Event event)
    {
        if (onEvent)
            onEvent(event);
    }

    RecordingSession::Options options;
    RecordingSession::EventHandler onEvent;
    std::optional<RecordingSession::LivePreview> preview;
    // The order of the entries matters, as tests compare the whole list. Composite switches,
    // placements and exclusions are noted in lists of their own and do not appear here.
    QStringList calls;
    std::vector<bool> composite;
    std::vector<std::optional<Placement>> placements;
    std::vector<std::uint32_t> excluded;
};

// An engine on a manual scheduler whose sessions are scripted.
class EngineRig {
public:
    EngineRig()
    {
        Scheduler::setCurrent(&scheduler);
        engine.setOnEvent([this](const QVariantMap& e) { events.push_back(e); });
        // The rig keeps a second shared pointer to each session. A session the engine has let go
        // of stays alive, so its calls can still be read and late events sent from it.
        engine.setSessionFactory([this](RecordingSession::Options options) {
            sessions.push_back(std::make_shared<ScriptedSession>(std::move(options)));
            return sessions.back();
        });
    }
    // Runs before the members are destroyed, so the engine is torn down when the rig's scheduler
    // is no longer the current one.
    ~EngineRig() { Scheduler::setCurrent(nullptr); }

    // The smallest valid request: the primary display, no camera, no script and no area. Tests
    // that need a visible countdown set their own seconds and call start() themselves.
    static CaptureEngine::StartOptions display()
    {
        CaptureEngine::StartOptions options;
        options.targetType = QStringLiteral("display");
        options.targetId = nuvaro::platform::capture::ScreenRegistry().primary()->displayId;
        options.countdownSeconds = 0;
        return options;
    }

    // Starts and lets the countdown of 0 s end: the session is made.
    ScriptedSession& begin(CaptureEngine::StartOptions options = display())
    {
        // Overrides whatever the caller asked for, since the advance by 0 ms below can finish just
        // a countdown of zero.
        options.countdownSeconds = 0;
        EXPECT_FALSE(engine.start(options));
        scheduler.advance(0ms);
        // The reference stays valid when more sessions are added: the vector moves its shared
        // pointers, not the sessions they point to.
        return *sessions.back();
    }
    // begin() and the session's "started".
    ScriptedSession& record(CaptureEngine::StartOptions options = display())
    {
        ScriptedSession& session = begin(std::move(options));
        session.send(RecordingSession::Event::started(QStringLiteral("Screen")));
        return session;
    }

    QStringList types() const
    {
        QStringList list;
        for (const QVariantMap& e : events)
            list << e.value(QStringLiteral("type")).toString();
        return list;
    }
    // The seconds of the "duration" events in the order they came, which shows both missing and
    // repeated ticks.
    std::vector<qint64> durations() const
    {
        std::vector<qint64> seconds;
        for (const QVariantMap& e : events) {
            if (e.value(QStringLiteral("type")) == QStringLiteral("duration"))
                seconds.push_back(e.value(QStringLiteral("seconds")).toLongLong());
        }
        return seconds;
    }

    // Declared before the engine, so it is destroyed after it.
    ManualScheduler scheduler;
    CaptureEngine engine;
    std::vector<QVariantMap> events;
    std::vector<std::shared_ptr<ScriptedSession>> sessions;
};

const QString kCamera = QStringLiteral("engine-test-camera");

void registerCamera()
{
    CameraBroker::shared().registerSyntheticDevice({kCamera, QStringLiteral("Test camera")},
                                                   CameraBroker::testPattern());
}

// An area recording with every head-up piece: camera, teleprompter (its
// script padded with white space) and the area's outline.
CaptureEngine::StartOptions everything(const QRectF& area)
{
    registerCamera();
    CaptureEngine::StartOptions options = EngineRig::display();
    options.cameraDeviceId = kCamera;
    options.teleprompterText = QStringLiteral("  Script\n");
    // The white space around the script still has to produce a teleprompter; the tests using these
    // options expect one.
    options.areaRect = area;
    return options;
}

} // namespace

TEST(CaptureEngineRecording, StartWhileNotIdleFailsAndChangesNothing)
{
    EngineRig rig;
    CaptureEngine::StartOptions options = EngineRig::display();
    // One step outside each end of the 32-bit range: −1 and 4294967296, where 4294967295 would
    // still fit. Such an id must be refused before any event is sent or any window made.
    for (const std::int64_t id : {std::int64_t(-1), std::int64_t(1) << 32}) {
        CaptureEngine::StartOptions bad = options;
        bad.targetId = id;
        EXPECT_TRUE(rig.engine.start(bad));
    }
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.engine.controlBar(), nullptr);
    options.countdownSeconds = 3;
    ASSERT_FALSE(rig.engine.start(options));
    // Tries a start in the given phase and expects the same message with the phase left alone. It
    // is called once for each phase other than idle.
    const auto busy = [&](Phase phase) {
        const auto error = rig.engine.start(options);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), QStringLiteral("A recording is already in progress"));
        EXPECT_EQ(rig.engine.phase(), phase);
    };
    busy(Phase::CountingDown);
    EXPECT_EQ(rig.types(), QStringList{QStringLiteral("countdown")});
    rig.scheduler.advance(3s);
    ASSERT_EQ(rig.sessions.size(), 1u);
    busy(Phase::Starting);
    rig.sessions[0]->send(RecordingSession::Event::started(QStringLiteral("Screen")));
    busy(Phase::Recording);
    rig.sessions[0]->send(RecordingSession::Event::of(Kind::Finalizing));
    busy(Phase::Finalizing);
    // The four refused starts made no session, and the event list below shows no second countdown.
    EXPECT_EQ(rig.sessions.size(), 1u);
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "started", "finalizing"}));
}

TEST(CaptureEngineRecording, CountdownOfZeroBeginsCaptureOnTheNextTurn)
{
    EngineRig rig;
    CaptureEngine::StartOptions options = EngineRig::display();
    options.countdownSeconds = 0;
    ASSERT_FALSE(rig.engine.start(options));
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0], (QVariantMap{{"type", "countdown"}, {"seconds", QVariant::fromValue<qint64>(0)}}));
    // Checked apart from the value, because QVariant compares numbers across integer types: an int
    // 0 would pass the comparison above as well.
    EXPECT_EQ(rig.events[0].value("seconds").typeId(), QMetaType::LongLong);
    // The session opens its sound as the countdown begins, and starts as it ends.
    ASSERT_EQ(rig.sessions.size(), 1u);
    EXPECT_EQ(rig.sessions[0]->calls, QStringList{"prepare"});
    EXPECT_FALSE(rig.engine.countdown()->panel()->isVisible());
    // Advancing by nothing runs what is already due. Until then the session is just prepared, so a
    // count of zero still does not start capture inside start() itself.
    rig.scheduler.advance(0ms);
    ASSERT_EQ(rig.sessions.size(), 1u);
    EXPECT_EQ(rig.engine.phase(), Phase::Starting);
    EXPECT_EQ(rig.sessions[0]->calls, (QStringList{"prepare", "start"}));
    EXPECT_EQ(rig.sessions[0]->composite, std::vector<bool>{true});

    // A cancelled count of 0 does not begin the next recording early.
    rig.engine.cancel();
    ASSERT_FALSE(rig.engine.start(options));
    // This cancel leaves a count of zero that was due at once. If it stayed scheduled, the advance
    // by 0 ms below would end the following two-second countdown straight away.
    rig.engine.cancel();
    options.countdownSeconds = 2;
    ASSERT_FALSE(rig.engine.start(options));
    rig.scheduler.advance(0ms);
    EXPECT_EQ(rig.engine.phase(), Phase::CountingDown);
    ASSERT_EQ(rig.sessions.size(), 3u);
    EXPECT_EQ(rig.sessions[1]->calls, (QStringList{"prepare", "cancel"}));
    EXPECT_EQ(rig.sessions[2]->calls, QStringList{"prepare"});
    rig.scheduler.advance(2s);
    // Still three sessions: the end of a countdown starts the one prepared at its beginning and
    // does not make another.
    EXPECT_EQ(rig.sessions.size(), 3u);
    EXPECT_EQ(rig.sessions[2]->calls, (QStringList{"prepare", "start"}));
}

TEST(CaptureEngineRecording, StopAndRestartDuringTheCountdown)
{
    EngineRig rig;
    CaptureEngine::StartOptions options = EngineRig::display();
    options.countdownSeconds = 3;

    ASSERT_FALSE(rig.engine.start(options));
    rig.scheduler.advance(1s);
    // Before capture has begun there is no movie to finish, so a stop is reported as "cancelled"
    // and the engine is idle at once.
    rig.engine.stop();
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "cancelled"}));
    EXPECT_TRUE(rig.engine.isIdle());
    EXPECT_EQ(rig.engine.controlBar(), nullptr);
    // Goes well past the two seconds that were left, so a countdown still running would show
    // itself by a "start" call.
    rig.scheduler.advance(5s);
    // The session prepared for it is thrown away, never started.
    ASSERT_EQ(rig.sessions.size(), 1u);
    EXPECT_EQ(rig.sessions[0]->calls, (QStringList{"prepare", "cancel"}));

    rig.events.clear();
    ASSERT_FALSE(rig.engine.start(options));
    rig.engine.restart();
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "cancelled"}));
    // The cancel is reported inside restart(), but the new countdown comes later through Qt's
    // event loop. Hence a real wait here; the manual scheduler is not advanced.
    QTest::qWait(10);
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "cancelled", "countdown"}));
    EXPECT_EQ(rig.events.back().value("seconds").toLongLong(), 3);
    EXPECT_EQ(rig.engine.phase(), Phase::CountingDown);
    rig.scheduler.advance(3s);
    // One session from the stopped countdown, one from the restarted one and one from the
    // countdown that has just ended.
    ASSERT_EQ(rig.sessions.size(), 3u);
    EXPECT_EQ(rig.sessions[1]->calls, (QStringList{"prepare", "cancel"}));

    // While recording: the session is thrown away and a new countdown runs.
    rig.sessions[2]->send(RecordingSession::Event::started(QStringLiteral("Screen")));
    rig.events.clear();
    rig.engine.restart();
    EXPECT_EQ(rig.sessions[2]->calls, (QStringList{"prepare", "start", "cancel"}));
    QTest::qWait(10);
    EXPECT_EQ(rig.types(), (QStringList{"cancelled", "countdown"}));
    EXPECT_EQ(rig.engine.phase(), Phase::CountingDown);
}

TEST(CaptureEngineRecording, StopAndCancelWhileFinalizingOrIdleDoNothing)
{
    EngineRig rig;
    for (const auto act : {&CaptureEngine::stop, &CaptureEngine::cancel, &CaptureEngine::togglePause,
                           &CaptureEngine::restart})
        (rig.engine.*act)();
    EXPECT_TRUE(rig.events.empty());

    ScriptedSession& session = rig.record();
    session.send(RecordingSession::Event::of(Kind::Finalizing));
    rig.events.clear();
    for (const auto act : {&CaptureEngine::stop, &CaptureEngine::cancel, &CaptureEngine::togglePause,
                           &CaptureEngine::restart})
        (rig.engine.*act)();
    // A restart begins its new countdown from the event loop, so the loop gets a turn before the
    // event list is taken as empty.
    QTest::qWait(10);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(session.calls, (QStringList{"prepare", "start"}));
    EXPECT_EQ(rig.engine.phase(), Phase::Finalizing);
}

TEST(CaptureEngineRecording, StartedOutsideStartingIsIgnored)
{
    EngineRig rig;
    ScriptedSession& session = rig.record();
    // A repeated "started" must neither be reported again nor, further down, bring a finalizing
    // engine back to recording.
    session.send(RecordingSession::Event::started(QStringLiteral("Again")));
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "started"}));
    session.send(RecordingSession::Event::of(Kind::Finalizing));
    session.send(RecordingSession::Event::started(QStringLiteral("Late")));
    EXPECT_EQ(rig.engine.phase(), Phase::Finalizing);
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "started", "finalizing"}));
}

TEST(CaptureEngineRecording, FailureWhileStartingLeavesTheEngineIdleWithoutHud)
{
    EngineRig rig;
    ScriptedSession& session = rig.begin(everything(QRectF(100, 100, 600, 400)));
    ASSERT_NE(rig.engine.bubble(), nullptr);
    ASSERT_NE(rig.engine.teleprompter(), nullptr);
    ASSERT_NE(rig.engine.areaFrame(), nullptr);
    // A QPointer turns null when its widget is destroyed. The engine drops its control bar
    // immediately, while the widget may need the event loop to go, which is why the check comes
    // after a short wait.
    QPointer<QWidget> bar = rig.engine.controlBar()->panel();
    session.send(RecordingSession::Event::failed(QStringLiteral("The display went away")));
    EXPECT_EQ(rig.events.back(), (QVariantMap{{"type", "error"}, {"message", "The display went away"}}));
    EXPECT_TRUE(rig.engine.isIdle());
    EXPECT_EQ(rig.engine.controlBar(), nullptr);
    EXPECT_EQ(rig.engine.bubble(), nullptr);
    EXPECT_EQ(rig.engine.teleprompter(), nullptr);
    EXPECT_EQ(rig.engine.areaFrame(), nullptr);
    EXPECT_EQ(rig.engine.activeCameraSession(), nullptr);
    EXPECT_FALSE(rig.engine.isWatchingEscape());
    EXPECT_FALSE(rig.engine.statusItem().isRecording());
    QTest::qWait(10);
    EXPECT_TRUE(bar.isNull());
    // A new recording can start.
    EXPECT_FALSE(rig.engine.start(EngineRig::display()));

    // A sound source that fails to open during the countdown ends it: the
    // countdown's end starts nothing.
    rig.engine.cancel();
    CaptureEngine::StartOptions counted = EngineRig::display();
    counted.countdownSeconds = 3;
    ASSERT_FALSE(rig.engine.start(counted));
    // The newest session belongs to the countdown now running. The recording begun just above was
    // cancelled and had a session of its own.
    ScriptedSession& prepared = *rig.sessions.back();
    prepared.send(RecordingSession::Event::failed(QStringLiteral("No microphone found")));
    EXPECT_EQ(rig.events.back(), (QVariantMap{{"type", "error"}, {"message", "No microphone found"}}));
    EXPECT_TRUE(rig.engine.isIdle());
    EXPECT_EQ(rig.engine.controlBar(), nullptr);
    rig.scheduler.advance(5s);
    // After its own failure the session gets no further call, neither "start" when the three
    // seconds are over nor "cancel".
    EXPECT_EQ(prepared.calls, QStringList{"prepare"});
    EXPECT_TRUE(rig.engine.isIdle());
}

TEST(CaptureEngineRecording, PauseStopsTheClockAndResumeShowsTheTimeAtOnce)
{
    EngineRig rig;
    rig.engine.statusItem().setVisible(true);
    ScriptedSession& session = rig.record();
    EXPECT_EQ(rig.engine.elapsedSeconds(), 0);
    // Ten seconds in one step still give ten separate events, one for each whole second.
    rig.scheduler.advance(10s);
    EXPECT_EQ(rig.durations(), (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    rig.engine.togglePause();
    EXPECT_TRUE(rig.engine.isPaused());
    EXPECT_EQ(rig.types().back(), QStringLiteral("paused"));
    const QString titleAtPause = rig.engine.statusItem().title();
    rig.scheduler.advance(5s);
    EXPECT_EQ(rig.durations().size(), 10u);
    EXPECT_EQ(rig.engine.controlBar()->timeText(), QStringLiteral("00:10"));
    EXPECT_EQ(rig.engine.statusItem().title(), titleAtPause);
    EXPECT_EQ(rig.engine.elapsedSeconds(), 10);

    // Makes the pause 5.4 s long, so the resume does not fall on a full second and the paused time
    // has to be taken out exactly.
    rig.scheduler.advance(400ms);
    rig.engine.statusItem().setRecording(true, 0); // as a stale look would be
    rig.engine.togglePause();
    EXPECT_EQ(rig.types().back(), QStringLiteral("resumed"));
    // No time has passed since the resume: the title is corrected by the resume itself, not by the
    // next tick.
    EXPECT_EQ(rig.engine.statusItem().title().trimmed(), QStringLiteral("00:10"));
    rig.scheduler.advance(1600ms);
    // 10 s before the pause and 1.6 s after it make 11.6, shown as 11. With the 5.4 s of pause
    // counted in it would be 17.
    EXPECT_EQ(rig.engine.elapsedSeconds(), 11);
    EXPECT_EQ(rig.durations().back(), 11);
    EXPECT_EQ(session.calls, (QStringList{"prepare", "start", "pause", "resume"}));
}

TEST(CaptureEngineRecording, ANormalRunReportsEachStepInOrder)
{
    EngineRig rig;
    // Setting the maker alone asks for nothing; the engine calls it in the course of beginning a
    // recording and hands the result to the session.
    bool previewAsked = false;
    rig.engine.setMakeLivePreview([&] {
        previewAsked = true;
        return std::optional<RecordingSession::LivePreview>(RecordingSession::LivePreview{});
    });
    ScriptedSession& session = rig.record();
    EXPECT_TRUE(previewAsked);
    EXPECT_TRUE(session.preview.has_value());
    EXPECT_TRUE(rig.engine.statusItem().isRecording());
    rig.scheduler.advance(2500ms);
    rig.engine.stop();
    EXPECT_EQ(session.calls, (QStringList{"prepare", "start", "stop"}));
    // A stop is just a request to the session. The phase changes when the session answers with its
    // finalizing event, and the head-up windows go at that moment too.
    EXPECT_EQ(rig.engine.phase(), Phase::Recording);
    session.send(RecordingSession::Event::of(Kind::Finalizing));
    EXPECT_EQ(rig.engine.controlBar(), nullptr);
    EXPECT_FALSE(rig.engine.statusItem().isRecording());
    // Time spent finalizing adds no "duration" events: the list below ends at 2 although 5.5 s
    // have passed in all.
    rig.scheduler.advance(3s);
    // The count belongs to the whole process, so it is read just before the end and compared as a
    // difference of one.
    const int releases = nuvaro::platform::freeMemoryReleases();
    session.send(RecordingSession::Event::stopped(QStringLiteral("/tmp/nuvaro_rec_1.mp4")));
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "started", "duration", "duration", "finalizing", "stopped"}));
    // What the session's threads freed goes back to the system once it is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(nuvaro::platform::freeMemoryReleases(), releases + 1);
    EXPECT_EQ(rig.durations(), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(rig.events[1].value("targetName"), QStringLiteral("Screen"));
    EXPECT_EQ(rig.events.back().value("filePath"), QStringLiteral("/tmp/nuvaro_rec_1.mp4"));
    EXPECT_TRUE(rig.engine.isIdle());

    // A cancelled session's late events never reach the engine.
    rig.events.clear();
    ScriptedSession& second = rig.record();
    rig.engine.cancel();
    EXPECT_EQ(second.calls, (QStringList{"prepare", "start", "cancel"}));
    // The rig still holds this session and can send from it, yet nothing may follow "cancelled".
    second.send(RecordingSession::Event::stopped(QStringLiteral("/tmp/x.mp4")));
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "started", "cancelled"}));
}

TEST(CaptureEngineRecording, HeadUpWindowsAreLeftOutOfTheRecording)
{
    EngineRig rig;
    const CaptureEngine::StartOptions options = everything(QRectF(200, 150, 800, 500));
    ASSERT_FALSE(rig.engine.start(options));
    const auto* bubble = rig.engine.bubble();
    ASSERT_NE(bubble, nullptr);
    // The bubble was moved into the area (bottom-left space: y from 1080 − 650).
    EXPECT_TRUE(QRectF(200, 430, 800, 500).contains(bubble->frame())) << bubble->frame().x() << "," << bubble->frame().y();
    // The whole vector is compared, so the order counts: outline, control bar, teleprompter, then
    // the bubble's chrome. Of the bubble just the chrome is listed, because the camera picture
    // itself belongs in the recording.
    std::vector<std::uint32_t> expected{rig.engine.areaFrame()->windowNumber()};
    for (auto id : rig.engine.controlBar()->windowNumbers())
        expected.push_back(id);
    expected.push_back(rig.engine.teleprompter()->windowNumber());
    for (auto id : bubble->chromeWindowNumbers())
        expected.push_back(id);
    rig.scheduler.advance(0ms);
    ScriptedSession& session = *rig.sessions.back();
    EXPECT_EQ(session.options.excludedWindowNumbers, expected);
    EXPECT_EQ(session.options.sourceRect, options.areaRect);
    EXPECT_EQ(session.options.cameraSession, rig.engine.activeCameraSession());
    // In a display or area recording the bubble is captured where it stands on the screen, so no
    // placement is sent for it.
    EXPECT_TRUE(session.placements.empty());

    // Toasts during the recording are left out before they show.
    session.send(RecordingSession::Event::started(QStringLiteral("Screen")));
    EXPECT_TRUE(rig.engine.teleprompter()->isPlaying());
    rig.engine.toast().show(QStringLiteral("Uploading"), QStringLiteral("info"));
    ASSERT_EQ(session.excluded.size(), 1u);
    EXPECT_EQ(session.excluded[0], rig.engine.toast().panel()->winId());
    EXPECT_TRUE(rig.engine.toast().isRevealed());
    session.send(RecordingSession::Event::of(Kind::Finalizing));
    rig.engine.toast().show(QStringLiteral("Done"), QStringLiteral("success"));
    // While finalizing a toast still shows, but the session is not asked to exclude it: the count
    // stays at one.
    EXPECT_EQ(session.excluded.size(), 1u);
}

TEST(CaptureEngineRecording, TheCameraGoesOutAndComesBack)
{
    registerCamera();
    EngineRig rig;
    CaptureEngine::StartOptions options = EngineRig::display();
    options.cameraDeviceId = kCamera;
    ScriptedSession& session = rig.record(options);
    auto* bubble = rig.engine.bubble();
    auto* cameraButton = rig.engine.controlBar()->cameraButton();
    ASSERT_NE(cameraButton, nullptr);
    // Taken from the button itself, so the comparisons further down do not depend on the wording
    // of the label.
    const QString activeTip = cameraButton->toolTip();

    bubble->onClose(); // the bubble's close button
    EXPECT_EQ(rig.types().back(), QStringLiteral("cameraRemoved"));
    EXPECT_EQ(session.composite, (std::vector<bool>{true, false}));
    EXPECT_NE(cameraButton->toolTip(), activeTip);
    // The event is sent as the bubble is closed, while the panel is checked once the scheduler has
    // moved half a second on.
    rig.scheduler.advance(500ms);
    EXPECT_FALSE(bubble->panel()->isVisible());

    const std::size_t count = rig.events.size();
    // Closing a bubble that is already closed must not report a second removal.
    bubble->onClose();
    EXPECT_EQ(rig.events.size(), count);

    cameraButton->click();
    EXPECT_EQ(rig.types().back(), QStringLiteral("cameraRestored"));
    EXPECT_EQ(session.composite, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(cameraButton->toolTip(), activeTip);
    rig.scheduler.advance(500ms);
    EXPECT_TRUE(bubble->panel()->isVisible());
    EXPECT_NE(rig.engine.activeCameraSession(), nullptr);
}

TEST(CaptureEngineRecording, AnUnusableCameraRecordsWithoutOne)
{
    EngineRig rig;
    CaptureEngine::StartOptions options = EngineRig::display();
    // An unknown camera is no reason to refuse: begin() expects start() to return no error, and
    // the recording goes on without bubble, camera button or camera session.
    options.cameraDeviceId = QStringLiteral("no-such-camera");
    ScriptedSession& session = rig.begin(options);
    EXPECT_EQ(rig.engine.bubble(), nullptr);
    EXPECT_EQ(rig.engine.controlBar()->cameraButton(), nullptr);
    EXPECT_EQ(session.options.cameraSession, nullptr);
}

TEST(CaptureEngineRecording, MicrophoneWarnings)
{
    EngineRig rig;
    ScriptedSession& session = rig.record();
    using Warning = nuvaro::overlays::ControlBar::Warning;
    auto* bar = rig.engine.controlBar();

    session.send(RecordingSession::Event::of(Kind::AudioSilent));
    EXPECT_EQ(bar->warning(), Warning::MicSilent);
    EXPECT_EQ(rig.engine.toast().shownText(), rig.engine.labels().micSilent);
    // The first toast has to be gone completely, so that a panel found after the second silence
    // could only be a new one.
    rig.engine.toast().dismiss();
    rig.scheduler.advance(1s);
    session.send(RecordingSession::Event::of(Kind::AudioOk));
    EXPECT_EQ(bar->warning(), std::nullopt);
    session.send(RecordingSession::Event::of(Kind::AudioSilent));
    EXPECT_EQ(rig.engine.toast().panel(), nullptr); // one toast a recording

    session.send(RecordingSession::Event::of(Kind::AudioNone));
    EXPECT_EQ(bar->warning(), Warning::NoSound);
    session.send(RecordingSession::Event::of(Kind::AudioOk));
    // Sound that is fine again clears the silent-microphone warning, as seen above, but not the
    // one for having no sound at all. The event is still reported.
    EXPECT_EQ(bar->warning(), Warning::NoSound);
    QStringList types = rig.types();
    // The second spent letting the toast go also produced a "duration" tick, which is of no
    // interest here.
    types.removeAll(QStringLiteral("duration"));
    EXPECT_EQ(types, (QStringList{"countdown", "started", "audioSilent", "audioOK", "audioSilent", "audioNone",
                                  "audioOK"}));

    // Outside the recording they are ignored entirely.
    session.send(RecordingSession::Event::of(Kind::Finalizing));
    session.send(RecordingSession::Event::of(Kind::AudioSilent));
    EXPECT_EQ(rig.types().back(), QStringLiteral("finalizing"));
}

// The camera's rectangle comes out as fractions of the window; ring and corner come out as
// fractions of the bubble's width. For "inside", x is (200 − 100) / 400 = 0.25, the ring 3 / 100
// and the corner 10 / 100.
TEST(CaptureEngineRecording, CameraPlacementTable)
{
    struct Case {
        const char* name;
        QRectF bubble;
        QRectF window;
        CameraBubbleShape shape;
        // Without a value the shape decides: 12 points for the horizontal bubble in the table,
        // half the width for a circle.
        std::optional<double> radius;
        QRectF rect;
        double ring;
        double corner;
    };
    const QRectF window(100, 100, 400, 200);
    // Bubbles outside the window are pushed back in: x = (600 − 100) / 400 = 1.25 becomes 1 − 0.1
    // = 0.9. The 800-point circle shrinks to the window's height of 200 and stays square, giving
    // 0.5 by 1, while its ring is still measured against 800. With no width the ring is 0 and the
    // corner 0.5, so nothing is divided by zero.
    const Case cases[] = {
        {"inside", {200, 150, 100, 50}, window, CameraBubbleShape::Vertical, 10, {0.25, 0.25, 0.25, 0.25}, 0.03, 0.1},
        {"larger than the window", {0, 0, 800, 800}, window, CameraBubbleShape::Circle, {}, {0, 0, 0.5, 1}, 3.0 / 800, 0.5},
        {"left and below", {50, 20, 40, 40}, window, CameraBubbleShape::Circle, {}, {0, 0, 0.1, 0.2}, 3.0 / 40, 0.5},
        {"beyond right and top", {600, 400, 40, 40}, window, CameraBubbleShape::Horizontal, 12, {0.9, 0.8, 0.1, 0.2},
         3.0 / 40, 0.3},
        {"shape's own radius", {100, 100, 180, 100}, window, CameraBubbleShape::Horizontal, {}, {0, 0, 0.45, 0.5},
         3.0 / 180, 12.0 / 180},
        {"no width", {100, 100, 0, 0}, window, CameraBubbleShape::Vertical, 20, {0, 0, 0, 0}, 0, 0.5},
    };
    for (const Case& c : cases) {
        const Placement p = CaptureEngine::cameraPlacement(c.bubble, c.window, c.shape, c.radius);
        EXPECT_NEAR(p.rect.x(), c.rect.x(), 1e-9) << c.name;
        EXPECT_NEAR(p.rect.y(), c.rect.y(), 1e-9) << c.name;
        EXPECT_NEAR(p.rect.width(), c.rect.width(), 1e-9) << c.name;
        EXPECT_NEAR(p.rect.height(), c.rect.height(), 1e-9) << c.name;
        EXPECT_NEAR(p.ring, c.ring, 1e-9) << c.name;
        EXPECT_NEAR(p.corner, c.corner, 1e-9) << c.name;
        EXPECT_EQ(p.shape, c.shape) << c.name;
    }
}

TEST(CaptureEngineRecording, PlacementFollowsADraggedWindowAndSendsNothingUnchanged)
{
    registerCamera();
    EngineRig rig;
    auto target = nuvaro::test::colouredWindow(Qt::darkCyan, QRect(300, 200, 800, 600));
    target->setWindowTitle(QStringLiteral("Recorded"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(target.get()));
    QTest::qWait(200);
    CaptureEngine::StartOptions options = EngineRig::display();
    options.targetType = QStringLiteral("window");
    options.targetId = target->winId();
    options.cameraDeviceId = kCamera;
    options.countdownSeconds = 1;
    ASSERT_FALSE(rig.engine.start(options));
    // The window under the bubble, the bubble in its middle (top-left space).
    const nuvaro::platform::Geometry geometry = nuvaro::platform::capture::ScreenRegistry().geometry();
    // The bubble reports its frame in bottom-left space, while Qt moves windows in top-left space,
    // so the frame is converted before the two are combined.
    const QPointF bubbleCentre = geometry.toTopLeft(rig.engine.bubble()->frame()).center();
    // Half of the window's 800 × 600 is taken off, which puts its middle on the bubble's.
    target->move((bubbleCentre - QPointF(400, 300)).toPoint());
    // Asks the X server through the engine's own windowFrame(), as that is the position placements
    // are worked out from. The middle may be up to 40 points off, across and down added together.
    const auto windowNear = [&](QPointF centre) {
        return QTest::qWaitFor([&] {
            const auto frame = CaptureEngine::windowFrame(target->winId());
            return frame && (geometry.toTopLeft(*frame).center() - centre).manhattanLength() < 40;
        });
    };
    ASSERT_TRUE(windowNear(bubbleCentre));
    rig.scheduler.advance(1s);
    ASSERT_EQ(rig.sessions.size(), 1u);
    ScriptedSession& session = *rig.sessions[0];
    EXPECT_FALSE(session.options.sourceRect);
    // The first placement is sent as the session begins, without waiting for the window to move.
    ASSERT_EQ(session.placements.size(), 1u);
    const auto first = session.placements[0];
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, CaptureEngine::cameraPlacement(rig.engine.bubble()->frame(),
                                                     *CaptureEngine::windowFrame(target->winId()),
                                                     rig.engine.bubble()->shape(), rig.engine.bubble()->cornerRadius()));
    rig.scheduler.advance(1s);
    // A whole second with nothing moving adds no placement, so the session hears of changes alone.
    EXPECT_EQ(session.placements.size(), 1u);

    target->move(target->pos() - QPoint(150, 100));
    ASSERT_TRUE(windowNear(bubbleCentre - QPointF(150, 100)));
    // The window has already moved in real time; the engine notices within 100 ms of scheduler
    // time and sends exactly one new placement.
    rig.scheduler.advance(100ms);
    ASSERT_EQ(session.placements.size(), 2u);
    EXPECT_NE(session.placements[1], first);
    rig.scheduler.advance(1s);
    EXPECT_EQ(session.placements.size(), 2u);
}

namespace {

// Keys pressed through XTest, as another client's keyboard would.
class Keys {
public:
    // A null name makes xcb connect to the display named in DISPLAY. The connection is separate
    // from Qt's, so these presses reach the engine through the X server.
    Keys() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~Keys() { xcb_disconnect(m_c); }
    // Esc (9 on Xvfb's map), with `modifier` held when not 0.
    void escape(std::uint8_t modifier = 0)
    {
        // The modifier goes down before Esc and comes up after it, so the server reports it as
        // held for the whole press.
        if (modifier)
            fake(XCB_KEY_PRESS, modifier);
        fake(XCB_KEY_PRESS, 9);
        fake(XCB_KEY_RELEASE, 9);
        if (modifier)
            fake(XCB_KEY_RELEASE, modifier);
        // The server's events arrive in real time, so they get 150 ms to be delivered and handled
        // before the test looks.
        QTest::qWait(150);
    }

private:
    void fake(std::uint8_t type, std::uint8_t keycode)
    {
        xcb_test_fake_input(m_c, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // xcb buffers requests; without the flush the press could stay in this process while the
        // test waits for its effect.
        xcb_flush(m_c);
    }
    xcb_connection_t* m_c;
};

// A window of ours that counts the Esc presses it gets.
class EscCounter final : public QWidget {
public:
    // Counts what reaches the widget. A press filtered out earlier leaves the number as it was,
    // which is how swallowing is detected.
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
    }
};

} // namespace

TEST(CaptureEngineRecording, EscCancelsOnlyAPlainPressDuringTheCountdown)
{
    EngineRig rig;
    CaptureEngine::StartOptions options = EngineRig::display();
    options.countdownSeconds = 3;
    Keys keys;
    // Another client has the focus: the presses are not ours.
    nuvaro::test::XProbe probe;
    nuvaro::test::OtherClient other;
    // Noted before the other client acts, so the wait below can tell that the focus has really
    // moved.
    const xcb_window_t ourFocus = probe.inputFocus();
    other.takeFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.inputFocus() != ourFocus; }));

    ASSERT_FALSE(rig.engine.start(options));
    // Shift, Control, Alt, Super.
    for (std::uint8_t modifier : {50, 37, 64, 133})
        keys.escape(modifier);
    EXPECT_EQ(rig.engine.phase(), Phase::CountingDown);
    // A plain Esc cancels although another client has the focus, so the countdown does not depend
    // on a window of ours being active.
    keys.escape();
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "cancelled"}));

    // A press aimed at a window of ours is swallowed during the countdown.
    rig.events.clear();
    ASSERT_FALSE(rig.engine.start(options));
    EscCounter ours;
    QTest::keyClick(&ours, Qt::Key_Escape, Qt::ShiftModifier);
    // With Shift held the press passes through to the widget and the countdown goes on.
    EXPECT_EQ(ours.escapes, 1);
    EXPECT_EQ(rig.engine.phase(), Phase::CountingDown);
    QTest::keyClick(&ours, Qt::Key_Escape);
    // The count is still 1: the plain press cancelled the countdown and did not get as far as the
    // widget.
    EXPECT_EQ(ours.escapes, 1);
    EXPECT_EQ(rig.types(), (QStringList{"countdown", "cancelled"}));

    // After the countdown Esc does nothing.
    rig.events.clear();
    ScriptedSession& session = rig.record();
    EXPECT_FALSE(rig.engine.isWatchingEscape());
    keys.escape();
    QTest::keyClick(&ours, Qt::Key_Escape);
    // The second count comes from the press sent straight to the widget, which is delivered
    // normally again once the countdown is over.
    EXPECT_EQ(ours.escapes, 2);
    EXPECT_EQ(rig.engine.phase(), Phase::Recording);
    EXPECT_EQ(session.calls, (QStringList{"prepare", "start"}));
}
