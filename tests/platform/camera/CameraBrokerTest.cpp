/*
 * Checks how a camera broker hands one device's frames to several subscribers, using synthetic
 * cameras made from filter descriptions so that no hardware is needed. Each test builds its own
 * broker, registers a source, subscribes, and then watches what the handlers recorded. Handlers
 * run on the device's reading thread, on a serial executor, or when the test itself runs the work,
 * so shared records sit behind a mutex and the tests poll for results. Where something must not
 * happen, a test sleeps briefly and then checks that the counts stayed put.
 */
#include "platform/camera/CameraBroker.h"
#include "platform/media/SerialExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::camera::CameraDevice;
using nuvaro::platform::media::HostClock;
using nuvaro::platform::media::MediaError;
using nuvaro::platform::media::SerialExecutor;
using nuvaro::platform::media::VideoFrame;

namespace {

const CameraDevice kCamera{QStringLiteral("synthetic:front"), QStringLiteral("Test Camera")};

// What one subscriber saw, from whichever thread its handlers ran on.
struct Seen {
    // Guards the three fields below. frameCount() and lostCount() take it themselves and it is not
    // recursive, so they must not be called with it held.
    std::mutex mutex;
    int frames = 0;
    VideoFrame last;
    std::vector<QString> lost;

    // The handler keeps a bare pointer to this Seen, so the tests declare the Seen before the
    // subscription, which is then destroyed first.
    CameraBroker::FrameHandler onFrame()
    {
        return [this](const VideoFrame& f) {
            std::lock_guard lock(mutex);
            ++frames;
            last = f;
        };
    }
    CameraBroker::LostHandler onLost()
    {
        return [this](const QString& reason) {
            std::lock_guard lock(mutex);
            lost.push_back(reason);
        };
    }
    int frameCount()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::size_t lostCount()
    {
        std::lock_guard lock(mutex);
        return lost.size();
    }
};

// Polls every 5 ms, by default up to 2000 times. Only the sleeps count towards the timeout, so a
// slow `done` stretches the real wait. The check after the loop catches a change during the last
// sleep, and makes a timeout of zero still check once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    for (auto waited = 0ms; waited < timeout; waited += 5ms) {
        if (done())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

} // namespace

// openCount() adds up the openings, so it is 1 with two subscribers and 2 after a reopening, while
// isOpen() tells the present state.
TEST(CameraBroker, SubscribersShareOneOpenDeviceUntilTheLastLeaves)
{
    CameraBroker broker;
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    EXPECT_EQ(broker.devices().back(), kCamera);

    Seen full, small;
    auto queue = std::make_shared<SerialExecutor>(QStringLiteral("camera.test"));
    auto a = broker.subscribe(kCamera.id, {1280, 720}, CameraBroker::onReadingThread(), full.onFrame(), full.onLost());
    ASSERT_TRUE(a.ok()) << a.error().message().toStdString();
    auto b = broker.subscribe(kCamera.id, {320, 320}, CameraBroker::onExecutor(queue), small.onFrame(), small.onLost());
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(eventually([&] { return full.frameCount() > 2 && small.frameCount() > 2; }));
    EXPECT_EQ(broker.openCount(kCamera.id), 1);
    {
        // Frames are still arriving, so `last` is read under the lock.
        std::lock_guard lock(full.mutex);
        EXPECT_EQ(QSize(full.last.width(), full.last.height()), QSize(640, 480)); // never scaled up
        // Stamped on arrival, on the host clock.
        EXPECT_LT(std::chrono::abs(full.last.time() - HostClock::system().now()), 1s);
    }
    {
        std::lock_guard lock(small.mutex);
        // 640x480 fitted into 320x320 is halved, the smaller of 320/640 and 320/480, which gives
        // 320x240.
        EXPECT_EQ(QSize(small.last.width(), small.last.height()), QSize(320, 240)); // the camera's aspect kept
    }

    a.value()->unsubscribe();
    EXPECT_TRUE(broker.isOpen(kCamera.id));
    // Three more frames are asked for, so a single one already on its way when the other
    // subscriber left is not enough.
    const int before = small.frameCount();
    EXPECT_TRUE(eventually([&] { return small.frameCount() > before + 2; }));

    // Dropping the handle counts as leaving, just as unsubscribe() does. The next check does not
    // wait, so the device must count as closed by the time reset() returns.
    b.value().reset();
    EXPECT_FALSE(broker.isOpen(kCamera.id));
    auto again = broker.subscribe(kCamera.id, {}, CameraBroker::onReadingThread(), full.onFrame(), full.onLost());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(broker.openCount(kCamera.id), 2);
    EXPECT_EQ(full.lostCount() + small.lostCount(), 0u);
}

// A subscriber that has not taken its frame yet holds only the newest one,
// and nothing reaches it after it unsubscribed.
TEST(CameraBroker, ABusySubscriberGetsOnlyTheNewestFrame)
{
    CameraBroker broker;
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    std::mutex mutex;
    std::vector<std::function<void()>> waiting;
    // Stores the work instead of running it, so the test decides when this subscriber takes its
    // frame.
    const CameraBroker::Delivery held = [&](std::function<void()> work) {
        std::lock_guard lock(mutex);
        waiting.push_back(std::move(work));
    };
    Seen seen, other;
    auto sub = broker.subscribe(kCamera.id, {}, held, seen.onFrame(), seen.onLost());
    ASSERT_TRUE(sub.ok());
    // This second subscriber takes its frames at once, which shows how many were read while the
    // first one took none.
    auto side = broker.subscribe(kCamera.id, {}, CameraBroker::onReadingThread(), other.onFrame(), other.onLost());
    ASSERT_TRUE(side.ok());
    ASSERT_TRUE(eventually([&] { return other.frameCount() >= 6; }));
    HostClock::Time newest;
    std::function<void()> work;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(waiting.size(), 1u); // one delivery on its way, however many frames came
        work = std::move(waiting.front());
        waiting.clear();
        std::lock_guard seenLock(other.mutex);
        // Noted before the work runs. A newer frame may come in between, so the check below is
        // "not older" rather than "equal".
        newest = other.last.time();
    }
    work();
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.frames, 1);
        EXPECT_GE(seen.last.time(), newest);
    }

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !waiting.empty();
    }));
    // Unsubscribes with a delivery already handed over. Running that work afterwards must not call
    // the handler, so the count stays at 1.
    sub.value()->unsubscribe();
    {
        std::lock_guard lock(mutex);
        work = std::move(waiting.front());
    }
    work();
    EXPECT_EQ(seen.frameCount(), 1);
}

TEST(CameraBroker, TheEndOfTheSourceIsReportedToEachSubscriberOnce)
{
    CameraBroker broker;
    // 0.3 s at 30 frames a second is about nine frames. `realtime` paces them, or the source could
    // run out before the second subscriber joined.
    broker.registerSyntheticDevice(kCamera, QStringLiteral("testsrc2=size=160x120:rate=30:duration=0.3,format=yuyv422,realtime"));
    Seen one, two;
    auto queue = std::make_shared<SerialExecutor>(QStringLiteral("camera.test"));
    auto a = broker.subscribe(kCamera.id, {}, CameraBroker::onReadingThread(), one.onFrame(), one.onLost());
    auto b = broker.subscribe(kCamera.id, {80, 60}, CameraBroker::onExecutor(queue), two.onFrame(), two.onLost());
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(eventually([&] { return one.lostCount() == 1 && two.lostCount() == 1; }));
    EXPECT_GT(one.frameCount(), 0);
    // Closed although both subscription handles still exist: the end of the source closes the
    // device, not their release.
    EXPECT_FALSE(broker.isOpen(kCamera.id));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(one.lostCount() + two.lostCount(), 2u);

    // A later subscriber opens it afresh; the old subscriptions go quietly.
    Seen three;
    auto c = broker.subscribe(kCamera.id, {}, CameraBroker::onReadingThread(), three.onFrame(), three.onLost());
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(broker.isOpen(kCamera.id));
    a.value().reset();
    b.value().reset();
    EXPECT_TRUE(eventually([&] { return three.frameCount() > 0; }));
}

TEST(CameraBroker, AnUnpluggedSyntheticCameraIsLostOnceAndGoesOffTheList)
{
    CameraBroker broker;
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    Seen seen;
    auto queue = std::make_shared<SerialExecutor>(QStringLiteral("camera.test"));
    auto sub = broker.subscribe(kCamera.id, {}, CameraBroker::onExecutor(queue), seen.onFrame(), seen.onLost());
    ASSERT_TRUE(sub.ok());
    ASSERT_TRUE(eventually([&] { return seen.frameCount() > 0; }));

    broker.unplugSyntheticDevice(kCamera.id);
    // The list and the open state are checked at once, but the loss is waited for, since it
    // reaches the handler through the executor.
    EXPECT_TRUE(broker.devices().empty());
    EXPECT_FALSE(broker.isOpen(kCamera.id));
    ASSERT_TRUE(eventually([&] { return seen.lostCount() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seen.lostCount(), 1u);
    EXPECT_EQ(seen.lost.front(), QStringLiteral("The camera was unplugged"));

    // It can't be opened again; unplugging it twice does nothing.
    Seen later;
    EXPECT_FALSE(broker.subscribe(kCamera.id, {}, CameraBroker::onReadingThread(), later.onFrame(), later.onLost()).ok());
    broker.unplugSyntheticDevice(kCamera.id);
    sub.value().reset();
}

TEST(CameraBroker, DevicesThatCannotBeOpenedFailTheSubscription)
{
    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("broken"), QStringLiteral("Broken")},
                                   QStringLiteral("nosuchfilter=1"));
    // In order: a registered source whose filter does not exist, which fails only on subscribing;
    // an id nobody registered; a device node that is no camera; a path under by-id that climbs out
    // to /dev/null; and the bare directory.
    const QString ids[] = {
        QStringLiteral("broken"),
        QStringLiteral("unknown"),
        QStringLiteral("/dev/null"),
        QStringLiteral("/dev/v4l/by-id/../../null"),
        QStringLiteral("/dev/v4l/by-id/"),
    };
    for (const QString& id : ids) {
        Seen seen;
        auto sub = broker.subscribe(id, {}, CameraBroker::onReadingThread(), seen.onFrame(), seen.onLost());
        EXPECT_FALSE(sub.ok()) << id.toStdString();
        if (!sub.ok()) {
            EXPECT_EQ(sub.error().operation(), MediaError::Operation::Open);
        }
        EXPECT_FALSE(broker.isOpen(id));
    }
}

// The last subscriber leaving from inside its own handler, on the reading
// thread, closes the device without waiting on itself.
TEST(CameraBroker, ASubscriberMayLeaveFromItsOwnHandler)
{
    CameraBroker broker;
    broker.registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    std::mutex mutex;
    std::unique_ptr<nuvaro::platform::camera::CameraSubscription> sub;
    std::atomic<int> frames{0};
    {
        // Held until `sub` is assigned, because the first frame may arrive before that. The
        // handler then waits here instead of resetting an empty pointer and leaving the device
        // open for a second frame. This relies on subscribe() not waiting for a handler to finish.
        std::lock_guard lock(mutex);
        auto made = broker.subscribe(
            kCamera.id, {}, CameraBroker::onReadingThread(),
            [&](const VideoFrame&) {
                ++frames;
                std::lock_guard lock(mutex);
                // Destroys the subscription whose handler is running at this moment.
                sub.reset();
            },
            {});
        ASSERT_TRUE(made.ok());
        sub = std::move(made).value();
    }
    ASSERT_TRUE(eventually([&] { return !broker.isOpen(kCamera.id); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames.load(), 1);
}
