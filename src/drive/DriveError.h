#pragma once

#include "drive/DriveRecords.h"
#include "platform/Result.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QString>

#include <optional>

namespace nuvaro::drive {

// The failure of a drive call. Besides the drive's own cases it carries the
// two outcomes every asynchronous call may also end in: cancellation, and a
// foreign error (the file system's, an unreadable answer) kept by domain and
// code.
//
// Texts are made from codes, statuses and the service's answers only, never
// from the network library's own error texts (they may carry presigned URLs),
// so a DriveError can go to a log line.
class DriveError {
public:
    enum class Kind {
        // The item's version on the service no longer matches the request's;
        // `current()` is the service's row when the answer carried one.
        Conflict,
        // Any other failure; `message()` says what failed. Its shape is read
        // by retry decisions: "network: <code>" is a connection failure,
        // "... HTTP 5.." a server fault of the service.
        Server,
        // No access token, or the service refused it.
        Unauthorized,
        // The item, its folder, the destination or a staged upload is gone.
        NotFound,
        // An item of that name already exists in the target folder.
        NameCollision,
        // The user's storage is full.
        QuotaExceeded,
        // The change cursor is too old to continue from.
        CursorExpired,
        // The service could not be reached.
        Offline,
        // The caller cancelled the work.
        Cancelled,
        // Another component's error (`foreign()`).
        Foreign,
    };

    static DriveError conflict(std::optional<DriveItem> current);
    static DriveError server(QString message);
    static DriveError unauthorized() { return DriveError(Kind::Unauthorized); }
    static DriveError notFound() { return DriveError(Kind::NotFound); }
    static DriveError nameCollision() { return DriveError(Kind::NameCollision); }
    static DriveError quotaExceeded() { return DriveError(Kind::QuotaExceeded); }
    static DriveError cursorExpired() { return DriveError(Kind::CursorExpired); }
    static DriveError offline() { return DriveError(Kind::Offline); }
    static DriveError cancelled() { return DriveError(Kind::Cancelled); }
    static DriveError foreign(platform::fp::Error error);

    // Server with an empty message; lets results be default-constructed.
    DriveError() = default;

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }

    // Conflict: the service's current row, when given.
    const std::optional<DriveItem>& current() const { return m_current; }
    // Server: the failure text.
    const QString& message() const { return m_message; }
    // Foreign: the error as its component reported it.
    const platform::fp::Error& foreignError() const { return m_foreign; }

    // A short text for log lines ("conflict", "server: drive_sync_list: x").
    QString description() const;

    bool operator==(const DriveError&) const = default;

private:
    explicit DriveError(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Server;
    std::optional<DriveItem> m_current;
    QString m_message;
    platform::fp::Error m_foreign;
};

// What every drive call returns.
template <typename T>
using DriveResult = platform::Result<T, DriveError>;

} // namespace nuvaro::drive
