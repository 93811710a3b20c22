#pragma once

#include "spatial/items/SpatialItem.h"

#include <QHash>
#include <QString>
#include <QUrl>

namespace nuvaro::spatial {

// The rules of what the overlay does with a card's actions, without a view.
namespace SpatialCardActions {

// Whether a card's external link may leave the application: its scheme, in
// any case, is http, https, mailto or tel. The assistant writes free-form
// links onto cards, so nothing else (file, ftp, our own nuvarodesktop:) is
// handed to the desktop.
bool opensExternally(const QUrl& url);

// The loading card's text while a draft is written: the prompt, or the
// action's button title when the prompt is empty.
QString draftLoadingText(const SpatialAction& action, const QString& prompt);

// The card that stands for a send the data layer answered with nothing: id
// "result-" and a new UUID, kind result, title "Sent".
SpatialItem sentCard();

// Whether `card` is a confirmation made from the item `sourceId`, by the
// confirmation sources (confirmation card id -> the item it was made from).
bool confirms(const SpatialItem& card, const QHash<QString, SpatialItem>& sources, const QString& sourceId);

} // namespace SpatialCardActions

} // namespace nuvaro::spatial
