/*
 * Fills a RecorderDevices with functions that read the sound server, the camera broker and the
 * permission broker. Access takes two steps: requestAccess probes on a pool thread and stores the
 * result, while authorization only reads what was stored. Copies of the struct share that store
 * through a shared pointer.
 */
#include "recorder/RecorderDevices.h"

#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "recording/CaptureEngine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace nuvaro::recorder {

namespace {

// The last probe answer of each kind, shared by every copy of one binding.
struct Answers {
    std::mutex mutex;
    std::optional<bool> audio;
    std::optional<bool> video;

    // Returns a reference into the struct, so the caller must hold `mutex` for as long as it uses
    // it.
    std::optional<bool>& of(RecorderDevices::Media media) { return media == RecorderDevices::Media::audio ? audio : video; }
};

} // namespace

RecorderDevices RecorderDevices::system(std::shared_ptr<const platform::PermissionBroker> broker,
                                        platform::audio::AudioServer server, platform::camera::CameraBroker& cameras)
{
    RecorderDevices devices;
    devices.microphones = [server] {
        std::vector<Device> list;
        for (const recording::CaptureDevice& microphone : recording::CaptureEngine::microphones(server))
            list.push_back({microphone.uniqueId, microphone.localizedName});
        return list;
    };
    devices.defaultMicrophone = [server]() -> std::optional<QString> {
        // A failed query and an empty name both count as having no default.
        auto name = platform::audio::AudioCapture::defaultSourceName(server);
        if (!name.ok() || name.value().isEmpty())
            return std::nullopt;
        return name.value();
    };
    // Captured by reference, so the camera broker must outlive every copy of the binding.
    devices.cameras = [&cameras] {
        std::vector<Device> list;
        for (const platform::camera::CameraDevice& camera : cameras.devices())
            list.push_back({camera.id, camera.name});
        return list;
    };
    devices.defaultCamera = [] { return std::optional<QString>(); };

    auto answers = std::make_shared<Answers>();
    devices.authorization = [answers](Media media) {
        std::lock_guard lock(answers->mutex);
        return answers->of(media);
    };
    devices.requestAccess = [answers, broker](Media media, QObject* context, std::function<void(bool)> answer) {
        // The microphone probe may wait for the sound server: off the main
        // thread, answered on it.
        QThreadPool::globalInstance()->start([answers, broker, media, self = QPointer<QObject>(context),
                                              answer = std::move(answer)] {
            const platform::ProbeAnswer probe = media == Media::audio ? broker->microphone() : broker->camera();
            {
                // The lock covers the store but not the probe, so authorization() does not wait
                // for a slow sound server.
                std::lock_guard lock(answers->mutex);
                answers->of(media) = probe.granted;
            }
            // Posted after the store, so authorization() already has a value when `answer` runs. A
            // null context counts as gone: the result is kept, but `answer` is not called.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, answer, granted = probe.granted] {
                    if (self && answer)
                        answer(granted);
                },
                Qt::QueuedConnection);
        });
    };
    return devices;
}

} // namespace nuvaro::recorder
