#pragma once

#include "recording/RecordingSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::recording {

// What the capture engine asks of the session that records for it: the
// members of RecordingSession it uses, and nothing more. live() wraps a
// real RecordingSession; the engine's tests script one of their own to
// drive its phases event by event.
//
// The contract is RecordingSession's: members are called on the main
// thread, events come back there, and the handler is read when an event is
// delivered (a handler cleared before cancel() hears nothing more).
class CaptureSession {
public:
    virtual ~CaptureSession() = default;

    virtual void setOnEvent(RecordingSession::EventHandler onEvent) = 0;
    virtual void setLivePreview(std::optional<RecordingSession::LivePreview> preview) = 0;
    virtual void prepare() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual void setCameraComposite(bool enabled) = 0;
    virtual void setCameraPlacement(std::optional<CameraPlacement> placement) = 0;
    virtual void excludeWindow(std::uint32_t windowId, std::function<void()> then) = 0;

    // A new RecordingSession with `options`, on the live sources.
    static std::shared_ptr<CaptureSession> live(RecordingSession::Options options);
};

// Makes the session of one recording.
using CaptureSessionFactory = std::function<std::shared_ptr<CaptureSession>(RecordingSession::Options options)>;

} // namespace nuvaro::recording
