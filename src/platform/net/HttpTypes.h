#pragma once

#include "platform/Async.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <initializer_list>

namespace nuvaro::platform {

// An ordered list of HTTP header fields with case-insensitive names.
class HttpHeaders {
public:
    using Entry = QPair<QByteArray, QByteArray>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Entry> entries);

    // Replaces every field called `name` with one field.
    void set(const QByteArray& name, const QByteArray& value);
    // Appends a field (keeps existing ones of the same name).
    void add(const QByteArray& name, const QByteArray& value);
    // Removes every field called `name`.
    void remove(const QByteArray& name);

    bool contains(const QByteArray& name) const;
    // The first field called `name`, or `fallback`.
    QByteArray value(const QByteArray& name, const QByteArray& fallback = {}) const;
    // Every field called `name`, in order.
    QList<QByteArray> values(const QByteArray& name) const;

    const QList<Entry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    QList<Entry> m_entries;
};

// One HTTP exchange to perform.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;

    // The request body: `body` bytes, or, when `bodyFile` is set, the file's
    // contents streamed from disk (never read into memory). Setting both is
    // an InvalidRequest.
    QByteArray body;
    QString bodyFile;
    // The slice of `bodyFile` to send: `bodyFileLength` bytes from
    // `bodyFileOffset`, or everything from the offset to the end when the
    // length is -1. A negative offset or a length below -1 is an
    // InvalidRequest; a slice that reaches past the file's end is a File
    // error (the file is shorter than the caller thought).
    qint64 bodyFileOffset = 0;
    qint64 bodyFileLength = -1;

    // The exchange fails with Timeout when no byte moves in either direction
    // for this long (connecting and waiting for the answer included); zero
    // disables it.
    std::chrono::milliseconds idleTimeout{30000};

    // When set, the response body (whatever the status) is streamed into this
    // file instead of memory; it is written beside and renamed into place when
    // the exchange completes, and never left behind on failure.
    QString responseFile;
    // Whether the response file's bytes are synced to the disk before it is
    // renamed into place. A caller that syncs the file itself later (and
    // until then treats it as possibly lost in a crash) turns this off to
    // have the file without waiting for a flush of the whole body.
    bool syncResponseFile = true;

    // Cancelling aborts the exchange (HttpError::Cancelled).
    CancelToken cancel;

    // Optional progress reports on the calling thread: bytes so far and the
    // total (-1 when unknown).
    std::function<void(qint64 sent, qint64 total)> uploadProgress;
    std::function<void(qint64 received, qint64 total)> downloadProgress;
};

// What the server answered. Any status is a response, 4xx and 5xx included.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    // The body; empty when it was streamed to HttpRequest::responseFile.
    QByteArray body;
    // Body bytes received (in memory or written to the file).
    qint64 bytesReceived = 0;

    bool isSuccess() const { return status >= 200 && status < 300; }
};

// Why an exchange produced no complete response. The description is made from
// the kind and the status alone: it never contains the URL (presigned URLs are
// bearer secrets), a header or a server-provided text.
struct HttpError {
    enum class Kind {
        Timeout,         // nothing moved for the idle time-out
        Cancelled,       // the request's CancelToken was cancelled
        Network,         // connection, TLS or protocol failure, or a body cut short
        RedirectRefused, // the server redirected to another origin
        File,            // the body file could not be read or the response file written
        InvalidRequest,  // the request itself is malformed (URL, method, body)
    };

    // What a Network error means for the caller.
    enum class Cause {
        None,           // not a Network error
        Unreachable,    // no connection was made: unknown host, DNS failure,
                        // host or network unreachable, connection refused
        ConnectionLost, // the connection broke before the exchange completed
                        // (reset, closed before or during the answer); the
                        // request may have reached the server
        Tls,            // the TLS handshake failed or the certificate is not trusted
        Other,          // anything else: a malformed answer, too many redirects...
    };

    Kind kind = Kind::Network;
    // The HTTP status when headers had arrived before the failure, else 0.
    int status = 0;
    // The transport library's code of the failure (libcurl's CURLcode), 0
    // when none: a number for diagnostics that carries no text.
    int networkCode = 0;
    Cause cause = Cause::None;

    QString description() const;
    static QString kindName(Kind kind);
};

using HttpResult = Result<HttpResponse, HttpError>;

} // namespace nuvaro::platform
