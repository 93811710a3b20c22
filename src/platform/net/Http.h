#pragma once

#include "platform/net/HttpTypes.h"

#include <QCoroTask>

namespace nuvaro::platform {

// The one HTTP transport of the application, on libcurl.
//
// - Exchanges run on the calling thread's Qt event loop; progress reports
//   and completions arrive on that thread. Each thread keeps its own
//   connections for reuse. No cookies are sent or stored, nothing is cached,
//   and no proxy is used.
// - Nothing is ever sent twice on its own: a request whose connection breaks
//   fails with a Network error (ConnectionLost), even when it may have reached
//   the server, and the caller decides whether to send it again.
// - Redirects (301, 302, 303, 307, 308; at most 10) are followed only within
//   the request's origin (scheme, host and port); any other is refused with
//   HttpError::RedirectRefused before anything is sent there. 307 and 308
//   repeat the request with its body; 303, and 301/302 after a POST, become
//   a GET without one.
// - A reply that carries a status (401, 500...) is an HttpResponse. Only a
//   failure of the transport itself (including a body cut after the headers)
//   is an HttpError.
// - Bodies stream from and to files with bounded memory.
// - When NUVARO_EXTRA_CA_FILE names a PEM file, its certificates are trusted
//   in addition to the system's.
// - Nothing here logs; errors never carry the URL.
class HttpTransport {
public:
    // Performs `request` on the calling thread's event loop.
    static QCoro::Task<HttpResult> send(HttpRequest request);

    // True when a and b share scheme, host (case-insensitive) and port
    // (default ports filled in).
    static bool sameOrigin(const QUrl& a, const QUrl& b);
};

} // namespace nuvaro::platform
