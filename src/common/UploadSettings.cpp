/*
 * Reads and writes two values in the app group's defaults, opening the suite anew for each access.
 * The setters store what they are given, and the getters supply the fallbacks. The eviction size
 * combines both values.
 */
#include "common/UploadSettings.h"

#include "common/SharedSession.h"
#include "platform/Defaults.h"

namespace nuvaro::common {

QList<qint64> UploadSettings::thresholds()
{
    return {50'000'000, 100'000'000, 250'000'000, 500'000'000, 1'000'000'000};
}

platform::Defaults* UploadSettings::defaults()
{
    return platform::Defaults::appGroup(QString::fromLatin1(SharedSession::appGroup));
}

bool UploadSettings::freeUpSpace()
{
    auto* suite = defaults();
    return suite ? suite->boolean(QString::fromLatin1(freeUpSpaceKey)).value_or(false) : false;
}

void UploadSettings::setFreeUpSpace(bool on)
{
    if (auto* suite = defaults())
        suite->setValue(QString::fromLatin1(freeUpSpaceKey), on);
}

qint64 UploadSettings::thresholdBytes()
{
    auto* suite = defaults();
    if (!suite)
        return defaultThreshold;
    const auto stored = suite->integer(QString::fromLatin1(thresholdKey));
    // The range is checked on reading, not in the setter: a stored 0 or -5 gives 100'000'000,
    // while a stored 1 is returned as it is.
    return stored && *stored >= 1 ? *stored : defaultThreshold;
}

void UploadSettings::setThresholdBytes(qint64 bytes)
{
    if (auto* suite = defaults())
        suite->setValue(QString::fromLatin1(thresholdKey), bytes);
}

std::optional<qint64> UploadSettings::evictionThreshold()
{
    if (!defaults() || !freeUpSpace())
        return std::nullopt;
    return thresholdBytes();
}

} // namespace nuvaro::common
