// The recording session's sound: the microphone and the system's audio
// placed in the movie by the time they were captured, however late they
// arrive, and the stop that waits for the sound and the first picture still
// due. Everything here runs on the session's queue.

#include "recording/RecordingSession.h"

#include "recording/MicrophonePath.h"
#include "recording/RecorderLog.h"

#include "platform/media/AacEncoder.h"
#include "platform/media/H264Encoder.h"

#include <algorithm>

namespace nuvaro::recording {

using platform::media::AudioChunk;
using platform::media::SerialExecutor;

namespace {

// A stop waits this long at most for the first picture of a recording that
// has none yet.
constexpr std::chrono::seconds kFirstPictureWait{5};
// ... and at most this long for sound a running source still owes. Not its
// reported latency: a source that renders in large blocks reports how long
// ago its last block was made, not when the next one, which holds the sound
// up to the stop, comes.
constexpr std::chrono::seconds kLateSoundWait{3};
// Sound kept while no picture has come yet.
constexpr std::chrono::seconds kEarlySoundKept{60};

} // namespace

void RecordingSession::onSystemAudio(const AudioChunk& chunk)
{
    if (!takesAudio() || !chunk.isValid())
        return;
    onAudio(1, chunk);
}

void RecordingSession::onMicrophone(const AudioChunk& raw)
{
    if (!takesAudio() || !m_mic || !raw.isValid())
        return;
    // Chunks carry their capture time on the host clock already; the
    // isolator moves them back by its own latency.
    const AudioChunk chunk = m_mic->take(raw, m_clock.now());
    onAudio(0, chunk);
}

bool RecordingSession::takesAudio() const
{
    return m_accepting && (!m_finishing || m_waitingAtStop);
}

void RecordingSession::onAudio(int source, const AudioChunk& chunk)
{
    m_soundReached[source] = std::max(m_soundReached[source].value_or(chunk.time()), chunk.time() + chunk.duration());
    if (!m_movie.begun()) {
        // Kept until the first picture says where the movie begins; what
        // was captured before the set-up (while prepared) never is in it.
        if (chunk.time() + chunk.duration() > m_soundFrom) {
            m_earlySound.push_back({source, chunk});
            m_earlySoundLength += chunk.duration();
        }
        while (m_earlySoundLength > kEarlySoundKept && !m_earlySound.empty()) {
            m_earlySoundLength -= m_earlySound.front().chunk.duration();
            m_earlySound.erase(m_earlySound.begin());
        }
    } else {
        placeAudio(source, chunk);
    }
    if (m_waitingAtStop)
        checkStopDone();
}

void RecordingSession::placeAudio(int source, const AudioChunk& chunk)
{
    for (const AudioChunk& piece : m_movie.place(chunk)) {
        appendAudio(source, piece);
        // The preview counts from the first frame in unpaused host time.
        appendPreviewAudio(piece, piece.time() + *m_sessionStart, source);
    }
}

void RecordingSession::placeEarlySound()
{
    std::vector<EarlySound> early = std::move(m_earlySound);
    m_earlySound.clear();
    m_earlySoundLength = {};
    for (const EarlySound& sound : early)
        placeAudio(sound.source, sound.chunk);
}

void RecordingSession::appendAudio(int source, const AudioChunk& piece)
{
    platform::media::AacEncoder* encoder = audioEncoder(source);
    if (!encoder)
        return;
    // Silence only where the source gave nothing: from the movie's start
    // up to its first sound.
    padAudio(source, piece.time());
    // Never dropped: a source that delivers late sends seconds at once,
    // more than the encoder's queue holds.
    if (encoder->submitWaiting(piece))
        m_soundWritten[source] = std::max(m_soundWritten[source].value_or(piece.time()), piece.time() + piece.duration());
}

void RecordingSession::padAudio(int source, Time to)
{
    platform::media::AacEncoder* encoder = audioEncoder(source);
    const Time from = m_soundWritten[source].value_or(Time{0});
    if (!encoder || to <= from)
        return;
    const platform::media::AudioFormat format;
    const auto frames = std::int64_t((to - from).count() * format.sampleRate / 1'000'000'000);
    if (frames <= 0)
        return;
    // In pieces of a second, so that a long stretch needs no long buffer.
    for (std::int64_t done = 0; done < frames;) {
        const auto step = int(std::min<std::int64_t>(frames - done, format.sampleRate));
        const Time at = from + Time(done * 1'000'000'000 / format.sampleRate);
        if (!encoder->submitWaiting(AudioChunk::silence(format, step, at)))
            return;
        done += step;
    }
    m_soundWritten[source] = to;
}

// Opening the sources (queue).

void RecordingSession::prepareOnQueue()
{
    if (m_setUpFailed || abandoned())
        return;
    if (m_fileError) {
        failSetUp(m_fileError->message());
        return;
    }
    // What the sources deliver from here until start()'s set-up is dropped
    // (takesAudio() is false): it was captured before the movie.
    if (const std::optional<QString> error = openSound())
        failSetUp(*error);
}

std::optional<QString> RecordingSession::openSound()
{
    if (m_soundOpened)
        return std::nullopt;
    m_soundOpened = true;
    if (m_options.mic) {
        if (const std::optional<RecorderError> error = setUpMicrophone())
            return error->message();
    }
    if (m_options.systemAudio) {
        const std::weak_ptr<RecordingSession> weak = weak_from_this();
        m_systemAudio = m_sources.systemAudio();
        const QString audioError = m_systemAudio->start(
            [weak, queue = m_queue](const AudioChunk& chunk) {
                queue->post(SerialExecutor::bind(weak, [chunk](RecordingSession& s) { s.onSystemAudio(chunk); }));
            },
            [](const QString& reason) {
                // The movie goes on without more system audio.
                recorderLog(QStringLiteral("System audio stopped: ") + reason);
            });
        if (!audioError.isEmpty())
            return audioError;
    }
    return std::nullopt;
}

// Microphone (queue).

std::optional<RecorderError> RecordingSession::setUpMicrophone()
{
    const std::weak_ptr<RecordingSession> weak = weak_from_this();
    auto mic = MicrophonePath::open(
        m_options.micDeviceId, m_options.voiceIsolation, m_sources,
        [weak, queue = m_queue](const AudioChunk& chunk) {
            queue->post(SerialExecutor::bind(weak, [chunk](RecordingSession& s) { s.onMicrophone(chunk); }));
        },
        [](const QString& reason) {
            // The movie goes on without more microphone.
            recorderLog(QStringLiteral("Microphone stopped: ") + reason);
        });
    if (!mic.ok())
        return std::move(mic).error();
    m_mic = std::move(mic).value();
    return std::nullopt;
}

void RecordingSession::startLevelWatch()
{
    if (!m_mic || m_levelTimer != 0)
        return;
    m_mic->levelWatch().start(m_clock.now());
    const std::weak_ptr<RecordingSession> weak = weak_from_this();
    m_levelTimer = m_queue->postAfter(MicLevelWatch::kFirstCheck, SerialExecutor::bind(weak, [weak](RecordingSession& s) {
        if (s.m_levelTimer == 0)
            return;
        s.m_levelTimer = s.m_queue->postEvery(MicLevelWatch::kCheckInterval,
                                              SerialExecutor::bind(weak, [](RecordingSession& s) { s.checkMicLevel(); }));
        s.checkMicLevel();
    }));
}

void RecordingSession::checkMicLevel()
{
    if (!m_accepting || m_finishing || m_paused || !m_mic)
        return;
    switch (m_mic->levelWatch().check(m_clock.now())) {
    case MicLevelWatch::Change::Silent:
        emitEvent(Event::of(Event::Kind::AudioSilent));
        break;
    case MicLevelWatch::Change::Ok:
        emitEvent(Event::of(Event::Kind::AudioOk));
        break;
    case MicLevelWatch::Change::None:
        break;
    }
}

// Stop (queue).

void RecordingSession::stopOnQueue()
{
    m_finishing = true;
    emitEvent(Event::of(Event::Kind::Finalizing));
    m_endTime = m_clock.now();
    // Nothing captured from here on belongs to the movie.
    m_movie.end(m_endTime);
    if (!m_accepting) {
        stopCapture();
        finishWriting();
        return;
    }
    // Sound captured before the stop may still be on its way, and so may
    // the first picture: wait for them, a bounded time. The screen is done
    // once it gave a picture.
    if (m_sessionStart)
        stopStream();
    Time wait{0};
    if (!m_sessionStart && streamRunning())
        wait = kFirstPictureWait;
    const Time latencies[2] = {m_mic ? m_mic->latency() : Time{0}, m_systemAudio ? m_systemAudio->latency() : Time{0}};
    for (int source = 0; source < 2; ++source) {
        const Time latency = latencies[source];
        m_awaitSound[source] = latency > Time{0};
        if (m_awaitSound[source])
            wait = std::max<Time>(wait, kLateSoundWait);
    }
    m_waitingAtStop = true;
    if (wait > Time{0}) {
        m_stopTimer = m_queue->postAfter(wait, SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) {
            s.m_stopTimer = 0;
            s.finishStop();
        }));
    }
    checkStopDone();
}

void RecordingSession::checkStopDone()
{
    if (!m_waitingAtStop)
        return;
    if (!m_sessionStart && streamRunning())
        return;
    for (int source = 0; source < 2; ++source) {
        if (m_awaitSound[source] && (!m_soundReached[source] || *m_soundReached[source] < m_endTime))
            return;
    }
    finishStop();
}

void RecordingSession::finishStop()
{
    if (!m_waitingAtStop)
        return;
    m_waitingAtStop = false;
    if (m_stopTimer != 0) {
        m_queue->cancelTimer(m_stopTimer);
        m_stopTimer = 0;
    }
    stopCapture();
    finishWriting();
}

} // namespace nuvaro::recording
