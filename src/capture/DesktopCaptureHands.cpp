// Recording by hand signs: the record-by-hand flow follows the recorder
// panel, Hand Control is narrowed to the counts the flow accepts, each
// confirmed count becomes a step of the panel, and a recording that asked
// for signs is paused, resumed and stopped by them. Every step is
// confirmed by a haptic tap, a sound, an announcement and/or the sign
// toast.

#include "capture/DesktopCapture.h"

#include "capture/RecordingSignToast.h"
#include "hands/HandGestureEngine.h"
#include "hands/control/HandControl.h"
#include "overlays/RecordAreaSelector.h"
#include "platform/AppLog.h"
#include "platform/desktop/Announcer.h"
#include "recorder/RecorderHandWidgets.h"
#include "recorder/RecorderPanelController.h"
#include "recording/CaptureEngine.h"
#include "status/CaptureSettings.h"

#include <QPointer>

namespace nuvaro::capture {

using hands::HandRecordFlow;
using hands::RecordingSign;
using platform::HapticFeedback;
using recorder::RecorderPanelModel;
using status::CaptureSound;
using Stage = RecorderPanelModel::Stage;

namespace {

// The panel and the flow each have their own source enumeration. This and panelSource() are
// inverse mappings, so a new source needs a case in both.
HandRecordFlow::Source flowSource(DesktopCapture::Source source)
{
    switch (source) {
    case DesktopCapture::Source::display: return HandRecordFlow::Source::display;
    case DesktopCapture::Source::window: return HandRecordFlow::Source::window;
    case DesktopCapture::Source::area: return HandRecordFlow::Source::area;
    }
    // Reached only by a value outside the enumerators, which is treated as a display.
    return HandRecordFlow::Source::display;
}

DesktopCapture::Source panelSource(HandRecordFlow::Source source)
{
    switch (source) {
    case HandRecordFlow::Source::display: return DesktopCapture::Source::display;
    case HandRecordFlow::Source::window: return DesktopCapture::Source::window;
    case HandRecordFlow::Source::area: return DesktopCapture::Source::area;
    }
    return DesktopCapture::Source::display;
}

// Brings the flow in step with a panel stage.
void follow(HandRecordFlow& flow, Stage stage, DesktopCapture::Source source, bool starting)
{
    // Only the hidden stage passes on the starting flag, which tells the flow whether the panel
    // closed for a recording or was merely dismissed. Only picking and setup use the source.
    switch (stage) {
    case Stage::tiles: flow.tilesShown(); break;
    case Stage::picking: flow.picking(flowSource(source)); break;
    case Stage::setup: flow.controlsShown(flowSource(source)); break;
    case Stage::hidden: flow.recorderClosed(starting); break;
    }
}

QString signName(RecordingSign sign)
{
    return sign == RecordingSign::victory ? QStringLiteral("victory") : QStringLiteral("thumbsUp");
}

void tap(HapticFeedback::Pattern pattern = HapticFeedback::Pattern::LevelChange)
{
    overlays::recorderHaptic(pattern);
}

} // namespace

// Enters the flow in one of two ways: it joins a panel that is already visible, or begins the flow
// and then shows the panel. If the required permissions are not granted, the ordinary panel opens
// and no flow begins.
void DesktopCapture::recordByHand()
{
    if (!canStart())
        return;
    // When this seam is not set, the permissions count as granted.
    if (seams().requiredGranted && !seams().requiredGranted()) {
        // The panel asks for the permissions.
        openPanel(std::nullopt);
        return;
    }
    const CaptureHandSeams& h = handSeams();
    if (ask(seams().panelVisible)) {
        // A repeated request while a flow is active ends here, so it cannot restart the flow or
        // reset its progress.
        if (m_handFlow.isActive() || !m_handFlow.begin())
            return;
        call(h.setHandMode, true);
        // The panel may be anywhere already: the flow starts where it is.
        follow(m_handFlow, ask(h.panelStage), Source::display, false);
        // Following the panel's current stage can end the flow again, for example if the panel
        // reports itself hidden. Hand mode, switched on just above, is then taken back.
        if (!m_handFlow.isActive())
            call(h.setHandMode, false);
        // The panel is already open, so no stage change need follow. The hint and the narrowing
        // are therefore updated here and not left to panelStageChanged().
        syncAreaHandHint();
        narrowHands(true);
        return;
    }
    // The flow begins before the panel is shown, so that the stage report that follows finds it
    // active.
    if (!m_handFlow.begin())
        return;
    call(h.setHandMode, true);
    call(h.setHandSettle, 0.0);
    // Narrowing follows from the panel's stage report.
    call(seams().showPanel, std::optional<Source>());
}

// Each stage report of the panel moves the flow first; hand mode, the area hint and the narrowing
// are then derived from the flow's new state. That order matters, because the later steps read the
// flow.
void DesktopCapture::panelStageChanged(Stage stage, Source source, bool starting)
{
    // Must be read before follow(), which may begin or end the flow. When a flow ends, this is
    // still true, so the narrowing is updated once more; when no flow was or is active, Hand
    // Control is left alone.
    const bool wasActive = m_handFlow.isActive();
    follow(m_handFlow, stage, source, starting);
    if (!m_handFlow.isActive())
        call(handSeams().setHandMode, false);
    syncAreaHandHint();
    // Only the change into a flow blocks the count on show: it may be the
    // one that asked for the flow.
    if (wasActive || m_handFlow.isActive())
        narrowHands(!wasActive);
}

// The flow decides what a confirmed count means at its present stage, and this method carries out
// the effect. The steps that succeed end in narrowHands(), since the accepted counts may have
// changed.
void DesktopCapture::handCount(int count)
{
    const CaptureHandSeams& h = handSeams();
    const HandRecordFlow::Effect effect = m_handFlow.count(count);
    switch (effect.kind) {
    case HandRecordFlow::Effect::Kind::choose: {
        const Source source = panelSource(effect.source);
        tap();
        playHandSound(CaptureSound::Tink);
        call(h.showSignToast, RecorderPanelModel::title(source), recorder::RecorderFingerGlyph::glyph(count),
             std::optional<QRectF>(), CaptureHandSeams::Excluder());
        call(h.chooseByHand, source);
        break;
    }
    case HandRecordFlow::Effect::Kind::start:
        tap();
        playHandSound(CaptureSound::Tink);
        call(h.announce, QStringLiteral("Starting"));
        // If the panel does not start, the flow has to be told before narrowHands() below reads
        // its counts and settle time.
        if (!ask(h.startByHand))
            m_handFlow.startDeferred();
        break;
    case HandRecordFlow::Effect::Kind::cancel:
        tap();
        playHandSound(CaptureSound::Pop);
        call(h.showSignToast, QStringLiteral("Cancelled"), QStringLiteral("✊"), std::optional<QRectF>(),
             CaptureHandSeams::Excluder());
        // The flow goes idle with the panel's stage report.
        call(seams().closePanel);
        break;
    case HandRecordFlow::Effect::Kind::confirmArea:
        // No area drawn yet: nothing happened, and the narrowing stays.
        if (!ask(h.confirmArea))
            return;
        tap();
        playHandSound(CaptureSound::Tink);
        call(h.announce, QStringLiteral("Area set"));
        break;
    case HandRecordFlow::Effect::Kind::none:
        return;
    }
    // Not reached for a count without effect or for an area that could not be confirmed, so those
    // leave the narrowing as it was.
    narrowHands(false);
}

void DesktopCapture::handHold(std::optional<int> count, double progress)
{
    const CaptureHandSeams& h = handSeams();
    call(h.setHandHold, count, progress);
    // The hint exists only while the selector shows one, which syncAreaHandHint() arranges for the
    // area stage.
    if (const auto hint = ask(h.areaHandHint)) {
        // The area waits for a thumbs-up only: other counts fill nothing.
        const bool thumbsUp = count == hands::HandGestureEngine::thumbsUp;
        // Only the progress changes and the settle value is carried over. With a hint of {1.0,
        // 0.0} and a hold at 0.5, a thumbs-up gives {1.0, 0.5}; any other count, or none, gives
        // {1.0, 0.0}.
        call(h.setAreaHandHint, std::optional(overlays::AreaHandHint{hint->settle, thumbsUp ? progress : 0.0}));
    }
}

// The counterpart of handHold(): it replaces the settle value and keeps the hold progress, so
// neither callback wipes out what the other reported.
void DesktopCapture::handSettle(double progress)
{
    const CaptureHandSeams& h = handSeams();
    call(h.setHandSettle, progress);
    if (const auto hint = ask(h.areaHandHint))
        call(h.setAreaHandHint, std::optional(overlays::AreaHandHint{progress, hint->progress}));
}

void DesktopCapture::handReady()
{
    if (!m_handFlow.isActive())
        return;
    tap(HapticFeedback::Pattern::Alignment);
    playHandSound(CaptureSound::Morse);
    call(handSeams().announce, QStringLiteral("Ready for hand signs"));
}

// Acts only when the hint's presence differs from what the flow's stage calls for. Repeated calls
// on the area stage therefore do not reset the settle and hold progress already on show.
void DesktopCapture::syncAreaHandHint()
{
    const CaptureHandSeams& h = handSeams();
    const HandRecordFlow::Stage stage = m_handFlow.stage();
    const bool onArea = stage == HandRecordFlow::Stage::picking(HandRecordFlow::Source::area);
    const bool shown = ask(h.areaHandHint).has_value();
    if (onArea && !shown)
        call(h.setAreaHandHint, std::optional(overlays::AreaHandHint{0, 0}));
    else if (!onArea && shown)
        call(h.setAreaHandHint, std::optional<overlays::AreaHandHint>());
}

// Sends the flow's current rules to Hand Control. Nothing is remembered here, so call it after the
// flow has changed, not before.
void DesktopCapture::narrowHands(bool blockCurrent)
{
    call(handSeams().narrow, m_handFlow.narrowedCounts(), m_handFlow.freezesPointer(), blockCurrent,
         m_handFlow.settle());
}

void DesktopCapture::playHandSound(CaptureSound sound) const
{
    // The hand signs' sounds follow the capture-sound switch (the sound
    // player leaves that to their callers).
    if (m_services.settings && !m_services.settings->playSounds())
        return;
    // Also reached when there is no settings object: the switch then counts as on.
    call(seams().playSound, sound);
}

void DesktopCapture::recordingSign(RecordingSign sign)
{
    const CaptureHandSeams& h = handSeams();
    if (!ask(h.engineActive))
        return;
    // The start time is empty from the countdown until the "started" event, and is cleared again
    // when the recording ends. Signs in between have no recording to act on.
    if (!m_recordingStartedAt) {
        appLog(QStringLiteral("recording sign ") + signName(sign) + QStringLiteral(" ignored: still counting down"));
        return;
    }
    // Both are fetched before the recorder is told to stop or toggle, so the toast is placed by
    // the control bar as it stood when the sign arrived.
    const std::optional<QRectF> bar = ask(h.controlBarFrame);
    const CaptureHandSeams::Excluder excluder = ask(h.toastExcluder);
    if (sign == RecordingSign::thumbsUp) {
        const qint64 ran = m_recordingStartedAt->msecsTo(platform::Clock::current().now());
        // The grace is in seconds and the elapsed time in milliseconds. With a grace of 3, a
        // thumbs-up after 2999 ms is ignored and one after 3000 ms stops the recording.
        if (ran < qint64(stopGrace * 1000)) {
            appLog(QStringLiteral("recording sign 👍 ignored: recording started under 3 s ago"));
            return;
        }
        // No hand sound is played on this path, because the "finalizing" event plays the stop
        // sound.
        call(h.showSignToast, QStringLiteral("Stopping · saving"), QStringLiteral("👍"), bar, excluder);
        call(seams().stop);
        return;
    }
    call(seams().togglePause);
    // Asked after the toggle, since the sound and the wording describe the state just entered.
    const bool paused = ask(h.enginePaused);
    playHandSound(paused ? CaptureSound::Pop : CaptureSound::Tink);
    call(h.showSignToast, paused ? QStringLiteral("Paused") : QStringLiteral("Resumed"), QStringLiteral("✌️"), bar,
         excluder);
}

void DesktopCapture::dismissSignToast() { call(handSeams().dismissSignToast); }

// ---- the launched hub ----

CaptureHandSeams DesktopCapture::launchedHandSeams(recording::CaptureEngine& engine,
                                                   recorder::RecorderPanelController& panel,
                                                   overlays::RecordAreaSelector& selector, RecordingSignToast& toast)
{
    // The lambdas hold references to the engine, panel, selector and toast, so all four must
    // outlive the returned seams.
    CaptureHandSeams h;
    h.panelStage = [&panel] { return panel.stage(); };
    h.setHandMode = [&panel](bool on) { panel.setHandMode(on); };
    h.setHandSettle = [&panel](double settle) { panel.setHandSettle(settle); };
    h.setHandHold = [&panel](std::optional<int> count, double progress) { panel.setHandHold(count, progress); };
    h.chooseByHand = [&panel](Source source) { panel.chooseByHand(source); };
    h.startByHand = [&panel] { return panel.startByHand(); };
    // Hand Control exists where the application installed it (its
    // detector comes from the application).
    h.narrow = [](const std::optional<std::set<int>>& allowed, bool freeze, bool block, double settle) {
        // Checked on each call, so the seam can be built before Hand Control is installed and does
        // nothing until then.
        if (hands::HandControl::isAvailable())
            hands::HandControl::shared().narrow(allowed, freeze, block, settle);
    };
    h.areaHandHint = [&selector] { return selector.handHint(); };
    h.setAreaHandHint = [&selector](const std::optional<overlays::AreaHandHint>& hint) { selector.setHandHint(hint); };
    h.confirmArea = [&selector] { return selector.confirmSelection(); };
    h.engineActive = [&engine] { return engine.isActive(); };
    h.enginePaused = [&engine] { return engine.isPaused(); };
    h.controlBarFrame = [&engine] { return engine.controlBarFrame(); };
    // This is the engine's own toast, not the sign toast passed in as a parameter.
    h.toastExcluder = [&engine] { return engine.toast().excluder(); };
    h.announce = [](const QString& text) { platform::Announcer::announce(text); };
    h.showSignToast = [&toast](const QString& text, const QString& emoji, const std::optional<QRectF>& near,
                               CaptureHandSeams::Excluder excluder) { toast.show(text, emoji, near, excluder); };
    h.dismissSignToast = [&toast] { toast.dismiss(); };
    return h;
}

void DesktopCapture::wireHands()
{
    // The callbacks are stored in objects that may outlive this hub. The guarded pointer becomes
    // null when the hub is destroyed, and a late call then does nothing.
    const QPointer<DesktopCapture> self(this);
    // Set before the availability check, so panel stages are followed even without Hand Control.
    panel()->onStageChange = [self](Stage stage, Source source, bool starting) {
        if (self)
            self->panelStageChanged(stage, source, starting);
    };
    if (!hands::HandControl::isAvailable())
        return;
    hands::HandControl& hand = hands::HandControl::shared();
    hand.onRecordingSign = [self](RecordingSign sign) {
        if (self)
            self->recordingSign(sign);
    };
    hand.onNarrowedCount = [self](int count) {
        if (self)
            self->handCount(count);
    };
    hand.onNarrowedHold = [self](std::optional<int> count, double progress) {
        if (self)
            self->handHold(count, progress);
    };
    hand.onNarrowedSettle = [self](double progress) {
        if (self)
            self->handSettle(progress);
    };
    hand.onNarrowedReady = [self] {
        if (self)
            self->handReady();
    };
}

void DesktopCapture::unwireHands()
{
    // Uses the instance only if there is one. The panel's stage callback is not cleared here and
    // relies on its guarded pointer.
    hands::HandControl* hand = hands::HandControl::existing();
    if (!hand)
        return;
    hand->onRecordingSign = nullptr;
    hand->onNarrowedCount = nullptr;
    hand->onNarrowedHold = nullptr;
    hand->onNarrowedSettle = nullptr;
    hand->onNarrowedReady = nullptr;
}

} // namespace nuvaro::capture
