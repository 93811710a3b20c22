#pragma once

#include "platform/media/MediaPacket.h"
#include "platform/media/VideoFrame.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace nuvaro::test {

// A movie made at test time from FFmpeg's synthetic sources (a moving test
// picture, sine tones) through the media layer's own encoders and muxer.
struct SynthMovie {
    struct Picture {
        int width = 320;
        int height = 240;
        bool bFrames = false;
        std::optional<platform::media::DisplayMatrix> displayMatrix;
        int bitRate = 1'000'000;
    };
    struct Tone {
        int frequency = 440;
        int sampleRate = 48000;
        double amplitude = 0.25; // of full scale
    };

    std::chrono::milliseconds duration{2000};
    int frameRate = 30;
    std::vector<Picture> pictures{Picture{}};
    std::vector<Tone> tones;
    std::string preset = "ultrafast";
};

// Writes `movie` to `path`; an empty string on success, else what failed.
QString writeSynthMovie(const QString& path, const SynthMovie& movie);

// Writes `clip` `times` over, one copy every `period` (the clip's length),
// into a longer movie: packets are copied, not encoded again, so a long
// movie is made quickly. `trackOffsets` moves whole tracks (by stream
// index) later on top. An empty string on success.
QString loopMovie(const QString& clip, const QString& path, int times, std::chrono::nanoseconds period,
                  const std::vector<std::chrono::nanoseconds>& trackOffsets = {});

// Every packet of one stream of a movie, in file order; empty on failure.
std::vector<platform::media::EncodedPacket> readPackets(const QString& path, int stream);

// The streams of a movie; empty when it cannot be opened.
std::vector<platform::media::StreamParameters> streamsOf(const QString& path);

// Every picture of a movie's first track (its video), decoded, in order;
// empty when it cannot be read.
std::vector<platform::media::VideoFrame> decodeVideo(const QString& path);

// Decodes the first audio track of a movie to 48 kHz stereo float,
// channels interleaved. Empty when the file has no audio or fails.
std::vector<float> decodeAudio(const QString& path);

// The strength of `frequency` in interleaved stereo samples at 48 kHz
// (Goertzel on the left channel, normalised: a full-scale sine gives ~0.5).
double toneLevel(const std::vector<float>& stereo, double frequency);

// The times (seconds, from `start`) of the 100 ms blocks of interleaved
// stereo samples at 48 kHz whose left channel lies below -40 dBFS.
std::vector<double> silentBlocks(const std::vector<float>& stereo, double start = 0);

} // namespace nuvaro::test
