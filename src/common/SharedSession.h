#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <functional>
#include <optional>

namespace nuvaro::common {

// The sign-in that the application shares with the drive process: one JSON
// file, "session.json", in the app group's container, and payload-free
// cross-process notices that say when to re-read it. Both executables link
// this code and behave identically.
//
// File format (both processes rely on it): one UTF-8 JSON object with sorted
// keys and no white space: "accessToken" (string), "refreshToken" (string,
// left out when there is none; null reads as none), "updatedAt" (UTC
// internet date-time with whole seconds, e.g. "2026-01-31T09:15:00Z"; a value
// with fractional seconds makes the file unreadable), "userId" (string).
// Other keys are ignored. The file is replaced atomically and has mode 0600
// from the moment it exists. Anything unreadable counts as no session, and so
// does a date whose UTC value lies outside the years 1 to 9999 (it could not
// be written back).
class SharedSession {
public:
    static constexpr const char* appGroup = "T5M8Q2RWX9.com.corby.works.nuvarodesktop";
    static constexpr const char* fileName = "session.json";
    static constexpr const char* changedNotification = "com.corby.works.nuvarodesktop.session-changed";
    static constexpr const char* neededNotification = "com.corby.works.nuvarodesktop.session-needed";
    // The log subsystem of the shared code, the same in both executables.
    static constexpr const char* logSubsystem = "com.corby.works.nuvarodesktop.FileProvider";

    // The service's API base URL (the refresh call goes below it).
    static QUrl apiBase();

    struct Session {
        QString accessToken;
        std::optional<QString> refreshToken;
        QString userId;
        QDateTime updatedAt;

        // Stores the user id in lower case.
        Session(QString accessToken, std::optional<QString> refreshToken, QString userId, QDateTime updatedAt);

        // The access token's expiry, read from its JWT payload.
        std::optional<QDateTime> accessTokenExpiry() const;

        // All four fields equal, updatedAt included.
        bool operator==(const Session&) const = default;

    private:
        friend class SharedSession;
        struct AsStored {};
        Session(AsStored, QString accessToken, std::optional<QString> refreshToken, QString userId,
                QDateTime updatedAt);
    };

    // The path of `name` in the app group's container; none when the process
    // has no container.
    static std::optional<QString> containerFile(const QString& name);

    // The session file's path; none when the process has no container.
    static std::optional<QString> fileAddress();

    // The session in the file, or none (no container, no file, anything
    // unreadable). Logs nothing.
    static std::optional<Session> read();

    // Replaces the file with `session` and posts the changed notice. A failure
    // is logged and leaves the previous file; then nothing is posted.
    static void write(const Session& session);

    // Removes the file and posts the changed notice. A missing file counts as
    // removed; a file that cannot be removed is logged as a failure, and the
    // notice still goes out so that the other process re-reads.
    static void clear();

    // Writes `newSession` only when the file still holds `expected` (access
    // token, refresh token and user id; not the date). Atomic against other
    // callers of this process, not against the other process. True only when
    // the file now holds `newSession`; a failed write is logged, keeps the
    // previous file and posts nothing.
    static bool writeIfUnchanged(const Session& expected, const Session& newSession);

    // Posts a notice by name to every process observing it.
    static void post(const QString& name);

    // Asks the application for a fresh session (drive process).
    static void requestFreshToken();

    // Calls `handler` on every later notice of `name`, after the handlers
    // added before it, on the notice delivery thread (not the main thread).
    // Handlers stay for the life of the process.
    static void observe(const QString& name, std::function<void()> handler);

    // Token refresh (drive process). The access token to use now, renewed
    // first when it expires within `leeway` seconds; none when there is no
    // session, or when the token expired and could not be renewed (also when
    // there is no refresh token to renew it with). Await on the thread that
    // runs the main event loop.
    //
    // With `forUser`, the token returned always belongs to that user's
    // session: when the session changed to another user meanwhile (before
    // the call or while a renewal ran), the answer is none.
    //
    // A renewal whose write-back failed is kept in memory for this process
    // (the service has already spent the old refresh token) and written at
    // the next call, as long as the file still holds the session it renewed;
    // any newer session in the file, or none, wins over it.
    static constexpr double defaultLeeway = 300;
    static QCoro::Task<std::optional<QString>> validAccessToken(double leeway = defaultLeeway,
                                                                std::optional<QString> forUser = std::nullopt);

    // Renews unconditionally (joining a renewal under way); the new token, the
    // token the application wrote meanwhile, or none. `forUser` as above.
    static QCoro::Task<std::optional<QString>> refreshed(std::optional<QString> forUser = std::nullopt);

    // The "exp" claim of a JWT as a UTC date (fractions kept); none when the
    // token is not a three-part JWT whose payload holds a numeric "exp"
    // within the years 1 to 9999.
    static std::optional<QDateTime> jwtExpiry(const QString& token);

    // The file's bytes for a session, and a session from the file's bytes.
    static QByteArray encode(const Session& session);
    static std::optional<Session> decode(const QByteArray& bytes);

    // Whole-second UTC internet date-time, and its strict reader (none for a
    // UTC value outside the years 1 to 9999).
    static QString formatDate(const QDateTime& date);
    static std::optional<QDateTime> parseDate(const QString& text);

private:
    // The token refresh and its single flight (SharedSessionRefresh.cpp).
    friend class SessionRefresher;

    enum class WriteBack { Written, Changed, Failed };

    // write(), telling whether the file was written.
    static bool writeReporting(const Session& session);
    // writeIfUnchanged(), telling a file that changed from a failed write.
    static WriteBack writeBack(const Session& expected, const Session& newSession);
};

} // namespace nuvaro::common
