#pragma once

#include "platform/net/HttpTypes.h"
#include "platform/Result.h"

#include <QString>
#include <QUrl>

namespace nuvaro::capture {

// The capture client's own failure: a message from or about the service, or
// no signed-in user.
//
// Its printed form (description()) is read by other code and must keep its
// shape: `signedOut`, or `server("<message>")` with the message as a quoted
// literal (quotes and backslashes escaped with a backslash; line breaks, tabs
// and other control characters escaped as \n, \r, \t, \0 and \u{<hex>}, so a
// log line stays one line). The service's error code is read back from it
// (LiveUpload::errorCode), and storage status treats any printed form holding
// "quota_exceeded" as a full quota.
class APIError {
public:
    enum class Case {
        Server,    // a failure described by message()
        SignedOut, // no access token, or the service answered HTTP 401
    };

    static APIError server(QString message) { return APIError(Case::Server, std::move(message)); }
    static APIError signedOut() { return APIError(Case::SignedOut, {}); }

    Case kind() const { return m_case; }
    bool isSignedOut() const { return m_case == Case::SignedOut; }
    // Server: the message; empty for signedOut.
    const QString& message() const { return m_message; }

    QString description() const;

    bool operator==(const APIError&) const = default;

private:
    APIError(Case c, QString message) : m_case(c), m_message(std::move(message)) {}

    Case m_case = Case::Server;
    QString m_message;
};

// Any failure of a capture client call: an APIError, or a failure that
// passed through from below (the network, an unreadable reply, the local
// file, a cancellation).
//
// Every text is safe to log: a URL is named by scheme, host, port and path
// only (presigned URLs carry their credentials in the query), a token never
// appears, and the service's own texts are cleaned of anything secret
// before an APIError keeps them.
class CaptureError {
public:
    enum class Kind {
        Api,          // api() says which
        Network,      // the exchange produced no answer (no connection,
                      // time-out, a cut connection, a refused redirect)
        InvalidReply, // a 2xx answer that is not JSON
        File,         // the local file could not be read
        Cancelled,    // the caller's CancelToken was cancelled
        Failure,      // the live upload's or the replace's own failure
                      // (LiveUpload::Failure), printed as its bare text
    };

    // An APIError converts implicitly: `co_return APIError::signedOut();`.
    CaptureError(APIError error) : m_kind(Kind::Api), m_api(std::move(error)) {}
    CaptureError() : CaptureError(APIError::server({})) {}

    // The APIError cases as CaptureErrors (what a call returns).
    static CaptureError server(QString message) { return APIError::server(std::move(message)); }
    static CaptureError signedOut() { return APIError::signedOut(); }
    // A transport failure of a request to `url`; a cancelled exchange is
    // cancelled().
    static CaptureError network(const platform::HttpError& error, const QUrl& url);
    // A 2xx answer of `rpcName` that is not JSON.
    static CaptureError invalidReply(const QString& rpcName);
    // `what` failed on the local file with the system's `errorCode` (errno).
    static CaptureError file(const QString& what, int errorCode);
    static CaptureError cancelled() { return CaptureError(Kind::Cancelled, {}); }
    // A failure the upload code describes itself ("preview failed",
    // "files_mpu_part_url: no part_url"...); its printed form is `text`.
    static CaptureError failure(QString text) { return CaptureError(Kind::Failure, std::move(text)); }

    Kind kind() const { return m_kind; }
    bool isApi() const { return m_kind == Kind::Api; }
    // The APIError; null unless kind() is Api.
    const APIError* api() const { return m_kind == Kind::Api ? &m_api : nullptr; }
    bool isSignedOut() const { return isApi() && m_api.isSignedOut(); }
    bool isCancelled() const { return m_kind == Kind::Cancelled; }
    bool isFailure() const { return m_kind == Kind::Failure; }

    // The printed form: APIError::description() for an APIError; otherwise a
    // short text such as "network error: HTTP request timed out
    // (https://host/path)" or "file error: cannot open the capture (No such
    // file or directory)".
    QString description() const;

    bool operator==(const CaptureError&) const = default;

private:
    CaptureError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind = Kind::Api;
    APIError m_api = APIError::server({});
    QString m_detail;
};

template <typename T>
using CaptureResult = platform::Result<T, CaptureError>;

// `url` without what may be secret: scheme, host, port and path, never the
// user info, query or fragment.
QString safeUrlText(const QUrl& url);

} // namespace nuvaro::capture
