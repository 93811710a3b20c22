#pragma once

// A Hand Control controller on the test's display: real synthetic input,
// window manager and camera broker (with the lavfi camera), a hand-pose
// feed whose detectors answer with a scripted hand, a manual scheduler, and
// a log of its hooks.

#include "hands/CountedDetector.h"
#include "hands/HandControlSettings.h"
#include "hands/HandPoseFeed.h"
#include "hands/control/HandControl.h"
#include "hands/control/HandControlHUD.h"
#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"
#include "platform/camera/CameraBroker.h"
#include "platform/camera/HandPoseDetector.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/input/InputInjector.h"
#include "platform/media/HostClock.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>

namespace nuvaro::hands::testing {

// The camera answer this machine can't give (it has no /dev/video*); the
// synthetic-input answer stays the real probe of the display.
class CameraPermission final : public platform::PermissionBroker {
public:
    bool cameraGranted = true;
    platform::ProbeAnswer camera() const override
    {
        return cameraGranted ? platform::ProbeAnswer{true, {}}
                             : platform::ProbeAnswer{false, QStringLiteral("The camera can't be read.")};
    }
};

// Stands in for the hand: answers each frame with what the script says.
class ScriptedDetector final : public platform::camera::HandPoseDetector {
public:
    void detect(const platform::media::VideoFrame&, Done done) override
    {
        std::function<std::vector<platform::camera::DetectedHand>()> script;
        {
            std::lock_guard lock(mutex);
            script = hands;
        }
        done(script ? script() : std::vector<platform::camera::DetectedHand>{});
    }
    void show(std::function<std::vector<platform::camera::DetectedHand>()> script)
    {
        std::lock_guard lock(mutex);
        hands = std::move(script);
    }

private:
    std::mutex mutex;
    std::function<std::vector<platform::camera::DetectedHand>()> hands;
};

// The detectors the rig's feed makes, each answering with the rig's
// scripted hand.
struct RigDetectors : DetectorCount {
    // The detector made last fails, as a page that broke or whose process
    // was killed does.
    void fail(bool processGone)
    {
        current->onFailed({processGone ? QStringLiteral("The page's process ended")
                                       : QStringLiteral("WebGL was refused"),
                           processGone});
    }
};

inline const platform::camera::CameraDevice kCamera{QStringLiteral("synthetic:hands"), QStringLiteral("Test Camera")};

struct Rig {
    // The feed's detectors answer with `detector`'s script unless another
    // factory is given.
    explicit Rig(bool withCamera = true, HandPoseFeed::DetectorFactory factory = {})
    {
        platform::Scheduler::setCurrent(&scheduler);
        if (withCamera)
            cameras.registerSyntheticDevice(kCamera, platform::camera::CameraBroker::testPattern());
        if (!factory)
            factory = [this] {
                return std::make_unique<CountedDetector>(
                    detectors, [this](const platform::media::VideoFrame& frame, ScriptedDetector::Done done) {
                        detector.detect(frame, std::move(done));
                    });
            };
        feed = std::make_unique<HandPoseFeed>(cameras, std::move(factory), platform::media::HostClock::current());
        control = std::make_unique<HandControl>(HandControl::Parts{
            .defaults = defaults,
            .settings = settings,
            .permissions = permissions,
            .cameras = cameras,
            .feed = *feed,
            .input = input,
        });
        control->showAlert = [this](const HandControlAlert& alert) { alerts.push_back(alert); };
        control->onStateChange = [this](HandControl::State state) {
            log << QStringLiteral("state %1").arg(int(state));
        };
        control->onCaptureAction = [this](status::CaptureMenuAction action) {
            log << QStringLiteral("capture %1").arg(int(action));
        };
        control->onRecordingSign = [this](RecordingSign sign) {
            log << (sign == RecordingSign::victory ? QStringLiteral("sign victory") : QStringLiteral("sign thumbsUp"));
        };
        control->onNarrowedCount = [this](int n) { log << QStringLiteral("count %1").arg(n); };
        control->onNarrowedHold = [this](std::optional<int> n, double p) {
            log << QStringLiteral("hold %1 %2").arg(n ? QString::number(*n) : QStringLiteral("-")).arg(p, 0, 'f', 2);
        };
        control->onNarrowedSettle = [this](double p) { log << QStringLiteral("settle %1").arg(p, 0, 'f', 2); };
        control->onNarrowedReady = [this] { log << QStringLiteral("ready"); };
    }
    ~Rig()
    {
        control.reset();
        feed.reset();
        platform::Scheduler::setCurrent(nullptr);
    }

    bool enabledKey() const { return defaults.boolean(QString::fromLatin1(HandControl::kEnabledKey)).value_or(false); }
    QStringList takeLog() { return std::exchange(log, {}); }

    QTemporaryDir dir;
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    HandControlSettings settings{defaults};
    std::shared_ptr<CameraPermission> permissions = std::make_shared<CameraPermission>();
    platform::camera::CameraBroker cameras;
    ScriptedDetector detector;
    platform::input::InputInjector input;
    platform::ManualScheduler scheduler;
    RigDetectors detectors;
    std::unique_ptr<HandPoseFeed> feed;
    std::unique_ptr<HandControl> control;
    std::vector<HandControlAlert> alerts;
    QStringList log;
};

} // namespace nuvaro::hands::testing
