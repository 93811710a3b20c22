#pragma once

#include <array>
#include <optional>
#include <set>

namespace nuvaro::hands {

// Recording the screen by hand alone: the user starts the flow, shows one,
// two or three fingers to choose the whole display, a window or an area,
// confirms with a thumbs-up, and cancels at any step with a fist (0). The flow
// performs nothing: it says which counts mean something at the current step,
// how long to let the user settle before counts are taken, whether the
// pointer stays frozen, and what a confirmed count means. Its owner reports
// what opened and closed and carries out the effects.
class HandRecordFlow {
public:
    // What to record, by the finger count that chooses it.
    enum class Source { display = 1, window = 2, area = 3 };
    static constexpr std::array<Source, 3> allSources = {Source::display, Source::window, Source::area};
    // The source with this raw value; none for any other.
    static std::optional<Source> source(int rawValue);

    struct Stage {
        enum class Kind {
            // No flow.
            idle,
            // The source tiles are shown: 1, 2 or 3 chooses, 0 cancels.
            choosing,
            // The picker of `source` is open.
            picking,
            // The recorder's controls for `source` are shown: a thumbs-up
            // starts, 0 cancels.
            ready,
            // The recording of `source` is being started.
            starting,
            // The recording runs.
            recording,
        };
        Kind kind = Kind::idle;
        // Meaningful in picking, ready and starting only.
        Source source = Source::display;

        static Stage idle() { return {Kind::idle}; }
        static Stage choosing() { return {Kind::choosing}; }
        static Stage picking(Source s) { return {Kind::picking, s}; }
        static Stage ready(Source s) { return {Kind::ready, s}; }
        static Stage starting(Source s) { return {Kind::starting, s}; }
        static Stage recording() { return {Kind::recording}; }
        bool operator==(const Stage&) const = default;
    };

    // What a confirmed count means.
    struct Effect {
        enum class Kind {
            // Open the picker or the controls of `source`; the stage stays
            // until the owner reports them shown.
            choose,
            // Start recording `source`.
            start,
            none,
            cancel,
            // Take the area drawn so far.
            confirmArea,
        };
        Kind kind = Kind::none;
        Source source = Source::display;

        static Effect choose(Source s) { return {Kind::choose, s}; }
        static Effect start(Source s) { return {Kind::start, s}; }
        static Effect none() { return {Kind::none}; }
        static Effect cancel() { return {Kind::cancel}; }
        static Effect confirmArea() { return {Kind::confirmArea}; }
        bool operator==(const Effect&) const = default;
    };

    // The settle time of every narrowed step, in seconds.
    static constexpr double settleSeconds = 3.0;

    Stage stage() const { return m_stage; }

    // Starts the flow (from idle, or over a recording still being started);
    // false, changing nothing, from any other stage.
    bool begin();
    // A confirmed count.
    Effect count(int n);
    void tilesShown();
    void picking(Source source);
    void controlsShown(Source source);
    // The recorder closed, starting a recording or not.
    void recorderClosed(bool starting);
    // The start was put off: back to the controls.
    void startDeferred();
    void recordingBegan();
    void ended();

    // The counts Hand Control accepts at this step; none when counts are not
    // narrowed, an empty set when none is accepted.
    std::optional<std::set<int>> narrowedCounts() const;
    // settleSeconds while some count is accepted, else 0.
    double settle() const;
    // The pointer stays still while the source tiles are shown.
    bool freezesPointer() const;
    bool isActive() const;

private:
    // The stages in which the recorder panel is up.
    bool inPanel() const;

    Stage m_stage;
};

} // namespace nuvaro::hands
