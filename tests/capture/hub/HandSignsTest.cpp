// Recording by hand signs on a scripted panel, Hand Control, area selector
// and engine: what each confirmed count does, how Hand Control is narrowed
// as the flow follows the panel, and the signs during a recording.

#include "ScriptedHub.h"

#include "hands/HandGestureEngine.h"
#include "platform/ManualClock.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/LoginItem.h"
#include "status/CaptureSettings.h"

#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using nuvaro::capture::CaptureHandSeams;
using nuvaro::hands::HandRecordFlow;
using nuvaro::hands::RecordingSign;
using nuvaro::overlays::AreaHandHint;
using nuvaro::platform::HapticFeedback;
using nuvaro::status::CaptureSound;
using Stage = CaptureHandSeams::Stage;
using Source = nuvaro::capture::DesktopCapture::Source;

// Shares one int range with the finger counts, so it passes through the same handCount() and
// handHold() calls. The expected strings below spell it as 11, as in "narrow {0,11}".
constexpr int kThumbsUp = nuvaro::hands::HandGestureEngine::thumbsUp;

// The calls as one line (std::string, so that a failure prints it).
std::string said(const QStringList& calls) { return calls.join(QStringLiteral("; ")).toStdString(); }
std::string line(const QString& calls) { return calls.toStdString(); }

// Writes an allowed set for the log. No set gives "none", an empty one "{}", and {11, 0} gives
// "{0,11}": std::set iterates in ascending order, so the text doesn't depend on how the hub filled
// it.
QString counts(const std::optional<std::set<int>>& allowed)
{
    if (!allowed)
        return QStringLiteral("none");
    QStringList list;
    for (int n : *allowed)
        list << QString::number(n);
    return QLatin1Char('{') + list.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The fixture is its own haptic feedback and stands behind the hub's seams: each seam either
// answers from a field below or adds a line to one shared log. Because haptics, sounds, toasts and
// panel calls share that log, a test compares their order as well as their content. take() hands
// over the lines so far and starts afresh.
class HandSigns : public nuvaro::test::ScriptedHub, public HapticFeedback {
public:
    // The scripted panel, selector and engine.
    Stage stage = Stage::hidden;
    // Written by setAreaHandHint and read back through areaHandHint, so the hub works on from the
    // hint it set last. An empty one stands for a panel stage without an area selector.
    std::optional<AreaHandHint> hint;
    bool areaDrawn = true;
    bool startAccepted = true;
    bool active = false;
    bool paused = false;
    // The frame the hub is told for the control bar. The toast seam compares against it, so a
    // toast placed by any other rectangle is logged as "?" and fails the test.
    std::optional<QRectF> bar = QRectF(500, 40, 280, 44);
    int excluded = 0;

    // Moves only when a test advances it, which lets the 3 s rule for stopping be tried exactly at
    // its edge.
    nuvaro::platform::ManualClock clock;
    // Built from *defaults while the fixture is constructed, before SetUp runs, so the base class
    // must have created the defaults by then.
    nuvaro::status::CaptureSettings settings{
        *defaults, nuvaro::platform::LoginItem(QStringLiteral("com.example.hands"), QStringLiteral("/bin/true"))};

    void perform(Pattern pattern) override
    {
        log(pattern == Pattern::Alignment ? QStringLiteral("haptic alignment") : QStringLiteral("haptic tap"));
    }

    // The order matters: the base prepares `services`, then the haptics and the clock become
    // current, then the seams are filled in, and the hub is built from all of it at the end.
    void SetUp() override
    {
        ScriptedHub::SetUp();
        HapticFeedback::setCurrent(this);
        nuvaro::platform::Clock::setCurrent(&clock);
        CaptureHandSeams& h = services.hub.hands;
        h.panelStage = [this] { return stage; };
        h.setHandMode = [this](bool on) { log(QStringLiteral("handMode %1").arg(on)); };
        h.setHandSettle = [this](double settle) { log(QStringLiteral("settle %1").arg(settle)); };
        // A hold without a count is logged as "-". Doubles print in their shortest form, so 1.0
        // appears as "settle 1" or "hold 11 1", and Booleans as 1 or 0.
        h.setHandHold = [this](std::optional<int> count, double progress) {
            log(QStringLiteral("hold %1 %2").arg(count ? QString::number(*count) : QStringLiteral("-")).arg(progress));
        };
        h.chooseByHand = [this](Source source) {
            log(QStringLiteral("choose ") + nuvaro::overlays::RecorderChoice::rawValue(source));
        };
        h.startByHand = [this] {
            log(QStringLiteral("startByHand"));
            return startAccepted;
        };
        // For example {0,1,2,3}, true, false and 3.0 become "narrow {0,1,2,3} freeze 1 block 0
        // settle 3", while lifting the narrowing reads "narrow none freeze 0 block 0 settle 0".
        h.narrow = [this](const std::optional<std::set<int>>& allowed, bool freeze, bool block, double settle) {
            log(QStringLiteral("narrow %1 freeze %2 block %3 settle %4").arg(counts(allowed)).arg(freeze).arg(block).arg(settle));
        };
        h.areaHandHint = [this] { return hint; };
        // Stores the hint before logging it, since the next settle or hold reads it back: a settle
        // of 0.5 has to be still there when a hold of 0.4 makes it "hint 0.5 0.4".
        h.setAreaHandHint = [this](const std::optional<AreaHandHint>& next) {
            hint = next;
            log(next ? QStringLiteral("hint %1 %2").arg(next->settle).arg(next->progress) : QStringLiteral("hint none"));
        };
        h.confirmArea = [this] {
            log(QStringLiteral("confirmArea"));
            return areaDrawn;
        };
        h.engineActive = [this] { return active; };
        h.enginePaused = [this] { return paused; };
        h.controlBarFrame = [this] { return bar; };
        // Counts each use and reveals at once, so no toast waits here for a window to be excluded
        // from the recording.
        h.toastExcluder = [this]() -> CaptureHandSeams::Excluder {
            return [this](std::uint32_t, std::function<void()> reveal) {
                ++excluded;
                reveal();
            };
        };
        services.hub.playSound = [this](CaptureSound sound) {
            // Indexed by the sound's number, so the names must stay in the order of CaptureSound's
            // values.
            static const char* names[] = {"start", "stop", "shutter", "Tink", "Pop", "Morse"};
            log(QStringLiteral("sound ") + QLatin1String(names[int(sound)]));
        };
        h.announce = [this](const QString& text) { log(QStringLiteral("announce ") + text); };
        h.showSignToast = [this](const QString& text, const QString& emoji, const std::optional<QRectF>& near,
                                 CaptureHandSeams::Excluder excluder) {
            // The third field is "bar" only for a rectangle that is present and equal to `bar`;
            // two empty optionals compare equal too, hence the extra check on `near`. All four
            // values go into one arg() call, so a percent sign in a toast's text is not taken for
            // a placeholder.
            log(QStringLiteral("toast %1|%2|%3|%4")
                    .arg(text, emoji, near == bar && near ? QStringLiteral("bar") : near ? QStringLiteral("?") : QStringLiteral("-"),
                         excluder ? QStringLiteral("excluder") : QStringLiteral("-")));
            // Runs the excluder as a real toast would with its window. The 7 is an arbitrary
            // window number, which the scripted excluder ignores.
            if (excluder)
                excluder(7, [] {});
        };
        h.dismissSignToast = [this] { log(QStringLiteral("dismissToast")); };
        // The togglePause seam flips the scripted engine.
        services.hub.togglePause = [this] {
            // The state changes within the call, so two victory signs in a row give first "Paused"
            // and then "Resumed".
            paused = !paused;
            log(QStringLiteral("togglePause"));
        };
        // Passed as a pointer, so a test can change a setting after the hub is built and the hub
        // follows it.
        services.settings = &settings;
        hub = std::make_unique<nuvaro::capture::DesktopCapture>(services);
    }
    // The base goes first, while the clock and the haptics are still current. Both pointers must
    // then be cleared, because they point into this fixture and would outlive it.
    void TearDown() override
    {
        ScriptedHub::TearDown();
        HapticFeedback::setCurrent(nullptr);
        nuvaro::platform::Clock::setCurrent(nullptr);
    }

    // The panel reports a stage, as it does on the turn after a change.
    void report(Stage next, Source source = Source::display, bool starting = false)
    {
        // Set before the report, so that a hub asking panelStage while it handles the report gets
        // the same stage.
        stage = next;
        hub->panelStageChanged(next, source, starting);
    }
    // A flow on the panel's tiles, choosing.
    void choosing()
    {
        // With the panel closed, the request opens it in hand mode; the tiles report then makes
        // the flow narrow Hand Control. The final take() drops these opening calls, so a test sees
        // only what its own signs cause.
        panelShown = false;
        hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
        panelShown = true;
        report(Stage::tiles);
        take();
    }
};

// Each row brings a new hub to a stage, sends one count, and compares both the calls in order and
// the stage the flow ends in.
TEST_F(HandSigns, WhatEachConfirmedCountDoes)
{
    // Also follows a choice of source: the flow stays at choosing until the panel reports its next
    // stage, so the same counts remain allowed.
    const QString choosingNarrow = QStringLiteral("narrow {0,1,2,3} freeze 1 block 0 settle 3");
    const struct {
        const char* name;
        // Brings the flow to the row's stage.
        std::function<void(HandSigns&)> before;
        int count;
        QString calls;
        HandRecordFlow::Stage after;
    } rows[] = {
        {"one finger chooses the screen", [](HandSigns& t) { t.choosing(); }, 1,
         QStringLiteral("haptic tap; sound Tink; toast Full screen|☝️|-|-; choose display; ") + choosingNarrow,
         HandRecordFlow::Stage::choosing()},
        {"three fingers choose an area", [](HandSigns& t) { t.choosing(); }, 3,
         QStringLiteral("haptic tap; sound Tink; toast Area|3✋|-|-; choose area; ") + choosingNarrow,
         HandRecordFlow::Stage::choosing()},
        {"a fist cancels", [](HandSigns& t) { t.choosing(); }, 0,
         QStringLiteral("haptic tap; sound Pop; toast Cancelled|✊|-|-; closePanel; "
                        "narrow none freeze 0 block 0 settle 0"),
         HandRecordFlow::Stage::idle()},
        {"a thumbs-up while choosing means nothing", [](HandSigns& t) { t.choosing(); }, kThumbsUp, QString(),
         HandRecordFlow::Stage::choosing()},
        {"a thumbs-up on the controls starts",
         [](HandSigns& t) {
             t.choosing();
             // The reported source is what the flow carries on, which is why the row expects
             // starting(window) although no finger count chose a window.
             t.report(Stage::setup, Source::window);
             t.take();
         },
         kThumbsUp,
         QStringLiteral("haptic tap; sound Tink; announce Starting; startByHand; "
                        "narrow none freeze 0 block 0 settle 0"),
         HandRecordFlow::Stage::starting(HandRecordFlow::Source::window)},
        {"a refused start goes back to the controls",
         [](HandSigns& t) {
             t.choosing();
             t.report(Stage::setup, Source::window);
             // The hub still announces and tries the start. Only the refusal turns the flow back
             // to ready, where a fist or a thumbs-up (0 or 11) is allowed again.
             t.startAccepted = false;
             t.take();
         },
         kThumbsUp,
         QStringLiteral("haptic tap; sound Tink; announce Starting; startByHand; "
                        "narrow {0,11} freeze 0 block 0 settle 3"),
         HandRecordFlow::Stage::ready(HandRecordFlow::Source::window)},
        {"a thumbs-up with no area drawn changes nothing",
         [](HandSigns& t) {
             t.choosing();
             t.report(Stage::picking, Source::area);
             // confirmArea is asked before any feedback, so a refusal leaves just that one call:
             // no haptic, sound or announcement.
             t.areaDrawn = false;
             t.take();
         },
         kThumbsUp, QStringLiteral("confirmArea"), HandRecordFlow::Stage::picking(HandRecordFlow::Source::area)},
        {"a thumbs-up on a drawn area confirms it",
         [](HandSigns& t) {
             t.choosing();
             t.report(Stage::picking, Source::area);
             t.take();
         },
         kThumbsUp,
         QStringLiteral("confirmArea; haptic tap; sound Tink; announce Area set; "
                        "narrow {11} freeze 0 block 0 settle 3"),
         HandRecordFlow::Stage::picking(HandRecordFlow::Source::area)},
    };
    for (const auto& row : rows) {
        // The rows share one fixture, so the flow, the stage, the hint and the two answers start
        // over here; otherwise a row would inherit the refused start or missing area of the one
        // before.
        hub = std::make_unique<nuvaro::capture::DesktopCapture>(services);
        stage = Stage::hidden;
        hint.reset();
        areaDrawn = true;
        startAccepted = true;
        row.before(*this);
        hub->handCount(row.count);
        EXPECT_EQ(said(take()), line(row.calls)) << row.name;
        EXPECT_EQ(hub->handFlow().stage(), row.after) << row.name;
    }
}

TEST_F(HandSigns, ACancelledFlowEndsWithThePanelsStageReport)
{
    choosing();
    hub->handCount(0);
    take();
    // The panel closed: its report takes it out of hand mode; nothing left
    // to narrow.
    report(Stage::hidden);
    // No second "narrow none" is expected, because the fist had already lifted the narrowing when
    // it cancelled.
    EXPECT_EQ(said(take()), line(QStringLiteral("handMode 0")));
    EXPECT_EQ(hub->handFlow().stage(), HandRecordFlow::Stage::idle());
    EXPECT_FALSE(hub->handFlow().isActive());
}

TEST_F(HandSigns, SoundsFollowTheSetting)
{
    settings.setPlaySounds(false);
    choosing();
    hub->handCount(2);
    // Only the "sound Tink" line is gone; the haptic tap and the toast don't depend on the
    // setting.
    EXPECT_EQ(said(take()), line(QStringLiteral("haptic tap; toast Window|✌️|-|-; choose window; "
                                             "narrow {0,1,2,3} freeze 1 block 0 settle 3")));
}

TEST_F(HandSigns, HandControlIsNarrowedAsTheFlowFollowsThePanel)
{
    // No flow: stage reports narrow nothing.
    report(Stage::tiles);
    report(Stage::hidden);
    EXPECT_EQ(said(take()), line(QStringLiteral("handMode 0; handMode 0")));

    // From a closed panel: the panel opens in hand mode and the flow is
    // choosing already; the narrowing comes with its first report (the
    // settling pause keeps the count that asked from choosing at once).
    panelShown = false;
    hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
    EXPECT_EQ(said(take()), line(QStringLiteral("handMode 1; settle 0; showPanel tiles")));
    panelShown = true;
    report(Stage::tiles);
    EXPECT_EQ(said(take()), line(QStringLiteral("narrow {0,1,2,3} freeze 1 block 0 settle 3")));
    // Asking again while it runs does nothing.
    hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
    EXPECT_TRUE(take().isEmpty());

    // Then the flow's own changes never block.
    report(Stage::picking, Source::area);
    EXPECT_EQ(said(take()), line(QStringLiteral("hint 0 0; narrow {11} freeze 0 block 0 settle 3")));
    report(Stage::setup, Source::area);
    EXPECT_EQ(said(take()), line(QStringLiteral("hint none; narrow {0,11} freeze 0 block 0 settle 3")));
    // The last argument says the panel closed because a recording is starting. The flow therefore
    // moves to starting(area) instead of ending, though the narrowing is lifted either way.
    report(Stage::hidden, Source::area, true);
    EXPECT_EQ(said(take()), line(QStringLiteral("handMode 0; narrow none freeze 0 block 0 settle 0")));
    EXPECT_EQ(hub->handFlow().stage(), HandRecordFlow::Stage::starting(HandRecordFlow::Source::area));

    // On a panel already open at its controls: the flow starts there.
    hub = std::make_unique<nuvaro::capture::DesktopCapture>(services);
    stage = Stage::setup;
    hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
    // An open panel needs no report: the request narrows at once, and this is the one narrowing in
    // these tests with block 1. The source is display since this hub was never told another.
    EXPECT_EQ(said(take()), line(QStringLiteral("handMode 1; narrow {0,11} freeze 0 block 1 settle 3")));
    EXPECT_EQ(hub->handFlow().stage(), HandRecordFlow::Stage::ready(HandRecordFlow::Source::display));

    // Not while recording or with a picker open.
    hub = std::make_unique<nuvaro::capture::DesktopCapture>(services);
    idle = false;
    hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
    // Restored before the picker is marked busy, so that each refusal has a single cause.
    idle = true;
    pickerBusy = true;
    hub->perform(nuvaro::status::CaptureMenuAction::RecordByHand);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(HandSigns, TheAreasHoldProgressMovesOnlyForAThumbsUp)
{
    choosing();
    report(Stage::picking, Source::area);
    take();
    hub->handSettle(0.5);
    hub->handHold(kThumbsUp, 0.4);
    hub->handHold(1, 0.6);
    hub->handSettle(1.0);
    hub->handHold(kThumbsUp, 0.8);
    // The settle value stays while the progress follows the sign: a hold of one finger at 0.6
    // takes the progress from 0.4 back to 0, and a new settle value resets it as well. The panel
    // hears of each hold, whatever the count.
    EXPECT_EQ(said(take()), line(QStringLiteral("settle 0.5; hint 0.5 0; hold 11 0.4; hint 0.5 0.4; hold 1 0.6; hint 0.5 0; "
                                             "settle 1; hint 1 0; hold 11 0.8; hint 1 0.8")));

    // Without a hint (the tiles), only the panel hears of it.
    report(Stage::setup);
    take();
    hub->handHold(kThumbsUp, 0.3);
    EXPECT_EQ(said(take()), line(QStringLiteral("hold 11 0.3")));
}

TEST_F(HandSigns, ReadyIsToldOnlyWhileTheFlowRuns)
{
    hub->handReady();
    // Without a flow the engine's readiness is passed over in silence, with no haptic, sound or
    // announcement.
    EXPECT_TRUE(take().isEmpty());
    choosing();
    hub->handReady();
    EXPECT_EQ(said(take()), line(QStringLiteral("haptic alignment; sound Morse; announce Ready for hand signs")));
    hub->dismissSignToast();
    EXPECT_EQ(said(take()), line(QStringLiteral("dismissToast")));
}

TEST_F(HandSigns, SignsDuringARecording)
{
    nuvaro::test::LogCapture logs;
    // Not recording: nothing.
    hub->recordingSign(RecordingSign::victory);
    EXPECT_TRUE(take().isEmpty());

    // The countdown: the sign toast goes; signs are logged and ignored.
    active = true;
    hub->handle({{QStringLiteral("type"), QStringLiteral("countdown")}});
    EXPECT_TRUE(take().contains(QStringLiteral("dismissToast")));
    hub->recordingSign(RecordingSign::victory);
    hub->recordingSign(RecordingSign::thumbsUp);
    // Neither sign reaches the engine or shows a toast; the log lines below are the only trace of
    // them.
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("app"), QStringLiteral("recording sign victory ignored: still counting down")));
    EXPECT_TRUE(logs.contains(QStringLiteral("app"), QStringLiteral("recording sign thumbsUp ignored: still counting down")));

    hub->handle({{QStringLiteral("type"), QStringLiteral("started")}});
    take();
    // Victory pauses and resumes, above the control bar, past the excluder.
    hub->recordingSign(RecordingSign::victory);
    hub->recordingSign(RecordingSign::victory);
    EXPECT_EQ(said(take()), line(QStringLiteral("togglePause; sound Pop; toast Paused|✌️|bar|excluder; "
                                             "togglePause; sound Tink; toast Resumed|✌️|bar|excluder")));
    EXPECT_EQ(excluded, 2);

    // A thumbs-up stops only after 3 s of recording.
    clock.advance(2s);
    hub->recordingSign(RecordingSign::thumbsUp);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("app"),
                              QStringLiteral("recording sign 👍 ignored: recording started under 3 s ago")));
    // Makes exactly 3 s since "started", which is already enough: the limit itself counts as long
    // enough.
    clock.advance(1s);
    hub->recordingSign(RecordingSign::thumbsUp);
    // The toast is shown before the engine is told to stop.
    EXPECT_EQ(said(take()), line(QStringLiteral("toast Stopping · saving|👍|bar|excluder; stop")));
}

} // namespace
