#pragma once

#include "platform/HttpTypes.h"

#include <QCoroTask>

class QNetworkAccessManager;

namespace nuvaro::platform {

// The one HTTP transport of the application, on QtNetwork.
//
// - One QNetworkAccessManager per thread, without cookies (none sent, none
//   stored) or cache.
// - Redirects (301, 302, 303, 307, 308; at most 10) are followed only within
//   the request's origin (scheme, host and port); any other is refused with
//   HttpError::RedirectRefused before anything is sent there. 307 and 308
//   repeat the request with its body; 303, and 301/302 after a POST, become
//   a GET without one.
// - The HTTP status is read before the network error: a reply that carries a
//   status (401, 500...) is an HttpResponse. Only a failure of the transport
//   itself (including a body cut after the headers) is an HttpError.
// - Bodies stream from and to files with bounded memory.
// - When NUVARO_EXTRA_CA_FILE names a PEM file, its certificates are trusted
//   in addition to the system's.
// - Nothing here logs; errors never carry the URL.
class HttpTransport {
public:
    // Performs `request` on the calling thread's event loop.
    static QCoro::Task<HttpResult> send(HttpRequest request);

    // The calling thread's network manager (made on first use and deleted
    // with the thread, or with the application for the main thread).
    static QNetworkAccessManager& threadManager();

    // True when a and b share scheme, host (case-insensitive) and port
    // (default ports filled in).
    static bool sameOrigin(const QUrl& a, const QUrl& b);
};

} // namespace nuvaro::platform
