/*
 * Records from a PulseAudio source and hands out time-stamped chunks of 48 kHz stereo float sound.
 * Each query and each recording opens its own connection with its own loop thread, and the caller
 * waits, up to a time limit, for answers that arrive on that thread. In a recording, read() takes
 * fragments from the stream, take() works out when they were captured and hand() passes them to
 * the chunk handler, on the loop thread with its lock held. That lock guards the state the
 * callbacks share with start(), stop() and latency().
 */
#include "platform/audio/AudioCapture.h"

#include "platform/audio/SampleClock.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstring>
#include <optional>
#include <utility>

namespace nuvaro::platform::audio {

namespace {

// Where a stream's chunks stop following on from each other, and why.
Q_LOGGING_CATEGORY(lcAudioCapture, "nuvaro.audio.capture", QtInfoMsg)

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 4 bytes for each float sample, so 8 for a stereo frame. A fragment of 48000 / 50 = 960 frames is
// then 7680 bytes.
constexpr int kBytesPerFrame = 4 * kChannels;
// About 20 ms a chunk: short enough for the level watch and the preview,
// long enough to keep the wake-ups few.
constexpr std::uint32_t kFragmentBytes = kRate / 50 * kBytesPerFrame;
// Sound held at most while a stream has no timing yet.
constexpr std::chrono::seconds kUntimedKept{5};

QString tr(const char* text)
{
    return QCoreApplication::translate("AudioCapture", text);
}

// One threaded main loop with a connected context. Every member but the
// constructor and connect() is called with the loop's lock held (Lock).
class Connection {
public:
    Connection() : m_loop(pa_threaded_mainloop_new()) {}

    // The order matters. The context is disconnected under the lock while the thread still runs;
    // the thread is stopped without the lock, which it needs in order to finish; the context is
    // released before the loop whose API it was made with. When the thread never started, only the
    // last two releases are left to do.
    ~Connection()
    {
        if (!m_loop)
            return;
        if (m_running) {
            {
                Lock lock(*this);
                if (m_context) {
                    pa_context_set_state_callback(m_context, nullptr, nullptr);
                    pa_context_disconnect(m_context);
                }
            }
            pa_threaded_mainloop_stop(m_loop);
        }
        if (m_context)
            pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Holds the loop's lock for a scope. Callbacks run with the same lock held, so none runs
    // meanwhile, except while waitUntil() sleeps.
    struct Lock {
        explicit Lock(Connection& c) : loop(c.m_loop) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    // Starts the loop and connects; false when no server answered in time.
    bool connect(const AudioServer& server)
    {
        if (!m_loop)
            return false;
        m_timeout = server.timeout;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        m_context = pa_context_new(api, "Nuvaro Desktop");
        if (!m_context)
            return false;
        // waitUntil() sleeps until the loop is signalled; this wakes it when the context becomes
        // ready or fails.
        pa_context_set_state_callback(
            m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            m_loop);
        if (pa_threaded_mainloop_start(m_loop) < 0)
            return false;
        m_running = true;
        Lock lock(*this);
        // Never start a server: an autospawned one would record nothing useful.
        if (pa_context_connect(m_context, server.address.isEmpty() ? nullptr : server.address.constData(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr)
            < 0)
            return false;
        // Ends on failure as well as on success, so a refused connection does not use up the whole
        // timeout; the state is read again below to tell the two apart.
        waitUntil([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        return pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // Waits (lock held) until `done` holds or the timeout passed; true when done.
    template <typename Done>
    bool waitUntil(Done done)
    {
        if (done())
            return true;
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{m_loop};
        // The timeout is in milliseconds and the loop's clock in microseconds: 3000 becomes
        // 3,000,000.
        pa_time_event* event = pa_context_rttime_new(
            m_context, pa_rtclock_now() + pa_usec_t(m_timeout.count()) * 1000,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        if (!event)
            return false; // no timer: never wait without one
        // The wait gives up the lock while it sleeps and takes it back before it returns, which is
        // what lets callbacks run and change what done() reads. A signal may be about something
        // else, so the condition is tested after each one.
        while (!done() && !timer.expired)
            pa_threaded_mainloop_wait(m_loop);
        // The event holds the address of the local timer and must be gone before this function
        // returns.
        if (event)
            pa_threaded_mainloop_get_api(m_loop)->time_free(event);
        // Asked once more, since the condition may have come true together with the expiry.
        return done();
    }

    // Runs `operation` to its end (lock held); false when it failed or timed out.
    bool complete(pa_operation* operation, const bool& finished)
    {
        if (!operation)
            return false;
        // An operation can also end without its callback having set `finished`, for instance when
        // the connection is lost. Watching its state ends the wait then, and the result is false.
        const bool done = waitUntil([&] { return finished || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // The callback writes to a structure on the caller's stack; cancelling keeps it from being
        // called after the caller has returned.
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done && finished;
    }

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_running = false;
    std::chrono::milliseconds m_timeout{3000};
};

} // namespace

QString AudioError::message() const
{
    switch (m_kind) {
    case Kind::NoServer:
        return tr("No sound server answers. Start PulseAudio or PipeWire's PulseAudio service.");
    case Kind::NoSource:
        return tr("The audio source is not available.");
    case Kind::StreamFailed:
        return tr("The sound server stopped the recording.");
    case Kind::StreamUnavailable:
        return tr("The sound server could not make a recording stream.");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// Names that the sound server itself resolves, to the monitor of the default output and to the
// default input. start() passes them on like any other source name.
const QString AudioCapture::kSystemOutput = QStringLiteral("@DEFAULT_MONITOR@");
const QString AudioCapture::kDefaultInput = QStringLiteral("@DEFAULT_SOURCE@");

Result<std::vector<AudioSourceInfo>, AudioError> AudioCapture::sources(const AudioServer& server)
{
    Connection connection;
    if (!connection.connect(server))
        return AudioError(AudioError::Kind::NoServer);
    struct List {
        std::vector<AudioSourceInfo> sources;
        bool finished = false;
        pa_threaded_mainloop* loop;
    } list{{}, false, connection.loop()};
    Connection::Lock lock(connection);
    pa_operation* operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            // Runs on the loop thread, once for each source and a last time with eol set, while
            // the caller waits in complete(). The info is valid only during the call, so its
            // strings are copied.
            auto* l = static_cast<List*>(data);
            if (eol) {
                l->finished = true;
                pa_threaded_mainloop_signal(l->loop, 0);
                return;
            }
            if (!info || !info->name)
                return;
            // A source without a description shows its name. One with a valid monitor_of_sink
            // records what an output plays.
            l->sources.push_back({QString::fromUtf8(info->name),
                                  QString::fromUtf8(info->description ? info->description : info->name),
                                  info->monitor_of_sink != PA_INVALID_INDEX});
        },
        &list);
    if (!connection.complete(operation, list.finished))
        return AudioError(AudioError::Kind::NoServer);
    return std::move(list.sources);
}

Result<QString, AudioError> AudioCapture::defaultSourceName(const AudioServer& server)
{
    Connection connection;
    if (!connection.connect(server))
        return AudioError(AudioError::Kind::NoServer);
    struct Names {
        QString source;
        bool finished = false;
        pa_threaded_mainloop* loop;
    } names{{}, false, connection.loop()};
    Connection::Lock lock(connection);
    pa_operation* operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* n = static_cast<Names*>(data);
            if (info && info->default_source_name)
                n->source = QString::fromUtf8(info->default_source_name);
            n->finished = true;
            pa_threaded_mainloop_signal(n->loop, 0);
        },
        &names);
    if (!connection.complete(operation, names.finished))
        return AudioError(AudioError::Kind::NoServer);
    // The server answered but named no default source, which is a different error from no answer.
    if (names.source.isEmpty())
        return AudioError(AudioError::Kind::NoSource);
    return names.source;
}

// The state of one recording. The stream's callbacks hold its plain address, so it lives on the
// heap and must not move; handing over the unique_ptr leaves that address as it is.
struct AudioCapture::Impl {
    Connection connection;
    pa_stream* stream = nullptr;
    ChunkHandler onChunk;
    EndHandler onEnd;
    // Borrowed: the clock given to start() must outlive the recording.
    media::HostClock* clock = nullptr;
    // The fields below are used with the loop's lock held.
    bool stopped = false;
    // Set once the end has been reported, and also while start() is still connecting, so that
    // end() stays silent then.
    bool ended = false;
    SampleClock times{kRate};
    // Chunks that came before the stream's first timing update.
    std::vector<media::AudioChunk> untimed;
    // The summed duration of the chunks in `untimed`, compared with kUntimedKept.
    std::chrono::nanoseconds untimedLength{0};
    // Where the last chunk handed on ended; serves only the debug line about gaps and overlaps.
    std::optional<media::AudioChunk::Time> handedUpTo;

    ~Impl() { stop(); }

    // Clears the callbacks before disconnecting, so that the disconnect itself is not reported as
    // an end. Callbacks need the lock taken here, so once this returns to another thread no
    // handler is running or will run. A second call finds no stream and changes nothing.
    void stop()
    {
        if (!connection.loop())
            return;
        Connection::Lock lock(connection);
        stopped = true;
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
    }

    // Reports the end of the stream at most once, and not at all after stop().
    void end(AudioError::Kind kind)
    {
        if (stopped || ended)
            return;
        ended = true;
        if (onEnd)
            onEnd(AudioError(kind));
    }

    // Empties the stream's buffer, since one callback may stand for several fragments. Each
    // successful peek that returned bytes, a hole included, needs its own drop, or the next peek
    // would return the same fragment; an empty peek must not be dropped.
    void read()
    {
        while (!stopped && pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const int frames = int(bytes / kBytesPerFrame);
            if (!data) {
                // A hole: samples the source lost. The next chunk starts
                // that much later.
                qCDebug(lcAudioCapture) << "hole of" << frames << "frames";
                times.skip(frames);
                pa_stream_drop(stream);
                continue;
            }
            if (frames > 0) {
                // The fragment belongs to the stream until it is dropped, so the samples are
                // copied out first. The size is rounded down to whole frames and thus never
                // exceeds what was peeked.
                std::vector<float> samples(std::size_t(frames) * kChannels);
                std::memcpy(samples.data(), data, samples.size() * sizeof(float));
                take(media::AudioChunk::fromFloat(kRate, kChannels, samples, {}));
            }
            pa_stream_drop(stream);
        }
    }

    // Stamps `chunk` and hands it on, or holds it while the stream has no
    // timing yet: a source that delivers in blocks sends its first ones
    // before the stream's first timing update, and the time they arrived
    // says nothing of when they were captured. Once a chunk is measured,
    // those held are stamped back from it by their samples.
    void take(media::AudioChunk chunk)
    {
        const auto duration = chunk.duration();
        std::optional<media::AudioChunk::Time> measured;
        pa_usec_t latency = 0;
        // Latency is the age of the next unread sample. The fragment has not been dropped yet, so
        // that is this chunk's first sample, and now minus latency is when it was captured. The
        // call fails as long as the stream has no timing information, which leaves `measured`
        // empty.
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) >= 0)
            measured = clock->now() - (negative ? duration : std::chrono::microseconds(latency));
        if (!measured && !times.counting()) {
            untimedLength += duration;
            untimed.push_back(std::move(chunk));
            // With 20 ms chunks the 250th brings the total to 5 s and ends the holding.
            if (untimedLength < kUntimedKept)
                return;
            // Timing never came: they were captured before now, at least.
            std::vector<media::AudioChunk> held = std::move(untimed);
            untimed.clear();
            // The oldest chunk is placed the whole held length before now, 5 s in that example.
            // Only it gets a time; the exchange leaves nothing for the others, which the sample
            // clock stamps by their frame counts.
            std::optional<media::AudioChunk::Time> first = clock->now() - untimedLength;
            untimedLength = {};
            for (media::AudioChunk& c : held) {
                c.setTime(times.stamp(c.frameCount(), std::exchange(first, std::nullopt)));
                hand(c);
            }
            return;
        }
        chunk.setTime(times.stamp(chunk.frameCount(), measured));
        media::AudioChunk::Time at = chunk.time();
        // Goes from the newest held chunk to the oldest, each ending where the one after it
        // begins: with 20 ms chunks and a measured time of 100 ms, three held ones get 80, 60 and
        // 40 ms. They are then handed on oldest first, ahead of the measured chunk.
        for (auto c = untimed.rbegin(); c != untimed.rend(); ++c) {
            at -= c->duration();
            c->setTime(at);
        }
        for (const media::AudioChunk& c : untimed)
            hand(c);
        untimed.clear();
        untimedLength = {};
        hand(chunk);
    }

    void hand(const media::AudioChunk& chunk)
    {
        if (handedUpTo && chunk.time() != *handedUpTo)
            qCDebug(lcAudioCapture) << "chunk" << (chunk.time() - *handedUpTo).count() / 1e6 << "ms from the one before";
        handedUpTo = chunk.time() + chunk.duration();
        if (onChunk)
            onChunk(chunk);
    }
};

AudioCapture::AudioCapture(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defined here, where Impl is complete, as the unique_ptr needs to delete it; ~Impl() stops the
// recording.
AudioCapture::~AudioCapture() = default;

void AudioCapture::stop()
{
    m_impl->stop();
}

// How far the delivered sound lags behind the source: the stream's latency plus the time one
// fragment takes to fill. Zero when there is no running stream or no timing yet.
std::chrono::nanoseconds AudioCapture::latency() const
{
    if (!m_impl->connection.loop())
        return {};
    Connection::Lock lock(m_impl->connection);
    if (m_impl->stopped || !m_impl->stream)
        return {};
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_impl->stream, &latency, &negative) < 0)
        return {};
    // 7680 / 8 = 960 frames, which at 48000 a second last 20,000,000 ns.
    const std::chrono::nanoseconds chunk(std::int64_t(kFragmentBytes / kBytesPerFrame) * 1'000'000'000 / kRate);
    return (negative ? std::chrono::nanoseconds{} : std::chrono::microseconds(latency)) + chunk;
}

Result<std::unique_ptr<AudioCapture>, AudioError> AudioCapture::start(const QString& source, ChunkHandler onChunk,
                                                                     EndHandler onEnd, const AudioServer& server,
                                                                     media::HostClock& clock)
{
    auto impl = std::make_unique<Impl>();
    impl->onChunk = std::move(onChunk);
    impl->onEnd = std::move(onEnd);
    impl->clock = &clock;
    if (!impl->connection.connect(server))
        return AudioError(AudioError::Kind::NoServer);

    // Held until the return, so callbacks run only inside waitUntil() below. Declared after impl,
    // it is released first on an early return, before ~Impl() takes the lock again.
    Connection::Lock lock(impl->connection);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    impl->stream = pa_stream_new(impl->connection.context(), "Recording", &spec, &map);
    if (!impl->stream)
        return AudioError(AudioError::Kind::StreamUnavailable);
    Impl* self = impl.get();
    pa_stream_set_state_callback(
        impl->stream,
        [](pa_stream* s, void* data) {
            auto* me = static_cast<Impl*>(data);
            // Wakes the wait for the stream's state further down; the errors after that go to
            // end().
            pa_threaded_mainloop_signal(me->connection.loop(), 0);
            const pa_stream_state_t state = pa_stream_get_state(s);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                me->end(pa_context_errno(me->connection.context()) == PA_ERR_NOENTITY ? AudioError::Kind::NoSource
                                                                                       : AudioError::Kind::StreamFailed);
        },
        self);
    pa_stream_set_read_callback(
        impl->stream, [](pa_stream*, size_t, void* data) { static_cast<Impl*>(data)->read(); }, self);
    // A source suspended or resumed, or another source: the samples no
    // longer follow on from those before.
    const auto restart = [](pa_stream*, void* data) {
        qCDebug(lcAudioCapture) << "the source was suspended, resumed or changed";
        static_cast<Impl*>(data)->times.restart();
    };
    pa_stream_set_suspended_callback(impl->stream, restart, self);
    pa_stream_set_moved_callback(impl->stream, restart, self);
    pa_buffer_attr attributes;
    // All bits set in a field asks the server for its own default; only the fragment size is
    // chosen here.
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = kFragmentBytes;
    const QByteArray name = source.toUtf8();
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_INTERPOLATE_TIMING);
    // The end handler is for a stream that ran; failures here are returned.
    impl->ended = true;
    if (pa_stream_connect_record(impl->stream, name.constData(), &attributes, flags) < 0) {
        return AudioError(pa_context_errno(impl->connection.context()) == PA_ERR_NOENTITY ? AudioError::Kind::NoSource
                                                                                          : AudioError::Kind::StreamFailed);
    }
    // Leaves on failure too, so that a missing source is reported without waiting for the timeout.
    impl->connection.waitUntil([&] {
        const pa_stream_state_t state = pa_stream_get_state(impl->stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    const pa_stream_state_t state = pa_stream_get_state(impl->stream);
    if (state != PA_STREAM_READY) {
        // A missing entity means that no source has that name. A stream still being created means
        // the wait ran out, which counts as a server that does not answer.
        const bool missing = pa_context_errno(impl->connection.context()) == PA_ERR_NOENTITY;
        return AudioError(missing ? AudioError::Kind::NoSource
                                  : state == PA_STREAM_CREATING ? AudioError::Kind::NoServer
                                                                : AudioError::Kind::StreamFailed);
    }
    // Still under the lock since the state was read, so a failure cannot slip in between: from
    // here on each one reaches the end handler.
    impl->ended = false;
    return std::unique_ptr<AudioCapture>(new AudioCapture(std::move(impl)));
}

} // namespace nuvaro::platform::audio
