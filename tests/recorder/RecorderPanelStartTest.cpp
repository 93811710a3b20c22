// The recorder panel's Start: the access answers of the real permission
// broker and sound server here (the camera refused: no device node; the
// microphone granted), a script for the late answers and refusals Linux
// never gives, the window pick on the way, and the fields of the choice.
#include "recorder/RecorderPanelModel.h"

#include "RecorderPanelSupport.h"

#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "support/PrivatePulse.h"
#include "support/RecordingHaptics.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using overlays::RecorderChoice;
using recorder::RecorderPanelModel;
using Source = RecorderPanelModel::Source;
using Media = ScriptedDevices::Media;
using Stage = RecorderPanelModel::Stage;
using namespace std::chrono_literals;

// Follows a press of Start to the choice that the panel hands over through onStart. The first test
// runs against a private sound server and an empty device folder, so its answers arrive through
// the event loop. The others answer each request by hand and can place a step between a question
// and its answer. A start asks for the microphone, then for the camera if a camera or hand signs
// are wanted, and delivers its choice after the last answer. A refusal takes things out of the
// choice but does not stop it.
platform::capture::ScreenInfo screen(std::uint32_t id)
{
    platform::capture::ScreenInfo info;
    info.displayId = id;
    info.localizedName = QStringLiteral("DP-1");
    return info;
}

// Collects every choice in order, so that a test can see a missing or a doubled start as well as
// the fields. The callback keeps this object's address, so it must stay where it is after attach()
// for as long as the model can still deliver.
struct Choices {
    std::vector<RecorderChoice> received;
    void attach(RecorderPanelModel& model)
    {
        model.onStart = [this](const RecorderChoice& choice) { received.push_back(choice); };
    }
};

TEST(RecorderPanelStartTest, RealAnswersGrantTheMicrophoneAndRefuseTheCamera)
{
    PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir folder;
    // The folder exists but stays empty. The broker looks there for camera nodes, so the result
    // does not depend on a camera attached to the computer that runs the test.
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("dev"))));
    platform::PermissionBroker::Config config;
    config.pulseServer = pulse.server();
    config.deviceFolder = folder.filePath(QStringLiteral("dev")); // no camera node
    const platform::audio::AudioServer server{pulse.server(), 5000ms};
    platform::camera::CameraBroker cameras;

    platform::Defaults store(folder.filePath(QStringLiteral("defaults.json")));
    RecordingHaptics haptics;
    RecorderPanelModel model(
        recorder::RecorderDevices::system(std::make_shared<platform::PermissionBroker>(config), server, cameras),
        store, server);
    model.listScreens = [] { return std::vector{screen(7)}; };
    Choices choices;
    choices.attach(model);

    model.prepare();
    const auto micIt = std::find_if(model.mics().begin(), model.mics().end(),
                                    [](const auto& mic) { return mic.id == QStringLiteral("mic_in"); });
    ASSERT_NE(micIt, model.mics().end()) << "the sound server's source is listed";
    EXPECT_TRUE(std::none_of(model.mics().begin(), model.mics().end(),
                             [](const auto& mic) { return mic.id.endsWith(QStringLiteral(".monitor")); }))
        << "monitors are no microphones";
    EXPECT_EQ(model.micDeviceId(), QStringLiteral("mic_in")) << "the default source";
    EXPECT_TRUE(model.micOn());
    EXPECT_EQ(model.cameraId(), std::nullopt);
    EXPECT_EQ(model.micAccess(), RecorderPanelModel::MicAccess::unknown) << "before the first probe";

    // On screen: the probe answers, the meter runs and hears the microphone.
    model.setStage(Stage::setup);
    model.panelDidAppear();
    EXPECT_TRUE(model.permissionPrompt());
    // The answer comes asynchronously, so the test has to keep the event loop running. A plain
    // check straight after panelDidAppear() would still see the access as unknown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.micAccess() != RecorderPanelModel::MicAccess::unknown; }, 5000));
    EXPECT_EQ(model.micAccess(), RecorderPanelModel::MicAccess::granted);
    EXPECT_FALSE(model.permissionPrompt());
    EXPECT_EQ(model.meter().deviceId(), QStringLiteral("mic_in"));
    const auto tone = pulse.playTone(440, 1.0, "mic");
    ASSERT_TRUE(tone);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.levels().back() > 0.3; }, 10000)) << "the strip rises";
    // The tone's process has to end before Start is pressed, so that it no longer plays while the
    // meter is being stopped.
    ASSERT_TRUE(tone->waitForFinished(10000));

    // Hand gestures on with no camera: the camera is asked and refused.
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !choices.received.empty(); }, 5000));
    ASSERT_EQ(choices.received.size(), 1u);
    const RecorderChoice& choice = choices.received.front();
    EXPECT_EQ(choice.micId, QStringLiteral("mic_in"));
    EXPECT_EQ(choice.cameraId, std::nullopt);
    EXPECT_FALSE(choice.handGestures);
    EXPECT_FALSE(model.meter().deviceId()) << "the choice stops the meter";
    EXPECT_EQ(model.levels(), QList<double>(32, 0.0));
}

// Holds a model with one microphone and one camera whose access answers are given by the test.
// Unlike a fixture in which every window counts as open, this one treats a window as open only
// while its id is in openWindows, so a test can close one between two steps.
class RecorderPanelScriptedStart : public ::testing::Test {
protected:
    RecorderPanelScriptedStart()
    {
        devices.mics = {{QStringLiteral("mic_a"), QStringLiteral("Mic A")}};
        devices.cameras = {{QStringLiteral("cam_a"), QStringLiteral("Cam A")}};
        model = std::make_unique<RecorderPanelModel>(devices.bind(), store, noServer);
        model->listScreens = [] { return std::vector{screen(7)}; };
        model->windowIsOpen = [this](std::int64_t id) { return openWindows.contains(id); };
        choices.attach(*model);
    }

    // Prepared and on screen in the set-up stage; the microphone's first
    // answer (granted) already in.
    void open()
    {
        model->prepare();
        model->setStage(Stage::setup);
        model->panelDidAppear();
        // Only a microphone that is on is asked for when the panel appears. Answering that request
        // here leaves the next audio answer in a test to belong to its start().
        if (model->micOn())
            devices.answer(Media::audio, true);
        // Whatever was felt during the preparation is dropped, so later counts begin at zero.
        haptics.performed.clear();
    }

    QTemporaryDir folder;
    platform::Defaults store{folder.filePath(QStringLiteral("defaults.json"))};
    const platform::audio::AudioServer noServer{"unix:" + folder.filePath(QStringLiteral("no-server")).toUtf8(), 200ms};
    RecordingHaptics haptics;
    ScriptedDevices devices;
    QSet<std::int64_t> openWindows;
    std::unique_ptr<RecorderPanelModel> model;
    Choices choices;
};

// The steps of open() are repeated by hand because the appearance's request must still be waiting
// when Start is pressed. Two audio requests are then open and are answered oldest first. The first
// answer must not complete the start, even though it already tells that access is refused.
TEST_F(RecorderPanelScriptedStart, ARefusedMicrophoneStillStartsWithoutIt)
{
    store.setValue(RecorderPanelModel::cameraKey, QString());
    store.setValue(RecorderChoice::handGesturesKey, false);
    model->prepare();
    model->setStage(Stage::setup);
    model->panelDidAppear();
    EXPECT_TRUE(model->permissionPrompt()) << "never decided";

    model->start();
    EXPECT_EQ(haptics.performed.size(), 1u);
    EXPECT_TRUE(model->starting());
    EXPECT_TRUE(devices.answer(Media::audio, false)); // the appearance's request
    EXPECT_TRUE(choices.received.empty()) << "that answer belongs to no start";
    EXPECT_TRUE(devices.answer(Media::audio, false));
    ASSERT_EQ(choices.received.size(), 1u);
    EXPECT_EQ(choices.received[0].micId, std::nullopt);
    EXPECT_EQ(model->micAccess(), RecorderPanelModel::MicAccess::denied);
    EXPECT_FALSE(model->permissionPrompt());
    EXPECT_EQ(devices.asked(Media::video), 0u) << "no camera and no hand signs: the camera is not asked";
}

// Access is asked for in sequence: the camera request appears only after the microphone's answer.
// Hand signs need the camera too, so it is asked for even with the camera itself switched off.
TEST_F(RecorderPanelScriptedStart, CameraOffWithGesturesStillAsksAndARefusalDropsGestures)
{
    store.setValue(RecorderPanelModel::cameraKey, QString());
    open();
    model->start();
    ASSERT_TRUE(devices.answer(Media::audio, true));
    EXPECT_EQ(devices.asked(Media::video), 1u);
    EXPECT_TRUE(model->permissionPrompt()) << "camera access never decided";
    EXPECT_TRUE(choices.received.empty());
    ASSERT_TRUE(devices.answer(Media::video, false));
    ASSERT_EQ(choices.received.size(), 1u);
    EXPECT_FALSE(choices.received[0].handGestures);
    EXPECT_EQ(choices.received[0].cameraId, std::nullopt);
    EXPECT_EQ(choices.received[0].micId, QStringLiteral("mic_a"));
    EXPECT_FALSE(model->permissionPrompt());

    // A camera granted another time carries the camera and the signs.
    model->panelWillDisappear();
    // With the key gone, prepare() chooses the first camera again. The gestures are not switched
    // back on anywhere, so their return in the second choice shows that the refusal affected one
    // choice and left the setting alone.
    store.remove(RecorderPanelModel::cameraKey);
    open();
    model->start();
    devices.answer(Media::audio, true);
    EXPECT_FALSE(model->permissionPrompt()) << "decided by now";
    devices.answer(Media::video, true);
    ASSERT_EQ(choices.received.size(), 2u);
    EXPECT_EQ(choices.received[1].cameraId, QStringLiteral("cam_a"));
    EXPECT_TRUE(choices.received[1].handGestures);
}

// With microphone, camera and gestures off there is nothing to ask for, so the window alone
// decides when the choice comes. A start that finds its window closed forgets it, asks for a pick
// and waits, with starting() false meanwhile.
TEST_F(RecorderPanelScriptedStart, AClosedWindowIsPickedFirstThenOneChoice)
{
    store.setValue(RecorderPanelModel::micKey, QString());
    store.setValue(RecorderPanelModel::cameraKey, QString());
    store.setValue(RecorderChoice::handGesturesKey, false);
    model->setWindow(RecorderChoice::PickedWindow{41, QStringLiteral("Gone")});
    openWindows.insert(41);
    store.setValue(RecorderPanelModel::sourceKey, QStringLiteral("window"));
    open();
    ASSERT_EQ(model->window()->id, 41);
    // Removed only after open(), so that the window is lost between the preparation and the start,
    // and it is start() that has to notice.
    openWindows.remove(41); // closed since it was picked

    int picks = 0;
    model->onPickWindow = [&] { ++picks; };
    model->start();
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(model->window(), std::nullopt);
    EXPECT_FALSE(model->starting());
    EXPECT_TRUE(choices.received.empty());

    // A cancelled pick also ends the waiting start. The next start() therefore has to ask for a
    // window again, which brings the picks to two.
    model->windowPicked(std::nullopt); // the pick was cancelled
    EXPECT_TRUE(choices.received.empty());
    EXPECT_FALSE(model->starting());

    model->start();
    EXPECT_EQ(picks, 2);
    // The new window is marked open before it is handed over, so that a check made by the resumed
    // start finds it.
    openWindows.insert(42);
    model->windowPicked(RecorderChoice::PickedWindow{42, QStringLiteral("Editor")});
    ASSERT_EQ(choices.received.size(), 1u);
    EXPECT_EQ(choices.received[0].source, Source::window);
    EXPECT_EQ(choices.received[0].windowId, 42);

    // A later pick without a waiting start only chooses the window.
    model->windowPicked(RecorderChoice::PickedWindow{42, QStringLiteral("Editor")});
    EXPECT_EQ(choices.received.size(), 1u);
}

// Answers can come twice, late or after the model is gone, and each start may still give at most
// one choice. The model therefore has to tie an answer to the start that asked for it and drop it
// once that start is over.
TEST_F(RecorderPanelScriptedStart, OneChoicePerStartAndNoneAfterThePanelWent)
{
    store.setValue(RecorderPanelModel::cameraKey, QString());
    open();
    model->start();
    model->start();
    // Each kind is answered twice, so that a request made by the second start, if there were one,
    // would get its answer as well and could show up as a second choice.
    devices.answer(Media::audio, true);
    devices.answer(Media::audio, true);
    devices.answer(Media::video, true);
    devices.answer(Media::video, true);
    EXPECT_EQ(choices.received.size(), 1u) << "two quick Starts";

    // An engine that answers twice still starts once.
    devices.requestAccessTwice = true;
    model->prepare();
    model->start();
    devices.answer(Media::audio, true);
    // One microphone request was answered twice. If both calls had moved the start forward, two
    // camera requests would be waiting here.
    ASSERT_EQ(devices.asked(Media::video), 1u) << "the second microphone answer went nowhere";
    devices.answer(Media::video, true);
    EXPECT_EQ(choices.received.size(), 2u);
    devices.requestAccessTwice = false;

    // Starts refused: hidden, or not in the set-up stage.
    model->prepare();
    model->start();
    EXPECT_TRUE(model->starting());
    // Hiding the panel cancels the start at once, before the outstanding answer. When that answer
    // comes it finds no start to continue, and the number of choices stays at two.
    model->panelWillDisappear();
    EXPECT_FALSE(model->starting());
    devices.answer(Media::audio, true);
    devices.answer(Media::video, true);
    EXPECT_EQ(choices.received.size(), 2u) << "the panel went before the answer";
    // The panel is hidden at this call and in the wrong stage at the next start(). The single
    // check after them covers both refusals.
    model->start();
    model->setStage(Stage::tiles);
    model->panelDidAppear();
    model->start();
    EXPECT_FALSE(model->starting());

    // The model itself gone before the answer: nothing is called.
    model->setStage(Stage::setup);
    model->start();
    devices.answer(Media::audio, true); // the appearance's
    devices.answer(Media::audio, true); // the start's
    // Makes sure a camera request really is waiting when the model is destroyed. Without one, the
    // late answer below would reach nothing and the test would pass without trying the case.
    ASSERT_EQ(devices.asked(Media::video), 1u);
    model.reset();
    devices.answer(Media::video, true);
    EXPECT_EQ(choices.received.size(), 2u);
}

// Every row sets a display, a window and an area, so the choice has to pick the target that fits
// its source and leave the other two empty. The devices in it follow the answers to the start, not
// the saved selection.
TEST_F(RecorderPanelScriptedStart, TheChoiceCarriesTheSourcesOwnTargetAndTheAnsweredDevices)
{
    const capture::ScriptNote note{QStringLiteral("n1"), QStringLiteral("Talk"), QStringLiteral("Hello"),
                                   QStringLiteral("# Hello"), QString()};
    struct Row {
        const char* name;
        Source source;
        bool micOn;
        bool micGranted;
        bool camGranted;
        bool edited;
    };
    const Row rows[] = {
        {"display, all granted", Source::display, true, true, true, false},
        {"window, microphone refused", Source::window, true, false, true, true},
        {"area, microphone off, camera refused", Source::area, false, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        choices.received.clear();
        // The source is set through the store, so it reaches the model by way of prepare() inside
        // open(), as a saved choice would.
        store.setValue(RecorderPanelModel::sourceKey, RecorderChoice::rawValue(row.source));
        store.setValue(RecorderPanelModel::micKey, row.micOn ? QStringLiteral("mic_a") : QString());
        openWindows.insert(9);
        open();
        model->setDisplayId(7);
        model->setWindow(RecorderChoice::PickedWindow{9, QStringLiteral("Editor")});
        model->setArea(RecorderChoice::Area{7, QRectF(0, 0, 320, 240)});
        model->setNote(note);
        // The edited texts are kept by note id and all rows use the same note, so an edit from the
        // second row would otherwise appear in the third.
        model->editedScripts.clear();
        if (row.edited)
            model->editedScripts.insert(note.id, QStringLiteral("# Edited"));
        model->setSpeed(55);
        model->pickShape(overlays::CameraBubbleShape::Vertical);
        model->setSystemAudio(true);
        model->setCountdown(false);

        model->start();
        // A microphone that is off is not asked for. In the second row open() has already granted
        // access, and the refusal given here must override that earlier answer.
        if (row.micOn)
            devices.answer(Media::audio, row.micGranted);
        devices.answer(Media::video, row.camGranted);
        ASSERT_EQ(choices.received.size(), 1u);
        const RecorderChoice& choice = choices.received[0];
        EXPECT_EQ(choice.source, row.source);
        EXPECT_EQ(choice.displayId, row.source == Source::display ? std::optional<std::uint32_t>(7) : std::nullopt);
        EXPECT_EQ(choice.windowId, row.source == Source::window ? std::optional<std::int64_t>(9) : std::nullopt);
        EXPECT_EQ(choice.area.has_value(), row.source == Source::area);
        EXPECT_EQ(choice.micId, row.micOn && row.micGranted ? std::optional(QStringLiteral("mic_a")) : std::nullopt);
        EXPECT_EQ(choice.cameraId, row.camGranted ? std::optional(QStringLiteral("cam_a")) : std::nullopt);
        // The gestures are on in all three rows, so the camera's answer alone decides whether they
        // are carried.
        EXPECT_EQ(choice.handGestures, row.camGranted);
        // An edited text takes precedence over the note's own. Without an edit the choice carries
        // "# Hello", the note's marked-up text, not the plain "Hello" beside it.
        EXPECT_EQ(choice.script, row.edited ? QStringLiteral("# Edited") : QStringLiteral("# Hello"));
        EXPECT_EQ(choice.speed, 55);
        EXPECT_EQ(choice.bubbleShape, overlays::CameraBubbleShape::Vertical);
        EXPECT_TRUE(choice.systemAudio);
        EXPECT_FALSE(choice.countdown);
        model->panelWillDisappear();
        model->clearNote();
        // Requests left unanswered would be first in line in the next row and take the answers
        // meant for its own.
        devices.pending.clear();
    }

    // Without a note there is no script.
    store.setValue(RecorderPanelModel::micKey, QString());
    store.setValue(RecorderPanelModel::cameraKey, QString());
    store.setValue(RecorderChoice::handGesturesKey, false);
    choices.received.clear();
    open();
    // Everything that needs access is off, so the choice is delivered within this call and no
    // answer has to be given.
    model->start();
    ASSERT_EQ(choices.received.size(), 1u);
    EXPECT_EQ(choices.received[0].script, std::nullopt);
}

} // namespace
} // namespace nuvaro::test
