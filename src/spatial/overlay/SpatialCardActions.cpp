/*
 * Answers small questions about cards from the arguments alone; the one thing kept between calls
 * is the constant list of schemes.
 */
#include "spatial/overlay/SpatialCardActions.h"

#include <QCoreApplication>
#include <QUuid>

namespace nuvaro::spatial::SpatialCardActions {

bool opensExternally(const QUrl& url)
{
    // Built on the first call. A relative URL has an empty scheme, which is not listed, so it is
    // refused.
    static const QStringList allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("tel")};
    return allowed.contains(url.scheme().toLower());
}

QString draftLoadingText(const SpatialAction& action, const QString& prompt)
{
    return prompt.isEmpty() ? title(action) : prompt;
}

SpatialItem sentCard()
{
    // toUpper() applies to the UUID only; the prefix stays lower case.
    return SpatialItem(QStringLiteral("result-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                       SpatialKind::result, QCoreApplication::translate("SpatialCardActions", "Sent"));
}

bool confirms(const SpatialItem& card, const QHash<QString, SpatialItem>& sources, const QString& sourceId)
{
    if (card.kind != SpatialKind::confirmation)
        return false;
    // Keyed by the confirmation's own id; a card without an entry confirms nothing.
    const auto source = sources.constFind(card.id());
    return source != sources.constEnd() && source->id() == sourceId;
}

} // namespace nuvaro::spatial::SpatialCardActions
