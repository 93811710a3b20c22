// The frame handler: what one analysed camera frame means, in a fixed
// order (recording sign, settle, ready, hold, narrowed count, then the
// gesture events), and the bindings of held counts.
#include "hands/HandControlSettings.h"
#include "hands/HandPosePipeline.h"
#include "hands/HandWindows.h"
#include "hands/control/HandControl.h"
#include "hands/control/HandControlHUD.h"
#include "platform/AppLog.h"
#include "platform/capture/WindowList.h"
#include "platform/input/WindowControl.h"
#include "platform/Overloaded.h"

namespace nuvaro::hands {

namespace {

QString signName(RecordingSign sign)
{
    return sign == RecordingSign::victory ? QStringLiteral("victory") : QStringLiteral("thumbsUp");
}

using platform::Overloaded;

} // namespace

QString HandControl::countName(int count)
{
    if (count == 0)
        return QStringLiteral("Fist");
    if (count == HandGestureEngine::thumbsUp)
        return QStringLiteral("Thumbs up");
    return QString::number(count);
}

void HandControl::handleFrame(const std::vector<HandSample>& samples, double t)
{
    if (m_recordingSigns) {
        std::optional<RecordingSign> sign;
        std::optional<QPointF> anchor;
        // Two hands in view are no sign.
        if (samples.size() == 1) {
            sign = m_pipeline->engine().recordingSign(samples.front(), m_signTracker.heldSign());
            anchor = samples.front().anchor;
        }
        if (const auto confirmed = m_signTracker.update(sign, anchor, t)) {
            appLog(QStringLiteral("hand control: recording sign ") + signName(*confirmed));
            if (onRecordingSign)
                onRecordingSign(*confirmed);
        }
    }
    if (m_state != State::On)
        return;

    if (m_narrowed) {
        const bool wasSettling = m_narrowed->isSettling();
        const std::optional<int> reading = m_pipeline->engine().narrowedReading(samples);
        const std::optional<int> confirmed = m_narrowed->update(reading, t);
        // The hooks belong to the capture hub, which may end or replace the
        // narrowing, or turn Hand Control off, from inside any of them.
        const bool ready = wasSettling && !m_narrowed->isSettling();
        reportSettle(m_narrowed->settleProgress());
        if (ready && onNarrowedReady)
            onNarrowedReady();
        if (m_narrowed)
            reportHold(m_narrowed->candidate(), m_narrowed->progress());
        if (confirmed) {
            appLog(QStringLiteral("hand control: narrowed count %1").arg(*confirmed));
            if (onNarrowedCount)
                onNarrowedCount(*confirmed);
        }
        if (m_pointerFrozen || m_state != State::On)
            return;
    }

    // Handlers may replace the engine (a pause, an unfreeze): take the events first.
    const std::vector<HandGestureEvent> events = m_pipeline->engine().update(samples, t);
    for (const HandGestureEvent& event : events) {
        if (m_state != State::On)
            break;
        perform(event, t);
    }
}

void HandControl::perform(const HandGestureEvent& event, double t)
{
    std::visit(Overloaded{
                   [&](const gesture::Move& e) { move(e.point); },
                   [&](const gesture::PinchDown& e) { pinchDown(e.point, e.resize); },
                   [&](const gesture::Drag& e) { drag(e.point, t); },
                   [&](const gesture::PinchUp& e) { pinchUp(e.point, e.click, e.fling); },
                   [&](const gesture::Count& e) { runCount(e.count, e.point); },
                   [&](const gesture::ScrollBegin& e) { scrollBegin(e.point); },
                   [&](const gesture::Scroll& e) { scroll(e.amount); },
                   [&](const gesture::ScrollEnd&) {},
                   [&](const gesture::Lost&) { lost(); },
               },
               event);
}

void HandControl::runCount(int n, const QPointF& p)
{
    // While recording, victory (two fingers) and the thumbs-up are signs.
    if (m_recordingSigns && (n == 2 || n == HandGestureEngine::thumbsUp))
        return;
    // Narrowed counts go through the hold only.
    if (m_narrowed)
        return;
    m_lastTriggeredCount = n;
    const HandActionBinding binding = m_settings.binding(n);
    const QPointer<HandControl> self(this);
    HandActionRunner::Hooks hooks;
    hooks.capture = [self](status::CaptureMenuAction action) {
        if (self && self->onCaptureAction)
            self->onCaptureAction(action);
    };
    hooks.dictation = [self](const QPointF& point) -> std::optional<QString> {
        return self ? self->dictate(point) : std::nullopt;
    };
    hooks.pause = [self] {
        if (self)
            self->stop();
    };
    const std::optional<HandConfirmation> done = m_runner->run(binding, p, m_hud->windowNumber(), hooks);
    if (!self)
        return;
    if (!done) {
        m_hud->flash(countName(n) + QStringLiteral(" · no action set"), QStringLiteral("hand.raised"));
        return;
    }
    // The pause action turned Hand Control off: nothing to show.
    if (m_state == State::On)
        m_hud->flash(countName(n) + QStringLiteral(" · ") + done->title, done->symbol);
}

std::optional<QString> HandControl::dictate(const QPointF& point)
{
    DictationTarget target;
    if (const auto hit = m_windows->topWindow(point, m_hud->windowNumber())) {
        target = {hit->pid, std::uint32_t(hit->number)};
    } else if (const auto active = m_windowControl->activeWindow()) {
        const auto info = platform::capture::WindowList::window(*active);
        if (!info)
            return std::nullopt;
        target = {info->pid, *active};
    } else {
        return std::nullopt;
    }
    if (target.pid <= 0 || !dictationService)
        return std::nullopt;
    return dictationService(target);
}

} // namespace nuvaro::hands
