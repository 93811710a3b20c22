#pragma once

#include "recording/CameraCompositor.h"
#include "recording/FramePool.h"
#include "recording/LiveAudioMixer.h"
#include "recording/LivePreviewWriter.h"
#include "recording/MovieClock.h"
#include "recording/RecorderError.h"
#include "recording/RecordingSources.h"

#include "platform/camera/CameraBroker.h"
#include "platform/media/SerialExecutor.h"

#include <QRectF>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nuvaro::platform::media {
class AacEncoder;
}

namespace nuvaro::recording {

class MicrophonePath;

// Turns one screen stream into one MPEG-4 movie: H.264 video of a display,
// an area of a display or one window, plus the system's audio output as an
// AAC track. It is the one place where samples are timed, paused, written
// and finished; the capture engine creates one session per recording, and
// the session answers only through events.
//
// The movie is written as "nuvaro_rec_<seconds since 1970>_raw.mp4" in the
// per-user private temporary folder; the session reserves that name (mode
// 0600, never over another file) when it is created, adding a counter
// ("…_2_raw.mp4") when the raw or the final name is taken. When the movie is
// finished it is moved to the same name without "_raw", never over another
// file. Every ending that does not deliver the file removes this session's
// own file and no other.
//
// Times: every sample carries its HostClock capture time. Its time in the
// movie is that time less the pauses before it (MovieClock); sound is placed
// by when it was captured, however late it arrives. The movie starts at the
// first frame written, audio before it is dropped, and it ends where the
// recording ended, the last picture held until then; each audio track lasts
// as long, silent only where its source gave nothing. The first picture is
// never dropped. A stop waits (a bounded time) for the sound its sources
// still owe (AudioSource::latency()) and, when no picture came yet, for the
// first one: it then stands for the recording from its first sound on, and
// without any picture the sound is kept over a black one.
//
// Threads: the public members are called on the main thread, and events
// come back there. Frames, audio, pause, resume, stop and cancel run one at
// a time on the session's queue ("com.nuvaro.rodedivodedazu.session").
// Frames wait for it in a queue of 6 and are dropped when it is full, or
// when the video encoder's own queue is full.
class RecordingSession : public std::enable_shared_from_this<RecordingSession> {
public:
    struct Options {
        // "display" for a display or an area of one; anything else records
        // one window.
        QString targetType = QStringLiteral("display");
        // The display's id (ScreenInfo::displayId) or the window's X id.
        std::int64_t targetId = 0;
        // Record the system's audio output.
        bool systemAudio = false;
        // Record a microphone: the source named micDeviceId, else the
        // default one. Its level is watched (AudioSilent, AudioOk).
        bool mic = false;
        std::optional<QString> micDeviceId;
        // Clean the microphone with a VoiceIsolator; when none can be made or
        // it fails, the raw microphone is recorded.
        bool voiceIsolation = false;
        // Windows kept out of display and area recordings (our panels).
        std::vector<std::uint32_t> excludedWindowNumbers;
        // The capture engine's camera, while its camera bubble is shown.
        // Window recordings join it and burn the bubble into every frame
        // (display and area recordings capture the bubble on screen); the
        // engine's subscription itself is never changed.
        std::shared_ptr<platform::camera::CameraSubscription> cameraSession;
        // Display targets only: the area to record, in the display's points
        // from its top-left corner; none records the whole display.
        std::optional<QRectF> sourceRect;
    };

    struct Event {
        enum class Kind { Started, Stopped, Failed, Finalizing, AudioSilent, AudioOk, AudioNone };
        Kind kind = Kind::Started;
        // Started: the target's name; Stopped: the file to keep; Failed: the
        // text for the user.
        QString text;

        static Event started(QString name) { return {Kind::Started, std::move(name)}; }
        static Event stopped(QString path) { return {Kind::Stopped, std::move(path)}; }
        static Event failed(QString message) { return {Kind::Failed, std::move(message)}; }
        static Event of(Kind kind) { return {kind, {}}; }
        friend bool operator==(const Event&, const Event&) = default;
    };
    using EventHandler = std::function<void(const Event& event)>;

    // The hook of the live preview, a smaller copy of the recording streamed
    // while it records (see LivePreviewWriter).
    struct LivePreview {
        // Average bit rate of the preview's video, bit/s.
        int videoBitrate = 2'500'000;
        // Each segment, in order, the initialization segment (isInit) first;
        // on a thread of the encoders'.
        std::function<void(const QByteArray& bytes, bool isInit)> onPreviewSegment;
        // At most once a recording, never for a cancelled one, on the
        // session's queue after the last segment: the preview's length in
        // milliseconds, or nothing when it failed, got no video or could not
        // be built (then at once, at the start).
        std::function<void(std::optional<std::int64_t> durationMs)> onPreviewFinished;
    };

    using CameraPlacement = recording::CameraPlacement;
    using CompositeGeometry = recording::CompositeGeometry;

    // The recording's frames in queue, at most.
    static constexpr int kFrameQueueDepth = 6;

    // Reserves the raw file (see above). A name that cannot be reserved
    // makes start() fail.
    static std::shared_ptr<RecordingSession> create(Options options,
                                                    RecordingSources sources = RecordingSources::live());

    // Ends capture and drops an unfinished movie (as cancel() does, without
    // waiting for the queue).
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // The owner's hook; set before start().
    void setOnEvent(EventHandler onEvent) { m_onEvent = std::move(onEvent); }
    // The live preview's hook, if any; set before start().
    void setLivePreview(std::optional<LivePreview> preview) { m_livePreview = std::move(preview); }

    // Opens the sound sources ahead of start() (during a countdown), so
    // that a source slow to deliver after it is opened has its sound ready
    // by the first picture. Nothing captured before start() is in the movie.
    // Returns at once; a source that cannot be opened fails the session
    // (Failed). Once only, before start().
    void prepare();
    // Returns at once; the outcome arrives as Started or Failed. The set-up
    // runs on the session's queue; a stop() or cancel() during it ends it,
    // and whatever it took is released. Once only.
    void start();
    // Return at once. A second stop() or cancel() is ignored.
    void pause();
    void resume();
    void stop();
    void cancel();

    // The engine's camera switch: while false (the camera is removed),
    // frames are written without the bubble. True until told otherwise; call
    // it before start() too. Returns at once.
    void setCameraComposite(bool enabled);
    // Where the bubble sits over the recorded window; none for the default
    // corner. Returns at once.
    void setCameraPlacement(std::optional<CameraPlacement> placement);

    // Leaves `windowId` out of a running display or area recording, then
    // runs `then`: at once on this thread when the recording is of a window
    // or has no stream (yet or any more), else on the main thread once the
    // stream leaves the window out (or could not: the display is gone).
    void excludeWindow(std::uint32_t windowId, std::function<void()> then);

    // Returns once the work queued so far (frames and audio handed in,
    // pause, resume, stop) has run; for tests and benchmarks. Not from a
    // handler or the session's queue.
    void drain() { m_queue->sync([] {}); }

    // The file being written.
    const QString& rawPath() const { return m_rawPath; }
    // Frames dropped so far because a queue was full (any thread).
    std::uint64_t droppedFrames() const { return m_droppedFrames->load(); }

    // The name a finished raw file is moved to: "_raw" taken out of its name.
    static QString finalPathFor(const QString& rawPath);

    // The pixel size of a recording of `points` at `scale` pixels per
    // point: at most 3840 x 2160, same aspect, never scaled up, both sides
    // even; 1920 x 1080 for an empty size.
    static QSize outputSize(const QSizeF& points, double scale);
    // The video bit rate for `size`: 4 bits a pixel, at most 24 Mbit/s.
    static int videoBitRate(const QSize& size);

private:
    struct Writer;
    using Time = std::chrono::nanoseconds;

    RecordingSession(Options options, RecordingSources sources);
    void reserveFile();
    void removeOwnFile();

    // Queue side.
    void setUp(std::vector<platform::capture::ScreenInfo> displays);
    void prepareOnQueue();
    // Opens the microphone and the system's audio, once; why not, for the user.
    std::optional<QString> openSound();
    bool abandoned();
    void failSetUp(const QString& message);
    std::optional<RecorderError> setUpWriter(const QSize& size);
    void onFrame(const platform::media::VideoFrame& frame);
    void beginMovie(Time hostStart);
    void writeFrame(const platform::media::VideoFrame& frame, Time t);
    void onStreamEnded(const QString& reason);
    void pauseOnQueue();
    void resumeOnQueue();
    void cancelOnQueue();
    void stopStream();
    bool streamRunning();
    void stopCapture();

    // Sound (RecordingSessionAudio.cpp), all on the queue. Sources: 0 the
    // microphone, 1 the system's output.
    void onSystemAudio(const platform::media::AudioChunk& chunk);
    std::optional<RecorderError> setUpMicrophone();
    void onMicrophone(const platform::media::AudioChunk& chunk);
    bool takesAudio() const;
    void onAudio(int source, const platform::media::AudioChunk& chunk);
    void placeAudio(int source, const platform::media::AudioChunk& chunk);
    void placeEarlySound();
    // `piece` in movie time onto its track; padAudio() fills the track with
    // silence up to `to`.
    void appendAudio(int source, const platform::media::AudioChunk& piece);
    void padAudio(int source, Time to);
    platform::media::AacEncoder* audioEncoder(int source) const;
    void startLevelWatch();
    void checkMicLevel();
    void stopOnQueue();
    void checkStopDone();
    void finishStop();
    void finishWriting();
    void deliver(bool needsMixdown);
    void release();
    void emitEvent(Event event);

    // Stops the microphone and its level timer, and leaves the camera.
    void teardownCaptureSessions();

    // The camera (RecordingSessionCamera.cpp), all on the queue.
    void setUpCameraOutput();
    // The frame to write for `frame`: with the bubble burned in when it applies.
    platform::media::VideoFrame withCamera(const platform::media::VideoFrame& frame);

    // The live preview (RecordingSessionPreview.cpp), all on the queue.
    void setUpPreview(const QSize& size);
    void startPreview(Time t0);
    void previewTick();
    void appendPreviewVideo(const platform::media::VideoFrame& frame, Time t);
    void appendPreviewAudio(const platform::media::AudioChunk& chunk, Time t, int source);
    void finishPreview();
    void cancelPreview();
    void stopPreviewTimer();
    void reportPreviewFinished(std::optional<std::int64_t> durationMs);

    const Options m_options;
    // Before the queue: the sources, and the clock they name, are still
    // there while the queue ends, also when the last owner let go on it.
    const RecordingSources m_sources;
    platform::media::HostClock& m_clock;
    std::shared_ptr<platform::media::SerialExecutor> m_queue;
    QString m_rawPath;
    std::optional<RecorderError> m_fileError;
    // The raw file is this session's to remove: reserved and neither
    // delivered nor removed yet.
    std::atomic<bool> m_ownsFile{false};

    // Main thread.
    EventHandler m_onEvent;
    // Set before start(), read on the queue.
    std::optional<LivePreview> m_livePreview;
    bool m_startCalled = false;
    bool m_prepareCalled = false;
    std::vector<std::uint32_t> m_extraExcluded;
    // stop() or cancel() was called: read by the set-up between its steps.
    std::atomic<bool> m_endRequested{false};

    // Written on the queue, read by excludeWindow() on the main thread.
    std::mutex m_streamMutex;
    std::shared_ptr<ScreenSource> m_stream;

    // Queue.
    // The set-up failed (when preparing): start() does nothing more.
    bool m_setUpFailed = false;
    bool m_soundOpened = false;
    // When start()'s set-up began: sound captured before it (while
    // prepared) is never in the movie.
    Time m_soundFrom{};
    std::unique_ptr<AudioSource> m_systemAudio;
    std::unique_ptr<MicrophonePath> m_mic;
    // The level timer: its first run, then the repeating one; 0 when none.
    platform::media::SerialExecutor::TimerId m_levelTimer = 0;
    std::unique_ptr<Writer> m_writer;
    bool m_accepting = false;
    bool m_finishing = false;
    bool m_paused = false;
    MovieClock m_movie;
    // Sound that came before the first picture, oldest first.
    struct EarlySound {
        int source = 0;
        platform::media::AudioChunk chunk;
    };
    std::vector<EarlySound> m_earlySound;
    Time m_earlySoundLength{};
    // Per source: the host time its sound has reached, the movie time its
    // track has reached, and whether the stop waits for it.
    std::optional<Time> m_soundReached[2];
    std::optional<Time> m_soundWritten[2];
    bool m_awaitSound[2] = {false, false};
    // The stop waits for late sound or the first picture; its time limit.
    bool m_waitingAtStop = false;
    platform::media::SerialExecutor::TimerId m_stopTimer = 0;
    QSize m_videoSize;
    // The first frame's time, less the pauses before it.
    std::optional<Time> m_sessionStart;
    std::optional<Time> m_lastVideoTime;
    platform::media::VideoFrame m_lastFrame;
    Time m_pauseStartedAt{};
    Time m_pauseOffset{};
    std::optional<Time> m_resumedAt;
    platform::media::VideoFrame m_heldFrame;
    // When stop() reached the queue (host time).
    Time m_endTime{};

    // The camera (queue). Compositing applies to this recording: a window
    // with a camera; switched off for good when the camera cannot be joined.
    bool m_compositeCamera = false;
    bool m_compositeEnabled = true;
    std::optional<CameraPlacement> m_cameraPlacement;
    std::unique_ptr<platform::camera::CameraSubscription> m_cameraOutput;
    platform::media::VideoFrame m_latestCameraFrame;
    // Composited frames are drawn into these.
    FramePool m_compositePool;

    // The live preview (queue).
    std::unique_ptr<LivePreviewWriter> m_preview;
    // Only while a preview runs with both the microphone and system audio.
    std::unique_ptr<LiveAudioMixer> m_previewMixer;
    std::optional<platform::media::SerialExecutor::TimerId> m_previewTimer;
    bool m_previewFinishedSent = false;

    std::shared_ptr<std::atomic<int>> m_pendingFrames = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> m_droppedFrames = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace nuvaro::recording
