// Hand Control over the hand-pose feed with the product's detector: the
// detector's web engine processes exist only once Hand Control is switched
// on and go a minute after it is off; a killed page process is replaced
// once, the second loss turns Hand Control off with one message. (The
// suite's other file prepares the process for the web engine.)
#include "hands/control/ControlRig.h"
#include "platform/handpose/MediaPipeHandDetector.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandControl;
using nuvaro::hands::testing::Rig;
using nuvaro::platform::handpose::MediaPipeHandDetector;
using State = HandControl::State;

// The web engine's processes under this one that still run, by pid.
std::set<qint64> webEngineProcesses()
{
    std::map<qint64, qint64> parent;
    std::map<qint64, QByteArray> command;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces.
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (after.value(0) == "Z")
            continue;
        parent[pid] = after.value(1).toLongLong();
        command[pid] = cmdline.readAll();
    }
    std::set<qint64> found;
    for (const auto& [pid, line] : command) {
        if (!line.contains("QtWebEngineProcess"))
            continue;
        for (qint64 up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0) {
            if (up == getpid()) {
                found.insert(pid);
                break;
            }
        }
    }
    return found;
}

// The feed's detector, once its page is ready; null when it isn't within
// the page's start time.
MediaPipeHandDetector* readyPage(Rig& rig)
{
    MediaPipeHandDetector* page = nullptr;
    QTest::qWaitFor(
        [&] {
            page = dynamic_cast<MediaPipeHandDetector*>(rig.feed->detector());
            return page && page->isReady() && page->renderProcessPid() > 0;
        },
        MediaPipeHandDetector::kStartTimeoutMs);
    return page && page->isReady() ? page : nullptr;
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
