// The recording session's live-preview steps: building the preview writer
// with the movie's writer, starting it with the first frame, feeding it the
// frames and audio the movie gets, repeating a still screen, and finishing
// or cancelling it with the recording. Everything here runs on the
// session's queue.

#include "recording/RecordingSession.h"

#include "recording/MicrophonePath.h"
#include "recording/RecorderLog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace nuvaro::recording {

using platform::media::AudioChunk;
using platform::media::SerialExecutor;
using platform::media::VideoFrame;

namespace {

// The timer's period, and how old the last frame must be for a repeat.
constexpr std::chrono::milliseconds kPreviewTick{500};
constexpr double kRepeatAfterSeconds = 1.0;
// How far one audio source may run ahead of the other in the preview's mix:
// at least this, more for a source that reports a longer latency (its
// sound arrives that late), at most the longest a stop waits for sound.
constexpr std::chrono::milliseconds kMixerMinLag{300};
constexpr std::chrono::milliseconds kMixerLagMargin{100};
constexpr std::chrono::seconds kMixerMaxLag{3};
// How long the end of a recording waits for the preview to finish before it
// finishes the movie.
constexpr std::chrono::seconds kPreviewFinishWait{2};

} // namespace

void RecordingSession::setUpPreview(const QSize& size)
{
    if (!m_livePreview)
        return;
    const bool audio = m_options.mic || m_options.systemAudio;
    auto made = LivePreviewWriter::create(size.width(), size.height(), m_livePreview->videoBitrate, audio);
    if (!made.ok()) {
        // The recording goes on without a preview.
        recorderLog(QStringLiteral("Live preview unavailable: ") + made.error().description());
        reportPreviewFinished(std::nullopt);
        return;
    }
    m_preview = std::move(made).value();
    m_preview->setOnSegment(m_livePreview->onPreviewSegment);
}

void RecordingSession::reportPreviewFinished(std::optional<std::int64_t> durationMs)
{
    if (m_previewFinishedSent || !m_livePreview)
        return;
    m_previewFinishedSent = true;
    if (m_livePreview->onPreviewFinished)
        m_livePreview->onPreviewFinished(durationMs);
}

void RecordingSession::startPreview(Time t0)
{
    if (!m_preview)
        return;
    m_preview->begin(t0);
    // Even when begin() failed: the preview's later calls do nothing then.
    if (m_options.mic && m_options.systemAudio) {
        // A late source's sound is mixed in when it comes, not replaced by
        // silence: the sources are open (and have said how late they are).
        const Time latency = std::max(m_mic ? m_mic->latency() : Time{0},
                                      m_systemAudio ? m_systemAudio->latency() : Time{0});
        const Time lag = std::clamp<Time>(latency + kMixerLagMargin, kMixerMinLag, kMixerMaxLag);
        m_previewMixer = std::make_unique<LiveAudioMixer>(t0, 2, std::chrono::duration<double>(lag).count());
    }
    m_previewTimer = m_queue->postEvery(kPreviewTick, SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) {
                                            s.previewTick();
                                        }));
}

void RecordingSession::previewTick()
{
    // Paused: no repeats, and the recording's time stands still.
    if (m_paused || !m_preview)
        return;
    m_preview->repeatLastFrameIfStill(m_clock.now() - m_pauseOffset, kRepeatAfterSeconds);
}

void RecordingSession::appendPreviewVideo(const VideoFrame& frame, Time t)
{
    if (m_preview)
        m_preview->appendVideo(frame, t);
}

void RecordingSession::appendPreviewAudio(const AudioChunk& chunk, Time t, int source)
{
    if (!m_preview || !m_preview->isStarted())
        return;
    // Both sources: the preview has one audio track, so only the mix goes in.
    if (m_previewMixer) {
        for (const AudioChunk& mixed : m_previewMixer->add(chunk, t, source))
            m_preview->appendAudio(mixed);
        return;
    }
    AudioChunk timed = chunk;
    timed.setTime(t);
    m_preview->appendAudio(timed);
}

void RecordingSession::stopPreviewTimer()
{
    if (m_previewTimer) {
        m_queue->cancelTimer(*m_previewTimer);
        m_previewTimer.reset();
    }
}

void RecordingSession::finishPreview()
{
    stopPreviewTimer();
    if (!m_preview)
        return;
    // Nothing else reaches the writer from here on.
    const std::unique_ptr<LivePreviewWriter> preview = std::move(m_preview);
    if (m_previewMixer) {
        if (const std::optional<AudioChunk> rest = m_previewMixer->flush())
            preview->appendAudio(*rest);
        m_previewMixer.reset();
    }
    // The share link waits for the report, and finishing the movie holds
    // this queue: wait here (a bounded time) for the preview, the smaller
    // encoding, while the movie's encoder goes on with its own queue. A
    // preview slower than that reports later, behind the movie; the report
    // keeps the session alive, as its owner may let go of it at "stopped".
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::optional<std::int64_t>> durationMs;
        bool gaveUp = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    preview->finish([outcome, self = shared_from_this()](std::optional<std::int64_t> durationMs) {
        {
            std::lock_guard lock(outcome->mutex);
            if (!outcome->gaveUp) {
                outcome->durationMs = durationMs;
                outcome->done.notify_all();
                return;
            }
        }
        self->m_queue->post([self, durationMs] { self->reportPreviewFinished(durationMs); });
    });
    std::unique_lock lock(outcome->mutex);
    if (outcome->done.wait_for(lock, kPreviewFinishWait, [&] { return outcome->durationMs.has_value(); })) {
        const std::optional<std::int64_t> durationMs = *outcome->durationMs;
        lock.unlock();
        reportPreviewFinished(durationMs);
        return;
    }
    outcome->gaveUp = true;
}

void RecordingSession::cancelPreview()
{
    stopPreviewTimer();
    if (m_preview) {
        m_preview->cancel();
        m_preview.reset();
    }
    m_previewMixer.reset();
    // The hook hears nothing more.
    m_previewFinishedSent = true;
}

} // namespace nuvaro::recording
