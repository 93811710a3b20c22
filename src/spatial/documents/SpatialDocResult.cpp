/*
 * Turns the answer to a document effect into its wire message and limits how often effects may
 * run. statusName() is the single table of wire names: json() writes through it and statusNamed()
 * searches it. The limiter is separate and keeps only its own list of times.
 */
#include "spatial/documents/SpatialDocResult.h"

#include <QJsonArray>

namespace nuvaro::spatial {

namespace {

// statusNamed() tries only the values listed here, so a new status needs an entry here as well as
// a case in statusName().
constexpr SpatialDocResult::Status kStatuses[] = {
    SpatialDocResult::Status::Shown,   SpatialDocResult::Status::NotVisible,  SpatialDocResult::Status::NoAccess,
    SpatialDocResult::Status::LoadFailed, SpatialDocResult::Status::NoText, SpatialDocResult::Status::Unsupported,
    SpatialDocResult::Status::Busy,
};

// A default QJsonValue is null, so an unset text keeps its key in the message.
QJsonValue orNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(); }

} // namespace

QString SpatialDocResult::statusName(Status status)
{
    switch (status) {
    case Status::Shown: return QStringLiteral("shown");
    case Status::NotVisible: return QStringLiteral("not_visible");
    case Status::NoAccess: return QStringLiteral("no_access");
    case Status::LoadFailed: return QStringLiteral("load_failed");
    case Status::NoText: return QStringLiteral("no_text");
    case Status::Unsupported: return QStringLiteral("unsupported");
    case Status::Busy: return QStringLiteral("busy");
    }
    return {};
}

std::optional<SpatialDocResult::Status> SpatialDocResult::statusNamed(const QString& wire)
{
    for (const Status status : kStatuses) {
        if (statusName(status) == wire)
            return status;
    }
    return std::nullopt;
}

QJsonObject SpatialDocResult::json() const
{
    QJsonArray foundArray;
    for (const Found& entry : found)
        foundArray.append(QJsonObject{{QStringLiteral("i"), entry.i}, {QStringLiteral("tier"), entry.tier}});
    QJsonArray missingArray;
    for (const Missing& entry : missing) {
        missingArray.append(QJsonObject{{QStringLiteral("i"), entry.i},
                                        {QStringLiteral("reason"), entry.reason},
                                        {QStringLiteral("fallback"), orNull(entry.fallback)}});
    }
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("doc_effect_result")},
        {QStringLiteral("v"), 1},
        {QStringLiteral("effect_id"), effectId},
        {QStringLiteral("doc"), orNull(doc)},
        {QStringLiteral("status"), statusName(status)},
        {QStringLiteral("found"), foundArray},
        {QStringLiteral("missing"), missingArray},
        {QStringLiteral("stale_rev"), staleRev},
        {QStringLiteral("loaded_rev"), orNull(loadedRev)},
    };
}

bool SpatialDocEffectLimiter::allow(double now)
{
    // Times a full second old leave first. With effects allowed at 0.0, 0.1, 0.2 and 0.3, a call
    // at 0.9 still counts four and is refused; at 1.0 the first has gone, three remain and the
    // call is allowed.
    m_times.removeIf([now](double t) { return now - t >= 1.0; });
    if (m_times.size() >= perSecond)
        return false;
    m_times.append(now);
    return true;
}

} // namespace nuvaro::spatial
