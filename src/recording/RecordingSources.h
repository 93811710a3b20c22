#pragma once

#include "recording/RecorderError.h"
#include "recording/VoiceIsolator.h"

#include "platform/Result.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/capture/WindowList.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/HostClock.h"
#include "platform/media/VideoFrame.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::recording {

// A running stream of screen frames as a recording session sees it: the X11
// grabber, or frames a test hands in.
class ScreenSource {
public:
    using FrameHandler = std::function<void(const platform::media::VideoFrame& frame)>;
    // The stream ended by itself (the window closed, the screen went away);
    // the text is for the log.
    using EndHandler = std::function<void(const QString& reason)>;

    virtual ~ScreenSource() = default;
    // Starts the frames, which come on a thread of the source's own, stamped
    // on the HostClock. Empty on success, else why it failed (for the user).
    virtual QString start(FrameHandler onFrame, EndHandler onEnd) = 0;
    // Leaves one more window out, from the next frame on; any thread.
    virtual void excludeAlso(std::uint32_t windowId) = 0;
    // No handler runs once this returns; not from a handler. Idempotent.
    virtual void stop() = 0;
};

// A running stream of audio chunks (48 kHz stereo float), with the same
// rules as ScreenSource.
class AudioSource {
public:
    using ChunkHandler = std::function<void(const platform::media::AudioChunk& chunk)>;
    using EndHandler = std::function<void(const QString& reason)>;

    virtual ~AudioSource() = default;
    virtual QString start(ChunkHandler onChunk, EndHandler onEnd) = 0;
    virtual void stop() = 0;
    // How long sound captured now may take to arrive (the source's reported
    // latency); zero for a source that delivers at once. Any thread.
    virtual std::chrono::nanoseconds latency() const { return {}; }
};

// What a recording session takes from the system. live() is the real one;
// tests hand in their own displays, windows, frames, audio and clock.
struct RecordingSources {
    // The displays now; called on the main thread.
    std::function<std::vector<platform::capture::ScreenInfo>()> displays;
    // The windows now, front to back, desktop and off-screen ones included;
    // called on the session's queue.
    std::function<std::vector<platform::capture::WindowInfo>()> windows;
    // A screen stream (not started yet); called on the session's queue.
    std::function<std::unique_ptr<ScreenSource>(const platform::capture::GrabTarget& target,
                                                const platform::capture::GrabOptions& options)>
        screen;
    // The system's audio output (not started yet); called on the session's queue.
    std::function<std::unique_ptr<AudioSource>()> systemAudio;
    // The microphone (not started yet): the source named by the recording's
    // microphone id, else the default one (MicrophonePath::chooseSource); an
    // error for the user when there is none. Called on the session's queue.
    std::function<platform::Result<std::unique_ptr<AudioSource>, RecorderError>(const std::optional<QString>& id)>
        microphone;
    // A voice isolator for a recording that asks for one; nullptr when none
    // can be made. Called on the session's queue.
    std::function<std::unique_ptr<VoiceIsolator>()> voiceIsolator;
    // The clock of every sample time, pause and resume. Outlives the session.
    platform::media::HostClock* clock = &platform::media::HostClock::current();
    // Seconds since 1970 now, for the file name.
    std::function<std::int64_t()> secondsSinceEpoch;
    // Where the recording's files go; empty for the per-user private
    // temporary folder.
    QString folder;

    // The X server's screens, windows and frames, the default sink's monitor
    // and the microphones of the session's sound server, the speexdsp voice
    // isolator, HostClock::current() and the wall clock.
    static RecordingSources live();
};

} // namespace nuvaro::recording
