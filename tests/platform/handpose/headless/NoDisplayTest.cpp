/*
 * Runs the detector where there is no X display, on Qt's offscreen platform: start() has to fail
 * with a message naming that platform, and a frame passed in afterwards has to be dropped without
 * its callback being run.
 */
#include "platform/handpose/MediaPipeHandDetector.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <memory>


namespace {

using nuvaro::platform::handpose::MediaPipeHandDetector;

TEST(HandPoseWithoutDisplay, TheDetectorRefusesToStartAndSaysWhy)
{
    MediaPipeHandDetector detector;
    EXPECT_FALSE(detector.start());
    EXPECT_EQ(detector.errorString(), QStringLiteral("Hand tracking needs an X display: MediaPipe Hands runs on WebGL, "
                                                     "which this session (Qt platform \"offscreen\") cannot offer."));
    EXPECT_FALSE(detector.isReady());
    // Frames given to it go nowhere, and nothing breaks.
    bool answered = false;
    detector.detect(nuvaro::platform::media::VideoFrame::allocate(64, 48, {}),
                    [&](std::vector<nuvaro::platform::camera::DetectedHand>) { answered = true; });
    // Gives an answer queued on the event loop its chance to arrive before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace
