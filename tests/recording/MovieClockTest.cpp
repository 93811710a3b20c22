#include "recording/MovieClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using nuvaro::platform::media::AudioChunk;
using nuvaro::recording::MovieClock;

namespace {

std::chrono::nanoseconds at(double seconds)
{
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::optional<double> movieSeconds(const MovieClock& clock, double host)
{
    const auto t = clock.movieTime(at(host));
    if (!t)
        return std::nullopt;
    return std::chrono::duration<double>(*t).count();
}

// Begun at 10, paused 12 to 15, ended at 20; a pause before the beginning
// takes nothing out.
MovieClock scripted()
{
    MovieClock clock;
    clock.pause(at(5));
    clock.resume(at(6));
    clock.begin(at(10));
    clock.pause(at(12));
    clock.resume(at(15));
    clock.end(at(20));
    return clock;
}

} // namespace

TEST(MovieClock, HostTimesBecomeMovieTimesLessThePauses)
{
    const MovieClock clock = scripted();
    struct Row {
        double host;
        std::optional<double> movie;
    };
    for (const Row row : {Row{9.9, std::nullopt}, Row{10, 0.0}, Row{11.5, 1.5}, Row{13, std::nullopt},
                          Row{15, 2.0}, Row{19.5, 6.5}, Row{20, std::nullopt}}) {
        SCOPED_TRACE(row.host);
        const std::optional<double> movie = movieSeconds(clock, row.host);
        ASSERT_EQ(movie.has_value(), row.movie.has_value());
        if (movie) {
            EXPECT_NEAR(*movie, *row.movie, 1e-9);
        }
    }
    ASSERT_TRUE(clock.movieEnd());
    EXPECT_EQ(*clock.movieEnd(), at(7));
}

// A chunk is cut to the sample at the beginning, a pause and the end; what
// lies in the movie keeps its samples, at its movie time.
TEST(MovieClock, ChunksAreCutAtTheBeginningThePausesAndTheEnd)
{
    const MovieClock clock = scripted();
    struct Row {
        double from;
        double seconds;
        std::vector<std::pair<double, double>> pieces; // movie time, length
    };
    const Row rows[] = {
        {9.5, 1.0, {{0.0, 0.5}}},
        {11.5, 5.0, {{1.5, 0.5}, {2.0, 1.5}}},
        {12.5, 1.0, {}},
        {19.0, 2.0, {{6.0, 1.0}}},
        {3.0, 2.0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        const int frames = int(std::lround(row.seconds * 48000));
        std::vector<float> samples(std::size_t(frames) * 2);
        for (int i = 0; i < frames; ++i)
            samples[std::size_t(i) * 2] = float(i);
        const auto pieces = clock.place(AudioChunk::fromFloat(48000, 2, samples, at(row.from)));
        ASSERT_EQ(pieces.size(), row.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_NEAR(std::chrono::duration<double>(pieces[i].time()).count(), row.pieces[i].first, 1e-6);
            EXPECT_EQ(pieces[i].frameCount(), int(std::lround(row.pieces[i].second * 48000)));
            // The piece's first sample is the chunk's sample at its host time.
            const double host = row.from + (std::max(row.from, i == 0 ? 10.0 : 15.0) - row.from);
            EXPECT_EQ(pieces[i].floatSamples()[0], float(std::lround((host - row.from) * 48000)));
        }
    }
}
