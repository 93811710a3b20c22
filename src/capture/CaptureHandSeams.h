#pragma once

#include "overlays/AreaSelectView.h"
#include "overlays/CaptureToast.h"
#include "overlays/RecorderChoice.h"
#include "recorder/RecorderPanelModel.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <set>

namespace nuvaro::capture {

// What the hub's recording by hand signs calls of the recorder panel, Hand
// Control, the area selector, the engine, the sign toast and the
// application's feedback. The launched hub binds each to the real object;
// tests script them. An unset query answers false or nothing (the panel's
// stage: hidden); an unset command does nothing.
struct CaptureHandSeams {
    using Source = overlays::RecorderChoice::Source;
    using Stage = recorder::RecorderPanelModel::Stage;
    using HandHint = overlays::AreaHandHint;
    using Excluder = overlays::CaptureToast::Excluder;

    // ---- the recorder panel ----
    std::function<Stage()> panelStage;
    std::function<void(bool on)> setHandMode;
    std::function<void(double settle)> setHandSettle;
    std::function<void(std::optional<int> count, double progress)> setHandHold;
    std::function<void(Source)> chooseByHand;
    // Starts from the set-up stage; false when it cannot start.
    std::function<bool()> startByHand;

    // ---- Hand Control ----
    // Narrows the counts it reports (none: back to its bindings).
    std::function<void(const std::optional<std::set<int>>& allowed, bool freezePointer, bool blockCurrent,
                       double settle)>
        narrow;

    // ---- the area selector ----
    std::function<std::optional<HandHint>()> areaHandHint;
    std::function<void(const std::optional<HandHint>&)> setAreaHandHint;
    // Confirms the area drawn so far; false without one.
    std::function<bool()> confirmArea;

    // ---- the engine ----
    // Counting down, starting or recording.
    std::function<bool()> engineActive;
    std::function<bool()> enginePaused;
    // The control bar's frame, bottom-left points.
    std::function<std::optional<QRectF>()> controlBarFrame;
    // The capture toast's excluder (none outside a recording).
    std::function<Excluder()> toastExcluder;

    // ---- feedback ----
    // (Sounds go through the hub's playSound.)
    // Speaks a text to screen readers.
    std::function<void(const QString&)> announce;
    // The recording-sign toast.
    std::function<void(const QString& text, const QString& emoji, const std::optional<QRectF>& near, Excluder)>
        showSignToast;
    std::function<void()> dismissSignToast;
};

} // namespace nuvaro::capture
