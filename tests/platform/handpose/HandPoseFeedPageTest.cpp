// Hand Control over the hand-pose feed with the product's detector: the
// detector's web engine processes exist only once Hand Control is switched
// on and go a minute after it is off; a killed page process is replaced
// once, the second loss turns Hand Control off with one message. (The
// suite's other file prepares the process for the web engine.)
#include "hands/control/ControlRig.h"
#include "platform/handpose/MediaPipeHandDetector.h"
#include "support/ProcessTree.h"

#include <QLoggingCategory>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandControl;
using nuvaro::hands::testing::Rig;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using State = HandControl::State;

// The web engine's processes under this one that still run.
std::set<qint64> webEngineProcesses()
{
    std::set<qint64> found;
    for (qint64 pid : nuvaro::test::descendants(getpid()))
        if (nuvaro::test::commandLine(pid).contains("QtWebEngineProcess"))
            found.insert(pid);
    return found;
}

// The feed's detector, once its page is ready; null when it isn't within
// the page's start time.
MediaPipeHandDetector* readyPage(Rig& rig)
{
    MediaPipeHandDetector* page = nullptr;
    const bool ready = QTest::qWaitFor(
        [&] {
            page = dynamic_cast<MediaPipeHandDetector*>(rig.feed->detector());
            return page && page->isReady() && page->renderProcessPid() > 0;
        },
        MediaPipeHandDetector::kStartTimeoutMs);
    return ready ? page : nullptr;
}

TEST(HandPoseFeedPage, TheDetectorsProcessesExistOnlyWhileWantedAndALostOneIsReplacedOnce)
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    Rig rig(true, [] { return std::make_unique<MediaPipeHandDetector>(); });

    // Launched with Hand Control off: no detector, no web engine process.
    rig.control->restore();
    EXPECT_FALSE(rig.feed->hasDetector());
    EXPECT_TRUE(webEngineProcesses().empty());

    // Switched on: the page runs in a process of its own.
    rig.control->enable();
    ASSERT_EQ(rig.control->state(), State::On);
    MediaPipeHandDetector* page = readyPage(rig);
    ASSERT_TRUE(page);
    const qint64 first = page->renderProcessPid();
    EXPECT_TRUE(webEngineProcesses().count(first));

    // Off for a minute: the page and its process go.
    rig.control->stop();
    rig.scheduler.advance(59s);
    EXPECT_TRUE(rig.feed->hasDetector());
    rig.scheduler.advance(1s);
    EXPECT_FALSE(rig.feed->hasDetector());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !webEngineProcesses().count(first); }, 10000));

    // On again, then its page process killed: a new page takes over and
    // the user sees nothing.
    rig.control->enable();
    page = readyPage(rig);
    ASSERT_TRUE(page);
    const qint64 second = page->renderProcessPid();
    ASSERT_EQ(::kill(static_cast<pid_t>(second), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* now = dynamic_cast<MediaPipeHandDetector*>(rig.feed->detector());
            return now && now->renderProcessPid() > 0 && now->renderProcessPid() != second;
        },
        MediaPipeHandDetector::kStartTimeoutMs));
    page = readyPage(rig);
    ASSERT_TRUE(page);
    EXPECT_EQ(rig.control->state(), State::On);
    EXPECT_TRUE(rig.alerts.empty());

    // Killed again: Hand Control turns off and says so, once.
    ASSERT_EQ(::kill(static_cast<pid_t>(page->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.control->state() == State::Off; }, 10000));
    QTest::qWait(200);
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_TRUE(rig.alerts[0].text.startsWith(
        QStringLiteral("Hand Control turned off: hand tracking stopped working. The hand-pose page's process ended")))
        << rig.alerts[0].text.toStdString();
    EXPECT_FALSE(rig.enabledKey());
    EXPECT_FALSE(rig.cameras.isOpen(nuvaro::hands::testing::kCamera.id));
}

} // namespace
