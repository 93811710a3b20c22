// Spatial Mode wired into the host: document effects before the overlay
// exists, the open palm's filter, a refused camera, the overlay's activity
// reaching the menu, the hand tracker and the orb, the first hot key, and
// dictation taking the microphone from the assistant.
#include "app/SpatialWiring.h"

#include "ScriptedAgent.h"
#include "WebTestSupport.h"
#include "assistant/coordinator/KovaAssistant.h"
#include "assistant/engine/KovaEngine.h"
#include "hands/HandPoseFeed.h"
#include "platform/Defaults.h"
#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/input/InputInjector.h"
#include "platform/media/HostClock.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "spatial/documents/KovaDocEffects.h"
#include "spatial/items/SpatialSettings.h"
#include "spatial/overlay/SpatialHands.h"
#include "spatial/overlay/SpatialOverlayController.h"
#include "spatial/overlay/SpatialOverlayViews.h"
#include "spatial/overlay/SpatialVoice.h"
#include "support/LogCapture.h"
#include "support/MotionAlwaysOn.h"
#include "support/PrivateDisplay.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace nuvaro;
using app::SpatialWiring;
using spatial::SpatialOverlayController;

namespace {

// The web engine shares its GL context with the widgets; set before the
// test's application is made.
const bool kShareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The returned value has no use of its own: it lets the call sit in the initialiser of a
    // namespace constant, which runs before main.
    return true;
}();

// Initialised after kShareContexts, since constants of one source file are set up in the order
// they are written.
const test::DisplayForSuite kDisplay("SpatialWiringTest", {.size = {1280, 800}});

// Completes with no value, so the assistant acts as if nobody is signed in.
QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

// Dictation's input: records whether the assistant's microphone was already
// given up when listening started.
class RecordingInput final : public spatial::SpatialSpeechInput {
public:
    // Keeps a reference, so the agent has to outlive this input.
    explicit RecordingInput(test::ScriptedAgent& agent) : m_agent(agent) {}
    std::optional<Refusal> start(Heard, Ended) override
    {
        // mics lists the microphone switches in order, so its last entry is the current state:
        // {true, false} gives true, {true} gives false. An empty list gives false too, so a
        // microphone that was never opened does not pass for one given up. The flag is set before
        // started, so whoever sees started can already read it.
        micOffFirst = !m_agent.mics.empty() && !m_agent.mics.back();
        started = true;
        // No refusal: dictation takes this as listening begun.
        return std::nullopt;
    }
    std::vector<platform::speech::SpeechHypothesis> stop() override { return {}; }

    std::atomic<bool> started{false};
    std::atomic<bool> micOffFirst{false};

private:
    test::ScriptedAgent& m_agent;
};

class SpatialWiringTest : public ::testing::Test {
protected:
    SpatialWiringTest()
    {
        // The setting is static and outlives the fixture, so it is cleared here and again in the
        // destructor. Otherwise a test that turns gestures on could leave the next one starting
        // with the menu item ticked.
        spatial::SpatialSettings::setHandGesturesEnabled(false);
        defaults = std::make_unique<platform::Defaults>(dir.filePath(QStringLiteral("standard.json")));
        kova = std::make_unique<assistant::KovaAssistant>(agent, noToken, defaults.get(), nullptr,
                                                         &test::motionAlwaysOn());
        delegate = web.makeDelegate();
    }
    ~SpatialWiringTest() override { spatial::SpatialSettings::setHandGesturesEnabled(false); }

    // The lambdas capture the fixture and read its fields when called, so a test can change
    // handControlOn or cameraBusy after install() and the next event sees the new value.
    SpatialWiring::Parts parts()
    {
        SpatialWiring::Parts p;
        p.kova = kova.get();
        p.engine = &engine;
        // Records the message and reports it as delivered.
        p.publish = [this](QJsonObject message) -> QCoro::Task<bool> {
            published.push_back(message);
            co_return true;
        };
        p.handControlOn = [this] { return handControlOn; };
        p.cameraInUse = [this] { return cameraBusy; };
        // A factory rather than a finished tracker: hands() stays null until gestures are first
        // turned on.
        p.makeHands = [this](std::function<void(const spatial::SpatialHandEvent&)> onEvent) {
            return std::make_unique<spatial::SpatialHands>(spatial::SpatialHands::Parts{*feed, cameras, permissions},
                                                           std::move(onEvent));
        };
        // Joins both texts of an alert with a bar, so one string comparison covers the title and
        // the explanation.
        p.alert = [this](const QString& message, const QString& informative) {
            alerts.append(message + QLatin1Char('|') + informative);
        };
        p.cameraHelp = [this] { return permissions.camera().reason; };
        p.speech = speech;
        return p;
    }
    // Call it first in a test: it hooks up the engine's callbacks and makes the View menu's items
    // act.
    SpatialWiring& install() { return *app::installSpatial(*delegate, parts()); }
    QAction* spatialItem() const { return delegate->menus()->spatialItem(); }
    QAction* gesturesItem() const { return delegate->menus()->handGesturesItem(); }
    // Polls for up to five seconds. A null overlay never matches, not even when waiting for
    // inactive, so callers check existing() first. The pointer is taken once, at the call: an
    // overlay built during the wait would go unnoticed.
    static bool waitForActive(SpatialOverlayController* overlay, bool active)
    {
        return QTest::qWaitFor([&] { return overlay && overlay->isActive() == active; }, 5000);
    }

    QTemporaryDir dir;
    test::FakeWebApp web;
    // Declared ahead of kova and speech, which are built on it, so it is destroyed after them.
    test::ScriptedAgent agent;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<assistant::KovaAssistant> kova;
    assistant::KovaEngine engine;
    std::unique_ptr<shell::AppDelegate> delegate;

    // No camera node: the permission broker refuses the camera.
    QTemporaryDir noDevices;
    platform::PermissionBroker permissions{platform::PermissionBroker::Config{.deviceFolder = noDevices.path()}};
    platform::camera::CameraBroker cameras;
    // The factory yields no detector, so no hand is ever recognised from frames; the tests pass
    // hand events to the wiring themselves.
    std::unique_ptr<hands::HandPoseFeed> feed = std::make_unique<hands::HandPoseFeed>(
        cameras, [] { return std::unique_ptr<platform::camera::HandPoseDetector>(); },
        platform::media::HostClock::current());
    // Shared, because the wiring gets a copy through parts() while the test keeps its own to read
    // the flags.
    std::shared_ptr<RecordingInput> speech = std::make_shared<RecordingInput>(agent);

    std::vector<QJsonObject> published;
    QStringList alerts;
    bool handControlOn = false;
    bool cameraBusy = false;
};

} // namespace

TEST_F(SpatialWiringTest, DocumentEffectsBeforeTheOverlayAreAnsweredWithoutBuildingIt)
{
    SpatialWiring& wiring = install();
    ASSERT_TRUE(engine.onDocEffect);
    ASSERT_TRUE(engine.onReady);

    spatial::SpatialDocEffect effect;
    effect.effectId = QStringLiteral("0b5c1f3e-7d2a-4e61-9f0c-2a7b8d9e1f30");
    effect.doc = QStringLiteral("6f1e2d3c-4b5a-4968-8776-655443322110");
    // Three effects go in and two answers come out: the valid one is answered not_visible, the
    // unsupported one unsupported, and the invalid one gets no answer.
    engine.onDocEffect(spatial::SpatialDocParsed::valid(effect));
    engine.onDocEffect(spatial::SpatialDocParsed::unsupported(QStringLiteral("e2"), std::nullopt));
    engine.onDocEffect(spatial::SpatialDocParsed::invalid());
    engine.onReady();
    // Gives queued work a turn before counting, so an extra message would show up.
    QCoreApplication::processEvents();

    ASSERT_EQ(published.size(), 2u);
    spatial::SpatialDocResult notVisible;
    notVisible.effectId = effect.effectId;
    notVisible.doc = effect.doc;
    notVisible.status = spatial::SpatialDocResult::Status::NotVisible;
    EXPECT_EQ(published[0], assistant::KovaProtocol::docEffectResult(notVisible));
    // The literal is checked besides the encoder's own output, so a changed status word in the
    // protocol fails here.
    EXPECT_EQ(published[0].value(QStringLiteral("status")).toString(), QStringLiteral("not_visible"));
    EXPECT_EQ(published[1].value(QStringLiteral("status")).toString(), QStringLiteral("unsupported"));
    EXPECT_EQ(wiring.existing(), nullptr);
    EXPECT_EQ(wiring.hands(), nullptr);

    // The View menu's items act from now on; gestures start unticked.
    EXPECT_TRUE(spatialItem()->isEnabled());
    EXPECT_TRUE(gesturesItem()->isEnabled());
    EXPECT_TRUE(gesturesItem()->isCheckable());
    EXPECT_FALSE(gesturesItem()->isChecked());
    EXPECT_EQ(spatialItem()->shortcut(), QKeySequence(QStringLiteral("Alt+Shift+Space")));
}

TEST_F(SpatialWiringTest, TheOpenPalmIsFilteredAndTheActivityReachesMenuHandsAndOrb)
{
    SpatialWiring& wiring = install();
    test::LogCapture log;
    struct Row {
        const char* what;
        bool handControl;
        bool cameraBusy;
        bool shownAfter;
        const char* logged;
    };
    // In order: the overlay is built by the first palm that passes.
    const Row rows[] = {
        {"Hand Control on, hidden", true, false, false, "spatial: open-palm ignored, Hand Control is on"},
        {"camera busy, hidden", false, true, false, "spatial: open-palm ignored, camera in use by another app"},
        {"camera free, hidden: shows", false, false, true, nullptr},
        {"Hand Control on, shown", true, false, true, "spatial: open-palm ignored, Hand Control is on"},
        {"camera busy, shown: hides", false, true, false, nullptr},
    };
    // The state carries over from row to row: the third palm shows the overlay, the fourth is
    // ignored and leaves it shown, the fifth hides it. A busy camera therefore blocks only
    // showing, while Hand Control blocks both ways.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        handControlOn = row.handControl;
        cameraBusy = row.cameraBusy;
        // Cleared for each row, so the comparison below sees only this palm's lines.
        log.clear();
        wiring.handEvent(spatial::hand::Toggle{});
        if (!wiring.existing()) {
            // Nothing has been built yet, which is right only for rows that expect a hidden
            // overlay.
            EXPECT_FALSE(row.shownAfter);
        } else {
            // Where nothing should change, this returns at once; the log line is then the proof
            // that the palm was seen and refused.
            EXPECT_TRUE(waitForActive(wiring.existing(), row.shownAfter));
        }
        const QStringList lines = log.messages(QStringLiteral("app")).filter(QStringLiteral("open-palm"));
        EXPECT_EQ(lines, row.logged ? QStringList{QString::fromUtf8(row.logged)} : QStringList{});
        EXPECT_EQ(spatialItem()->text(), row.shownAfter ? QStringLiteral("Exit Spatial Mode")
                                                        : QStringLiteral("Enter Spatial Mode"));
        EXPECT_EQ(kova->inSpace(), row.shownAfter);
    }

    // Gestures turned on while shown point at once; hiding stops the
    // pointer, showing starts it again.
    handControlOn = false;
    // The last row left this set.
    cameraBusy = false;
    wiring.toggleSpatial();
    ASSERT_TRUE(waitForActive(wiring.existing(), true));
    // The hand's pointer and its loss reach the shown overlay.
    wiring.handEvent(spatial::hand::Pointer{QPointF(300, 300), false});
    // Read without waiting: the ring has to change before handEvent returns.
    EXPECT_EQ(wiring.existing()->handRing()->ringOpacity(), 1);
    wiring.handEvent(spatial::hand::Lost{});
    EXPECT_EQ(wiring.existing()->handRing()->ringOpacity(), 0);
    wiring.setHandGestures(true);
    ASSERT_NE(wiring.hands(), nullptr);
    // True although no camera can open here: the pointer flag follows the overlay being shown.
    EXPECT_TRUE(wiring.hands()->pointerEnabled());
    wiring.toggleSpatial();
    ASSERT_TRUE(waitForActive(wiring.existing(), false));
    EXPECT_FALSE(wiring.hands()->pointerEnabled());
    EXPECT_FALSE(kova->inSpace());
    // Shown through the menu item this time, which must have the same effect as toggleSpatial().
    spatialItem()->trigger();
    ASSERT_TRUE(waitForActive(wiring.existing(), true));
    EXPECT_TRUE(wiring.hands()->pointerEnabled());
    EXPECT_TRUE(kova->inSpace());
}

TEST_F(SpatialWiringTest, ARefusedCameraTurnsGesturesOffWithTheAlert)
{
    SpatialWiring& wiring = install();
    // The refusal arrives later, so the test waits for the alert before it looks at the setting
    // and the tick.
    gesturesItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000));
    // Comparing the whole list also proves that there was just one alert.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Camera access is off|Hand gestures need the camera. No camera was "
                                                 "found. Then try again.")});
    EXPECT_FALSE(spatial::SpatialSettings::handGesturesEnabled());
    EXPECT_FALSE(gesturesItem()->isChecked());
    // The tracker stays for the next try; the overlay was never needed.
    EXPECT_NE(wiring.hands(), nullptr);
    EXPECT_EQ(wiring.existing(), nullptr);
}

TEST_F(SpatialWiringTest, TheFirstHotKeyBuildsAndShowsTheOverlay)
{
    SpatialWiring& wiring = install();
    ASSERT_EQ(wiring.existing(), nullptr);
    platform::input::InputInjector input;
    // Sent as real key input instead of triggering the menu item, so the hot key's own path is
    // tested.
    ASSERT_TRUE(input.tapKey(0x20, platform::input::InputInjector::Alt | platform::input::InputInjector::Shift));
    // Wait for the overlay to exist before waiting for it to be active, as waitForActive would
    // keep the null pointer it was given.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wiring.existing() != nullptr; }, 5000));
    EXPECT_TRUE(waitForActive(wiring.existing(), true));
    EXPECT_EQ(spatialItem()->text(), QStringLiteral("Exit Spatial Mode"));
    ASSERT_TRUE(input.tapKey(0x20, platform::input::InputInjector::Alt | platform::input::InputInjector::Shift));
    EXPECT_TRUE(waitForActive(wiring.existing(), false));
}

TEST_F(SpatialWiringTest, DictationTakesTheMicrophoneFromTheAssistantFirst)
{
    SpatialWiring& wiring = install();
    kova->open(true);
    // The microphone must be open first, or there would be nothing for dictation to take.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kova->isListening(); }, 5000));
    wiring.toggleSpatial();
    SpatialOverlayController* overlay = wiring.existing();
    ASSERT_TRUE(waitForActive(overlay, true));

    overlay->startDictation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech->started.load(); }, 5000));
    // Noted inside start(), because the order cannot be told afterwards: the microphone ends up
    // off either way.
    EXPECT_TRUE(speech->micOffFirst);
    EXPECT_FALSE(kova->isListening());
    EXPECT_EQ(agent.mics.back(), false);
    overlay->stopDictation();
}
