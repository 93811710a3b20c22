/*
 * Converts the recorder's sources between stored names, finger counts and the hand flow's values,
 * and reads and writes the saved area and the hand-sign setting. The reverse lookups search
 * allSources with the forward function, so the two directions cannot drift apart. A saved area is
 * checked step by step before use: types first, then size, id range and an attached monitor, and
 * the first failure gives none.
 */
#include "overlays/RecorderChoice.h"

#include "overlays/StringForms.h"
#include "platform/capture/WindowList.h"

#include <cmath>

#include <limits>

namespace nuvaro::overlays {

const QString RecorderChoice::areaKey = QStringLiteral("capture.area");
const QString RecorderChoice::handGesturesKey = QStringLiteral("capture.handGestures");

namespace {

// Smaller areas are leftovers of a slip, not a choice.
constexpr qreal kMinAreaSide = 16;

// An integer entry (a double with no fraction counts, as a number object's
// integer would); none for anything else, Booleans included.
std::optional<qint64> integerEntry(const QVariant& value)
{
    // Unsigned 64-bit values fall to the default too, like Booleans and text.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // 3.0 passes as 3, while 3.5, NaN and the infinities give none. The bound lies just below
        // 2^53 (about 9.007e15), so an accepted double is an exact integer and the cast cannot
        // overflow.
        if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9.0e15)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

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
    // Reached only by a value outside the enumeration; gives a null string.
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
    // Relies on the hand flow's enumerators having the finger counts as their values; renumbering
    // them changes the signs.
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
    // Checked before narrowing: 4294967297 would otherwise wrap to 1 and ask about a different
    // window.
    if (id <= 0 || id > std::numeric_limits<std::uint32_t>::max())
        return false;
    return platform::capture::WindowList::window(static_cast<std::uint32_t>(id)).has_value();
}

std::optional<RecorderChoice::Area>
RecorderChoice::savedArea(const std::vector<platform::capture::ScreenInfo>& screens, const platform::Defaults& defaults)
{
    const std::optional<QVariantMap> stored = defaults.dictionary(areaKey);
    if (!stored)
        return std::nullopt;
    // A missing entry comes back as an invalid QVariant and fails the type checks just as a wrong
    // one does.
    const std::optional<qint64> display = integerEntry(stored->value(QStringLiteral("display")));
    const QVariant rectText = stored->value(QStringLiteral("rect"));
    // The type is tested rather than converted, as toString() would also turn a number into text.
    if (!display || rectText.typeId() != QMetaType::QString)
        return std::nullopt;
    const QRectF rect = rectFromString(rectText.toString());
    // Both sides must reach the minimum: 16 × 16 passes, 200 × 15 does not.
    if (rect.width() < kMinAreaSide || rect.height() < kMinAreaSide)
        return std::nullopt;
    // Without this, -1 would become display 4294967295 in the cast.
    if (*display < 0 || *display > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const auto id = static_cast<std::uint32_t>(*display);
    // An area on a detached monitor is none for now; as the entry stays stored, it is found again
    // once that monitor returns.
    if (!capturedScreen(screens, id))
        return std::nullopt;
    return Area{id, rect};
}

bool RecorderChoice::setSavedArea(const std::optional<Area>& area, platform::Defaults& defaults)
{
    if (!area)
        return defaults.remove(areaKey);
    // Written as a 64-bit integer and a text, types that savedArea() accepts.
    return defaults.setValue(areaKey, QVariantMap{{QStringLiteral("display"), qint64(area->displayId)},
                                                   {QStringLiteral("rect"), rectString(area->rect)}});
}

bool RecorderChoice::savedHandGestures(const platform::Defaults& defaults)
{
    return defaults.boolean(handGesturesKey).value_or(true);
}

std::uint32_t recorderDisplayId(const platform::capture::ScreenInfo& screen)
{
    // capturedScreen() and the area selector both take the id from here, so saved and looked-up
    // ids agree.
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
