#pragma once

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/HostClock.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace nuvaro::platform::audio {

// Why the sound server could not be used. Built from a kind only, so it
// carries nothing but our own words to a log or to the user.
class AudioError {
public:
    enum class Kind {
        // No sound server answered (none running, or it refused us).
        NoServer,
        // The source to record does not exist (any more).
        NoSource,
        // The server refused or dropped the recording stream.
        StreamFailed,
        // The recording stream could not be made at all (before asking for
        // the source): nothing of the source was tried.
        StreamUnavailable,
    };
    explicit AudioError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    // One sentence for the user.
    QString message() const;
    friend bool operator==(const AudioError&, const AudioError&) = default;

private:
    Kind m_kind;
};

// One place sound can be recorded from.
struct AudioSourceInfo {
    // The server's name for it ("alsa_input.usb-…", "sys.monitor").
    QString name;
    // A name to show.
    QString description;
    // The monitor of a sink: what that sink plays, not a microphone.
    bool isMonitor = false;
};

// Where to find the sound server and how long to wait for it.
struct AudioServer {
    // The server address ("unix:/run/…/native"); empty for the session's own
    // (PULSE_SERVER, then the usual places). A server is never started.
    QByteArray address;
    std::chrono::milliseconds timeout{3000};
};

// Sound recorded from a PulseAudio source (PipeWire's PulseAudio service
// included) on a threaded main loop of its own, as 48 kHz stereo float32
// chunks of about 20 ms.
//
// A chunk's time is the HostClock time at which its first frame was
// captured, counted from the stream's samples (SampleClock): chunks that
// follow each other in the stream follow each other in time, however the
// measured capture time (the time a chunk arrived less the stream's
// latency) jitters on a busy machine. A real gap is kept: a hole in the
// stream, the source suspended or another source, and time that the
// measure shows passing for a while beyond what the samples cover. Chunks
// that come before the stream's first timing (a source that delivers in
// blocks sends its first at once) are held until it comes, a few seconds
// at most, and stamped back from the first chunk it measures.
//
// The system's audio output is the default sink's monitor (kSystemOutput):
// everything the default sink plays, this process's own sounds included.
class AudioCapture {
public:
    // The default sink's monitor.
    static const QString kSystemOutput;
    // The default source.
    static const QString kDefaultInput;

    // Every recording arrives here, on the capture's own thread.
    using ChunkHandler = std::function<void(const media::AudioChunk& chunk)>;
    // Called once when the stream ends by itself (the server went away, the
    // source was removed); not after stop().
    using EndHandler = std::function<void(const AudioError& error)>;

    // The server's sources (monitors included) and the name of its default
    // source. Block up to the server's timeout; call them off the UI thread.
    static Result<std::vector<AudioSourceInfo>, AudioError> sources(const AudioServer& server = {});
    static Result<QString, AudioError> defaultSourceName(const AudioServer& server = {});

    // Connects and starts recording `source` (a name from sources(),
    // kSystemOutput or kDefaultInput). Blocks until the stream runs or
    // failed, at most the server's timeout; starts nothing on failure. The
    // chunks and the end come on the capture's own thread and are stamped on
    // `clock`, which must outlive the capture.
    static Result<std::unique_ptr<AudioCapture>, AudioError> start(const QString& source, ChunkHandler onChunk,
                                                                 EndHandler onEnd, const AudioServer& server = {},
                                                                 media::HostClock& clock = media::HostClock::current());

    // stop().
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Ends the recording; no handler runs once this returns. Must not be
    // called from a handler. Idempotent.
    void stop();

    // How long sound captured now may take to reach the chunk handler: the
    // stream's reported latency (what the source holds and what waits in
    // the stream) plus one chunk; zero once stopped or when unknown. A
    // source that delivers in large blocks reports up to a block's length.
    std::chrono::nanoseconds latency() const;

    struct Impl;

private:
    explicit AudioCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::audio
