#pragma once

// The data source's draft and send operations as coroutines that hold their
// own copies of the client and a share of the session cache, so that a call
// outlives the SpatialData that started it. Internal to the data layer:
// SpatialData's members are the interface (see there).

#include "spatial/data/SpatialAPI.h"
#include "spatial/data/SpatialConversation.h"
#include "spatial/data/SpatialSessionCache.h"
#include "spatial/items/SpatialItem.h"

#include "platform/Async.h"
#include "platform/Deployment.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::spatial::SpatialDrafts {

using platform::CancelToken;
template <typename T>
using Query = QCoro::Task<SpatialResult<T>>;
using Cards = QList<SpatialItem>;
using Cache = std::shared_ptr<SpatialSessionCache>;

// What sending e-mail needs of the world outside the service.
struct Outside {
    // Hands a "mailto:" link to the desktop's mail app; false when it could
    // not. None: every hand-off fails.
    std::function<bool(const QUrl&)> openUrl;
    // The service's own domain, whose subdomains may serve webmail.
    QString serviceDomain;
    // The webmail endpoint when the service names none it may use.
    QUrl webmailDefault = platform::Deployment::webmailUrl();
};

Query<SpatialSessionCache::Profile> profile(SpatialAPI api, Cache cache, CancelToken cancel);

Query<SpatialItem> emailDraft(SpatialAPI api, Cache cache, QString name, QString email, QString topic,
                              CancelToken cancel);
Query<SpatialItem> messageDraft(SpatialAPI api, Cache cache, SpatialConversation chat, QString topic,
                                CancelToken cancel);

Query<Cards> emailDraftOrCandidates(SpatialAPI api, Cache cache, QString recipient, QString topic,
                                    CancelToken cancel);
Query<Cards> messageDraftOrCandidates(SpatialAPI api, Cache cache, QString recipient, QString topic,
                                      CancelToken cancel);
Query<SpatialItem> draft(SpatialAPI api, Cache cache, SpatialKind kind, QString prompt,
                         std::optional<SpatialItem> from, CancelToken cancel);

Query<SpatialItem> sendMessage(SpatialAPI api, Cache cache, std::optional<QString> chatId, QString recipient,
                               QString body, std::optional<QString> source, CancelToken cancel);
Query<SpatialItem> sendEmail(SpatialAPI api, Cache cache, Outside outside, QString to, QString subject, QString body,
                             CancelToken cancel);
QCoro::Task<QUrl> webmailBase(SpatialAPI api, Cache cache, Outside outside, CancelToken cancel);

} // namespace nuvaro::spatial::SpatialDrafts
