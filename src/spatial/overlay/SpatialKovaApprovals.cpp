/*
 * Tracks confirmation requests in two containers keyed by card id: the open requests and those
 * being approved. present() adds a request, approve() marks it but leaves it open, and approved()
 * or deny() removes it. A marked id is therefore also an open one.
 */
#include "spatial/overlay/SpatialKovaApprovals.h"

#include "spatial/overlay/SpatialKova.h"

#include <QCoreApplication>

namespace nuvaro::spatial {

using assistant::KovaConfirmation;

SpatialKovaApprovals::Presented SpatialKovaApprovals::present(const KovaConfirmation& confirmation)
{
    // The map is keyed by card id, so a confirmation id has to be searched for.
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (it->id == confirmation.id)
            return Existing{it.key()};
    }
    SpatialItem card = SpatialKova::confirmation(confirmation);
    m_open.insert(card.id(), confirmation);
    return New{std::move(card)};
}

std::optional<KovaConfirmation> SpatialKovaApprovals::approve(const QString& cardId)
{
    const auto found = m_open.constFind(cardId);
    if (found == m_open.constEnd() || m_approving.contains(cardId))
        return std::nullopt;
    // The mark makes a second tap get none, so the request is handed out once.
    m_approving.insert(cardId);
    return *found;
}

std::optional<SpatialItem> SpatialKovaApprovals::approved(const QString& cardId, bool ok)
{
    const auto found = m_open.constFind(cardId);
    if (found == m_open.constEnd())
        return std::nullopt;
    // Copied first, because removing the entry invalidates the iterator.
    const KovaConfirmation confirmation = *found;
    m_open.remove(cardId);
    m_approving.remove(cardId);
    if (ok)
        return SpatialKova::approved(confirmation);
    return SpatialItem::error(
        QCoreApplication::translate("SpatialKovaApprovals",
                                    "Kova couldn't be reached, so nothing was approved. Ask again in a moment."),
        confirmation.summary);
}

std::optional<KovaConfirmation> SpatialKovaApprovals::deny(const QString& cardId)
{
    // An approval handed out may already be on its way, so a denial now would contradict it.
    if (m_approving.contains(cardId))
        return std::nullopt;
    const auto found = m_open.constFind(cardId);
    if (found == m_open.constEnd())
        return std::nullopt;
    const KovaConfirmation confirmation = *found;
    m_open.remove(cardId);
    return confirmation;
}

} // namespace nuvaro::spatial
