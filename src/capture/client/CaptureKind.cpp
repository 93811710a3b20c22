/*
 * Maps each capture kind to its fixed texts and back, and locates the folder where captures wait.
 */
#include "capture/client/CaptureKind.h"

#include <QStandardPaths>

namespace nuvaro::capture::CaptureKinds {

QString rawValue(CaptureKind kind)
{
    return kind == CaptureKind::Recording ? QStringLiteral("recording") : QStringLiteral("screenshot");
}

QString mime(CaptureKind kind)
{
    return kind == CaptureKind::Recording ? QStringLiteral("video/mp4") : QStringLiteral("image/png");
}

QString prefix(CaptureKind kind)
{
    return kind == CaptureKind::Recording ? QStringLiteral("Screen recording") : QStringLiteral("Screenshot");
}

QString ext(CaptureKind kind) { return kind == CaptureKind::Recording ? QStringLiteral("mp4") : QStringLiteral("png"); }

std::optional<CaptureKind> fromRawValue(const QString& raw)
{
    // Searching through rawValue() keeps one spelling for both directions; the comparison is
    // case-sensitive, so "Recording" gives none.
    for (const CaptureKind kind : all)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

} // namespace nuvaro::capture::CaptureKinds

namespace nuvaro::capture {

QString outboxRoot()
{
    // The generic data location adds no organisation or application name, so the folder does not
    // depend on those settings.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/nuvaro-desktop/capture_outbox");
}

} // namespace nuvaro::capture
