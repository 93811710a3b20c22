/*
 * Builds the drive errors that carry data and turns an error into a short text for log lines. Each
 * factory starts from a bare kind and fills in the one field that belongs to it, so the fields of
 * other kinds stay at their defaults, which equality also compares.
 */
#include "drive/DriveError.h"

namespace nuvaro::drive {

DriveError DriveError::conflict(std::optional<DriveItem> current)
{
    DriveError error(Kind::Conflict);
    error.m_current = std::move(current);
    return error;
}

DriveError DriveError::server(QString message)
{
    DriveError error(Kind::Server);
    error.m_message = std::move(message);
    return error;
}

DriveError DriveError::foreign(platform::fp::Error foreignError)
{
    DriveError error(Kind::Foreign);
    error.m_foreign = std::move(foreignError);
    return error;
}

QString DriveError::description() const
{
    switch (m_kind) {
    case Kind::Conflict:
        return QStringLiteral("version conflict");
    case Kind::Server:
        return QStringLiteral("server: ") + m_message;
    case Kind::Unauthorized:
        return QStringLiteral("unauthorized");
    case Kind::NotFound:
        return QStringLiteral("not found");
    case Kind::NameCollision:
        return QStringLiteral("name collision");
    case Kind::QuotaExceeded:
        return QStringLiteral("quota exceeded");
    case Kind::CursorExpired:
        return QStringLiteral("cursor expired");
    case Kind::Offline:
        return QStringLiteral("offline");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::Foreign:
        // Only the domain and code are printed; a text the foreign error carries stays out of the
        // log line.
        return m_foreign.domain + QLatin1Char(' ') + QString::number(m_foreign.code);
    }
    return {};
}

} // namespace nuvaro::drive
