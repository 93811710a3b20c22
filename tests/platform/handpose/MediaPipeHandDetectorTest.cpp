#include "platform/handpose/MediaPipeHandDetector.h"

#include "hands/HandSample.h"
#include "platform/handpose/LoopbackFileServer.h"
#include "platform/media/HostClock.h"
#include "support/DrawnHand.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrl>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using nuvaro::hands::HandSample;
using nuvaro::platform::camera::DetectedHand;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using nuvaro::platform::media::VideoFrame;

// Before the application object exists, as the application's main() does;
// the software GL's complaints about MediaPipe's shaders stay out of the
// test's output.
const bool prepared = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --log-level=3");
    MediaPipeHandDetector::prepareProcess();
    return true;
}();

class MediaPipeHandDetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)prepared;
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
        QSignalSpy ready(&detector, &MediaPipeHandDetector::ready);
        QSignalSpy failed(&detector, &MediaPipeHandDetector::failed);
        ASSERT_TRUE(detector.start()) << detector.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); },
                                    MediaPipeHandDetector::kStartTimeoutMs + 1000));
        ASSERT_TRUE(detector.isReady()) << detector.errorString().toStdString();
    }

    // The hands found in `frame`, each frame waited for in turn (the first
    // one builds the page's shaders, which takes a while in software GL).
    std::optional<std::vector<DetectedHand>> detect(const VideoFrame& frame)
    {
        std::optional<std::vector<DetectedHand>> found;
        detector.detect(frame, [&](std::vector<DetectedHand> hands) { found = std::move(hands); });
        if (!QTest::qWaitFor([&] { return found.has_value(); }, 60000))
            return std::nullopt;
        return found;
    }

    MediaPipeHandDetector detector;
};

TEST_F(MediaPipeHandDetectorTest, FindsADrawnHandAndNothingInABlankFrame)
{
    const VideoFrame hand = nuvaro::test::drawnHandFrame();
    int withSample = 0;
    for (int i = 0; i < 20; ++i) {
        const auto found = detect(hand);
        ASSERT_TRUE(found) << "frame " << i << " was never answered";
        for (const DetectedHand& h : *found) {
            if (HandSample::makeFromMediaPipe(h.landmarks, h.score)) {
                ++withSample;
                break;
            }
        }
    }
    EXPECT_GE(withSample, 15);

    const auto blank = detect(nuvaro::test::blankFrame());
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());

    // Every request went to our own server.
    const auto requests = detector.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_TRUE(request.allowed) << request.url.toString().toStdString();
        EXPECT_EQ(request.url.scheme() + QStringLiteral("://") + request.url.authority(), detector.origin())
            << request.url.toString().toStdString();
    }
}

TEST_F(MediaPipeHandDetectorTest, ANewerFrameReplacesTheOneWaiting)
{
    int first = 0, second = 0, third = 0;
    const VideoFrame blank = nuvaro::test::blankFrame();
    detector.detect(blank, [&](auto) { ++first; });
    detector.detect(blank, [&](auto) { ++second; });
    detector.detect(blank, [&](auto) { ++third; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return third == 1; }, 60000));
    QTest::qWait(200);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

// When the page answers and the camera's next frame is due within half an
// interval, the page waits for it rather than take the frame a whole interval
// older; when it does not come, the older frame goes after all.
TEST_F(MediaPipeHandDetectorTest, WaitsBrieflyForTheCameraNextFrameWhenItIsDueSoon)
{
    using nuvaro::platform::media::HostClock;
    using namespace std::chrono_literals;
    nuvaro::platform::media::ManualHostClock clock;
    HostClock::setCurrent(&clock);
    const auto restore = qScopeGuard([] { HostClock::setCurrent(nullptr); });
    const VideoFrame blank = nuvaro::test::blankFrame();
    const auto frameAt = [&](std::chrono::milliseconds fromNow) {
        VideoFrame frame = blank;
        frame.setTime(clock.now() + fromNow);
        return frame;
    };
    std::map<std::string, int> answered;
    const auto count = [&](std::string name) { return [&answered, name](auto) { ++answered[name]; }; };

    // 59 ms apart, the last one 41 ms old: the next is due 18 ms after the
    // page answers, and it comes at once.
    detector.detect(frameAt(-200ms), [&](auto) {
        ++answered["first"];
        detector.detect(frameAt(18ms), count("fresher"));
    });
    detector.detect(frameAt(-100ms), count("replaced"));
    detector.detect(frameAt(-41ms), count("older"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered["fresher"] == 1; }, 60000));
    EXPECT_EQ(answered["first"], 1);
    EXPECT_EQ(answered["replaced"], 0);
    EXPECT_EQ(answered["older"], 0);

    // The same, but nothing newer comes.
    clock.advance(1s);
    detector.detect(frameAt(-200ms), count("second"));
    detector.detect(frameAt(-100ms), count("replaced again"));
    detector.detect(frameAt(-41ms), count("kept"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered["kept"] == 1; }, 60000));
    EXPECT_EQ(answered["second"], 1);
    EXPECT_EQ(answered["replaced again"], 0);
}

// The server answers only for the files it was given, under the run's secret.
TEST(LoopbackFileServer, ServesOnlyItsFilesUnderTheRunsSecret)
{
    using nuvaro::platform::handpose::LoopbackFileServer;
    LoopbackFileServer server({{QStringLiteral("/a.js"), {QStringLiteral(":/handpose/page/detector.js"), "text/javascript"}}});
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    const QByteArray secret = QUrl(server.baseUrl()).path().toLatin1();
    ASSERT_GE(secret.size(), 33) << "a slash and 128 bits in hex";
    LoopbackFileServer other({});
    ASSERT_NE(other.baseUrl().mid(other.origin().size()), server.baseUrl().mid(server.origin().size()));
    const auto ask = [&](const QByteArray& request) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        if (!socket.waitForConnected(5000))
            return QByteArray("no connection");
        socket.write(request);
        QByteArray answer;
        const bool closed = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000);
        // The server closes every connection once it has answered.
        return closed ? answer + socket.readAll() : QByteArray("left open");
    };
    const struct {
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"GET " + secret + "/a.js HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"HEAD " + secret + "/a.js HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /a.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET /0123456789abcdef0123456789abcdef/a.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET " + secret + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET " + secret + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET " + secret + "/a.js?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET " + secret + "/../a.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET " + secret + "/%61.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"POST " + secret + "/a.js HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
        {"GET " + secret + "/a.js\r\n\r\n", "HTTP/1.1 400"},
        {"\x01\xff garbage \r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = ask(c.request);
        EXPECT_TRUE(answer.startsWith(c.status)) << c.request.toStdString() << " -> " << answer.left(80).toStdString();
    }
    EXPECT_TRUE(ask("GET " + secret + "/a.js HTTP/1.1\r\n\r\n").contains("Connection: close\r\n\r\n"));
    EXPECT_FALSE(ask("HEAD " + secret + "/a.js HTTP/1.1\r\n\r\n").contains("\r\n\r\n'use strict'"));
}

// Any local user can connect: connections beyond the cap are closed at
// once, and a request that never ends is dropped after the idle time, after
// which the server serves again.
TEST(LoopbackFileServer, BoundsConnectionsAndDropsIdleOnes)
{
    using nuvaro::platform::handpose::LoopbackFileServer;
    LoopbackFileServer server({{QStringLiteral("/a.js"), {QStringLiteral(":/handpose/page/detector.js"), "text/javascript"}}});
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    const auto connected = [&] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    };
    auto closed = [](const std::unique_ptr<QTcpSocket>& socket, int timeoutMs) {
        return QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    };
    std::vector<std::unique_ptr<QTcpSocket>> halfSent;
    for (int i = 0; i < LoopbackFileServer::kMaxConnections; ++i) {
        halfSent.push_back(connected());
        halfSent.back()->write("GET /a.js HTTP/1.1\r\nHost: x\r\n");
    }
    QTest::qWait(200);
    const std::unique_ptr<QTcpSocket> extra = connected();
    EXPECT_TRUE(closed(extra, 2000)) << "one over the cap";
    for (const auto& socket : halfSent)
        EXPECT_NE(socket->state(), QAbstractSocket::UnconnectedState) << "within the cap, not yet idle";

    for (const auto& socket : halfSent)
        EXPECT_TRUE(closed(socket, LoopbackFileServer::kIdleTimeoutMs + 5000)) << "idle";
    const std::unique_ptr<QTcpSocket> later = connected();
    later->write("GET " + QUrl(server.baseUrl()).path().toLatin1() + "/a.js HTTP/1.1\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        answer += later->readAll();
        return later->state() == QAbstractSocket::UnconnectedState;
    }, 5000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK"));
}

} // namespace
