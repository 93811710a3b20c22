#include "platform/handpose/MediaPipeHandDetector.h"

#include "hands/HandSample.h"
#include "platform/handpose/LoopbackFileServer.h"
#include "support/DrawnHand.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrl>
#include <QTest>
#include <QTransform>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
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
    EXPECT_EQ(withSample, 20);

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

// Where the hand-pose model the detector ran before (MediaPipe Hands' own
// solution, on WebGL) put the 21 landmarks of the drawn hand, placed five
// ways, once the hand had been in view for eight frames.
struct PlacedHand {
    const char* name;
    QTransform placement;
    std::array<QPointF, 21> landmarks;
};

const PlacedHand placedHands[] = {
    {"as drawn",
     {},
     {{{0.5907, 0.8710}, {0.4720, 0.8729}, {0.3864, 0.8195}, {0.3256, 0.7589},
       {0.2732, 0.6983}, {0.4202, 0.5949}, {0.3858, 0.4501}, {0.3689, 0.3579},
       {0.3580, 0.2844}, {0.4857, 0.5673}, {0.4650, 0.4085}, {0.4587, 0.3081},
       {0.4581, 0.2272}, {0.5451, 0.5675}, {0.5444, 0.4276}, {0.5514, 0.3345},
       {0.5555, 0.2578}, {0.6006, 0.5869}, {0.6237, 0.4911}, {0.6397, 0.4230},
       {0.6488, 0.3626}}}},
    {"at the left edge",
     QTransform::fromTranslate(-150, 0),
     {{{0.3553, 0.8740}, {0.2370, 0.8738}, {0.1514, 0.8200}, {0.0906, 0.7584},
       {0.0397, 0.6981}, {0.1851, 0.5948}, {0.1507, 0.4500}, {0.1338, 0.3584},
       {0.1227, 0.2851}, {0.2504, 0.5664}, {0.2303, 0.4077}, {0.2246, 0.3070},
       {0.2248, 0.2260}, {0.3101, 0.5668}, {0.3100, 0.4267}, {0.3175, 0.3336},
       {0.3229, 0.2567}, {0.3653, 0.5872}, {0.3890, 0.4926}, {0.4058, 0.4246},
       {0.4165, 0.3640}}}},
    {"farther away",
     QTransform().translate(320, 240).scale(0.7, 0.7).translate(-320, -240),
     {{{0.5573, 0.7619}, {0.4794, 0.7604}, {0.4205, 0.7215}, {0.3783, 0.6789},
       {0.3431, 0.6388}, {0.4425, 0.5647}, {0.4186, 0.4646}, {0.4068, 0.4020},
       {0.3993, 0.3512}, {0.4886, 0.5443}, {0.4752, 0.4333}, {0.4720, 0.3647},
       {0.4718, 0.3076}, {0.5306, 0.5451}, {0.5320, 0.4480}, {0.5378, 0.3838},
       {0.5414, 0.3297}, {0.5693, 0.5614}, {0.5864, 0.4943}, {0.5982, 0.4470},
       {0.6055, 0.4041}}}},
    {"a left hand",
     QTransform(-1, 0, 0, 1, 640, 0),
     {{{0.4121, 0.8752}, {0.5138, 0.8743}, {0.5972, 0.8167}, {0.6631, 0.7543},
       {0.7270, 0.7053}, {0.5720, 0.5939}, {0.6143, 0.4461}, {0.6326, 0.3539},
       {0.6442, 0.2784}, {0.5113, 0.5622}, {0.5290, 0.4016}, {0.5380, 0.3014},
       {0.5397, 0.2171}, {0.4500, 0.5650}, {0.4465, 0.4247}, {0.4400, 0.3335},
       {0.4317, 0.2541}, {0.3904, 0.5904}, {0.3685, 0.4869}, {0.3494, 0.4233},
       {0.3325, 0.3652}}}},
    {"tilted",
     QTransform().translate(320, 300).rotate(20).translate(-320, -300),
     {{{0.5181, 0.8987}, {0.4095, 0.8455}, {0.3435, 0.7549}, {0.3033, 0.6688},
       {0.2688, 0.5885}, {0.4326, 0.5592}, {0.4379, 0.4080}, {0.4451, 0.3154},
       {0.4533, 0.2417}, {0.5010, 0.5617}, {0.5241, 0.4028}, {0.5448, 0.3072},
       {0.5650, 0.2312}, {0.5566, 0.5895}, {0.5932, 0.4588}, {0.6246, 0.3752},
       {0.6492, 0.3048}, {0.6024, 0.6357}, {0.6496, 0.5574}, {0.6836, 0.5017},
       {0.7085, 0.4499}}}},
};

// The hand is found in every frame, from the first one on, and never in the
// blank frames between; once the detector has followed it for a few frames
// (the model refines its own crop from one frame to the next, as the one
// before did), each landmark lies within 2 % of the picture's width of where
// the model before put it.
TEST_F(MediaPipeHandDetectorTest, FindsTheDrawnHandsWhereThePreviousModelDid)
{
    constexpr int kFrames = 8;
    constexpr int kSettledFrom = 5;
    constexpr double kTolerancePx = 0.02 * 640;
    for (const PlacedHand& placed : placedHands) {
        SCOPED_TRACE(placed.name);
        const auto blank = detect(nuvaro::test::blankFrame());
        ASSERT_TRUE(blank);
        EXPECT_TRUE(blank->empty());
        const VideoFrame frame = nuvaro::test::frameOf(nuvaro::test::placedHandImage(placed.placement));
        for (int i = 0; i < kFrames; ++i) {
            const auto found = detect(frame);
            ASSERT_TRUE(found) << "frame " << i << " was never answered";
            ASSERT_EQ(found->size(), 1u) << "frame " << i;
            const DetectedHand& hand = found->front();
            ASSERT_TRUE(HandSample::makeFromMediaPipe(hand.landmarks, hand.score)) << "frame " << i;
            if (i < kSettledFrom)
                continue;
            for (std::size_t j = 0; j < placed.landmarks.size(); ++j) {
                const QPointF off = hand.landmarks[j] - placed.landmarks[j];
                EXPECT_LE(std::hypot(off.x() * 640, off.y() * 480), kTolerancePx)
                    << "frame " << i << ", landmark " << j << " at (" << hand.landmarks[j].x() << ", "
                    << hand.landmarks[j].y() << ")";
            }
        }
    }
}

// A second hand that comes into view beside the one followed is found (the
// page looks for more hands now and then, beside the one it follows; the
// bound here only keeps a loaded machine from failing the test) and from
// then on in every frame; when it goes, the first is still found in every
// frame.
TEST_F(MediaPipeHandDetectorTest, FindsASecondHandThatComesAndGoes)
{
    const QTransform left = QTransform::fromTranslate(-60, 150).scale(0.6, 0.6);
    const QTransform right(-0.6, 0, 0, 0.6, 700, 150);
    QImage one = nuvaro::test::placedHandImage(left);
    QImage two = one;
    {
        QPainter p(&two);
        QImage second = nuvaro::test::placedHandImage(right);
        p.drawImage(QRect(320, 0, 320, 480), second, QRect(320, 0, 320, 480));
    }
    const auto handsIn = [&](const QImage& picture) {
        const auto found = detect(nuvaro::test::frameOf(picture));
        return found ? static_cast<int>(found->size()) : -1;
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(handsIn(one), 1) << "one hand, frame " << i;
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    int frame = 0;
    for (; sinceSecond.elapsed() < 10000; ++frame) {
        const int hands = handsIn(two);
        ASSERT_TRUE(hands == 1 || hands == 2) << "two hands, frame " << frame;
        if (hands == 2)
            break;
    }
    ASSERT_LT(sinceSecond.elapsed(), 10000) << "the second hand was not found in " << frame << " frames";
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(handsIn(two), 2) << "two hands, frame " << frame + 1 + i;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(handsIn(one), 1) << "one hand again, frame " << i;
}

// Frames go to the page as they come, also while it analyses one; when free
// it takes the newest and passes over the older ones, whose `done` never
// runs. Frames beyond those the page may hold wait here, the newest
// replacing the one waiting. Whatever the order in which the page hears of
// the first ones, it analyses at most one of them: each takes it far longer
// than they take to come.
TEST_F(MediaPipeHandDetectorTest, ThePageTakesTheNewestFrameThatCameWhileItWasBusy)
{
    const VideoFrame blank = nuvaro::test::blankFrame();
    constexpr int kFrames = MediaPipeHandDetector::kMaxFramesInPage + 2;
    std::array<int, kFrames> answers{};
    std::vector<int> order;
    for (int i = 0; i < kFrames; ++i)
        detector.detect(blank, [&, i](auto) {
            ++answers[i];
            order.push_back(i);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.back() == 1; }, 60000));
    QTest::qWait(300);
    EXPECT_EQ(answers.back(), 1);
    EXPECT_LE(std::accumulate(answers.begin(), answers.end() - 1, 0), 1) << "frames analysed before the newest";
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.back(), kFrames - 1);

    // Then each frame that comes to an idle page is analysed.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(detect(blank).has_value()) << "frame " << i;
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
