#pragma once

#include "recording/RecorderError.h"

#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::recording {

// Turns a finished recording with several audio tracks (microphone and
// system audio) into the movie the user gets: the first video track copied
// packet for packet (same bytes, times and display matrix, never decoded),
// and one AAC track, 48 kHz stereo at 160 kbit/s, holding the sum of every
// audio track. The output is laid out for streaming (index first).
//
// The input is only read. The output appears only when it is complete: it
// is written beside its place and renamed over whatever was there, and no
// file is left at the output location after a failure.
class AudioMixdown {
public:
    AudioMixdown() = delete;

    // Nothing on success, else why it failed.
    using Completion = std::function<void(std::optional<RecorderError>)>;

    // Returns at once; the work runs on a worker thread of its own
    // ("com.nuvaro.rodedivodedazu.mix"). `completion` runs exactly once, on
    // that thread, never on the caller's. There is no cancellation.
    static void run(const QString& inputPath, const QString& outputPath, Completion completion);
};

} // namespace nuvaro::recording
