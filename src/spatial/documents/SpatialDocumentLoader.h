#pragma once

#include "spatial/documents/SpatialDocResult.h"
#include "spatial/documents/SpatialDocView.h"

#include "platform/Deployment.h"
#include "platform/Result.h"
#include "platform/net/HttpTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace nuvaro::spatial {

// Why a document could not be opened; what the card shows and what the
// answer to the assistant reports.
enum class SpatialDocLoadError {
    SignedOut,         // no access token, or 401
    NoAccess,          // 403, 404
    SourceUnavailable, // 409
    TooLarge,          // 413, a view announcing too much, a download over the cap
    Encrypted,         // 422 "pdf_encrypted"
    Invalid,           // any other 422
    RateLimited,       // 429
    Offline,           // no network, or the network lost in a transfer
    Failed,            // anything else
    LinkExpired,       // 403 on the PDF download
};

namespace SpatialDocLoadErrors {
// The one sentence the user reads.
QString message(SpatialDocLoadError error);
// NoAccess for NoAccess, LoadFailed for every other case.
SpatialDocResult::Status resultStatus(SpatialDocLoadError error);
} // namespace SpatialDocLoadErrors

// The client of the document-signing interface: the view of a document and
// the download of its PDF. No call throws; every failure is a
// SpatialDocLoadError. Nothing is retried or cached. Holds no mutable state:
// several loads may run at once.
class SpatialDocumentLoader {
public:
    // The user's current access token, none when signed out.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    // `base`: the signing interface's API (https, no path of its own needed).
    explicit SpatialDocumentLoader(TokenProvider token, QUrl base = platform::Deployment::signingUrl());

    // GET "submissions/<id>/view" ("submissions/templates/<id>/view" for the
    // source "template") with the user's bearer token, 20 s idle time-out.
    // `id` must be a lower-case UUID: any other id is Failed without a
    // request. No token: SignedOut without a request. Logs
    // "spatial doc: view <source> → <status>".
    QCoro::Task<platform::Result<SpatialDocView, SpatialDocLoadError>> view(QString id, QString source) const;

    // The PDF's bytes from its presigned link (never with the user's token;
    // 60 s idle time-out). The transfer stops as soon as the announced length
    // or the bytes received pass the cap (the announced size + 1024, at most
    // SpatialDocView::maxBytes): TooLarge. A body whose SHA-256 differs from
    // the view's is Failed. 403 is LinkExpired. The link never reaches the
    // log, only statuses do.
    QCoro::Task<platform::Result<QByteArray, SpatialDocLoadError>> download(SpatialDocView::PDF pdf) const;

    // The byte cap of a download.
    static qint64 cap(const SpatialDocView::PDF& pdf);

    // A transport failure: Offline when no connection was made or it broke
    // (libcurl does not tell "not connected" from "host not found", so both
    // count), Failed for everything else, time-outs and cancellation too.
    static SpatialDocLoadError map(const platform::HttpError& error);

private:
    TokenProvider m_token;
    QUrl m_base;
};

} // namespace nuvaro::spatial
