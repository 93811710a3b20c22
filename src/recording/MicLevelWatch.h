#pragma once

#include "platform/media/AudioChunk.h"

#include <chrono>
#include <optional>

namespace nuvaro::recording {

// Turns the levels of a recording's microphone into two events: silence
// after 4 s in which no chunk rose above −60 dBFS, and recovery at the first
// check within 0.5 s of a chunk above −50 dBFS. The 10 dB between the two
// thresholds keeps a level hovering near −60 dB from toggling the warning.
//
// Plain rules on the times it is given (the recording's host clock); the
// recording session feeds it every raw microphone chunk and calls check()
// from its level timer (first kFirstCheck after capture starts, then every
// kCheckInterval). Not thread-safe: one thread (the session's queue).
class MicLevelWatch {
public:
    using Time = std::chrono::nanoseconds;

    // A chunk louder than this counts as sound.
    static constexpr float kSilenceDB = -60.0f;
    // A chunk louder than this counts as loud.
    static constexpr float kRecoveryDB = -50.0f;
    static constexpr Time kSilence = std::chrono::seconds(4);
    static constexpr Time kRecoveryWindow = std::chrono::milliseconds(500);
    static constexpr Time kFirstCheck = std::chrono::milliseconds(500);
    static constexpr Time kCheckInterval = std::chrono::milliseconds(250);

    enum class Change { None, Silent, Ok };

    // The level of a chunk in dB relative to full scale: the RMS of all its
    // samples, channels together (int16 scaled by 1/32767), floored at
    // −160 dB. An invalid or empty chunk gives −160; a full-scale square
    // wave gives 0.
    static float dBFS(const platform::media::AudioChunk& chunk);

    // Capture has started: silence is counted from `now`, nothing loud has
    // been heard, no warning stands.
    void start(Time now);

    // A raw microphone chunk of `level` dBFS arrived at `now`. Ignored before
    // start() and while paused.
    void hear(float level, Time now);

    // The level timer's tick: Silent once silence has lasted kSilence, Ok
    // once a standing warning sees loud sound within kRecoveryWindow, else
    // None. Always None before start() and while paused.
    Change check(Time now);

    // While paused nothing is heard or reported.
    void pause();
    // Silence is counted afresh from `now`; loud sound before the pause no
    // longer counts; a warning that stands is kept until loud sound comes.
    void resume(Time now);

    bool silenceReported() const { return m_silenceReported; }

private:
    bool m_started = false;
    bool m_paused = false;
    Time m_lastSound{};
    std::optional<Time> m_lastLoud;
    bool m_silenceReported = false;
};

} // namespace nuvaro::recording
