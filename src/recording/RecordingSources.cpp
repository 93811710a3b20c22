#include "recording/RecordingSources.h"

#include "platform/audio/AudioCapture.h"

#include <QDateTime>

namespace nuvaro::recording {

namespace {

using platform::capture::GrabError;

class GrabberSource final : public ScreenSource {
public:
    GrabberSource(const platform::capture::GrabTarget& target, const platform::capture::GrabOptions& options)
        : m_grabber(target, options)
    {
    }

    QString start(FrameHandler onFrame, EndHandler onEnd) override
    {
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

class MonitorSource final : public AudioSource {
public:
    QString start(ChunkHandler onChunk, EndHandler onEnd) override
    {
        auto started = platform::audio::AudioCapture::start(
            platform::audio::AudioCapture::kSystemOutput, std::move(onChunk),
            [onEnd = std::move(onEnd)](const platform::audio::AudioError& error) { onEnd(error.message()); });
        if (!started.ok())
            return started.error().message();
        m_capture = std::move(started).value();
        return {};
    }
    void stop() override
    {
        if (m_capture)
            m_capture->stop();
    }

private:
    std::unique_ptr<platform::audio::AudioCapture> m_capture;
};

} // namespace

RecordingSources RecordingSources::live()
{
    RecordingSources sources;
    sources.displays = [] { return platform::capture::ScreenRegistry().screens(); };
    sources.windows = [] { return platform::capture::WindowList::read(); };
    sources.screen = [](const platform::capture::GrabTarget& target, const platform::capture::GrabOptions& options) {
        return std::make_unique<GrabberSource>(target, options);
    };
    sources.systemAudio = [] { return std::make_unique<MonitorSource>(); };
    sources.secondsSinceEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    return sources;
}

} // namespace nuvaro::recording
