#pragma once

#include "platform/audio/AudioCapture.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform {
class PermissionBroker;
namespace camera {
class CameraBroker;
}
} // namespace nuvaro::platform

namespace nuvaro::recorder {

// What the recorder panel needs of the recording engine: the cameras and
// microphones to choose from, and access to them. system() binds it
// straight to the system; the launched capture hub hands that binding to
// the panel and takes its own default microphone and access from it too.
//
// Lists are asked for when the panel opens; access answers arrive on the
// main thread, never from inside requestAccess() itself, and not at all
// when `context` is gone by then.
struct RecorderDevices {
    enum class Media { audio, video };

    struct Device {
        // What the engine opens: a PulseAudio source name, a camera id.
        QString id;
        QString name;
        bool operator==(const Device&) const = default;
    };

    // In the engine's order.
    std::function<std::vector<Device>()> cameras;
    std::function<std::vector<Device>()> microphones;
    // The system's default device of each kind; none when it has none.
    std::function<std::optional<QString>()> defaultCamera;
    std::function<std::optional<QString>()> defaultMicrophone;
    // What the system last said about access: none when it never decided
    // (no answer yet), else granted or not.
    std::function<std::optional<bool>(Media media)> authorization;
    // Asks for access; `answer` gets true only for granted.
    std::function<void(Media media, QObject* context, std::function<void(bool granted)> answer)> requestAccess;

    // The system as it is: microphones are the sound server's sources
    // (monitors left out) with its default source; cameras the camera
    // broker's devices, without a default (the first is taken). Access is
    // the permission broker's probe, run off the main thread: Linux asks
    // the user nothing, so an answer is what the system offers now, and
    // "never decided" holds only until the first answer of each kind.
    //
    // The lists ask the sound server and the device folder while the caller
    // waits (the server's timeout at most); the engine's binding should
    // hand out lists it keeps.
    static RecorderDevices system(std::shared_ptr<const platform::PermissionBroker> broker,
                                  platform::audio::AudioServer server, platform::camera::CameraBroker& cameras);
};

} // namespace nuvaro::recorder
