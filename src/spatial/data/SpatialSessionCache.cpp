/*
 * Keeps one id per draft key in a hash, so repeated calls agree until the key is removed.
 */
#include "spatial/data/SpatialSessionCache.h"

#include <QUuid>

namespace nuvaro::spatial {

QString SpatialSessionCache::messageId(const QString& draftKey)
{
    auto stored = m_messageIds.constFind(draftKey);
    if (stored != m_messageIds.constEnd())
        return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    m_messageIds.insert(draftKey, id);
    return id;
}

// An unknown key is ignored; afterwards messageId() makes a fresh id.
void SpatialSessionCache::forgetMessageId(const QString& draftKey) { m_messageIds.remove(draftKey); }

} // namespace nuvaro::spatial
