// The four set-up clusters offscreen over a scripted model: what each shows
// for the model's states, and which model operation or hook each control
// reaches (none, harmlessly, when the hook is unset).
#include "recorder/RecorderDeviceClusters.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderHandWidgets.h"
#include "recorder/RecorderLevelStrip.h"
#include "recorder/RecorderOptionsCluster.h"
#include "recorder/RecorderStartCluster.h"
#include "recorder/RecorderViewParts.h"

#include "RecorderViewsSupport.h"

#include "capture/client/ScriptNote.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace nuvaro::test {
namespace {

using overlays::RecorderChoice;
using platform::HapticFeedback;
using recorder::RecorderAudioCluster;
using recorder::RecorderCameraCluster;
using recorder::RecorderOptionsCluster;
using recorder::RecorderStartCluster;
using Shape = overlays::CameraBubbleShape;
using Form = RecorderAudioCluster::PillForm;
using namespace std::chrono_literals;

// The tests tell notes apart by id and title, so the text is the same for all of them.
capture::ScriptNote note(const QString& id, const QString& title)
{
    capture::ScriptNote note;
    note.id = id;
    note.title = title;
    note.markdown = QStringLiteral("Hello");
    return note;
}

// The clusters take the registry by reference. As a fixture member it outlives the clusters, which
// are locals of the test bodies.
class RecorderClustersTest : public RecorderViewFixture {
protected:
    platform::capture::ScreenRegistry registry;
};

// --- Start.

TEST_F(RecorderClustersTest, StartClusterNamesTheSourceWithItsDetail)
{
    // With a freshly prepared model the source is the full screen, which has no detail to add.
    model->prepare();
    RecorderStartCluster cluster(*model, registry);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(cluster.cluster());
    ASSERT_TRUE(group);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Start recording"));
    EXPECT_EQ(cluster.titleBlock()->accessibleName(), QStringLiteral("Recording Full screen")) << "no comma";
    EXPECT_TRUE(cluster.detailLine()->isHidden());
    EXPECT_EQ(cluster.badgeSymbol(), QStringLiteral("display"));

    // The name holds a tag, an ampersand and dashes on purpose: a label that guessed its text
    // format could treat the tag as markup and lose it from view.
    const QString longName = QStringLiteral("Quarterly report — <b>final</b> draft (copy 3) — Documents & Notes");
    model->setWindow(RecorderChoice::PickedWindow{42, longName});
    model->setSource(Source::window);
    // The accessible name carries the whole window name, although the visible line is shortened.
    EXPECT_EQ(cluster.titleBlock()->accessibleName(), QStringLiteral("Recording Window, ") + longName);
    EXPECT_EQ(cluster.badgeSymbol(), QStringLiteral("macwindow"));
    EXPECT_FALSE(cluster.detailLine()->isHidden());
    EXPECT_EQ(cluster.detailLine()->textFormat(), Qt::PlainText);
    // How much of the name fits depends on the width the line is given, so the cluster is shown
    // before the shortened text is read.
    cluster.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cluster));
    const QString shown = cluster.detailLine()->shownText();
    // The ellipsis must fall between the two ends: the start and the end of a window name both
    // help to recognise it.
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << "cut in the middle";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Quarterly")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Notes")));
    // A long name may not widen the title block past 150 or push the column away from 330; the
    // text has to give way instead.
    EXPECT_LE(cluster.titleBlock()->width(), 150);
    EXPECT_EQ(cluster.cluster()->content()->width(), 330) << "the column keeps its width";
}

TEST_F(RecorderClustersTest, AdjustAreaOnlyForAnAreaSourceWithAnArea)
{
    model->prepare();
    RecorderStartCluster cluster(*model, registry);
    // The source alone is not enough: until an area is set there is nothing to adjust.
    model->setSource(Source::area);
    EXPECT_TRUE(cluster.adjustButton()->isHidden());
    model->setArea(RecorderChoice::Area{7, QRectF(0, 0, 640, 480)});
    EXPECT_FALSE(cluster.adjustButton()->isHidden());
    EXPECT_EQ(cluster.titleBlock()->accessibleName(), QStringLiteral("Recording Area, 640 \u00D7 480"));
    // The test never clears the area, so it is the change of source that hides the button here.
    model->setSource(Source::display);
    EXPECT_TRUE(cluster.adjustButton()->isHidden());
}

TEST_F(RecorderClustersTest, StartShowsTheSpinnerAndIsDisabledWhileStarting)
{
    openSetup();
    RecorderStartCluster cluster(*model, registry);
    EXPECT_FALSE(cluster.showsSpinner());
    // An assertion and not an expectation: click() on a disabled button does nothing, and the
    // steps below would then fail for the wrong reason.
    ASSERT_TRUE(cluster.startButton()->isEnabled());

    std::vector<RecorderChoice> started;
    // The choices are collected so that a second start would show up in the count at the end.
    model->onStart = [&](const RecorderChoice& choice) { started.push_back(choice); };
    cluster.startButton()->click();
    // The camera question is still open: the model is starting.
    ASSERT_TRUE(model->starting());
    EXPECT_TRUE(cluster.showsSpinner());
    EXPECT_FALSE(cluster.startButton()->isEnabled());
    // Taken after the first click, so the questions that click raised are already counted and only
    // new ones would alter the number.
    const std::size_t asked = devices.pending.size();
    cluster.startButton()->click();
    EXPECT_EQ(devices.pending.size(), asked) << "a disabled Start asks nothing more";

    // Looks at the queue again after each answer, since one answer may bring up the next question.
    // Start is handed on once, after the questions are all answered.
    while (!devices.pending.empty())
        devices.answer(devices.pending.front().media, true);
    EXPECT_EQ(started.size(), 1u);
    // The controller prepares the model again for the next opening.
    model->prepare();
    EXPECT_FALSE(model->starting());
    EXPECT_FALSE(cluster.showsSpinner());
    EXPECT_TRUE(cluster.startButton()->isEnabled());
}

TEST_F(RecorderClustersTest, StartClusterControlsReachTheirHooksAndAreInertWithoutThem)
{
    model->prepare();
    // The area source with an area makes the Adjust button apply, so that all four controls are in
    // play.
    model->setSource(Source::area);
    model->setArea(RecorderChoice::Area{7, QRectF(0, 0, 640, 480)});
    RecorderStartCluster cluster(*model, registry);
    const std::vector<QAbstractButton*> controls{cluster.changeButton(), cluster.adjustButton(),
                                                 qobject_cast<QAbstractButton*>(cluster.moreButton()),
                                                 qobject_cast<QAbstractButton*>(cluster.closeButton())};
    // Watches the model while no hook is set. The clicks must neither crash on an empty function
    // nor change the model.
    QSignalSpy changed(model.get(), &Model::changed);
    for (QAbstractButton* control : controls)
        control->click();
    EXPECT_EQ(changed.count(), 0) << "unset hooks: nothing happens";

    QStringList calls;
    // The hooks are set after the cluster was built and clicked, so the controls must look them up
    // in the model at click time. A cluster that copied them in its constructor would fail this
    // half.
    model->onChangeSource = [&] { calls << QStringLiteral("change"); };
    model->onAdjustArea = [&] { calls << QStringLiteral("adjust"); };
    model->presentMenu = [&](Model::MenuKind kind) {
        calls << (kind == Model::MenuKind::more ? QStringLiteral("more") : QStringLiteral("other"));
    };
    model->onClose = [&] { calls << QStringLiteral("close"); };
    // The same four controls in the same order, so the list shows both that each reached its own
    // hook and that none fired twice.
    for (QAbstractButton* control : controls)
        control->click();
    EXPECT_EQ(calls, (QStringList{"change", "adjust", "more", "close"}));
}

TEST_F(RecorderClustersTest, HandModeShowsBothHintsBehindTheSettleGate)
{
    model->prepare();
    RecorderStartCluster cluster(*model, registry);
    EXPECT_TRUE(cluster.handRow()->isHidden());
    model->setHandMode(true);
    EXPECT_FALSE(cluster.handRow()->isHidden());
    // findChildren returns siblings in the order they were added, so the first hint is the one for
    // starting and the second the one for cancelling.
    const auto hints = cluster.handRow()->content()->findChildren<recorder::RecorderHandHint*>();
    ASSERT_EQ(hints.size(), 2);
    EXPECT_EQ(hints[0]->accessibleName(), QStringLiteral("Hold a thumbs up to start recording"));
    EXPECT_EQ(hints[1]->accessibleName(), QStringLiteral("Hold a fist to cancel"));
    // A single reading must light only the hint it belongs to. Both hints watch the same hand
    // state, so a mix-up between them would show here.
    model->hand().set(11, 0.4);
    EXPECT_TRUE(hints[0]->active());
    EXPECT_FALSE(hints[1]->active());
}

// --- Camera.

TEST_F(RecorderClustersTest, AnUnlistedCameraReadsNoCameraAndDimsThePickerKeepingItsShape)
{
    openSetup();
    // Camera and shape are set before the cluster exists, so this also checks that the constructor
    // reads the model's present state and does not wait for a signal.
    model->setCameraId(QStringLiteral("unplugged"));
    model->pickShape(Shape::Vertical);
    RecorderCameraCluster cluster(*model, registry);
    EXPECT_EQ(cluster.cameraPill()->shownText(), QStringLiteral("No camera"));
    EXPECT_EQ(cluster.cameraPill()->accessibleName(), QStringLiteral("Camera: No camera"));
    // The first item of the pill is its symbol, which changes together with the text.
    EXPECT_EQ(cluster.cameraPill()->items().front().content, QStringLiteral("video.slash"));
    EXPECT_FALSE(cluster.shapePicker()->isEnabled());
    EXPECT_DOUBLE_EQ(cluster.shapePicker()->shownOpacity(), 0.45);
    // Disabling the picker must not drop the choice: Vertical stays selected, for the eye and in
    // the accessible state below, and is still there when a camera returns.
    EXPECT_EQ(cluster.shapePicker()->selected(), Shape::Vertical);
    QAccessibleInterface* vertical = QAccessible::queryAccessibleInterface(cluster.shapePicker()->button(Shape::Vertical));
    ASSERT_TRUE(vertical);
    EXPECT_TRUE(vertical->state().selected);
    EXPECT_EQ(vertical->text(QAccessible::Name), QStringLiteral("Bubble shape: Vertical"));

    // Back to a listed camera with the cluster already built: the pill and the picker must follow
    // the model's signals.
    model->setCameraId(QStringLiteral("cam_a"));
    EXPECT_EQ(cluster.cameraPill()->accessibleName(), QStringLiteral("Camera: FaceTime HD Camera"));
    EXPECT_EQ(cluster.cameraPill()->items().front().content, QStringLiteral("video"));
    EXPECT_TRUE(cluster.shapePicker()->isEnabled());
    EXPECT_DOUBLE_EQ(cluster.shapePicker()->shownOpacity(), 1.0);
}

TEST_F(RecorderClustersTest, PickingAShapeReachesTheModelAndRepickingDoesNothing)
{
    openSetup();
    RecorderCameraCluster cluster(*model, registry);
    ASSERT_TRUE(cluster.shapePicker()->isEnabled());
    // The rest of the test depends on Circle being the shape at the start, as the first click has
    // to be a repeat.
    ASSERT_EQ(model->bubbleShape(), Shape::Circle);
    QSignalSpy picked(model.get(), &Model::shapePicked);
    // Drops whatever was recorded during set-up, so the checks below see only what the clicks
    // cause.
    haptics.performed.clear();

    // Clicking the shape already chosen gives neither a signal nor a haptic; only a real change
    // gives one of each.
    cluster.shapePicker()->button(Shape::Circle)->click();
    EXPECT_EQ(picked.count(), 0);
    EXPECT_TRUE(haptics.performed.empty());

    cluster.shapePicker()->button(Shape::Horizontal)->click();
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(model->bubbleShape(), Shape::Horizontal);
    EXPECT_EQ(cluster.shapePicker()->selected(), Shape::Horizontal);
    EXPECT_EQ(haptics.performed, std::vector{HapticFeedback::Pattern::LevelChange});

    std::vector<Model::MenuKind> menus;
    model->presentMenu = [&](Model::MenuKind kind) { menus.push_back(kind); };
    cluster.cameraPill()->click();
    EXPECT_EQ(menus, std::vector{Model::MenuKind::camera});
}

// --- Audio.

TEST_F(RecorderClustersTest, TheMicrophonePillTakesItsFormFromAccessAndDevices)
{
    using Access = Model::MicAccess;
    // Denied access wins whether or not there is a microphone. Otherwise the device list decides,
    // and access not yet asked for counts the same as granted.
    const std::vector<std::tuple<Access, bool, Form>> table{
        {Access::denied, false, Form::Blocked},      {Access::denied, true, Form::Blocked},
        {Access::unknown, true, Form::Device},       {Access::granted, true, Form::Device},
        {Access::unknown, false, Form::NoMicrophone}, {Access::granted, false, Form::NoMicrophone},
    };
    // The failing pair is printed, because both values are needed to find the row.
    for (const auto& [access, hasMics, form] : table)
        EXPECT_EQ(RecorderAudioCluster::formFor(access, hasMics), form) << int(access) << hasMics;

    // Denied with no microphone at all: the blocked pill, not the plate.
    devices.mics.clear();
    // The microphones are removed before set-up opens, so the model starts out with an empty list
    // as well as refused access.
    openSetup(false);
    RecorderAudioCluster cluster(*model, registry);
    EXPECT_EQ(cluster.pillForm(), Form::Blocked);
    // Exactly one of the three forms may be visible, so the other two are checked as well.
    EXPECT_FALSE(cluster.blockedPill()->isHidden());
    EXPECT_TRUE(cluster.noMicrophonePlate()->isHidden());
    EXPECT_TRUE(cluster.devicePill()->isHidden());
    EXPECT_EQ(cluster.blockedPill()->accessibleDescription(), QStringLiteral("Opens Settings to allow the microphone"));
}

TEST_F(RecorderClustersTest, TheDevicePillShowsTheMicrophoneAndItsSwitch)
{
    openSetup();
    RecorderAudioCluster cluster(*model, registry);
    cluster.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cluster));
    ASSERT_EQ(cluster.pillForm(), Form::Device);
    ASSERT_TRUE(model->micOn());
    EXPECT_EQ(cluster.deviceButton()->accessibleName(), QStringLiteral("Microphone: Built-in Microphone"));
    EXPECT_EQ(cluster.micSwitch()->accessibleDescription(), QStringLiteral("On"));
    EXPECT_TRUE(cluster.micSwitch()->isChecked());
    EXPECT_TRUE(cluster.levelStrip()->active());

    // An id that is no longer listed.
    model->selectMic(QStringLiteral("unplugged"));
    // An unknown microphone falls back to the plain word, which gives the doubled name. The camera
    // pill differs: it says "No camera" in that case.
    EXPECT_EQ(cluster.deviceButton()->accessibleName(), QStringLiteral("Microphone: Microphone"));
    EXPECT_EQ(cluster.deviceButton()->shownText(), QStringLiteral("Microphone"));

    std::vector<Model::MenuKind> menus;
    model->presentMenu = [&](Model::MenuKind kind) { menus.push_back(kind); };
    cluster.deviceButton()->click();
    EXPECT_EQ(menus, std::vector{Model::MenuKind::microphone});
}

TEST_F(RecorderClustersTest, TheSilentWarningNeedsTheMicrophoneOnAndTheSwitchTurnsItOff)
{
    openSetup();
    RecorderAudioCluster cluster(*model, registry);
    // Silence has to last before it is reported, so a microphone that has only just opened gives
    // no warning.
    EXPECT_TRUE(cluster.silentWarning()->isHidden());
    // The test moves the scheduler's time itself. No level is pushed during these 3.5 seconds, and
    // that is what makes the microphone count as silent.
    scheduler.advance(3500ms);
    ASSERT_TRUE(model->micSilent());
    EXPECT_FALSE(cluster.silentWarning()->isHidden());

    haptics.performed.clear();
    // One click has to reach the model, the warning, the spoken state and the level strip. The
    // warning goes because the microphone is off, although no sound has arrived.
    cluster.micSwitch()->click();
    EXPECT_EQ(haptics.performed, std::vector{HapticFeedback::Pattern::Generic});
    EXPECT_FALSE(model->micOn());
    EXPECT_TRUE(cluster.silentWarning()->isHidden());
    EXPECT_EQ(cluster.micSwitch()->accessibleDescription(), QStringLiteral("Off"));
    EXPECT_FALSE(cluster.levelStrip()->active());
}

TEST_F(RecorderClustersTest, TheComputerSoundChipChangesOnlySystemAudio)
{
    openSetup();
    RecorderAudioCluster cluster(*model, registry);
    // Each setting has a signal of its own, so a chip that touched the microphone by mistake would
    // be caught by the other two spies.
    QSignalSpy systemAudio(model.get(), &Model::systemAudioChanged);
    QSignalSpy micOn(model.get(), &Model::micOnChanged);
    QSignalSpy micDevice(model.get(), &Model::micDeviceIdChanged);
    ASSERT_FALSE(model->systemAudio());
    cluster.computerSoundChip()->click();
    EXPECT_TRUE(model->systemAudio());
    EXPECT_EQ(systemAudio.count(), 1);
    // Counts cannot be negative, so a sum of 0 means that neither signal was sent.
    EXPECT_EQ(micOn.count() + micDevice.count(), 0);
    EXPECT_EQ(cluster.computerSoundChip()->shownSymbol(), QStringLiteral("speaker.wave.2"));
    // Changed in the model and not by a click: the chip must show the new value without being told
    // to refresh.
    model->setSystemAudio(false);
    EXPECT_EQ(cluster.computerSoundChip()->shownSymbol(), QStringLiteral("speaker.slash"));
}

// --- Options.

TEST(RecorderOptionsTextTest, MultiplierAndSpokenSpeed)
{
    // The multiplier is the speed divided by 40, to one decimal: 60 gives 1.5 and 44.9 gives
    // 1.1225, shown as 1.1. The two ties are worth keeping: 10 gives exactly 0.25 and reads 0.2,
    // while 42 gives 1.05, stored as a double slightly above that, and reads 1.1. The spoken speed
    // drops the fraction, so 44.9 is read as 44 and not 45.
    const std::vector<std::tuple<double, QString, QString>> table{
        {40, QStringLiteral("1\u00D7"), QStringLiteral("40")},   {60, QStringLiteral("1.5\u00D7"), QStringLiteral("60")},
        {200, QStringLiteral("5\u00D7"), QStringLiteral("200")}, {44, QStringLiteral("1.1\u00D7"), QStringLiteral("44")},
        {10, QStringLiteral("0.2\u00D7"), QStringLiteral("10")}, {44.9, QStringLiteral("1.1\u00D7"), QStringLiteral("44")},
        {42, QStringLiteral("1.1\u00D7"), QStringLiteral("42")},
    };
    for (const auto& [speed, multiplier, spoken] : table) {
        EXPECT_EQ(RecorderOptionsCluster::multiplierText(speed), multiplier) << speed;
        EXPECT_EQ(RecorderOptionsCluster::speedValueText(speed), spoken) << speed;
    }
}

TEST_F(RecorderClustersTest, TheSpeedRowComesWithANoteAndRemovingTheNoteKeepsTheSpeed)
{
    openSetup();
    RecorderOptionsCluster cluster(*model, registry);
    // Without a note there is nothing to scroll, so the speed row and the remove button both stay
    // hidden.
    EXPECT_TRUE(cluster.speedRow()->isHidden());
    EXPECT_TRUE(cluster.removeNoteButton()->isHidden());
    EXPECT_EQ(cluster.notesButton()->accessibleName(), QStringLiteral("Speaker notes"));

    model->setNote(note(QStringLiteral("n1"), QStringLiteral("Launch talk")));
    EXPECT_FALSE(cluster.speedRow()->isHidden());
    EXPECT_FALSE(cluster.removeNoteButton()->isHidden());
    EXPECT_EQ(cluster.notesButton()->accessibleName(), QStringLiteral("Speaker notes: Launch talk"));

    // The slider works in hundredths: a value between whole speeds stays.
    cluster.speedSlider()->setValue(4437);
    // 4437 hundredths are 44.37, which the model keeps unrounded. Only the texts are shortened:
    // 44.37 / 40 is about 1.109, shown as 1.1.
    EXPECT_DOUBLE_EQ(model->speed(), 44.37);
    EXPECT_EQ(cluster.multiplierLabel()->text(), QStringLiteral("1.1\u00D7"));
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(cluster.speedSlider());
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Teleprompter scroll speed"));
    // Assistive technology gets the speed itself, 44, and not the slider's inner 4437. The maximum
    // below is likewise 200 in speeds, not in hundredths.
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("44"));
    ASSERT_TRUE(slider->valueInterface());
    EXPECT_EQ(slider->valueInterface()->maximumValue().toInt(), 200);

    cluster.removeNoteButton()->click();
    EXPECT_FALSE(model->note());
    // The speed belongs to the model and not to the note, so it is there again for the next one.
    EXPECT_DOUBLE_EQ(model->speed(), 44.37);
    EXPECT_TRUE(cluster.speedRow()->isHidden());

    // Changed while the row is hidden: when the next note brings the row back, the slider and its
    // label must already show 60 and not the earlier 44.37.
    model->setSpeed(60);
    model->setNote(note(QStringLiteral("n2"), QStringLiteral("Demo")));
    EXPECT_EQ(cluster.speedSlider()->value(), 6000);
    EXPECT_EQ(cluster.multiplierLabel()->text(), QStringLiteral("1.5\u00D7"));
}

TEST_F(RecorderClustersTest, OptionChipsWriteTheModelAndTheNotesChipOpensThePicker)
{
    openSetup();
    RecorderOptionsCluster cluster(*model, registry);
    EXPECT_EQ(cluster.cluster()->accessibleName(), QStringLiteral("Options"));
    ASSERT_TRUE(model->countdown());
    cluster.countdownChip()->click();
    EXPECT_FALSE(model->countdown());
    EXPECT_EQ(cluster.countdownChip()->accessibleName(), QStringLiteral("3-second countdown"));
    // Read first and compared as a flip, so the test does not depend on the default for hand
    // gestures.
    const bool gestures = model->handGestures();
    cluster.gesturesChip()->click();
    EXPECT_EQ(model->handGestures(), !gestures);
    // The tooltip must say more than the name does; it includes the thumbs-up sign that the
    // gesture uses.
    EXPECT_NE(cluster.gesturesChip()->toolTip(), cluster.gesturesChip()->accessibleName());
    EXPECT_TRUE(cluster.gesturesChip()->toolTip().contains(QStringLiteral("\U0001F44D")));

    // The notes button goes through the model's own picker flag, not through a menu hook like the
    // camera and microphone pills.
    cluster.notesButton()->click();
    EXPECT_TRUE(model->pickerOpen());
}

// --- Pictures.

TEST_F(RecorderClustersTest, RendersEachCluster)
{
    // The states are chosen to be hard to lay out: a long window name, the hand hints and a shape
    // other than the default.
    openSetup();
    model->setSource(Source::window);
    model->setWindow(RecorderChoice::PickedWindow{42, QStringLiteral("Quarterly report — final draft — Documents")});
    model->setHandMode(true);
    model->pickShape(Shape::Vertical);
    // Twenty levels that climb from 0.10 to 0.34 in steps of 0.04 and then start again, so the
    // strip has an uneven pattern to draw.
    for (int i = 0; i < 20; ++i)
        model->push(float(0.1 + 0.04 * (i % 7)));
    RecorderStartCluster start(*model, registry);
    render(start, "cluster-start");
    RecorderCameraCluster camera(*model, registry);
    render(camera, "cluster-camera");
    RecorderAudioCluster audio(*model, registry);
    render(audio, "cluster-audio");
    RecorderOptionsCluster options(*model, registry);
    render(options, "cluster-options");

    // The clusters built above are kept and drawn again after these changes, so the second set of
    // pictures also depends on the model's updates reaching them.
    model->setNote(note(QStringLiteral("n1"), QStringLiteral("A very long note title for the launch talk")));
    model->setSystemAudio(true);
    model->setCameraId(QStringLiteral("unplugged"));
    model->setMic(false);
    render(options, "cluster-options-note");
    render(camera, "cluster-camera-none");
    render(audio, "cluster-audio-off");
    // Time passes with the microphone off first. It is then turned on, its access question is
    // answered, and a further 3.5 seconds without a level bring the silent warning into the
    // picture.
    scheduler.advance(3500ms);
    model->setMic(true);
    devices.answer(Media::audio, true);
    scheduler.advance(3500ms);
    render(audio, "cluster-audio-silent");
}

TEST_F(RecorderClustersTest, RendersTheOtherMicrophoneForms)
{
    devices.mics.clear();
    openSetup(false);
    RecorderAudioCluster blocked(*model, registry);
    render(blocked, "cluster-audio-blocked");
    // With no recorded answer the access is unknown instead of denied. The list is still empty, so
    // the form moves from the blocked pill to the plate for no microphone.
    devices.status[Media::audio] = std::nullopt;
    // Makes the model read the changed access status before the second cluster is built on it.
    model->prepare();
    RecorderAudioCluster none(*model, registry);
    render(none, "cluster-audio-none");
    EXPECT_EQ(none.pillForm(), Form::NoMicrophone);
}

} // namespace
} // namespace nuvaro::test
