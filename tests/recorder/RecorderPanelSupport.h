#pragma once

// A scripted engine for the recorder panel model: device lists the test
// sets, and access answers that wait until the test gives them (the late
// answers Linux never gives), delivered only while the asker lives; and a
// display with a name.
#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderDevices.h"

#include <QPointer>

#include <deque>
#include <map>

namespace nuvaro::test {

inline platform::capture::ScreenInfo namedScreen(std::uint32_t id, const QString& name)
{
    platform::capture::ScreenInfo info;
    info.displayId = id;
    info.outputName = name;
    info.localizedName = name;
    return info;
}

struct ScriptedDevices {
    using Media = recorder::RecorderDevices::Media;
    using Device = recorder::RecorderDevices::Device;

    struct Request {
        Media media;
        QPointer<QObject> context;
        std::function<void(bool)> answer;
    };

    std::vector<Device> cameras;
    std::vector<Device> mics;
    std::optional<QString> defaultCamera;
    std::optional<QString> defaultMic;
    std::map<Media, std::optional<bool>> status{{Media::audio, std::nullopt}, {Media::video, std::nullopt}};
    std::deque<Request> pending;
    // Every answer given is given twice, as a faulty engine might.
    bool requestAccessTwice = false;

    recorder::RecorderDevices bind()
    {
        recorder::RecorderDevices devices;
        devices.cameras = [this] { return cameras; };
        devices.microphones = [this] { return mics; };
        devices.defaultCamera = [this] { return defaultCamera; };
        devices.defaultMicrophone = [this] { return defaultMic; };
        devices.authorization = [this](Media media) { return status.at(media); };
        devices.requestAccess = [this](Media media, QObject* context, std::function<void(bool)> answer) {
            pending.push_back({media, context, std::move(answer)});
        };
        return devices;
    }

    std::size_t asked(Media media) const
    {
        return std::size_t(std::count_if(pending.begin(), pending.end(),
                                         [&](const Request& request) { return request.media == media; }));
    }

    // Answers the oldest request for `media` (false when there is none),
    // and remembers the answer as the system's status.
    bool answer(Media media, bool granted)
    {
        const auto it = std::find_if(pending.begin(), pending.end(),
                                     [&](const Request& request) { return request.media == media; });
        if (it == pending.end())
            return false;
        Request request = std::move(*it);
        pending.erase(it);
        status[media] = granted;
        for (int i = 0; i < (requestAccessTwice ? 2 : 1); ++i)
            if (request.context)
                request.answer(granted);
        return true;
    }
};

} // namespace nuvaro::test
