#include "overlays/RecorderChoice.h"

#include "platform/capture/WindowList.h"

#include <limits>

namespace nuvaro::overlays {

const QString RecorderChoice::areaKey = QStringLiteral("capture.area");
const QString RecorderChoice::handGesturesKey = QStringLiteral("capture.handGestures");

QString RecorderChoice::rawValue(Source source)
{
    switch (source) {
    case Source::display:
        return QStringLiteral("display");
    case Source::window:
        return QStringLiteral("window");
    case Source::area:
        return QStringLiteral("area");
    }
    return {};
}

std::optional<RecorderChoice::Source> RecorderChoice::sourceNamed(const QString& raw)
{
    for (Source s : allSources)
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

int RecorderChoice::fingers(Source source)
{
    return static_cast<int>(handSource(source));
}

hands::HandRecordFlow::Source RecorderChoice::handSource(Source source)
{
    switch (source) {
    case Source::display:
        return hands::HandRecordFlow::Source::display;
    case Source::window:
        return hands::HandRecordFlow::Source::window;
    case Source::area:
        return hands::HandRecordFlow::Source::area;
    }
    return hands::HandRecordFlow::Source::display;
}

std::optional<RecorderChoice::Source> RecorderChoice::byFingers(int count)
{
    for (Source s : allSources)
        if (fingers(s) == count)
            return s;
    return std::nullopt;
}

bool RecorderChoice::PickedWindow::isOpen(std::int64_t id)
{
    if (id <= 0 || id > std::numeric_limits<std::uint32_t>::max())
        return false;
    return platform::capture::WindowList::window(static_cast<std::uint32_t>(id)).has_value();
}

bool RecorderChoice::savedHandGestures(const platform::Defaults& defaults)
{
    return defaults.boolean(handGesturesKey).value_or(true);
}

std::uint32_t recorderDisplayId(const platform::capture::ScreenInfo& screen)
{
    return screen.displayId;
}

std::optional<platform::capture::ScreenInfo>
capturedScreen(const std::vector<platform::capture::ScreenInfo>& screens, std::uint32_t displayId)
{
    for (const platform::capture::ScreenInfo& screen : screens)
        if (recorderDisplayId(screen) == displayId)
            return screen;
    return std::nullopt;
}

void recorderHaptic(platform::HapticFeedback::Pattern pattern)
{
    platform::HapticFeedback::current().perform(pattern);
}

} // namespace nuvaro::overlays
