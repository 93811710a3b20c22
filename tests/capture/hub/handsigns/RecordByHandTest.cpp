// A display recording chosen, started, paused and stopped by hand signs
// alone, on the launched hub with its real panel, engine and sign toast, on
// a private X display, PulseAudio and accessibility bus: each step is
// confirmed by a sound the sound server received, the toast and an
// announcement. The hand is what this machine lacks: the test speaks
// through Hand Control's hooks, as its narrowed counts and recording signs
// would.

#include "capture/DesktopCapture.h"
#include "capture/RecordingSignToast.h"

#include "hands/HandGestureEngine.h"
#include "hands/HandPoseFeed.h"
#include "hands/control/HandControl.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/camera/HandPoseDetector.h"
#include "recorder/RecorderPanelController.h"
#include "recording/CaptureEngine.h"

#include "support/AccessibleSession.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"

#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nuvaro::capture::DesktopCapture;
using nuvaro::hands::HandControl;
using nuvaro::hands::HandRecordFlow;
using nuvaro::hands::RecordingSign;
using Stage = nuvaro::recorder::RecorderPanelController::Stage;

const nuvaro::test::DisplayForSuite kDisplay("RecordByHand", {});
const nuvaro::test::AccessibleSession kSession;

QCoro::Task<std::optional<QString>> signedOut() { co_return std::nullopt; }

// A camera that never shows a hand.
class NoHands final : public nuvaro::platform::camera::HandPoseDetector {
public:
    void detect(const nuvaro::platform::media::VideoFrame&, Done done) override { done({}); }
};

class RecordByHand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSession.enabled) << "no accessibility bus";
        ASSERT_TRUE(nuvaro::test::AccessibleSession::bridgeActive());
        ASSERT_FALSE(pulse.server().isEmpty());
        ASSERT_TRUE(pulse.addMicrophone());
        qputenv("PULSE_SERVER", pulse.server());
        // No countdown and no camera: the recording starts at once.
        nuvaro::platform::Defaults& defaults = nuvaro::platform::Defaults::standard();
        defaults.setValue(QStringLiteral("capture.countdown"), false);
        defaults.setValue(QStringLiteral("capture.cameraId"), QString());
        nuvaro::hands::HandPoseFeed::useDetectorFactory([] { return std::make_unique<NoHands>(); });
        nuvaro::capture::DesktopCaptureLaunch launch;
        launch.token = [] { return signedOut(); };
        launch.activate = [] {};
        hub = DesktopCapture::launch(std::move(launch));
        // The panel's first stage report (hidden) comes on the next turn,
        // as it does long before anyone signs in the application.
        QTest::qWait(50);
    }
    void TearDown() override
    {
        hub.reset();
        qunsetenv("PULSE_SERVER");
    }
    // A narrowed count after the settling pause, as Hand Control reports it.
    void show(int count)
    {
        HandControl& hand = HandControl::shared();
        hand.onNarrowedSettle(1.0);
        hand.onNarrowedReady();
        hand.onNarrowedHold(count, 1.0);
        hand.onNarrowedCount(count);
    }
    // The capture sounds the sound server has received, by their theme
    // names (each is loaded into its sample cache when first played).
    QStringList soundsHeard() const
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("--server"), QString::fromUtf8(pulse.server()),
                                              QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("samples")});
        pactl.waitForFinished();
        QStringList names;
        for (const QByteArray& row : pactl.readAllStandardOutput().split('\n'))
            if (const QList<QByteArray> fields = row.split('\t'); fields.size() > 1)
                names << QString::fromUtf8(fields[1]);
        names.sort();
        return names;
    }
    QString toastText() const
    {
        auto* toast = hub->signToast();
        return toast && toast->panel() ? toast->shownText() : QString();
    }

    nuvaro::test::PrivatePulse pulse;
    nuvaro::test::AccessibilityLog spoken;
    std::unique_ptr<DesktopCapture> hub;
};

TEST_F(RecordByHand, ChosenStartedPausedAndStoppedBySigns)
{
    nuvaro::recording::CaptureEngine* engine = hub->engine();
    nuvaro::recorder::RecorderPanelController* panel = hub->panel();
    std::vector<QString> events;
    const auto hubSink = engine->onEvent();
    engine->setOnEvent([&](const QVariantMap& event) {
        const QString type = event.value(QStringLiteral("type")).toString();
        events.push_back(type);
        hubSink(event);
    });
    const auto seen = [&](const QString& type) { return std::find(events.begin(), events.end(), type) != events.end(); };

    // The action opens the panel on its tiles, in hand mode.
    hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->stage() == Stage::tiles; }, 5000));
    EXPECT_TRUE(panel->handMode());
    EXPECT_EQ(hub->handFlow().stage(), HandRecordFlow::Stage::choosing());
    // Narrowed once the panel reports its tiles.
    ASSERT_TRUE(QTest::qWaitFor([] { return HandControl::shared().isNarrowed(); }, 5000));
    EXPECT_EQ(hub->handFlow().stage(), HandRecordFlow::Stage::choosing());

    // One finger: the screen (the only one), its set-up controls and the
    // sign toast.
    show(1);
    EXPECT_EQ(toastText(), QStringLiteral("☝️  Full screen"));
    // Ready: morse ("bell"); the choice: tink ("audio-volume-change").
    EXPECT_EQ(soundsHeard(), (QStringList{QStringLiteral("audio-volume-change"), QStringLiteral("bell")}));
    EXPECT_EQ(spoken.alerts(), (QStringList{QStringLiteral("Ready for hand signs"), QStringLiteral("Full screen")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->stage() == Stage::setup; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hub->handFlow().stage() == HandRecordFlow::Stage::ready(HandRecordFlow::Source::display); },
        5000));

    // A thumbs-up starts it.
    show(nuvaro::hands::HandGestureEngine::thumbsUp);
    EXPECT_EQ(spoken.alerts().mid(2),
              (QStringList{QStringLiteral("Ready for hand signs"), QStringLiteral("Starting")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(QStringLiteral("started")); }, 20000));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(HandControl::shared().isNarrowed());

    // Victory pauses and resumes, above the control bar.
    HandControl::shared().onRecordingSign(RecordingSign::victory);
    EXPECT_TRUE(engine->isPaused());
    EXPECT_EQ(toastText(), QStringLiteral("✌️  Paused"));
    EXPECT_TRUE(soundsHeard().contains(QStringLiteral("message-new-instant"))) << "no pop";
    ASSERT_TRUE(engine->controlBarFrame());
    EXPECT_GT(hub->signToast()->frame().y(), engine->controlBarFrame()->y());
    HandControl::shared().onRecordingSign(RecordingSign::victory);
    EXPECT_FALSE(engine->isPaused());
    EXPECT_EQ(toastText(), QStringLiteral("✌️  Resumed"));

    // A thumbs-up once it has run 3 s stops it.
    QTest::qWait(3100);
    HandControl::shared().onRecordingSign(RecordingSign::thumbsUp);
    EXPECT_EQ(toastText(), QStringLiteral("👍  Stopping · saving"));
    EXPECT_EQ(spoken.alerts().mid(4), (QStringList{QStringLiteral("Paused"), QStringLiteral("Resumed"),
                                                   QStringLiteral("Stopping · saving")}));
    // The next recording's countdown takes a toast away at once.
    hub->dismissSignToast();
    EXPECT_EQ(hub->signToast()->panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(QStringLiteral("stopped")) || seen(QStringLiteral("error")); },
                                30000));
    EXPECT_TRUE(seen(QStringLiteral("stopped")));
    // The flow ended with the recording.
    EXPECT_EQ(hub->handFlow().stage(), HandRecordFlow::Stage::idle());
}

} // namespace
