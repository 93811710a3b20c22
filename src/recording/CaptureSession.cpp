/*
 * Forwards the engine's session calls to a real recording session. live() builds a
 * RecordingSession from the options and returns it behind the CaptureSession interface, so callers
 * don't see the wrapper type. The wrapper adds no state or checks of its own: call order,
 * threading and the timing of events are those of the session it wraps.
 */
#include "recording/CaptureSession.h"

namespace nuvaro::recording {

namespace {

class LiveSession final : public CaptureSession {
public:
    explicit LiveSession(std::shared_ptr<RecordingSession> session) : m_session(std::move(session)) {}

    void setOnEvent(RecordingSession::EventHandler onEvent) override { m_session->setOnEvent(std::move(onEvent)); }
    void setLivePreview(std::optional<RecordingSession::LivePreview> preview) override
    {
        m_session->setLivePreview(std::move(preview));
    }
    void prepare() override { m_session->prepare(); }
    void start() override { m_session->start(); }
    void stop() override { m_session->stop(); }
    void pause() override { m_session->pause(); }
    void resume() override { m_session->resume(); }
    void cancel() override { m_session->cancel(); }
    void setCameraComposite(bool enabled) override { m_session->setCameraComposite(enabled); }
    void setCameraPlacement(std::optional<CameraPlacement> placement) override
    {
        m_session->setCameraPlacement(placement);
    }
    void excludeWindow(std::uint32_t windowId, std::function<void()> then) override
    {
        m_session->excludeWindow(windowId, std::move(then));
    }

private:
    // Shared ownership keeps the session alive at least as long as this wrapper; destroying the
    // wrapper drops only its own reference.
    std::shared_ptr<RecordingSession> m_session;
};

} // namespace

std::shared_ptr<CaptureSession> CaptureSession::live(RecordingSession::Options options)
{
    return std::make_shared<LiveSession>(RecordingSession::create(std::move(options)));
}

} // namespace nuvaro::recording
