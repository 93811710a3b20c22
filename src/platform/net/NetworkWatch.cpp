/*
 * Turns the reachability levels reported by Qt's network backend into one signal for the
 * offline-to-online change. The constructor does all the wiring, and m_online carries the previous
 * level from one report to the next.
 */
#include "platform/net/NetworkWatch.h"

#include "platform/AppLog.h"

#include <QNetworkInformation>

namespace nuvaro::platform {

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent)
{
    using Info = QNetworkInformation;
    if (!Info::loadBackendByFeatures(Info::Feature::Reachability) || !Info::instance()) {
        appLog(QStringLiteral("network: no reachability backend; a returning network goes unnoticed"));
        return;
    }
    Info* info = Info::instance();
    m_watching = true;
    // Seeding from the current level keeps a first report of Online from counting as a return when
    // the network was already up.
    m_online = info->reachability() == Info::Reachability::Online;
    connect(info, &Info::reachabilityChanged, this, [this](Info::Reachability reachability) {
        const bool online = reachability == Info::Reachability::Online;
        const bool back = online && !m_online;
        m_online = online;
        if (back)
            Q_EMIT cameBack();
    });
}

} // namespace nuvaro::platform
