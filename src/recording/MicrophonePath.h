#pragma once

#include "recording/MicLevelWatch.h"
#include "recording/RecorderError.h"
#include "recording/RecordingSources.h"
#include "recording/VoiceIsolator.h"

#include "platform/Result.h"
#include "platform/audio/AudioCapture.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::recording {

// The microphone of one recording: its source on the sound server, its
// level watch and, when asked for, its voice isolator. The recording session
// owns it, feeds it every microphone chunk on its queue and records what
// take() gives back on the microphone track.
class MicrophonePath {
public:
    using Time = std::chrono::nanoseconds;

    // The source to record: `wanted` when it names a source that is no
    // sink's monitor, else the default source when it is none, else the
    // first such source; nothing when the server has no microphone at all.
    static std::optional<QString> chooseSource(const std::vector<platform::audio::AudioSourceInfo>& sources,
                                               const QString& defaultSource, const std::optional<QString>& wanted);

    // What the user reads when the chosen microphone cannot start: "No
    // microphone found" (the source is gone), "Microphone is busy" (the
    // server refused its stream), "Microphone output unavailable" (no
    // recording stream could be made), else the sound server's own words.
    static QString errorText(const platform::audio::AudioError& error);

    // Opens and starts the microphone through `sources.microphone`, and
    // makes a voice isolator through `sources.voiceIsolator` when
    // `voiceIsolation` is set (none made: the raw microphone, nothing said).
    // Chunks and the end come on the source's own thread. The error is for
    // the user (errorText(), or "No microphone found" when the server has
    // none).
    static platform::Result<std::unique_ptr<MicrophonePath>, RecorderError>
    open(const std::optional<QString>& deviceId, bool voiceIsolation, const RecordingSources& sources,
         AudioSource::ChunkHandler onChunk, AudioSource::EndHandler onEnd);

    // For tests: a path over a source that is already running.
    MicrophonePath(std::unique_ptr<AudioSource> source, std::unique_ptr<VoiceIsolator> isolator);

    // stop().
    ~MicrophonePath();
    MicrophonePath(const MicrophonePath&) = delete;
    MicrophonePath& operator=(const MicrophonePath&) = delete;

    // A raw chunk that arrived at `now`: its level goes to the level watch
    // (always the raw signal), and the chunk comes back cleaned by the
    // isolator, its time moved back by the isolator's latency. When the
    // isolator fails, one log line says so and the raw microphone is
    // recorded from this chunk to the end.
    platform::media::AudioChunk take(const platform::media::AudioChunk& raw, Time now);

    MicLevelWatch& levelWatch() { return m_watch; }
    // The source's latency (AudioSource::latency()); zero once stopped.
    std::chrono::nanoseconds latency() const { return m_source ? m_source->latency() : std::chrono::nanoseconds{}; }
    bool isolating() const { return m_isolator != nullptr; }

    // Stops the source: no handler runs once this returns. Not from a
    // handler. Idempotent.
    void stop();

private:
    std::unique_ptr<AudioSource> m_source;
    std::unique_ptr<VoiceIsolator> m_isolator;
    MicLevelWatch m_watch;
};

} // namespace nuvaro::recording
