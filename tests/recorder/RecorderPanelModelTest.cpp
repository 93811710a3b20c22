// The recorder panel model: its defaults and what its setters write, the
// preparation from saved settings and device lists, the saved speed, the
// level history and silence watch, the tile focus, the microphone switch,
// the hand hold and the texts it derives.
#include "recorder/RecorderPanelModel.h"

#include "RecorderPanelSupport.h"

#include "overlays/TeleprompterPrefs.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "support/RecordingHaptics.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace nuvaro::test {
namespace {

using recorder::RecorderPanelModel;
using Source = RecorderPanelModel::Source;
using Media = ScriptedDevices::Media;
using platform::Defaults;
using platform::capture::ScreenInfo;
using namespace std::chrono_literals;

// Drives a RecorderPanelModel through its setters and life-cycle calls, then reads the outcome
// back from its getters, its signals and the settings store. Time moves only when a test advances
// the manual scheduler, and access requests wait until the test answers them, so each step in
// between can be checked. The usual path is settings and device lists, prepare(), the set-up
// stage, panelDidAppear(), then the microphone answer, which lets the meter and the silence watch
// run. The store outlives a single prepare(), so what one call writes is what the next one reads.
class RecorderPanelModelTest : public ::testing::Test {
protected:
    // The clock and the scheduler are installed before the model is built, so whatever the model
    // starts or measures uses manual time from its first moment.
    RecorderPanelModelTest()
    {
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        devices.mics = {{QStringLiteral("mic_a"), QStringLiteral("Mic A")},
                        {QStringLiteral("mic_b"), QStringLiteral("Mic B")}};
        // The default microphone is deliberately the second in the list. A fallback to the default
        // gives mic_b and a fallback to the first entry gives mic_a, so the tests can tell the two
        // apart.
        devices.defaultMic = QStringLiteral("mic_b");
        devices.cameras = {{QStringLiteral("cam_a"), QStringLiteral("Cam A")},
                           {QStringLiteral("cam_b"), QStringLiteral("Cam B")}};
        // The meter records from no server here: these tests look at the
        // model's side only.
        model = std::make_unique<RecorderPanelModel>(devices.bind(), store, noServer);
        // The function reads the fixture's list when it is called, so a test can change screens
        // and see the effect at the next prepare().
        model->listScreens = [this] { return screens; };
        model->windowIsOpen = [](std::int64_t) { return true; };
    }
    ~RecorderPanelModelTest() override
    {
        // The model goes first, while the manual clock and scheduler are still installed. The
        // members are destroyed only after this body, which would be too late for a model that
        // still has work scheduled.
        model.reset();
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // Prepared, on screen in the set-up stage, microphone access granted.
    void openWithMicrophone()
    {
        // A status of granted does not replace the request: the panel's appearance still asks, and
        // that request has to be answered before micAccess() counts as granted here. A failed
        // ASSERT leaves only this helper, not the test that called it.
        devices.status[Media::audio] = true;
        model->prepare();
        model->setStage(RecorderPanelModel::Stage::setup);
        model->panelDidAppear();
        ASSERT_TRUE(devices.answer(Media::audio, true));
        ASSERT_EQ(model->micAccess(), RecorderPanelModel::MicAccess::granted);
    }

    // Members are initialised in the order they are declared. The folder therefore has to stand
    // before the store and the server path, which are both built from it, and the clock before the
    // scheduler that takes its address.
    QTemporaryDir folder;
    Defaults store{folder.filePath(QStringLiteral("defaults.json"))};
    const platform::audio::AudioServer noServer{"unix:" + folder.filePath(QStringLiteral("no-server")).toUtf8(), 200ms};
    platform::ManualClock clock;
    platform::ManualScheduler scheduler{&clock};
    RecordingHaptics haptics;
    ScriptedDevices devices;
    std::vector<ScreenInfo> screens{namedScreen(7, QStringLiteral("DP-1"))};
    std::unique_ptr<RecorderPanelModel> model;
};

// prepare() is left out on purpose. The device lists stay empty although the fixture offers two of
// each kind, and the empty store shows that construction alone saves nothing.
TEST_F(RecorderPanelModelTest, AFreshModelHasTheDefaultsAndWritesNothing)
{
    EXPECT_EQ(model->stage(), RecorderPanelModel::Stage::hidden);
    EXPECT_EQ(model->source(), Source::display);
    EXPECT_EQ(model->tileFocus(), Source::display);
    EXPECT_TRUE(model->countdown());
    EXPECT_TRUE(model->handGestures());
    EXPECT_FALSE(model->micOn() || model->systemAudio() || model->starting() || model->pickerOpen() ||
                 model->menuOpen() || model->permissionPrompt() || model->micSilent() || model->handMode());
    EXPECT_EQ(model->speed(), 40);
    EXPECT_EQ(model->levels(), QList<double>(32, 0.0));
    EXPECT_EQ(model->micAccess(), RecorderPanelModel::MicAccess::unknown);
    EXPECT_EQ(model->bubbleShape(), overlays::CameraBubbleShape::Circle);
    EXPECT_TRUE(model->cameras().empty() && model->mics().empty() && model->screens().empty());
    EXPECT_TRUE(store.keys().isEmpty());
}

// The setters differ in when they write. The source and the switches are saved even if the value
// stays the same, while an unchanged speed is not. The signal is stricter than the store and
// counts only real changes.
TEST_F(RecorderPanelModelTest, WriteRules)
{
    QSignalSpy changed(model.get(), &RecorderPanelModel::changed);

    model->setSource(Source::display);
    EXPECT_EQ(store.string(RecorderPanelModel::sourceKey), QStringLiteral("display"))
        << "the same source is written again";
    // The key is removed so that the second call has to write it again. Otherwise the value left
    // by the first call would satisfy the check.
    store.remove(RecorderPanelModel::sourceKey);
    model->setSource(Source::display);
    EXPECT_EQ(store.string(RecorderPanelModel::sourceKey), QStringLiteral("display"));

    model->setSpeed(40);
    EXPECT_FALSE(store.contains(overlays::TeleprompterPrefs::speedKey)) << "the same speed writes nothing";
    model->setSpeed(250);
    EXPECT_EQ(store.number(overlays::TeleprompterPrefs::speedKey), 250.0) << "not clamped when written";
    // NaN compares unequal to every number, so a plain test for a different value would accept it
    // as a new speed. The model has to reject it explicitly and stay at 250.
    model->setSpeed(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(model->speed(), 250.0);

    model->setCameraId(QStringLiteral("cam_a"));
    EXPECT_EQ(store.string(RecorderPanelModel::cameraKey), QStringLiteral("cam_a"));
    model->setCameraId(std::nullopt);
    EXPECT_EQ(store.string(RecorderPanelModel::cameraKey), QString());

    const overlays::RecorderChoice::Area area{7, QRectF(10, 20, 300, 200)};
    model->setArea(area);
    const std::optional<QVariantMap> saved = store.dictionary(overlays::RecorderChoice::areaKey);
    // Without this check the comparison below could pass with two missing dictionaries and prove
    // nothing.
    ASSERT_TRUE(saved);
    model->setArea(std::nullopt);
    EXPECT_EQ(store.dictionary(overlays::RecorderChoice::areaKey), saved) << "none leaves the key";

    // Both values equal the model's current ones, yet both keys must appear in the store. Neither
    // call adds to the count of changed() at the end.
    model->setSystemAudio(false);
    model->setCountdown(true);
    model->setHandGestures(false);
    EXPECT_EQ(store.boolean(RecorderPanelModel::systemAudioKey), false);
    EXPECT_EQ(store.boolean(RecorderPanelModel::countdownKey), true);
    EXPECT_EQ(store.boolean(overlays::RecorderChoice::handGesturesKey), false);

    // changed() follows real changes only: speed, camera twice, area twice,
    // hand gestures.
    EXPECT_EQ(changed.count(), 6);
}

// Each row runs a fresh model through prepare() and checks both what was selected and what was
// written back. A camera that is missing or unusable falls back to the first in the list, a
// microphone to the default device. The microphone key also carries the switch: it holds the id
// while on and is emptied while off, even if a device remains selected.
TEST_F(RecorderPanelModelTest, PrepareRestoresAndNormalisesTheSavedChoices)
{
    struct Row {
        const char* name;
        QVariant camera; // invalid: missing
        QVariant mic;
        std::vector<ScriptedDevices::Device> mics;
        std::optional<QString> previousMic; // selected in an earlier opening
        std::optional<QString> cameraId;
        std::optional<QString> micId;
        bool micOn;
        QString savedMic;
    };
    // The loop overwrites the fixture's list, so the rows share this copy of the original.
    const std::vector<ScriptedDevices::Device> twoMics = devices.mics;
    const Row rows[] = {
        {"nothing saved: the defaults, on", {}, {}, twoMics, {}, QStringLiteral("cam_a"), QStringLiteral("mic_b"),
         true, QStringLiteral("mic_b")},
        {"\"\" keeps the microphone off with the device still selected", QStringLiteral(""), QStringLiteral(""),
         twoMics, QStringLiteral("mic_a"), std::nullopt, QStringLiteral("mic_a"), false, QString()},
        {"\"\" with a device gone takes the default, off", QStringLiteral("cam_b"), QStringLiteral(""), twoMics,
         QStringLiteral("mic_gone"), QStringLiteral("cam_b"), QStringLiteral("mic_b"), false, QString()},
        {"a listed microphone, on", QStringLiteral("cam_gone"), QStringLiteral("mic_a"), twoMics, {},
         QStringLiteral("cam_a"), QStringLiteral("mic_a"), true, QStringLiteral("mic_a")},
        {"no microphones: none, off", {}, QStringLiteral("mic_a"), {}, {}, QStringLiteral("cam_a"), std::nullopt,
         false, QString()},
        {"a detached microphone: the default", 42, QStringLiteral("mic_gone"), twoMics, {}, QStringLiteral("cam_a"),
         QStringLiteral("mic_b"), true, QStringLiteral("mic_b")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        devices.mics = row.mics;
        // A new model per row keeps a selection from leaking into the next one. The store is
        // shared, which is why every row sets both keys again, with an invalid value for a missing
        // one.
        RecorderPanelModel fresh(devices.bind(), store, noServer);
        fresh.listScreens = [this] { return screens; };
        // This plays an earlier opening. The microphone is saved and listed for one prepare(),
        // then the list returns to the row's own. In the third row the model still holds mic_gone
        // when it prepares again, no longer finds it and takes mic_b, leaving the switch off.
        if (row.previousMic) {
            store.setValue(RecorderPanelModel::micKey, *row.previousMic);
            devices.mics.push_back({*row.previousMic, QStringLiteral("Earlier")});
            fresh.prepare();
            devices.mics = row.mics;
        }
        store.setValue(RecorderPanelModel::cameraKey, row.camera);
        store.setValue(RecorderPanelModel::micKey, row.mic);
        fresh.prepare();
        EXPECT_EQ(fresh.cameraId(), row.cameraId);
        EXPECT_EQ(fresh.micDeviceId(), row.micId);
        EXPECT_EQ(fresh.micOn(), row.micOn);
        EXPECT_EQ(store.string(RecorderPanelModel::micKey), row.savedMic);
        EXPECT_EQ(store.string(RecorderPanelModel::cameraKey), row.cameraId.value_or(QString()));
    }
}

// A preset passed to prepare() wins over the saved source and replaces it in the store. Values of
// the wrong type count as unset and are written back in their normal form, as the countdown and
// the numeric source show.
TEST_F(RecorderPanelModelTest, PrepareTakesThePresetTheSwitchesAndTheSavedTargets)
{
    store.setValue(RecorderPanelModel::sourceKey, QStringLiteral("window"));
    store.setValue(RecorderPanelModel::countdownKey, QStringLiteral("no"));
    store.setValue(RecorderPanelModel::systemAudioKey, true);
    store.setValue(overlays::RecorderChoice::handGesturesKey, false);
    store.setValue(overlays::CameraBubblePrefs::shapeKey, QStringLiteral("vertical"));
    store.setValue(overlays::TeleprompterPrefs::speedKey, 250.0);
    overlays::RecorderChoice::setSavedArea(overlays::RecorderChoice::Area{7, QRectF(0, 0, 640, 480)}, store);

    // Only display 7 is in the list, so prepare() has to drop this choice instead of keeping a
    // target that cannot be recorded.
    model->setDisplayId(99); // a display no longer attached
    model->prepare(Source::area);
    EXPECT_EQ(model->source(), Source::area);
    EXPECT_EQ(model->tileFocus(), Source::area);
    EXPECT_EQ(store.string(RecorderPanelModel::sourceKey), QStringLiteral("area")) << "the preset is saved";
    EXPECT_TRUE(model->countdown()) << "a countdown stored as text reads as true";
    EXPECT_EQ(store.boolean(RecorderPanelModel::countdownKey), true);
    EXPECT_TRUE(model->systemAudio());
    EXPECT_FALSE(model->handGestures());
    EXPECT_EQ(model->bubbleShape(), overlays::CameraBubbleShape::Vertical);
    // The limit is applied on reading: 250 was stored and 200 comes out. The setter, by contrast,
    // stores whatever finite speed it is given.
    EXPECT_EQ(model->speed(), 200);
    EXPECT_EQ(model->displayId(), std::nullopt);
    EXPECT_EQ(model->sourceDetail(), QStringLiteral("640 \u00D7 480"));
    EXPECT_EQ(model->micAccess(), RecorderPanelModel::MicAccess::unknown);

    // The second prepare() has no preset, so the source comes from the store. The number is not
    // accepted as a source, and the area from the first round is not kept either.
    store.setValue(RecorderPanelModel::sourceKey, 2);
    devices.status[Media::audio] = false;
    // The entry without an id is put first, where a fallback to the first in the list would meet
    // it. Three microphones are offered and two remain.
    devices.mics.insert(devices.mics.begin(), {QString(), QStringLiteral("No id")});
    model->prepare();
    EXPECT_EQ(model->source(), Source::display) << "a source that is no text";
    EXPECT_EQ(model->mics().size(), 2u) << "a microphone without an id is left out";
    EXPECT_EQ(store.string(RecorderPanelModel::sourceKey), QStringLiteral("display"));
    EXPECT_EQ(model->micAccess(), RecorderPanelModel::MicAccess::denied);
}

// The current key wins over the legacy one, as 60 against 120 shows. The result is held between 10
// and 200, so 250 gives 200 and 5 gives 10. A legacy value stored as text is not parsed and leads
// to the default of 40, while a fraction such as 90.5 passes unrounded.
TEST(RecorderPanelModelRules, SavedSpeed)
{
    const struct {
        QVariant saved;
        QVariant legacy;
        double speed;
    } rows[] = {
        {250.0, {}, 200}, {{}, 5, 10}, {{}, {}, 40}, {{}, QStringLiteral("90"), 40}, {60.0, 120.0, 60}, {{}, 90.5, 90.5},
    };
    for (const auto& row : rows) {
        // Each row gets a folder of its own, so no key from an earlier row can be read as this
        // row's legacy speed.
        QTemporaryDir folder;
        Defaults store(folder.filePath(QStringLiteral("defaults.json")));
        store.setValue(overlays::TeleprompterPrefs::speedKey, row.saved);
        store.setValue(RecorderPanelModel::legacySpeedKey, row.legacy);
        EXPECT_EQ(RecorderPanelModel::savedSpeed(store), row.speed) << row.saved.toString().toStdString();
        EXPECT_EQ(store.contains(RecorderPanelModel::legacySpeedKey), row.legacy.isValid())
            << "the legacy key is only read";
    }
}

// A new level enters at the end of a list that keeps its 32 entries. It may rise at once but falls
// no faster than to 0.78 of the entry before it: after 1.0, two pushes of 0 give 0.78 and then
// 0.78 × 0.78 = 0.6084.
TEST_F(RecorderPanelModelTest, LevelsHoldTheirFallAndCountSoundAboveTheThreshold)
{
    model->push(1.0f);
    EXPECT_EQ(model->levels(), QList<double>(32, 0.0)) << "ignored while not visible";

    openWithMicrophone();
    QSignalSpy levels(model.get(), &RecorderPanelModel::levelsChanged);
    QSignalSpy changed(model.get(), &RecorderPanelModel::changed);
    for (const float level : {1.0f, 0.0f, 0.0f})
        model->push(level);
    EXPECT_EQ(levels.count(), 3);
    EXPECT_EQ(changed.count(), 3);
    ASSERT_EQ(model->levels().size(), 32);
    EXPECT_DOUBLE_EQ(model->levels()[29], 1.0);
    EXPECT_DOUBLE_EQ(model->levels()[30], 0.78);
    EXPECT_DOUBLE_EQ(model->levels()[31], 0.6084);
    model->push(std::numeric_limits<float>::quiet_NaN());
    EXPECT_DOUBLE_EQ(model->levels()[31], 0.78 * 0.6084) << "garbage counts as silence";

    // 0.035 is not sound, 0.036 is: 2.9 s of the one, then the silence
    // watch's verdict.
    scheduler.advance(2900ms);
    // The silence watch judges the level as pushed, not the held one. The strip still stands near
    // 0.37 here, yet the microphone is called silent 0.5 s later. Had 0.035 counted as sound, only
    // half a second of silence would have passed by then.
    model->push(0.035f);
    scheduler.advance(500ms);
    EXPECT_TRUE(model->micSilent());
    model->push(0.036f);
    scheduler.advance(500ms);
    EXPECT_FALSE(model->micSilent());
}

// The test pins the two ends of the window: not yet silent after 2999 ms, silent at 3500 ms. When
// the verdict falls between them is left open, so the watch need not check at exactly three
// seconds.
TEST_F(RecorderPanelModelTest, SilenceIsNoticedWithinThreeAndAHalfSecondsAndClearedBySwitchingOff)
{
    openWithMicrophone();
    EXPECT_EQ(model->meter().deviceId(), QStringLiteral("mic_b"));
    scheduler.advance(2999ms);
    EXPECT_FALSE(model->micSilent());
    scheduler.advance(501ms);
    EXPECT_TRUE(model->micSilent()) << "set within 3.5 s";

    model->setMic(false);
    EXPECT_FALSE(model->micSilent());
    EXPECT_FALSE(model->meter().deviceId());
    EXPECT_EQ(store.string(RecorderPanelModel::micKey), QString());
    // This is longer than the silence limit. A watch left running after the switch would set the
    // flag again here or remain among the pending work.
    scheduler.advance(5s);
    EXPECT_FALSE(model->micSilent());
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the watch stopped with the meter";

    // Leaving the set-up stage stops the meter too.
    model->setMic(true);
    // Switching on asks for access again even though it was granted earlier, and the meter is
    // expected to have a device only after that answer.
    ASSERT_TRUE(devices.answer(Media::audio, true));
    EXPECT_TRUE(model->meter().deviceId());
    model->panelWillDisappear();
    EXPECT_FALSE(model->meter().deviceId());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Switching on needs a listed device, and without one no access request is made. selectMic() is
// looser: it saves an id that is not in the list, and only the name is then missing.
TEST_F(RecorderPanelModelTest, MicrophoneSwitchAndSelection)
{
    devices.mics.clear();
    model->prepare();
    model->setMic(true);
    EXPECT_FALSE(model->micOn()) << "no microphone to switch on";
    EXPECT_EQ(devices.asked(Media::audio), 0u);

    devices.mics = {{QStringLiteral("mic_a"), QStringLiteral("Mic A")}};
    store.setValue(RecorderPanelModel::micKey, QString());
    // The list is read in prepare(), so the new microphone has to go through a second call before
    // the switch can find it.
    model->prepare();
    model->setMic(true);
    EXPECT_TRUE(model->micOn());
    EXPECT_EQ(model->micDeviceId(), QStringLiteral("mic_a"));
    EXPECT_EQ(model->micDeviceName(), QStringLiteral("Mic A"));
    EXPECT_EQ(store.string(RecorderPanelModel::micKey), QStringLiteral("mic_a"));
    EXPECT_TRUE(model->permissionPrompt()) << "access never decided";
    EXPECT_EQ(devices.asked(Media::audio), 1u);

    model->selectMic(QStringLiteral("mic_unlisted"));
    EXPECT_EQ(store.string(RecorderPanelModel::micKey), QStringLiteral("mic_unlisted"));
    EXPECT_EQ(model->micDeviceName(), std::nullopt) << "not listed";
    devices.answer(Media::audio, false);
    devices.answer(Media::audio, false);
    EXPECT_FALSE(model->permissionPrompt());
    EXPECT_EQ(model->micAccess(), RecorderPanelModel::MicAccess::denied);
    EXPECT_FALSE(model->meter().deviceId()) << "no meter without access";
}

// The order is display, window, area, and it wraps at both ends. A step of 3 comes back to the
// start, which counts as no move and gives no tap.
TEST_F(RecorderPanelModelTest, TileFocusWrapsWithATap)
{
    const struct {
        Source from;
        int step;
        Source to;
    } rows[] = {{Source::display, -1, Source::area},
                {Source::area, +1, Source::display},
                {Source::window, +1, Source::area},
                {Source::window, -1, Source::display},
                {Source::window, 3, Source::window}};
    for (const auto& row : rows) {
        model->setTileFocus(row.from);
        // Cleared after the focus is set, so that only taps from the step itself are counted.
        haptics.performed.clear();
        model->moveTileFocus(row.step);
        EXPECT_EQ(model->tileFocus(), row.to);
        EXPECT_EQ(haptics.performed.size(), row.from == row.to ? 0u : 1u);
    }
}

// A shape picked in the panel is saved, signalled and felt as a tap, unless it is already the
// current one. A shape reported by the bubble changes the model alone: signalling it would send
// the bubble its own change back.
TEST_F(RecorderPanelModelTest, ShapesFromThePanelAreSavedAndSentFromTheBubbleNot)
{
    QSignalSpy picked(model.get(), &RecorderPanelModel::shapePicked);
    model->pickShape(overlays::CameraBubbleShape::Circle);
    EXPECT_TRUE(haptics.performed.empty());
    EXPECT_EQ(picked.count(), 0);

    model->pickShape(overlays::CameraBubbleShape::Horizontal);
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(haptics.performed.size(), 1u);
    EXPECT_EQ(store.string(overlays::CameraBubblePrefs::shapeKey), QStringLiteral("horizontal"));

    model->setShapeFromBubble(overlays::CameraBubbleShape::Vertical);
    EXPECT_EQ(model->bubbleShape(), overlays::CameraBubbleShape::Vertical);
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(store.string(overlays::CameraBubblePrefs::shapeKey), QStringLiteral("horizontal"));
}

TEST_F(RecorderPanelModelTest, APickedNoteClosesThePicker)
{
    const capture::ScriptNote note{QStringLiteral("n1"), QStringLiteral("Talk"), QStringLiteral("Hello"),
                                   QStringLiteral("# Hello"), QString()};
    model->picker().setQuery(QStringLiteral("left over"));
    model->openPicker();
    EXPECT_TRUE(model->pickerOpen());
    EXPECT_EQ(model->picker().query(), QString()) << "opening resets the picker";

    // The spy is created after the picker was opened, so that the opening is not counted with the
    // pick.
    QSignalSpy changed(model.get(), &RecorderPanelModel::changed);
    model->picker().pick(recorder::ScriptPickerModel::Item::from(note));
    EXPECT_EQ(model->note(), note);
    EXPECT_FALSE(model->pickerOpen());
    EXPECT_EQ(changed.count(), 1) << "one change for the note and the closing";

    model->clearNote();
    EXPECT_EQ(model->note(), std::nullopt);
}

// The remaining count behaves like three times the open share, rounded up and never below 1. At
// 0.34 that is 3 × 0.66 = 1.98, so 2; at 1 it would be 0 and is held at 1, while settling()
// already turns false.
TEST(RecorderPanelModelRules, HandHoldSettleAndChanges)
{
    recorder::RecorderHandHold hold;
    const std::pair<double, int> rows[] = {{0, 3}, {0.5, 2}, {0.9, 1}, {1, 1}, {0.34, 2}};
    for (const auto& [settle, remaining] : rows) {
        hold.setSettle(settle);
        EXPECT_EQ(hold.settleRemaining(), remaining) << settle;
        EXPECT_EQ(hold.settling(), settle < 1);
    }

    QSignalSpy count(&hold, &recorder::RecorderHandHold::countChanged);
    QSignalSpy progress(&hold, &recorder::RecorderHandHold::progressChanged);
    // No count and a count of 0 are different states. The first call changes nothing on a fresh
    // object, the second moves the count from none to 0, the third moves the progress, and the
    // last repeats it without a signal.
    hold.set(std::nullopt, 0);
    hold.set(0, 0);
    hold.set(0, 0.5);
    hold.set(0, 0.5);
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(progress.count(), 1);
}

// The detail text follows the current source and is absent when there is nothing to tell apart or
// nothing picked yet. A display is named only when there is more than one.
TEST_F(RecorderPanelModelTest, TextsForTheSources)
{
    model->prepare();
    EXPECT_EQ(model->sourceDetail(), std::nullopt) << "one screen: no display name";
    screens.push_back(namedScreen(8, QStringLiteral("HDMI-1")));
    model->prepare();
    model->setDisplayId(8);
    EXPECT_EQ(model->sourceDetail(), QStringLiteral("HDMI-1"));

    model->setSource(Source::window);
    EXPECT_EQ(model->sourceDetail(), std::nullopt);
    model->setWindow(overlays::RecorderChoice::PickedWindow{0x1200007, QStringLiteral("Notes — draft")});
    EXPECT_EQ(model->sourceDetail(), QStringLiteral("Notes — draft"));

    model->setSource(Source::area);
    // The size is cut to whole points, not rounded: 1280.9 reads as 1280, where rounding would
    // show 1281.
    model->setArea(overlays::RecorderChoice::Area{7, QRectF(0, 0, 1280.9, 720.2)});
    EXPECT_EQ(model->sourceDetail(), QStringLiteral("1280 \u00D7 720"));

    EXPECT_EQ(model->cameraName(), QStringLiteral("Cam A"));
    EXPECT_EQ(RecorderPanelModel::title(Source::display), QStringLiteral("Full screen"));
    EXPECT_EQ(RecorderPanelModel::symbol(Source::area), QStringLiteral("rectangle.dashed"));
}

} // namespace
} // namespace nuvaro::test
