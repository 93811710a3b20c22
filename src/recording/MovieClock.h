#pragma once

#include "platform/media/AudioChunk.h"

#include <chrono>
#include <optional>
#include <vector>

namespace nuvaro::recording {

// Where captured samples lie in a movie: host capture times to movie times.
// Movie time 0 is the host time the movie begins at; the pauses take their
// length out of every later time, and nothing captured before the
// beginning, within a pause or from the end on lies in the movie. Samples
// are placed by the time they were captured, not by when they arrived, so
// that sound a source delivers late still lands at its own place.
class MovieClock {
public:
    using Time = std::chrono::nanoseconds;

    // Host time of movie time 0. Once.
    void begin(Time hostTime);
    bool begun() const { return m_start.has_value(); }

    // A pause from `hostTime` until the next resume(); pauses before the
    // beginning take nothing out.
    void pause(Time hostTime);
    void resume(Time hostTime);

    // The movie ends at `hostTime`.
    void end(Time hostTime);
    // The movie time of the end; none before begin() and end().
    std::optional<Time> movieEnd() const;

    // The movie time of host time `t`; none when it lies outside the movie.
    std::optional<Time> movieTime(Time t) const;

    // The parts of `chunk` (stamped with its host capture time) that lie in
    // the movie, each stamped with its movie time; trimmed to the sample at
    // the beginning, the pauses and the end.
    std::vector<platform::media::AudioChunk> place(const platform::media::AudioChunk& chunk) const;

private:
    struct Span {
        Time from;
        std::optional<Time> to; // open: still running
    };
    // The host-time spans the movie is made of, in order.
    std::vector<Span> spans() const;

    std::optional<Time> m_start;
    std::vector<Span> m_pauses;
    std::optional<Time> m_end;
};

} // namespace nuvaro::recording
