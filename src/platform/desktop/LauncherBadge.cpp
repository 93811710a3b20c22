/*
 * Builds the Update signal for one desktop entry and broadcasts it, keeping no state between
 * calls.
 */
#include "platform/desktop/LauncherBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace nuvaro::platform {

bool LauncherBadge::update(const QString& desktopId, std::optional<qint64> count, const QDBusConnection& bus)
{
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface),
                                                     QStringLiteral("Update"));
    // The count is a 64-bit value. No count gives 0 with count-visible false, while a real 0 gives
    // 0 with true.
    const QVariantMap properties{
        {QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0))},
        {QStringLiteral("count-visible"), count.has_value()},
    };
    signal << QStringLiteral("application://") + desktopId << properties;
    return QDBusConnection(bus).send(signal);
}

} // namespace nuvaro::platform
