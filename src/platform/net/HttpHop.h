#pragma once

// One request/response of HttpTransport::send(), without following
// redirects. Internal to the transport: callers use HttpTransport.

#include "platform/net/HttpTypes.h"

#include <QCoroTask>

#include <optional>

class QFileDevice;

namespace nuvaro::platform::detail {

// The outcome of one hop.
struct Hop {
    std::optional<HttpError> error;
    HttpResponse response;
    // Set when the response is a redirect (a 301, 302, 303, 307 or 308 with a
    // Location): where it points, resolved against the hop's URL. Its body
    // is dropped.
    std::optional<QUrl> location;
};

// Sends `request` (already validated) to `url` as `method`, with its body
// when `withBody` (a redirect that became a GET goes without). A final
// response's body goes to `download` when given, else to memory.
//
// Runs on the calling thread's event loop, on libcurl: one multi handle per
// thread keeps the connections for reuse. Nothing is ever sent twice: when a
// kept connection turns out dead after the request went out, the hop fails
// (Network, ConnectionLost) rather than repeating it on a new connection.
QCoro::Task<Hop> performHop(const HttpRequest& request, QUrl url, QByteArray method, bool withBody,
                            QFileDevice* download);

} // namespace nuvaro::platform::detail
