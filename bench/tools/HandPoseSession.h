#pragma once

// What the benchmarks on the hand-pose page start with: a private display
// and the application on it, as the application runs, and the drawn hand as
// a camera's source.

#include "platform/handpose/MediaPipeHandDetector.h"
#include "support/DrawnHand.h"
#include "support/PrivateDisplay.h"
#include "BenchDisplay.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace nuvaro::bench {

// One per benchmark process (the web engine can't start in a process that
// had an application before).
struct HandPoseSession {
    static std::unique_ptr<HandPoseSession> start(benchmark::State& state)
    {
        auto session = std::make_unique<HandPoseSession>();
        session->display = startDisplay(state);
        if (!session->display)
            return nullptr;
        // The software GL's complaints about MediaPipe's shaders stay out
        // of the output.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --log-level=3");
        platform::handpose::MediaPipeHandDetector::prepareProcess();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
        session->app = std::make_unique<QApplication>(session->argc, session->argv);
        session->dir.emplace();
        session->picture = session->dir->filePath(QStringLiteral("hand.png"));
        test::drawnHandImage().save(session->picture);
        return session;
    }

    // A camera's pace and pixel format; the picture is decoded once.
    QString handCamera() const
    {
        return QStringLiteral("movie=%1,loop=loop=-1:size=1,settb=1/30,setpts=N,format=yuyv422,realtime")
            .arg(picture);
    }

    std::unique_ptr<test::PrivateDisplay> display;
    int argc = 1;
    char name[16] = "nuvaro_bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    std::optional<QTemporaryDir> dir;
    QString picture;
};

// Whether the page became ready within its start time.
inline bool waitReady(platform::handpose::MediaPipeHandDetector* detector)
{
    return detector && QTest::qWaitFor([&] { return detector->isReady() || !detector->errorString().isEmpty(); },
                                       platform::handpose::MediaPipeHandDetector::kStartTimeoutMs) &&
           detector->isReady();
}

} // namespace nuvaro::bench
