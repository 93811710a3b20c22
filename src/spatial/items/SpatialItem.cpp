/*
 * Builds the loading, error and confirmation cards, giving each a fresh prefixed id and filling
 * only the fields its case needs.
 */
#include "spatial/items/SpatialItem.h"

#include <QCoreApplication>
#include <QUuid>

namespace nuvaro::spatial {
namespace {

QString text(const char* source) { return QCoreApplication::translate("SpatialItem", source); }

QString newId(const char* prefix)
{
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

SpatialItem SpatialItem::loading(const QString& request)
{
    SpatialItem item(newId("loading-"), SpatialKind::loading, request);
    item.subtitle = text("Looking it up in Nuvaro…");
    return item;
}

SpatialItem SpatialItem::error(const QString& message, const std::optional<QString>& request)
{
    // Only a missing request falls back to the stock title; an empty string is kept.
    SpatialItem item(newId("error-"), SpatialKind::error, request.value_or(text("Couldn't do that")));
    item.body = message;
    return item;
}

SpatialItem SpatialItem::confirmation(const SpatialAction& action, const SpatialItem* source)
{
    // The qualifier is needed because the member `title` would otherwise hide the free function.
    SpatialItem item(newId("confirm-"), SpatialKind::confirmation, spatial::title(action) + QLatin1Char('?'));
    item.pending = action;
    // Before `::` the compiler looks up only namespaces, types and templates, so `action::` names
    // the namespace despite the parameter.
    if (const auto* email = std::get_if<action::SendEmail>(&action)) {
        item.subtitle = text("To %1").arg(email->to);
        item.fields = {SpatialField{text("Subject"), email->subject, std::nullopt}};
        item.body = email->body;
    } else if (const auto* message = std::get_if<action::SendMessage>(&action)) {
        item.subtitle = text("To %1").arg(message->recipient);
        item.body = message->body;
    } else if (source) {
        // Copies the title, so the card keeps no pointer to `source`.
        item.subtitle = source->title;
    }
    return item;
}

} // namespace nuvaro::spatial
