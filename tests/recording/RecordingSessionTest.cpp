#include "SessionRig.h"

#include <gtest/gtest.h>

using namespace nuvaro::test::session;

TEST(RecordingSession, OutputSizeKeepsTheAspectWithinUltraHdAndEven)
{
    struct Row {
        QSizeF points;
        double scale;
        QSize pixels;
        int bitRate;
    };
    const Row rows[] = {
        {{1440, 900}, 2, {2880, 1800}, 20'736'000},
        {{2560, 1440}, 2, {3840, 2160}, 24'000'000},
        {{333.5, 201}, 2, {666, 402}, 666 * 402 * 4},
        {{0, 900}, 2, {1920, 1080}, 1920 * 1080 * 4},
        {{1280, 720}, 1, {1280, 720}, 1280 * 720 * 4},
        {{5000, 1000}, 1, {3840, 768}, 3840 * 768 * 4},
        {{std::numeric_limits<double>::infinity(), 900}, 1, {1920, 1080}, 1920 * 1080 * 4},
    };
    for (const Row& r : rows) {
        const QSize size = RecordingSession::outputSize(r.points, r.scale);
        EXPECT_EQ(size, r.pixels) << r.points.width() << "x" << r.points.height();
        EXPECT_EQ(RecordingSession::videoBitRate(size), r.bitRate);
    }
}

// What the set-up makes of a target: its name and the part of the screen
// grabbed, or why it cannot start.
TEST(RecordingSession, TargetsNameTheRecordingOrFailTheStart)
{
    struct Row {
        const char* what;
        QString type;
        std::int64_t id;
        std::optional<QRectF> area;
        bool noDisplays;
        Event first;
        GrabTarget::Kind kind;
        QRect grabbed;
    };
    const Row rows[] = {
        {"display", "display", 1, {}, false, Event::started("Display 1"), GrabTarget::Kind::Monitor, {0, 0, 640, 480}},
        {"area", "display", 1, QRectF(10.5, 20, 100, 50), false, Event::started("Area"), GrabTarget::Kind::Area,
         {21, 40, 200, 100}},
        {"area past the edge", "display", 1, QRectF(300, 200, 100, 100), false, Event::started("Area"),
         GrabTarget::Kind::Area, {600, 400, 40, 80}},
        {"titled window", "window", 77, {}, false, Event::started("Notes"), GrabTarget::Kind::Window, {}},
        {"untitled window", "window", 78, {}, false, Event::started("Window"), GrabTarget::Kind::Window, {}},
        {"display gone", "display", 9, {}, false, Event::failed("The selected screen is no longer connected"), {}, {}},
        {"window gone", "window", 5, {}, false, Event::failed("The selected window is no longer open"), {}, {}},
        {"no screens", "display", 1, {}, true, Event::failed("Could not read the list of screens and windows"), {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RecordingSession::Options o;
        o.targetType = r.type;
        o.targetId = r.id;
        o.sourceRect = r.area;
        o.excludedWindowNumbers = {501};
        Rig rig(o, r.noDisplays ? std::vector<ScreenInfo>{} : std::vector<ScreenInfo>{display(1, {320, 240}, 2.0)});
        ASSERT_TRUE(rig.start());
        EXPECT_EQ(rig.events.front(), r.first);
        if (r.first.kind == Kind::Failed) {
            EXPECT_EQ(rig.screen, nullptr);
            EXPECT_TRUE(rig.files().isEmpty());
            continue;
        }
        ASSERT_NE(rig.screen, nullptr);
        EXPECT_EQ(rig.screen->target.kind, r.kind);
        if (r.kind == GrabTarget::Kind::Area) {
            EXPECT_EQ(rig.screen->target.area, r.grabbed);
        }
        if (r.kind == GrabTarget::Kind::Monitor) {
            EXPECT_EQ(rig.screen->target.monitor, r.grabbed);
        }
        if (r.kind == GrabTarget::Kind::Window) {
            EXPECT_EQ(rig.screen->target.window, std::uint32_t(r.id));
        } else {
            EXPECT_EQ(rig.screen->options.excluded, std::vector<std::uint32_t>{501});
        }
        EXPECT_TRUE(rig.screen->options.showCursor);
        EXPECT_EQ(rig.screen->options.maxFramesPerSecond, 30);
    }
}

TEST(RecordingSession, EventSequences)
{
    using Script = std::function<void(Rig&)>;
    struct Row {
        const char* what;
        bool systemAudio;
        Script script;
        std::vector<Kind> expected;
        // Streams of the delivered file; empty when nothing is delivered.
        std::vector<StreamKind> tracks;
    };
    const Row rows[] = {
        {"no audio source", false,
         [](Rig& r) {
             r.frame(1000.0);
             r.frame(1000.1);
             r.stopAndWait();
         },
         {Kind::Started, Kind::AudioNone, Kind::Finalizing, Kind::Stopped},
         {StreamKind::Video}},
        {"system audio", true,
         [](Rig& r) {
             r.frame(1000.0);
             r.sound(1000.0, 0.5);
             r.frame(1000.5);
             r.clockTo(1000.6);
             r.stopAndWait();
         },
         {Kind::Started, Kind::Finalizing, Kind::Stopped},
         {StreamKind::Video, StreamKind::Audio}},
        {"stop before any frame, which comes while the stop waits", true,
         [](Rig& r) {
             r.sound(1000.0);
             r.clockTo(1000.5);
             r.session->stop();
             r.session->drain();
             r.frame(1000.3);
             r.waitForEnd();
         },
         {Kind::Started, Kind::Finalizing, Kind::Stopped},
         {StreamKind::Video, StreamKind::Audio}},
        {"stop with sound and no frame ever", true,
         [](Rig& r) {
             r.sound(1000.0);
             r.clockTo(1000.5);
             r.session->stop();
             r.session->drain();
             r.clockTo(1010.0);
             r.waitForEnd();
         },
         {Kind::Started, Kind::Finalizing, Kind::Stopped},
         {StreamKind::Video, StreamKind::Audio}},
        {"stop with nothing at all", true,
         [](Rig& r) {
             r.session->stop();
             r.session->drain();
             r.clockTo(1010.0);
             r.waitForEnd();
         },
         {Kind::Started, Kind::Finalizing, Kind::Failed},
         {}},
        {"stop twice, cancel after stop", false,
         [](Rig& r) {
             r.frame(1000.0);
             r.session->stop();
             r.session->stop();
             r.session->cancel();
             r.waitForEnd();
             Rig::settle();
         },
         {Kind::Started, Kind::AudioNone, Kind::Finalizing, Kind::Stopped},
         {StreamKind::Video}},
        {"cancel", true,
         [](Rig& r) {
             r.frame(1000.0);
             r.session->cancel();
             r.session->stop();
             r.session->drain();
             Rig::settle();
         },
         {Kind::Started},
         {}},
        {"recorded window closed", false,
         [](Rig& r) {
             r.frame(1000.0);
             r.frame(1000.2);
             r.screen->onEnd(QStringLiteral("The window is gone."));
             r.waitForEnd();
         },
         {Kind::Started, Kind::AudioNone, Kind::Finalizing, Kind::Stopped},
         {StreamKind::Video}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(displayOptions(row.systemAudio));
        ASSERT_TRUE(rig.start());
        Rig::settle();
        row.script(rig);
        EXPECT_EQ(kinds(rig.events), row.expected);
        EXPECT_FALSE(rig.screen->running);
        if (row.systemAudio) {
            EXPECT_FALSE(rig.audio->running);
        }
        if (row.tracks.empty()) {
            EXPECT_TRUE(rig.files().isEmpty()) << rig.files().join(' ').toStdString();
            if (rig.events.back().kind == Kind::Failed) {
                EXPECT_EQ(rig.events.back().text, QStringLiteral("Nothing was recorded"));
            }
            continue;
        }
        const QString delivered = rig.folder() + QStringLiteral("/nuvaro_rec_1700000000.mp4");
        EXPECT_EQ(rig.events.back(), Event::stopped(delivered));
        EXPECT_EQ(rig.files(), QStringList{QStringLiteral("nuvaro_rec_1700000000.mp4")});
        std::vector<StreamKind> tracks;
        for (const auto& s : nuvaro::test::streamsOf(delivered))
            tracks.push_back(s.kind());
        EXPECT_EQ(tracks, row.tracks);
    }
}

// A stop or cancel that comes while the session is still setting up ends
// it: the stream it opened is stopped and its file removed.
TEST(RecordingSession, StopOrCancelDuringSetUpLeavesNothingRunning)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        Rig rig(displayOptions(true));
        rig.onScreenStart = [&] { cancel ? rig.session->cancel() : rig.session->stop(); };
        rig.session->start();
        rig.session->drain();
        rig.session->drain();
        Rig::settle();
        ASSERT_NE(rig.screen, nullptr);
        EXPECT_FALSE(rig.screen->running);
        ASSERT_NE(rig.audio, nullptr); // the sound starts before the screen
        EXPECT_FALSE(rig.audio->running);
        EXPECT_TRUE(rig.files().isEmpty());
        const std::vector<Kind> expected =
            cancel ? std::vector<Kind>{} : std::vector<Kind>{Kind::Finalizing, Kind::Failed};
        EXPECT_EQ(kinds(rig.events), expected);
    }
}

// The sound sources start before the screen: a sound server slow to answer
// never holds up frames the screen already sends (they would pile up behind
// the set-up and be dropped, a gap in the movie's first seconds).
TEST(RecordingSession, TheScreenStartsLastSoNoFrameWaitsForTheSoundServer)
{
    RecordingSession::Options options = displayOptions(true);
    options.mic = true;
    Rig rig(options);
    bool soundRunning = false;
    rig.onScreenStart = [&] { soundRunning = rig.audio && rig.audio->running && rig.mic && rig.mic->running; };
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.events.front().kind, Kind::Started);
    EXPECT_TRUE(soundRunning);
}

// Movie times: the first frame is 0, a pause takes its length out of every
// later sample, samples captured before the resume are dropped, the frame
// held during the pause goes at the pause point, audio before the first
// frame is dropped, and the last picture is held until the stop.
TEST(RecordingSession, PausesShiftLaterSamplesAndDropStaleOnes)
{
    Rig rig(displayOptions(true));
    ASSERT_TRUE(rig.start());
    rig.sound(999.5, 0.1);  // before any frame
    rig.frame(1000.0);      // 0
    rig.sound(999.95, 0.1); // starts before the first frame
    rig.sound(1000.2, 0.1); // 0.2
    rig.frame(1000.5);      // 0.5
    rig.clockTo(1001.0);
    rig.session->pause();
    rig.frame(1002.0);      // held
    rig.sound(1002.0, 0.1); // paused: dropped
    rig.clockTo(1006.0);
    rig.session->resume();  // the held frame at 1.0
    rig.frame(1005.9);      // captured before the resume
    rig.sound(1005.8, 0.1);
    rig.frame(1006.5);      // 1.5
    rig.frame(1006.5);      // not later than the last one
    rig.sound(1006.5, 0.1); // 1.5
    rig.clockTo(1008.0);
    ASSERT_TRUE(rig.stopAndWait()); // the last picture again at 3.0
    ASSERT_EQ(rig.events.back().kind, Kind::Stopped);

    const std::vector<double> video = times(rig.events.back().text, 0);
    const std::vector<double> expected = {0.0, 0.5, 1.0, 1.5, 3.0};
    ASSERT_EQ(video.size(), expected.size()) << ::testing::PrintToString(video);
    for (std::size_t i = 0; i < video.size(); ++i)
        EXPECT_NEAR(video[i], expected[i], 0.002) << i;

    // The audio lasts as long as the picture, silent where nothing was
    // taken (where each sample lands: LateSoundLandsAtItsOwnTime).
    const std::vector<double> audio = times(rig.events.back().text, 1);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(audio.front(), 0.0, 0.03);
    EXPECT_NEAR(audio.back(), 3.0, 0.05);
    EXPECT_EQ(rig.session->droppedFrames(), 0u);
}

TEST(RecordingSession, TwoSessionsInOneSecondKeepBothFiles)
{
    QTemporaryDir dir;
    {
        // A file someone else left at the first final name stays untouched.
        QFile other(dir.filePath(QStringLiteral("nuvaro_rec_1700000000.mp4")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("theirs");
    }
    Rig first(displayOptions(), {display(1, {320, 240}, 1.0)}, dir.path());
    Rig second(displayOptions(), {display(1, {320, 240}, 1.0)}, dir.path());
    EXPECT_EQ(first.session->rawPath(), dir.filePath(QStringLiteral("nuvaro_rec_1700000000_2_raw.mp4")));
    EXPECT_EQ(second.session->rawPath(), dir.filePath(QStringLiteral("nuvaro_rec_1700000000_3_raw.mp4")));
    EXPECT_EQ(QFile::permissions(first.session->rawPath()) & 0x0077, 0);

    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    first.frame(1000.0);
    second.frame(1000.0);
    ASSERT_TRUE(first.stopAndWait());
    // A third one in the same second does not take the delivered name.
    Rig third(displayOptions(), {display(1, {320, 240}, 1.0)}, dir.path());
    EXPECT_EQ(third.session->rawPath(), dir.filePath(QStringLiteral("nuvaro_rec_1700000000_4_raw.mp4")));
    third.session->cancel();
    third.session->drain();
    ASSERT_TRUE(second.stopAndWait());

    EXPECT_EQ(first.events.back(), Event::stopped(dir.filePath(QStringLiteral("nuvaro_rec_1700000000_2.mp4"))));
    EXPECT_EQ(second.events.back(), Event::stopped(dir.filePath(QStringLiteral("nuvaro_rec_1700000000_3.mp4"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("nuvaro_rec_1700000000.mp4"), QStringLiteral("nuvaro_rec_1700000000_2.mp4"),
                           QStringLiteral("nuvaro_rec_1700000000_3.mp4")}));
    QFile other(dir.filePath(QStringLiteral("nuvaro_rec_1700000000.mp4")));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("theirs"));
}

TEST(RecordingSession, ExcludedWindowsReachTheStreamBeforeTheContinuation)
{
    // A window recording needs none: the continuation runs at once.
    {
        RecordingSession::Options o;
        o.targetType = QStringLiteral("window");
        o.targetId = 77;
        Rig rig(o);
        ASSERT_TRUE(rig.start());
        bool ran = false;
        rig.session->excludeWindow(600, [&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_TRUE(rig.screen->excluded.empty());
        rig.session->cancel();
    }
    // Before the stream exists the same.
    {
        Rig rig(displayOptions());
        bool ran = false;
        rig.session->excludeWindow(600, [&] { ran = true; });
        EXPECT_TRUE(ran);
    }
    // A display recording: both windows (known or not) are left out, and
    // each continuation runs afterwards on the main thread.
    {
        RecordingSession::Options o = displayOptions();
        o.excludedWindowNumbers = {501};
        Rig rig(o);
        ASSERT_TRUE(rig.start());
        int ran = 0;
        rig.session->excludeWindow(601, [&] { ++ran; });
        rig.session->excludeWindow(0xdeadbeef, [&] { ++ran; });
        EXPECT_EQ(ran, 0);
        EXPECT_TRUE(waitFor([&] { return ran == 2; }));
        for (const std::uint32_t id : {501u, 601u, 0xdeadbeefu})
            EXPECT_NE(std::find(rig.screen->excluded.begin(), rig.screen->excluded.end(), id),
                      rig.screen->excluded.end());
        rig.session->cancel();
    }
}

// The level timer runs on the session's queue and the host clock: silence
// is reported 4 s after the start, loud sound ends it, and the microphone
// gets a track of its own. A recording without a microphone reports neither.
TEST(RecordingSession, MicrophoneLevelEventsFollowTheHostClock)
{
    RecordingSession::Options options = displayOptions(false);
    options.mic = true;
    options.micDeviceId = QStringLiteral("usb_mic");
    Rig rig(options);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.micId, options.micDeviceId);
    ASSERT_TRUE(rig.mic && rig.mic->running);
    rig.frame(1000.0);
    rig.speak(1000.0, 0.001f); // -60 dB: not sound
    rig.tickTo(1003.75);
    Rig::settle();
    EXPECT_EQ(kinds(rig.events), std::vector<Kind>{Kind::Started});
    rig.tickTo(1004.0);
    ASSERT_TRUE(waitFor([&] { return rig.events.size() == 2; }));
    rig.clockTo(1004.1);
    rig.speak(1004.1, 0.5f);
    rig.tickTo(1004.25);
    ASSERT_TRUE(waitFor([&] { return rig.events.size() == 3; }));
    rig.frame(1004.3);
    ASSERT_TRUE(rig.stopAndWait());
    EXPECT_EQ(kinds(rig.events),
              (std::vector<Kind>{Kind::Started, Kind::AudioSilent, Kind::AudioOk, Kind::Finalizing, Kind::Stopped}));
    EXPECT_FALSE(rig.mic->running);
    std::vector<StreamKind> tracks;
    for (const auto& s : nuvaro::test::streamsOf(rig.events.back().text))
        tracks.push_back(s.kind());
    EXPECT_EQ(tracks, (std::vector<StreamKind>{StreamKind::Video, StreamKind::Audio}));

    Rig without(displayOptions(true));
    ASSERT_TRUE(without.start());
    without.frame(1000.0);
    without.tickTo(1006.0);
    Rig::settle();
    EXPECT_EQ(kinds(without.events), std::vector<Kind>{Kind::Started});
    EXPECT_EQ(without.mic, nullptr);
}

TEST(RecordingSession, MissingMicrophoneFailsTheStart)
{
    RecordingSession::Options options = displayOptions(true);
    options.mic = true;
    Rig rig(options);
    rig.micError = QStringLiteral("No microphone found");
    ASSERT_TRUE(rig.start());
    rig.session->drain();
    Rig::settle();
    EXPECT_EQ(rig.events, std::vector<Event>{Event::failed(QStringLiteral("No microphone found"))});
    EXPECT_EQ(rig.screen, nullptr); // the screen was never opened
    EXPECT_TRUE(rig.files().isEmpty());
}

namespace {

using nuvaro::platform::camera::CameraBroker;

// Red, as the solid red camera gives it after two trips through H.264; else grey.
char colourAt(const VideoFrame& f, QPoint at)
{
    const std::uint8_t* p = f.row(at.y()) + at.x() * 4;
    if (p[2] > 180 && p[1] < 80 && p[0] < 80)
        return 'r';
    if (std::abs(p[2] - 128) < 20 && std::abs(p[1] - 128) < 20 && std::abs(p[0] - 128) < 20)
        return 'g';
    return '?';
}

struct CameraRig {
    CameraBroker broker;
    std::shared_ptr<nuvaro::platform::camera::CameraSubscription> engineCamera;

    CameraRig()
    {
        broker.registerSyntheticDevice({QStringLiteral("red"), QStringLiteral("Red")},
                                       QStringLiteral("color=c=red:size=640x480:rate=30,format=yuyv422,realtime"));
        auto sub = broker.subscribe(QStringLiteral("red"), {}, CameraBroker::onReadingThread(), {}, {});
        if (sub.ok())
            engineCamera = std::move(sub).value();
    }
};

void greyFrame(Rig& rig, QSize size, double at)
{
    VideoFrame f = VideoFrame::allocate(size.width(), size.height(), toTime(at));
    std::memset(f.mutablePixels(), 128, std::size_t(f.stride()) * f.height());
    rig.screen->onFrame(f);
    rig.session->drain();
    QThread::msleep(40);
}

} // namespace

// A window recording with a camera burns the bubble into the movie where the
// engine places it, and not while the camera is switched off; the engine's
// camera is left running.
TEST(RecordingSession, WindowRecordingsBurnTheCameraIn)
{
    CameraRig camera;
    ASSERT_TRUE(camera.engineCamera);
    RecordingSession::Options o;
    o.targetType = QStringLiteral("window");
    o.targetId = 77;
    o.cameraSession = camera.engineCamera;
    Rig rig(o);
    rig.session->setCameraComposite(true);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.events.front(), Event::started("Notes"));
    waitFor([] { return false; }, 400ms); // camera pictures arrive

    const QSize size(200, 150);
    greyFrame(rig, size, 1000.0);
    rig.session->setCameraComposite(false);
    greyFrame(rig, size, 1000.1);
    rig.session->setCameraComposite(true);
    greyFrame(rig, size, 1000.2);
    // x 20..80, rows 15..75 from the top.
    rig.session->setCameraPlacement(RecordingSession::CameraPlacement{QRectF(0.1, 0.5, 0.3, 0.3), 0,
                                                                      nuvaro::common::CameraBubbleShape::Circle, 0.5});
    greyFrame(rig, size, 1000.3);
    rig.clockTo(1000.4);
    ASSERT_TRUE(rig.stopAndWait());
    ASSERT_EQ(rig.events.back().kind, Kind::Stopped);
    EXPECT_TRUE(camera.broker.isOpen(QStringLiteral("red")));

    // The default corner: a 33 pixel circle centred at (178, 128) from the top.
    const QPoint corner(178, 128), placed(50, 45);
    const std::vector<VideoFrame> pictures = nuvaro::test::decodeVideo(rig.events.back().text);
    std::string seen;
    for (const VideoFrame& p : pictures)
        seen += std::string{colourAt(p, corner), colourAt(p, placed), ' '};
    // The last picture is the held one at the stop.
    EXPECT_EQ(seen.substr(0, 12), "rg gg rg gr ");
    if (const QByteArray path = qgetenv("NUVARO_SESSION_CAMERA_PNG"); !path.isEmpty() && !pictures.empty())
        QImage(pictures[2].pixels(), 200, 150, pictures[2].stride(), QImage::Format_RGB32).save(QString::fromLocal8Bit(path));
}

TEST(RecordingSession, DisplayAndAreaRecordingsNeverComposite)
{
    CameraRig camera;
    ASSERT_TRUE(camera.engineCamera);
    for (const bool area : {false, true}) {
        SCOPED_TRACE(area ? "area" : "display");
        RecordingSession::Options o = displayOptions();
        o.cameraSession = camera.engineCamera;
        if (area)
            o.sourceRect = QRectF(0, 0, 320, 240);
        Rig rig(o);
        rig.session->setCameraComposite(true);
        ASSERT_TRUE(rig.start());
        waitFor([] { return false; }, 300ms);
        greyFrame(rig, {320, 240}, 1000.0);
        greyFrame(rig, {320, 240}, 1000.1);
        ASSERT_TRUE(rig.stopAndWait());
        const std::vector<VideoFrame> pictures = nuvaro::test::decodeVideo(rig.events.back().text);
        ASSERT_FALSE(pictures.empty());
        for (const VideoFrame& p : pictures)
            EXPECT_EQ(colourAt(p, {286, 206}), 'g'); // where the default bubble would be
    }
}
