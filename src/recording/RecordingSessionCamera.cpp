#include "recording/RecordingSession.h"

// The camera bubble burned into window recordings.

namespace nuvaro::recording {

using platform::camera::CameraBroker;
using platform::media::SerialExecutor;
using platform::media::VideoFrame;

void RecordingSession::setCameraComposite(bool enabled)
{
    m_queue->post(SerialExecutor::bind(weak_from_this(), [enabled](RecordingSession& s) { s.m_compositeEnabled = enabled; }));
}

void RecordingSession::setCameraPlacement(std::optional<CameraPlacement> placement)
{
    m_queue->post(SerialExecutor::bind(weak_from_this(),
                                       [placement](RecordingSession& s) { s.m_cameraPlacement = placement; }));
}

void RecordingSession::setUpCameraOutput()
{
    const auto& engineCamera = m_options.cameraSession;
    const std::weak_ptr<RecordingSession> weak = weak_from_this();
    // Frames come on the queue and are kept from now on, also while paused
    // or before the first screen frame, so the first frame written can carry
    // the bubble. The largest camera size: the bubble can cover most of a
    // window.
    auto output = engineCamera->broker().subscribe(
        engineCamera->deviceId(), QSize(CameraBroker::kMaxWidth, CameraBroker::kMaxHeight),
        CameraBroker::onExecutor(m_queue),
        [weak](const VideoFrame& frame) {
            if (const auto session = weak.lock())
                session->m_latestCameraFrame = frame;
        },
        [weak](const QString&) {
            // A camera that went away leaves no frozen picture behind; the
            // engine hears of it from its own subscription.
            if (const auto session = weak.lock())
                session->m_latestCameraFrame = {};
        });
    if (!output.ok()) {
        // The recording goes on without the bubble.
        m_compositeCamera = false;
        return;
    }
    m_cameraOutput = std::move(output).value();
}

VideoFrame RecordingSession::withCamera(const VideoFrame& frame)
{
    if (!m_compositeCamera || !m_compositeEnabled || !m_latestCameraFrame.isValid())
        return frame;
    std::optional<VideoFrame> composited =
        CameraCompositor::composite(m_latestCameraFrame, frame, m_cameraPlacement, &m_compositePool);
    return composited ? std::move(*composited) : frame;
}

} // namespace nuvaro::recording
