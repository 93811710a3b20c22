#pragma once

#include "platform/camera/HandPoseDetector.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;

namespace nuvaro::platform::handpose {

class HandPoseChannel;
class LoopbackFileServer;
class RequestGate;

// MediaPipe's hand landmarker (the npm package @mediapipe/tasks-vision, with
// the palm and landmark models of @mediapipe/hands, all shipped inside the
// application) runs in a hidden web page with no view, as the hand-pose
// detector. Its models run on the processor, in WebAssembly, in the page's
// worker, while the page itself hears of frames and decodes them.
//
// No video leaves it: the page runs in an off-the-record profile, loads only
// from a file server of ours on 127.0.0.1 that serves the packages' files and
// nothing else, and every other request it makes is refused (and logged, see
// requests()). The page never asks for the camera itself: frames come from
// the application as JPEG pictures.
//
// The runtime takes its pictures through WebGL, which needs an X display:
// without one start() fails with a clear error. Each frame goes to the page
// as it comes, also while the worker analyses another, so that the
// landmarker never waits for the application to hear its answer and send the
// next, nor for a picture to be decoded: when free, it takes the newest frame
// decoded and the older ones waiting are passed over (their `done` never
// runs). At most kMaxFramesInPage frames
// are in the page unanswered; more wait here, where a newer frame replaces
// one that waits, as frames sent before the page is ready do.
//
// A QObject of the main thread; detect() may be called from any thread.
class MediaPipeHandDetector final : public QObject, public camera::HandPoseDetector {
    Q_OBJECT
public:
    // One request the page made and whether it was let through.
    struct Request {
        QUrl url;
        bool allowed = false;
    };

    // How long the page may take to load its model.
    static constexpr int kStartTimeoutMs = 60000;
    // Frames sent to the page and not yet analysed or passed over: the one
    // analysed and those that came meanwhile, of which the page keeps the
    // newest. More means the page stopped taking frames.
    static constexpr int kMaxFramesInPage = 4;

    // Call in main() before the application object exists: shares the GL
    // contexts the web engine needs and, on a machine without a GPU, lets
    // Chromium use the software renderer for WebGL.
    static void prepareProcess();

    explicit MediaPipeHandDetector(QObject* parent = nullptr);
    ~MediaPipeHandDetector() override;

    // Serves the files and loads the page; ready() or failed() follows.
    // False (and failed() is not sent) when it cannot even begin, such as
    // without an X display; errorString() then says why.
    bool start() override;
    bool isReady() const { return m_ready; }
    // Why start() or the page failed.
    QString errorString() const override { return m_error; }
    // The process the page runs in; 0 before it runs (for the tests).
    qint64 renderProcessPid() const;

    void detect(const media::VideoFrame& frame, Done done) override;

    // Every request the page made, in order (for the tests and diagnostics).
    std::vector<Request> requests() const;
    // The server's origin ("http://127.0.0.1:<port>"), once started.
    QString origin() const;

    // For the benchmarks: the landmarker's own time per call in milliseconds,
    // on `jpegs` decoded in the page beforehand, each sent `rounds` times.
    // Waits for the frame in the page, if any.
    void timeOwnSends(const QList<QByteArray>& jpegs, int rounds, std::function<void(std::vector<double>)> done);

    // The picture as the page gets it: JPEG, base64.
    static QByteArray encodeFrame(const media::VideoFrame& frame);

Q_SIGNALS:
    void ready();
    void failed(const QString& message);

private:
    struct Frame {
        media::VideoFrame picture; // encoded only when it goes to the page
        Done done;
    };
    friend class HandPoseChannel;
    // Also tells onFailed, once.
    void fail(const QString& message, bool processGone = false);
    void take(Frame frame);
    void sendNext();
    void pageReady();
    void handsFound(int id, const QVariantList& hands);
    void framePassedOver(int id);
    void timingsFound(const QVariantList& millis);

    std::unique_ptr<LoopbackFileServer> m_server;
    std::shared_ptr<RequestGate> m_gate;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    HandPoseChannel* m_bridge = nullptr;
    QTimer m_startTimeout;
    bool m_ready = false;
    bool m_failed = false;
    QString m_error;

    // The frames in the page, oldest first, and the one waiting (main
    // thread).
    struct InPage {
        int id = 0;
        Done done;
    };
    std::deque<InPage> m_inPage;
    std::optional<Frame> m_waiting;
    int m_nextId = 1;
    std::function<void(std::vector<double>)> m_timingsDone;
};

} // namespace nuvaro::platform::handpose
