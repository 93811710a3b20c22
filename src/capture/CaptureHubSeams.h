#pragma once

#include "capture/CaptureHandSeams.h"
#include "overlays/CaptureLabels.h"
#include "overlays/RecorderChoice.h"
#include "overlays/TargetPickerRules.h"
#include "platform/Defaults.h"
#include "platform/capture/ScreenRegistry.h"
#include "recording/CaptureEngine.h"
#include "status/CaptureSounds.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace nuvaro::capture {

// What the capture hub's recording side calls of the engine, the recorder
// panel, the pickers and the application. DesktopCapture::create() binds
// each to the real object; tests script them. Unless a comment says
// otherwise, an unset query answers false or nothing and an unset command
// does nothing.
struct CaptureHubSeams {
    using Source = overlays::RecorderChoice::Source;
    using Area = overlays::RecorderChoice::Area;
    using StartOptions = recording::CaptureEngine::StartOptions;
    using MediaType = recording::CaptureEngine::MediaType;
    using Pick = overlays::picker::Pick;
    using PickMode = overlays::picker::Mode;

    // ---- the engine ----
    // Unset: idle.
    std::function<bool()> engineIdle;
    std::function<void()> stop;
    std::function<void()> restart;
    std::function<void()> togglePause;
    // Starts a recording; the refusal's text, or none when it began.
    std::function<std::optional<QString>(const StartOptions&)> startEngine;
    // Device access; the answer may come later, on the main thread.
    // Unset: refused.
    std::function<void(MediaType, std::function<void(bool granted)>)> requestAccess;
    // The countdown's tick sound on or off.
    std::function<void(bool)> setCountdownSounds;

    // ---- pickers ----
    std::function<bool()> pickerActive;
    std::function<bool()> areaSelectorActive;
    // Opens the window or display picker; none on Esc.
    std::function<void(PickMode, const QString& hint, const QString& buttonTitle,
                       std::function<void(const std::optional<Pick>&)>)>
        pick;
    // Opens the area selector from `initial`; none on cancel.
    std::function<void(const std::optional<Area>& initial, std::function<void(const std::optional<Area>&)>)>
        selectArea;

    // ---- the recorder panel ----
    // Shows the panel on its tiles (none) or with a source chosen.
    std::function<void(std::optional<Source>)> showPanel;
    std::function<void()> closePanel;
    // Whether the panel is still showing (late camera answers check it).
    std::function<bool()> panelVisible;
    // Reports to the panel of the user's changes on the camera preview.
    std::function<void(const std::optional<QString>& cameraId)> panelSetCamera;
    std::function<void(common::CameraBubbleShape)> panelShapeChanged;

    // ---- the camera preview ----
    // The screens the bubble is placed on; without it no preview shows.
    const platform::capture::ScreenRegistry* registry = nullptr;
    // The cameras (CameraBroker::shared() when null).
    platform::camera::CameraBroker* cameras = nullptr;
    // The overlay texts of the bubble (the engine's).
    std::function<overlays::CaptureLabels()> labels;

    // ---- screens and windows ----
    std::function<std::vector<platform::capture::ScreenInfo>()> screens;
    // The primary screen's display id; unset: 0.
    std::function<std::uint32_t()> primaryDisplayId;
    std::function<bool(std::int64_t windowId)> windowOpen;

    // ---- permissions ----
    // Screen capture and microphone allowed; unset: granted.
    std::function<bool()> requiredGranted;

    // ---- the application ----
    // Raises the application above the others.
    std::function<void()> activate;
    // The Settings window on a tab (none: the current one).
    std::function<void(const std::optional<QString>& tab)> showSettings;
    // The library window with a screenshot file selected (none: nothing).
    std::function<void(const std::optional<QString>& select)> showLibrary;
    std::function<void()> toggleHandControl;
    std::function<void()> checkForUpdates;
    // Raises the first ordinary window of ours (not a panel or tool).
    std::function<void()> openApp;
    std::function<void()> quit;

    // ---- recording events ----
    // Plays a capture sound (it sounds only when the settings allow).
    std::function<void(status::CaptureSound)> playSound;
    // Hand Control's recording signs on or off.
    std::function<void(bool on)> setRecordingSigns;

    // ---- saved choices ----
    // The panel's saved settings (Defaults::standard() when null).
    platform::Defaults* defaults = nullptr;
    // The system's default camera and microphone ids.
    std::function<std::optional<QString>()> defaultCamera;
    std::function<std::optional<QString>()> defaultMicrophone;

    // ---- recording by hand signs ----
    CaptureHandSeams hands;
};

// The rule above for an unset seam, in one place: a command does nothing,
// and a query answers its type's empty value (false, none, 0, nothing).
template <typename F, typename... Args>
void call(const F& f, Args&&... args)
{
    if (f)
        f(std::forward<Args>(args)...);
}
template <typename R, typename... Params, typename... Args>
R ask(const std::function<R(Params...)>& f, Args&&... args)
{
    return f ? f(std::forward<Args>(args)...) : R{};
}

} // namespace nuvaro::capture
