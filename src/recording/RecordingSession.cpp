/*
 * Runs one recording from reserving its file name to handing over the finished movie. The public
 * operations mostly post work to m_queue, where setUp() opens the writer, the sound and the screen
 * in that order. Frames then pass from the screen source through onFrame() and writeFrame() to the
 * encoder, whose packets go to the muxer. At the end finishWriting() completes the tracks and
 * deliver() gives the file its final name. Times are host times less m_pauseOffset, counted from
 * m_sessionStart, and events go back through the application's event loop.
 */
#include "recording/RecordingSession.h"

#include "recording/AudioMixdown.h"
#include "recording/MicrophonePath.h"
#include "recording/ScreenshotCapturer.h"

#include "platform/AppIdentity.h"
#include "platform/Files.h"
#include "platform/SystemLog.h"
#include "platform/media/AacEncoder.h"
#include "platform/media/H264Encoder.h"
#include "platform/media/Mp4Muxer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace nuvaro::recording {

namespace {

using platform::media::AacEncoder;
using platform::media::AudioChunk;
using platform::media::EncodedPacket;
using platform::media::H264Encoder;
using platform::media::Mp4Muxer;
using platform::media::SerialExecutor;
using platform::media::VideoFrame;

QString tr(const char* text)
{
    return QCoreApplication::translate("RecordingSession", text);
}

void log(const QString& line)
{
    platform::SystemLogger(platform::AppIdentity::bundleIdentifier(), QStringLiteral("recording"))
        .notice(QStringLiteral("[RodediVodedazu] ") + line);
}

// lstat() does not follow links, so a symbolic link whose target is gone still counts as a name in
// use.
bool exists(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The muxer track an encoder's packets go to, known once the track is added.
using TrackSlot = std::shared_ptr<std::atomic<int>>;

} // namespace

// The movie being written. The encoders go first: their packets go to the
// muxer until they are finished or stopped.
struct RecordingSession::Writer {
    std::unique_ptr<Mp4Muxer> muxer;
    std::unique_ptr<H264Encoder> video;
    // Audio tracks by source: 0 the microphone, 1 the system's output.
    std::unique_ptr<AacEncoder> audio[2];

    // The packet sinks hold a bare pointer to the muxer, so it must outlive every encoder.
    // Resetting them by hand keeps that order whatever the order of the members.
    ~Writer()
    {
        video.reset();
        audio[0].reset();
        audio[1].reset();
        muxer.reset();
    }

    // An encoder needs its sink when it is created, but its track can only be added from the
    // encoder's parameters afterwards. The shared slot bridges this: it holds -1 until
    // setUpWriter() stores the track number, which the sink reads anew for each packet.
    H264Encoder::PacketSink sinkFor(const TrackSlot& slot) const
    {
        return [muxer = muxer.get(), slot](const EncodedPacket& packet) {
            // A failed write fails every later one; finish() reports it.
            (void)muxer->write(slot->load(), packet);
        };
    }
};

// Null before the writer is set up, after it is gone, and for a source that is not recorded.
// `source` must be 0 or 1, as it indexes the array directly.
platform::media::AacEncoder* RecordingSession::audioEncoder(int source) const
{
    return m_writer ? m_writer->audio[source].get() : nullptr;
}

// A session must be owned by a shared_ptr: the work it posts is bound to weak_from_this(), which
// is empty without such an owner.
std::shared_ptr<RecordingSession> RecordingSession::create(Options options, RecordingSources sources)
{
    return std::shared_ptr<RecordingSession>(new RecordingSession(std::move(options), std::move(sources)));
}

// The file name is reserved here, before start(). A failure is only kept in m_fileError, and
// setUp() reports it once it runs on the queue.
RecordingSession::RecordingSession(Options options, RecordingSources sources)
    : m_options(std::move(options)), m_sources(std::move(sources)), m_clock(*m_sources.clock),
      m_queue(std::make_shared<SerialExecutor>(QStringLiteral("com.nuvaro.rodedivodedazu.session"), m_clock))
{
    reserveFile();
}

RecordingSession::~RecordingSession()
{
    // Whatever ran on the queue is over: the last owner is either that work
    // or gone from it.
    stopCapture();
    m_writer.reset();
    removeOwnFile();
}

void RecordingSession::reserveFile()
{
    std::optional<QString> folder = m_sources.folder.isEmpty() ? platform::Files::privateTempDir()
                                                                : std::optional<QString>(m_sources.folder);
    const std::int64_t seconds = m_sources.secondsSinceEpoch ? m_sources.secondsSinceEpoch() : 0;
    if (folder) {
        const QString stem = *folder + QStringLiteral("/nuvaro_rec_") + QString::number(seconds);
        for (int n = 1; n <= 1000; ++n) {
            const QString base = n == 1 ? stem : stem + QLatin1Char('_') + QString::number(n);
            const QString raw = base + QStringLiteral("_raw.mp4");
            // The final name is checked along with the raw one. If nuvaro_rec_100.mp4 exists, the
            // next raw name tried is nuvaro_rec_100_2_raw.mp4.
            if (exists(base + QStringLiteral(".mp4")))
                continue;
            // O_EXCL makes the check and the creation one step, so two sessions begun in the same
            // second cannot get the same raw file. The empty file then holds the name until the
            // muxer opens it.
            const int fd = ::open(QFile::encodeName(raw).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                m_rawPath = raw;
                m_ownsFile = true;
                return;
            }
            // Only a name in use is worth another number; an error such as a missing folder would
            // come back for each of them.
            if (errno != EEXIST)
                break;
        }
    }
    m_fileError = RecorderError(tr("Could not create the video file"));
}

// Only the file name is changed, so a folder with "_raw" in its own name stays as it is:
// nuvaro_rec_100_raw.mp4 becomes nuvaro_rec_100.mp4 in the same folder.
QString RecordingSession::finalPathFor(const QString& rawPath)
{
    const QFileInfo info(rawPath);
    return info.path() + QLatin1Char('/') + info.fileName().remove(QStringLiteral("_raw"));
}

void RecordingSession::removeOwnFile()
{
    // The exchange lets the removal happen once at most. deliver() clears the flag for a file it
    // hands over, so that the destructor leaves it alone.
    if (m_ownsFile.exchange(false))
        platform::Files::removeIfPresent(m_rawPath);
}

QSize RecordingSession::outputSize(const QSizeF& points, double scale)
{
    const double pw = points.width() * scale;
    const double ph = points.height() * scale;
    // Written as !(x > 0) so that a size that is not a number fails the test too.
    if (!(pw > 0) || !(ph > 0) || !std::isfinite(pw) || !std::isfinite(ph))
        return {1920, 1080};
    // Scales down to fit 3840 by 2160 and never up. 2560 by 1440 points at scale 2 are 5120 by
    // 2880 pixels, so k is 0.75 and the result is 3840 by 2160.
    const double k = std::min({2160.0 / ph, 3840.0 / pw, 1.0});
    // Clearing the lowest bit rounds down to an even number, 1367 to 1366: video with halved
    // colour planes needs even sides.
    const auto even = [](double v) { return int(v) & ~1; };
    return {even(pw * k), even(ph * k)};
}

int RecordingSession::videoBitRate(const QSize& size)
{
    // Four bits a pixel up to the cap: 1920 by 1080 gives 8,294,400, while 3840 by 2160 would give
    // 33,177,600 and gets 24,000,000. The product is 64-bit so that a large size cannot overflow
    // before the cap applies.
    return int(std::min<std::int64_t>(std::int64_t(size.width()) * size.height() * 4, 24'000'000));
}

// Public operations (main thread).

void RecordingSession::start()
{
    if (m_startCalled)
        return;
    m_startCalled = true;
    // The list is read on the calling thread and moved into the posted work, so setUp() sees the
    // displays as they were when start() was called.
    std::vector<platform::capture::ScreenInfo> displays = m_sources.displays ? m_sources.displays()
                                                                              : std::vector<platform::capture::ScreenInfo>{};
    m_queue->post(SerialExecutor::bind(weak_from_this(), [displays = std::move(displays)](RecordingSession& s) mutable {
        s.setUp(std::move(displays));
    }));
}

void RecordingSession::prepare()
{
    // Preparing is of use only ahead of the set-up, so a call after start() does nothing.
    if (m_prepareCalled || m_startCalled)
        return;
    m_prepareCalled = true;
    m_queue->post(SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) { s.prepareOnQueue(); }));
}

void RecordingSession::pause()
{
    m_queue->post(SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) { s.pauseOnQueue(); }));
}

void RecordingSession::resume()
{
    m_queue->post(SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) { s.resumeOnQueue(); }));
}

void RecordingSession::stop()
{
    // stop(), cancel() and onStreamEnded() share this flag and the first one wins: a cancel()
    // after a stop() has no effect. The flag is set at once, before the posted work runs, so a
    // set-up in progress can see it.
    if (m_endRequested.exchange(true))
        return;
    m_queue->post(SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) { s.stopOnQueue(); }));
}

void RecordingSession::cancel()
{
    if (m_endRequested.exchange(true))
        return;
    m_queue->post(SerialExecutor::bind(weak_from_this(), [](RecordingSession& s) { s.cancelOnQueue(); }));
}

void RecordingSession::excludeWindow(std::uint32_t windowId, std::function<void()> then)
{
    std::shared_ptr<ScreenSource> stream;
    {
        // setUp() and stopStream() change m_stream on the queue while this runs on the caller's
        // thread. The copy keeps the stream alive after the lock is gone.
        std::lock_guard lock(m_streamMutex);
        stream = m_stream;
    }
    if (m_options.targetType != QLatin1String("display") || !stream) {
        // With no grabber to tell, `then` runs before this returns; on the path below it runs
        // later, from the event loop. Callers must cope with both.
        if (then)
            then();
        return;
    }
    m_extraExcluded.push_back(windowId);
    const std::vector<platform::capture::ScreenInfo> displays =
        m_sources.displays ? m_sources.displays() : std::vector<platform::capture::ScreenInfo>{};
    const bool displayThere = std::any_of(displays.begin(), displays.end(), [&](const auto& d) {
        return std::int64_t(d.displayId) == m_options.targetId;
    });
    // The grabber matches ids against the windows of each frame, so a window
    // that does not exist yet is left out once it appears.
    if (displayThere) {
        for (const std::uint32_t id : m_options.excludedWindowNumbers)
            stream->excludeAlso(id);
        for (const std::uint32_t id : m_extraExcluded)
            stream->excludeAlso(id);
    }
    if (then)
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(then), Qt::QueuedConnection);
}

// Set-up (queue).

bool RecordingSession::abandoned()
{
    // While setUp() occupies the serial queue, the work posted by stop() or cancel() cannot run.
    // Looking at the flag between the slow steps is how the set-up learns that it should give up.
    if (!m_endRequested.load())
        return false;
    release();
    return true;
}

void RecordingSession::release()
{
    // Cleared first, so that frames already waiting on the queue are ignored. The writer goes
    // before the file, since the muxer writes to that file.
    m_accepting = false;
    stopCapture();
    teardownCaptureSessions();
    cancelPreview();
    m_writer.reset();
    removeOwnFile();
}

void RecordingSession::failSetUp(const QString& message)
{
    // Makes a later setUp() return at once. The event is sent after release(), when the capture is
    // stopped and the reserved file is gone.
    m_setUpFailed = true;
    release();
    emitEvent(Event::failed(message));
}

void RecordingSession::setUp(std::vector<platform::capture::ScreenInfo> displays)
{
    using platform::capture::GrabTarget;
    if (m_setUpFailed || abandoned())
        return;
    // The lower limit for a movie start that is taken from early sound: onFrame() and
    // finishWriting() raise an earlier start to this time.
    m_soundFrom = m_clock.now();
    if (m_fileError) {
        failSetUp(m_fileError->message());
        return;
    }
    if (displays.empty()) {
        failSetUp(tr("Could not read the list of screens and windows"));
        return;
    }

    GrabTarget target;
    QSize size;
    QString name;
    platform::capture::GrabOptions grab;
    grab.showCursor = true;
    grab.maxFramesPerSecond = 30;
    if (m_options.targetType == QLatin1String("display")) {
        const auto display = std::find_if(displays.begin(), displays.end(), [&](const auto& d) {
            return std::int64_t(d.displayId) == m_options.targetId;
        });
        if (display == displays.end()) {
            failSetUp(tr("The selected screen is no longer connected"));
            return;
        }
        grab.excluded = m_options.excludedWindowNumbers;
        if (m_options.sourceRect) {
            name = QStringLiteral("Area");
            // Only the part on the display, and nothing that is not a number
            // reaches the pixel arithmetic; an empty area fails to start.
            const QRectF& asked = *m_options.sourceRect;
            const bool finite = std::isfinite(asked.x()) && std::isfinite(asked.y()) && std::isfinite(asked.width())
                && std::isfinite(asked.height());
            // The asked area is in points from the display's own corner. An area 800 by 600 at
            // (1800, 0) on a display of 1920 by 1080 points is cut to 120 by 600, and the output
            // size follows the cut area.
            const QRectF points = finite ? asked.intersected(QRectF(QPointF(0, 0), display->frame.size())) : QRectF();
            const QRect area = ScreenshotCapturer::pixelRect(display->frame.size(), display->scale, points)
                                   .translated(display->nativeGeometry.topLeft());
            target = GrabTarget::ofArea(display->nativeGeometry, area);
            size = outputSize(points.size(), display->scale);
        } else {
            name = QStringLiteral("Display ") + QString::number(display->displayId);
            target = GrabTarget::ofMonitor(display->nativeGeometry);
            size = outputSize(display->frame.size(), display->scale);
        }
    } else {
        const std::vector<platform::capture::WindowInfo> windows =
            m_sources.windows ? m_sources.windows() : std::vector<platform::capture::WindowInfo>{};
        const auto window = std::find_if(windows.begin(), windows.end(),
                                         [&](const auto& w) { return std::int64_t(w.id) == m_options.targetId; });
        if (window == windows.end()) {
            failSetUp(tr("The selected window is no longer open"));
            return;
        }
        name = window->title.isEmpty() ? QStringLiteral("Window") : window->title;
        // Set in this branch only: a display or area recording does not draw the camera into its
        // picture here.
        m_compositeCamera = m_options.cameraSession != nullptr;
        target = GrabTarget::ofWindow(window->id);
        // Scale 1.0 takes the window's frame size as pixels already, unlike the displays, whose
        // sizes are in points.
        size = outputSize(QSizeF(window->frame.size()), 1.0);
    }

    if (abandoned())
        return;
    if (const std::optional<RecorderError> error = setUpWriter(size)) {
        failSetUp(error->message());
        return;
    }
    if (const std::optional<QString> error = openSound()) {
        failSetUp(*error);
        return;
    }
    if (m_compositeCamera)
        setUpCameraOutput();

    const std::weak_ptr<RecordingSession> weak = weak_from_this();

    // The screen last: a sound server slow to answer must not hold up
    // frames (they would wait behind the set-up, and be dropped when more
    // than the queue holds came meanwhile).
    if (abandoned())
        return;
    std::shared_ptr<ScreenSource> stream = m_sources.screen(target, grab);
    const QString streamError = stream->start(
        [weak, queue = m_queue, pending = m_pendingFrames, dropped = m_droppedFrames](const VideoFrame& frame) {
            // fetch_add() gives the count before this frame, so exactly kFrameQueueDepth frames
            // can wait. A frame beyond that takes its own count back and is dropped on the
            // source's thread, without reaching the queue.
            if (pending->fetch_add(1) >= kFrameQueueDepth) {
                pending->fetch_sub(1);
                dropped->fetch_add(1);
                return;
            }
            // The count falls before the session is looked up, so it stays right even when the
            // session is gone by then. Both counters are shared pointers for the same reason: the
            // handler may outlive the session.
            queue->post([weak, pending, frame] {
                pending->fetch_sub(1);
                if (const auto session = weak.lock())
                    session->onFrame(frame);
            });
        },
        [weak, queue = m_queue](const QString& reason) {
            queue->post(SerialExecutor::bind(weak, [reason](RecordingSession& s) { s.onStreamEnded(reason); }));
        });
    if (!streamError.isEmpty()) {
        failSetUp(streamError);
        return;
    }
    {
        std::lock_guard lock(m_streamMutex);
        // Stored only after a successful start, so excludeWindow() and stopStream() never see a
        // stream that failed to start.
        m_stream = std::move(stream);
    }

    if (abandoned())
        return;
    // Frames that came since the start are waiting on the queue behind this function, so they find
    // the flag set when they run.
    m_accepting = true;
    emitEvent(Event::started(name));
    if (!m_options.mic && !m_options.systemAudio)
        emitEvent(Event::of(Event::Kind::AudioNone));
    startLevelWatch();
}

// Builds everything in a local Writer and hands it to m_writer only when the muxer has started. An
// early return destroys the partial writer, and the caller then removes the file through
// failSetUp(). All tracks are added before the muxer starts.
std::optional<RecorderError> RecordingSession::setUpWriter(const QSize& size)
{
    auto writer = std::make_unique<Writer>();
    auto muxer = Mp4Muxer::createFile(m_rawPath);
    if (!muxer.ok())
        return RecorderError(muxer.error().message());
    writer->muxer = std::move(muxer).value();

    H264Encoder::Settings settings;
    // Kept for finishWriting(), which needs the size for a black picture when no frame ever came.
    m_videoSize = size;
    settings.width = size.width();
    settings.height = size.height();
    settings.profile = H264Encoder::Profile::High;
    settings.bitRate = videoBitRate(size);
    settings.keyFrameInterval = 60;
    settings.frameRate = 30;
    settings.preset = "veryfast";
    settings.threadLabel = QStringLiteral("com.nuvaro.rodedivodedazu.video");
    // A quarter of a second of frames: x264 takes longer for some frames
    // than for others (and longer still on a busy machine), and a short
    // queue turns each such frame into drops.
    settings.queueDepth = 8;
    settings.niceness = LivePreviewWriter::kEncoderNiceness;
    const TrackSlot videoSlot = std::make_shared<std::atomic<int>>(-1);
    auto video = H264Encoder::create(settings, writer->sinkFor(videoSlot));
    if (!video.ok())
        return RecorderError(tr("Video encoder unavailable"));
    writer->video = std::move(video).value();
    const auto videoTrack = writer->muxer->addTrack(writer->video->parameters());
    if (!videoTrack.ok())
        return RecorderError(tr("Video encoder unavailable"));
    videoSlot->store(videoTrack.value());

    // Tracks in order: video, microphone, system audio.
    const bool wanted[2] = {m_options.mic, m_options.systemAudio};
    for (int source = 0; source < 2; ++source) {
        if (!wanted[source])
            continue;
        AacEncoder::Settings audio;
        audio.threadLabel = QStringLiteral("com.nuvaro.rodedivodedazu.audio");
        const TrackSlot slot = std::make_shared<std::atomic<int>>(-1);
        auto encoder = AacEncoder::create(audio, writer->sinkFor(slot));
        if (!encoder.ok())
            return RecorderError(tr("Audio encoder unavailable"));
        writer->audio[source] = std::move(encoder).value();
        const auto track = writer->muxer->addTrack(writer->audio[source]->parameters());
        if (!track.ok())
            return RecorderError(tr("Audio encoder unavailable"));
        slot->store(track.value());
    }

    // The audio and video parameters are all known by now; the preview is set up only after this
    // succeeds, so a failure here leaves no preview behind.
    if (const auto started = writer->muxer->start(); !started.ok()) {
        const QString message = started.error().message();
        return RecorderError(message.isEmpty() ? tr("Could not start the video file") : message);
    }
    m_writer = std::move(writer);
    setUpPreview(size);
    return std::nullopt;
}

// Samples (queue).

void RecordingSession::onFrame(const VideoFrame& frame)
{
    if (!m_accepting || !m_writer || !frame.isValid())
        return;
    if (m_finishing) {
        // A stop that came before the first picture waits for it: it stands
        // for the whole recording, from its first sound on.
        if (m_waitingAtStop && !m_sessionStart) {
            // The earliest of the picture, the stop and the first sound wins, but not before
            // m_soundFrom. With a picture at 12 s, a stop at 10 s, sound from 4 s and m_soundFrom
            // at 5 s, the movie starts at 5 s.
            Time start = std::min(frame.time(), m_endTime);
            for (const EarlySound& sound : m_earlySound)
                start = std::min(start, sound.chunk.time());
            start = std::max(start, m_soundFrom);
            beginMovie(start);
            // The time passed equals m_sessionStart, so the picture lands at movie time 0 whenever
            // it was captured.
            writeFrame(frame, start - m_pauseOffset);
            stopStream();
            checkStopDone();
        }
        return;
    }
    if (m_paused) {
        // Each frame replaces the one before, so resumeOnQueue() finds the newest picture of the
        // pause.
        m_heldFrame = frame;
        return;
    }
    const Time captured = frame.time();
    // A late frame from within the pause would land too early, as the whole pause is now in
    // m_pauseOffset: after a pause from 10 s to 15 s, a frame captured at 12 s would get 7 s.
    if (m_resumedAt && captured < *m_resumedAt)
        return; // captured before the resume
    const Time t = captured - m_pauseOffset;
    // The first frame starts the movie without asking whether the encoder is ready, because
    // writeFrame() waits for room in that case.
    if (!m_sessionStart)
        beginMovie(captured);
    else if (!m_writer->video->isReady()) {
        // A frame dropped here does not reach the preview either, whereas one that the encoder
        // refuses in writeFrame() still does.
        m_droppedFrames->fetch_add(1);
        return;
    }
    writeFrame(frame, t);
}

// m_sessionStart has the pauses taken out, while m_movie gets the plain host time and takes them
// out itself. With 3 s of pauses and a start at host time 20 s, m_sessionStart is 17 s, and a
// frame captured at 21 s lies at movie time 1 s. Both must be set before the early sound is
// placed.
void RecordingSession::beginMovie(Time hostStart)
{
    m_sessionStart = hostStart - m_pauseOffset;
    m_movie.begin(hostStart);
    startPreview(*m_sessionStart);
    placeEarlySound();
}

void RecordingSession::writeFrame(const VideoFrame& frame, Time t)
{
    // Times must strictly increase, so a frame at or before the last one written is skipped. This
    // also covers a frame with the same time as the held picture from a resume.
    if (m_lastVideoTime && t <= *m_lastVideoTime)
        return;
    const VideoFrame picture = withCamera(frame);
    VideoFrame timed = picture;
    timed.setTime(t - *m_sessionStart);
    // The first picture is never dropped: the movie needs one.
    const bool submitted = m_lastVideoTime ? m_writer->video->submit(timed) : m_writer->video->submitWaiting(timed);
    if (submitted) {
        // Updated only for a frame the encoder took, so finishWriting() extends a picture that is
        // really in the movie. The kept picture already has the camera in it.
        m_lastVideoTime = t;
        m_lastFrame = picture;
    } else {
        m_droppedFrames->fetch_add(1);
    }
    appendPreviewVideo(picture, t);
}

// Leaves every member empty or zero, so a second call does nothing; release() and finishWriting()
// may both come through here.
void RecordingSession::teardownCaptureSessions()
{
    if (m_levelTimer != 0) {
        m_queue->cancelTimer(m_levelTimer);
        m_levelTimer = 0;
    }
    if (m_mic) {
        m_mic->stop();
        m_mic.reset();
    }
    // Only our own subscription goes; the engine's camera keeps running.
    m_cameraOutput.reset();
    m_latestCameraFrame = {};
}

void RecordingSession::onStreamEnded(const QString& reason)
{
    log(QStringLiteral("Stream stopped: ") + reason);
    std::shared_ptr<ScreenSource> stream;
    {
        std::lock_guard lock(m_streamMutex);
        // Taken out under the lock but stopped after it, so excludeWindow() does not have to wait
        // for the stop.
        stream = std::move(m_stream);
    }
    if (stream)
        stream->stop();
    // Saved like a stop, unless a stop or cancel is already on its way.
    if (!m_endRequested.exchange(true))
        stopOnQueue();
    else
        checkStopDone(); // no first picture will come any more
}

// Pause, resume, stop, cancel (queue).

void RecordingSession::pauseOnQueue()
{
    // Pausing twice would move the pause point, and after a stop the end is already settled.
    if (m_finishing || m_paused)
        return;
    m_paused = true;
    // Also the end of the movie when the recording is stopped during this pause; see
    // finishWriting().
    m_pauseStartedAt = m_clock.now();
    m_movie.pause(m_pauseStartedAt);
    m_heldFrame = {};
    if (m_mic)
        m_mic->levelWatch().pause();
}

void RecordingSession::resumeOnQueue()
{
    if (!m_paused || m_finishing)
        return;
    const Time now = m_clock.now();
    // A pause from 10 s to 15 s raises the offset by 5 s, so the held picture, written at 15 s
    // less 5 s, lands at 10 s: just where the pause began.
    m_pauseOffset += now - m_pauseStartedAt;
    m_resumedAt = now;
    m_movie.resume(now);
    m_paused = false;
    if (m_mic)
        m_mic->levelWatch().resume(now);
    // Skipped before the first picture, as there is no movie to write into yet, and when the
    // encoder has no room; the held frame is then let go.
    if (m_heldFrame.isValid() && m_writer && m_sessionStart && m_writer->video->isReady())
        writeFrame(m_heldFrame, now - m_pauseOffset); // the pause point, showing the screen at the resume
    m_heldFrame = {};
}

void RecordingSession::cancelOnQueue()
{
    // Makes pauses, resumes and frames still on the queue do nothing. A cancel sends no event from
    // here.
    m_finishing = true;
    release();
}

void RecordingSession::stopStream()
{
    std::shared_ptr<ScreenSource> stream;
    {
        std::lock_guard lock(m_streamMutex);
        // Moving the pointer out makes a second call find nothing, so the stream is stopped once.
        stream = std::move(m_stream);
    }
    if (stream)
        stream->stop();
}

bool RecordingSession::streamRunning()
{
    std::lock_guard lock(m_streamMutex);
    return m_stream != nullptr;
}

void RecordingSession::stopCapture()
{
    // The microphone is not part of this; teardownCaptureSessions() stops it.
    stopStream();
    if (m_systemAudio) {
        m_systemAudio->stop();
        m_systemAudio.reset();
    }
}

void RecordingSession::finishWriting()
{
    // The microphone and the level timer end before the movie is completed, so that neither works
    // on a writer that is being finished.
    teardownCaptureSessions();
    if (m_writer && !m_sessionStart && !m_earlySound.empty()) {
        // No picture ever came, but sound did: it is kept, over a black
        // picture from its start.
        const Time start = std::max(m_earlySound.front().chunk.time(), m_soundFrom);
        beginMovie(start);
        writeFrame(VideoFrame::allocate(m_videoSize.width(), m_videoSize.height(), start), start - m_pauseOffset);
    }
    finishPreview();
    // Without an accepted picture there is no movie, even if the session had begun; the writer
    // goes before its file is removed.
    if (!m_writer || !m_sessionStart || !m_lastVideoTime) {
        m_writer.reset();
        removeOwnFile();
        emitEvent(Event::failed(tr("Nothing was recorded")));
        return;
    }
    // The screen only sends a frame when it changes: hold the last picture
    // until the recording ended, so that the movie (and its audio) does not
    // stop at the last change.
    const Time end = (m_paused ? m_pauseStartedAt : m_endTime) - m_pauseOffset;
    if (m_lastFrame.isValid() && end > *m_lastVideoTime) {
        VideoFrame last = m_lastFrame;
        last.setTime(end - *m_sessionStart);
        if (m_writer->video->submitWaiting(last))
            m_lastVideoTime = end;
    }
    m_lastFrame = {};
    m_heldFrame = {};
    // Every audio track lasts as long as the picture; silence where its
    // source gave nothing.
    if (const std::optional<Time> movieEnd = m_movie.movieEnd())
        for (int source = 0; source < 2; ++source)
            padAudio(source, *movieEnd);

    std::optional<QString> error;
    // Keeps the first error only, and lets the remaining finish() calls run whatever failed before
    // them.
    const auto note = [&](const platform::Result<void, platform::media::MediaError>& result) {
        if (!result.ok() && !error)
            error = result.error().message();
    };
    // The encoders finish before the muxer, because finishing them can still push packets into it.
    note(m_writer->video->finish());
    for (auto& audio : m_writer->audio)
        if (audio)
            note(audio->finish());
    note(m_writer->muxer->finish());
    // Read now, as the writer is gone by the time deliver() needs it.
    const bool needsMixdown = m_writer->audio[0] && m_writer->audio[1];
    m_writer.reset();
    if (error) {
        removeOwnFile();
        emitEvent(Event::failed(error->isEmpty() ? tr("Could not save the recording") : *error));
        return;
    }
    deliver(needsMixdown);
}

void RecordingSession::deliver(bool needsMixdown)
{
    const QString finalPath = finalPathFor(m_rawPath);
    if (needsMixdown) {
        // The mixdown replaces whatever is at its output: give it a name of
        // this session's own (its raw name is reserved, so no other session
        // shares the stem), then move the result without replacing.
        const QString mixPath = finalPathFor(m_rawPath).chopped(4) + QStringLiteral("_mix.mp4");
        // chopped(4) takes off ".mp4", so nuvaro_rec_100.mp4 gives nuvaro_rec_100_mix.mp4. The
        // handler holds a shared_ptr to the session: its destructor would otherwise remove the raw
        // file while the mixdown still reads it.
        AudioMixdown::run(m_rawPath, mixPath,
                          [self = shared_from_this(), mixPath, finalPath](std::optional<RecorderError> error) {
                              if (error) {
                                  log(QStringLiteral("Mixdown failed, keeping raw file: ") + error->description());
                                  // A failed mixdown still counts as a saved recording. Giving up
                                  // ownership keeps the destructor from deleting the raw file just
                                  // handed to the user.
                                  self->m_ownsFile = false;
                                  self->emitEvent(Event::stopped(self->m_rawPath));
                                  return;
                              }
                              self->removeOwnFile();
                              const bool moved = platform::Files::renameNoReplace(mixPath, finalPath);
                              // When the final name is in use, the mixed file stays under its own
                              // name and that path is reported.
                              self->emitEvent(Event::stopped(moved ? finalPath : mixPath));
                          });
        return;
    }
    // Never over another file: a name taken since the session began keeps
    // the raw name.
    m_ownsFile = false;
    if (platform::Files::renameNoReplace(m_rawPath, finalPath))
        emitEvent(Event::stopped(finalPath));
    else
        emitEvent(Event::stopped(m_rawPath));
}

void RecordingSession::emitEvent(Event event)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued even when called on the application's thread, so the handler never runs inside the
    // code that sent the event. It holds the session weakly: an event still waiting when the
    // session goes away is dropped.
    QMetaObject::invokeMethod(
        app,
        [weak = weak_from_this(), event = std::move(event)] {
            if (const auto session = weak.lock(); session && session->m_onEvent)
                session->m_onEvent(event);
        },
        Qt::QueuedConnection);
}

} // namespace nuvaro::recording
