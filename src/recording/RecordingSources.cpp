/*
 * Connects the recording session's source interfaces to the platform's X11 grabber and PulseAudio
 * capture. live() fills a table of functions, and each call to one of its source functions builds
 * a new source that captures nothing until its start() is called. The adapters reduce the
 * platform's error objects to plain text on the way: an empty string from start() means success,
 * and a stream that ends by itself hands its message to the end handler.
 */
#include "recording/RecordingSources.h"

#include "recording/MicrophonePath.h"

#include "platform/audio/AudioCapture.h"

#include <QCoreApplication>
#include <QDateTime>

namespace nuvaro::recording {

namespace {

using platform::capture::GrabError;

// Owns the grabber by value and forwards each call to it, so the grabber lives exactly as long as
// the source.
class GrabberSource final : public ScreenSource {
public:
    GrabberSource(const platform::capture::GrabTarget& target, const platform::capture::GrabOptions& options)
        : m_grabber(target, options)
    {
    }

    QString start(FrameHandler onFrame, EndHandler onEnd) override
    {
        // EndHandler takes only a text, so this lambda unwraps the error. It owns the moved
        // handler, which therefore outlives this call.
        auto started = m_grabber.start(std::move(onFrame), [onEnd = std::move(onEnd)](const GrabError& error) {
            onEnd(error.message());
        });
        return started.ok() ? QString() : started.error().message();
    }
    void excludeAlso(std::uint32_t windowId) override { m_grabber.excludeAlso(windowId); }
    void stop() override { m_grabber.stop(); }

private:
    platform::capture::ScreenGrabber m_grabber;
};

// A recording stream of one PulseAudio source; `startError` words why it
// could not start.
class PulseSource final : public AudioSource {
public:
    using ErrorText = std::function<QString(const platform::audio::AudioError&)>;
    PulseSource(QString source, ErrorText startError) : m_source(std::move(source)), m_startError(std::move(startError)) {}

    QString start(ChunkHandler onChunk, EndHandler onEnd) override
    {
        auto started = platform::audio::AudioCapture::start(
            m_source, std::move(onChunk),
            [onEnd = std::move(onEnd)](const platform::audio::AudioError& error) { onEnd(error.message()); });
        // On failure m_capture stays null, which stop() and latency() both check, so a source that
        // failed to start can still be stopped.
        if (!started.ok())
            return m_startError(started.error());
        m_capture = std::move(started).value();
        return {};
    }
    void stop() override
    {
        if (m_capture)
            m_capture->stop();
    }
    // Zero until start() has succeeded, so a caller that needs the real latency must ask after
    // that.
    std::chrono::nanoseconds latency() const override { return m_capture ? m_capture->latency() : std::chrono::nanoseconds{}; }

private:
    QString m_source;
    ErrorText m_startError;
    std::unique_ptr<platform::audio::AudioCapture> m_capture;
};

// A free function has no tr() of its own; the context is spelled out so the text is looked up
// among RecordingSession's translations.
QString micTr(const char* text)
{
    return QCoreApplication::translate("RecordingSession", text);
}

platform::Result<std::unique_ptr<AudioSource>, RecorderError> openMicrophone(const std::optional<QString>& id)
{
    using platform::audio::AudioCapture;
    auto sources = AudioCapture::sources();
    // Failing to read the list is reported with the server's own message, apart from the case
    // below where the list was read but no source was chosen.
    if (!sources.ok())
        return RecorderError(sources.error().message());
    // A server without a default source still has its sources to choose from.
    const QString defaultName = AudioCapture::defaultSourceName().valueOr(QString());
    const std::optional<QString> chosen = MicrophonePath::chooseSource(sources.value(), defaultName, id);
    if (!chosen)
        return RecorderError(micTr("No microphone found"));
    // Only the source's name is kept here. The stream opens in start(), so a failure to open it is
    // worded there by errorText.
    return std::unique_ptr<AudioSource>(std::make_unique<PulseSource>(*chosen, &MicrophonePath::errorText));
}

} // namespace

// `clock` and `folder` are not set here and keep the defaults from the struct. The lambdas capture
// nothing, so the result can be copied and called at any later time.
RecordingSources RecordingSources::live()
{
    RecordingSources sources;
    // A new registry for each call, so the list is read when it is asked for and not when live()
    // ran.
    sources.displays = [] { return platform::capture::ScreenRegistry().screens(); };
    sources.windows = [] { return platform::capture::WindowList::read(); };
    sources.screen = [](const platform::capture::GrabTarget& target, const platform::capture::GrabOptions& options) {
        return std::make_unique<GrabberSource>(target, options);
    };
    sources.systemAudio = [] {
        return std::make_unique<PulseSource>(platform::audio::AudioCapture::kSystemOutput,
                                             [](const platform::audio::AudioError& error) { return error.message(); });
    };
    sources.microphone = openMicrophone;
    sources.voiceIsolator = [] { return VoiceIsolator::create(); };
    sources.secondsSinceEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    return sources;
}

} // namespace nuvaro::recording
