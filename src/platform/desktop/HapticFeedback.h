#pragma once

namespace nuvaro::platform {

// Haptic feedback of the pointing device. The overlays ask for a light tap
// on clicks, grips and switches, a firmer one on confirmations and a
// snap when something settles into place.
//
// The Linux desktops this runs on expose no haptic trackpads or mice, so
// the product's implementation (system()) has nothing to drive and does
// nothing; it reports nothing either, as there is no result to report.
// Tests install their own to see which patterns were asked for.
class HapticFeedback {
public:
    enum class Pattern {
        // Clicks, grips and switches.
        Generic,
        // Confirmations, picks and resets.
        LevelChange,
        // Something snapped into place (a drawn area grown to its minimum).
        Alignment,
    };

    virtual ~HapticFeedback() = default;
    virtual void perform(Pattern pattern) = 0;

    static HapticFeedback& system();
    // system() unless setCurrent() installed another.
    static HapticFeedback& current();
    // Installs `feedback` for the whole process (nullptr restores system());
    // the caller keeps it alive while installed.
    static void setCurrent(HapticFeedback* feedback);
};

} // namespace nuvaro::platform
