#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace nuvaro::platform::audio {

// The host time each chunk of a recording stream was captured at, counted
// from the stream's samples: a chunk starts where the one before it ended,
// so that jitter in the stream's measured capture time, however large,
// never puts a gap or an overlap between chunks that follow each other.
//
// The measure (the time a chunk arrived less the stream's latency) wanders
// by tens of milliseconds on a busy machine and jumps by a hundred or more
// for a second while the sound server's timing is stale; it is trusted
// only where it says the same for a while. The count moves ahead when
// every chunk of the last kSettle measured at least kContinuity ahead of
// it (time the samples don't cover: a dropout, a latency that was
// overstated as the stream began), by the least of those leads; by a few
// milliseconds when every chunk of the last kDrift measured ahead (a
// source whose clock runs slower than the host's); and back when every
// chunk of the last kDrift measured at least kContinuity behind it (a
// count that began on a measure too late), by the least of those lags.
//
// Not thread-safe: one stream's reader uses it.
class SampleClock {
public:
    using Time = std::chrono::nanoseconds;

    // A lead must last this long to move the count ahead ...
    static constexpr std::chrono::milliseconds kSettle{250};
    // ... and be this large; less is jitter, or drift.
    static constexpr std::chrono::milliseconds kContinuity{30};
    // A lead this long-lasting moves the count by any amount of 1 ms or
    // more, a lag by kContinuity or more.
    static constexpr std::chrono::milliseconds kDrift{2000};

    explicit SampleClock(int sampleRate) : m_rate(sampleRate) {}

    // The capture time of the next `frames` frames, whose first frame the
    // stream's timing says was captured at `measured` (none: the stream has
    // no timing now, and the chunk follows the count). The first chunk, and
    // the first after restart(), is stamped as measured and needs one.
    Time stamp(std::int64_t frames, std::optional<Time> measured);
    // Whether a chunk stamped now would follow on from earlier ones.
    bool counting() const { return m_next.has_value(); }

    // `frames` frames the source never delivered (a hole in the stream):
    // the next chunk starts that much later.
    void skip(std::int64_t frames);

    // The samples stop following on (the source was suspended or resumed):
    // the next chunk is stamped as measured.
    void restart();

private:
    struct Lead {
        Time at;    // the chunk's place on the count
        Time ahead; // how far its measure lay ahead of that place
    };
    struct Range {
        Time least;
        Time most;
    };
    Time duration(std::int64_t frames) const;
    // The leads of the chunks since `from`; none when the leads kept don't
    // reach back that far.
    std::optional<Range> leadsSince(Time from) const;

    int m_rate;
    std::optional<Time> m_next;
    // The leads of the last kDrift, oldest first, each against the count
    // as it is now.
    std::deque<Lead> m_leads;
};

} // namespace nuvaro::platform::audio
