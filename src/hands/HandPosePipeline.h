#pragma once

#include "hands/HandGestureEngine.h"
#include "hands/HandPoseFeed.h"
#include "hands/HandSample.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

namespace nuvaro::hands {

class HandControlSettings;

// Hand Control's side of the hand-pose feed: it runs Hand Control's consumer
// of the feed (which holds the camera and the detector while any consumer
// runs), hands each analysed frame's samples and time to the frame handler
// on the main thread, keeps the gesture engine's desktop rectangle and its
// three tunable settings up to date, and reports camera and detector
// failures. Hand Control doesn't ask for every frame: the feed skips frames
// while no hand is seen, unless another consumer asks for them all
// (HandPoseFrameRule).
//
// Main thread.
class HandPosePipeline : public QObject {
    Q_OBJECT
public:
    // Runs on the main thread for each analysed frame the camera delivered
    // while it was open: its samples (zero, one or two) and the frame's time
    // in seconds.
    using FrameHandler = std::function<void(const std::vector<HandSample>& samples, double time)>;

    // Feed and settings must outlive the pipeline.
    HandPosePipeline(HandPoseFeed& feed, HandControlSettings& settings, QObject* parent = nullptr);
    ~HandPosePipeline() override;

    void setFrameHandler(FrameHandler handler);

    // Starts Hand Control's consumer of the feed (the camera at 640 x 480
    // and the detector), replaces the engine by a fresh one over
    // desktopBounds() with the settings applied and starts watching the
    // displays. Fails, holding nothing, when there is no camera, it cannot
    // be opened or the detector can't start; the failure says which.
    platform::Result<void, HandPoseFeed::Failure> openCamera();
    // Stops the consumer and stops watching the displays. The frames the
    // camera had delivered by then still reach the frame handler; later
    // ones don't. Idempotent.
    void stopCamera();
    bool isCameraOpen() const { return m_consumer != nullptr; }

    HandPoseFeed& feed() const { return m_feed; }

    // The gesture engine the samples feed (main thread).
    HandGestureEngine& engine() { return *m_engine; }
    // Replaces the engine by a fresh one over desktopBounds() with the
    // settings applied, so that no gesture state survives.
    void resetEngine();

    // The union of every screen's geometry (device-independent pixels, origin
    // at the top left of the virtual desktop); the null rectangle without a
    // screen or without a GUI application.
    static QRectF desktopBounds();

Q_SIGNALS:
    // The camera failed (an error while reading it, or it was unplugged) and
    // the reason went to the app log. The owner turns Hand Control off.
    void cameraFailed();
    // The detector failed after the camera opened, with its words; the
    // camera is closed. The owner turns Hand Control off and says so.
    void detectorFailed(const QString& message);

private:
    void applySettings();
    void watchScreens();
    void consumerFailed(const HandPoseFeed::Failure& failure);

    HandPoseFeed& m_feed;
    HandControlSettings& m_settings;
    FrameHandler m_handler;
    std::unique_ptr<HandGestureEngine> m_engine;
    std::unique_ptr<HandPoseFeed::Consumer> m_consumer;
    // Counts the camera's openings: a consumer's frames reach the handler
    // only while it is the latest one's.
    quint64 m_opening = 0;
    QList<QMetaObject::Connection> m_screenWatch;
};

} // namespace nuvaro::hands
