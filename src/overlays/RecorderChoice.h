#pragma once

#include "hands/HandRecordFlow.h"
#include "overlays/CameraBubblePrefs.h"
#include "platform/Defaults.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/desktop/HapticFeedback.h"

#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::overlays {

// What the recorder set-up panel hands the capture hub: what to record and
// how. The hub also builds one from the saved settings when a recording
// starts without the panel. A plain value.
//
// At most one of displayId, windowId and area is set, the one matching
// `source`; all three may be unset (the hub then resolves the target).
struct RecorderChoice {
    // What to record. The order (display, window, area) is the tiles'
    // order, the focus order and the finger counts'.
    enum class Source { display, window, area };
    static constexpr std::array<Source, 3> allSources = {Source::display, Source::window, Source::area};

    // The stored names: "display", "window", "area".
    static QString rawValue(Source source);
    // Exact and case-sensitive; any other text is none.
    static std::optional<Source> sourceNamed(const QString& rawValue);
    // The raised fingers that choose a source in the hand flow: its
    // position plus one, the hand flow's own raw value.
    static int fingers(Source source);
    // 1, 2, 3 → display, window, area; any other count is none.
    static std::optional<Source> byFingers(int fingers);
    static hands::HandRecordFlow::Source handSource(Source source);

    // A region of one display: `rect` in points, relative to the display's
    // top-left corner, y growing downwards, whole numbers as the area
    // selector gives them.
    struct Area {
        std::uint32_t displayId = 0;
        QRectF rect;
        bool operator==(const Area&) const = default;
    };

    // A window the user picked.
    struct PickedWindow {
        // The X window id.
        std::int64_t id = 0;
        QString name;
        bool operator==(const PickedWindow&) const = default;

        // Whether the window still exists (a minimised one does); false for
        // an id outside X's 32-bit range or without a display.
        static bool isOpen(std::int64_t id);
    };

    Source source = Source::display;
    std::optional<QString> cameraId;
    std::optional<QString> micId;
    bool systemAudio = false;
    bool countdown = true;
    // The teleprompter script in Markdown; none: no teleprompter.
    std::optional<QString> script;
    // Teleprompter scroll speed, in the teleprompter's own unit.
    double speed = 40;
    std::optional<std::uint32_t> displayId;
    std::optional<std::int64_t> windowId;
    std::optional<Area> area;
    CameraBubbleShape bubbleShape = CameraBubbleShape::Circle;
    // Hand signs during the recording (only with camera access).
    bool handGestures = true;

    static const QString areaKey;         // "capture.area"
    static const QString handGesturesKey; // "capture.handGestures"

    // The last recording area: the dictionary {"display": integer, "rect":
    // "{{x, y}, {w, h}}"} under areaKey, read as an area only when both
    // entries have those types, the rectangle parses and is at least
    // 16 × 16, and one of `screens` has that display id (0 matches a
    // screen without one). A rejected entry is left as it is.
    static std::optional<Area> savedArea(const std::vector<platform::capture::ScreenInfo>& screens,
                                          const platform::Defaults& defaults = platform::Defaults::standard());
    // Stores `area` in that form; none removes the key. False when the
    // store could not be written.
    static bool setSavedArea(const std::optional<Area>& area,
                             platform::Defaults& defaults = platform::Defaults::standard());
    // The Boolean under handGesturesKey; true when missing or not a Boolean.
    static bool savedHandGestures(const platform::Defaults& defaults = platform::Defaults::standard());
};

// The display id the recorder keeps for a monitor (stable across runs; 0
// for a monitor without one).
std::uint32_t recorderDisplayId(const platform::capture::ScreenInfo& screen);

// The first of `screens` whose id is `displayId` (a monitor without an id
// counts as 0); none when no monitor has it.
std::optional<platform::capture::ScreenInfo>
capturedScreen(const std::vector<platform::capture::ScreenInfo>& screens, std::uint32_t displayId);

// Plays a haptic pattern now (through platform::HapticFeedback).
void recorderHaptic(platform::HapticFeedback::Pattern pattern);

} // namespace nuvaro::overlays
