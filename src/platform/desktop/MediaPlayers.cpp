#include "platform/desktop/MediaPlayers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>

namespace nuvaro::platform {

namespace {

const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
constexpr int kStatusTimeoutMs = 250;

bool isPlaying(QDBusConnection& bus, const QString& service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPlayer << QStringLiteral("PlaybackStatus");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kStatusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().front().value<QDBusVariant>().variant().toString() == QLatin1String("Playing");
}

} // namespace

std::optional<QString> MediaPlayers::playPause()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    QStringList players;
    for (const QString& name : bus.interface()->registeredServiceNames().value()) {
        if (name.startsWith(kPrefix))
            players << name;
    }
    if (players.isEmpty())
        return std::nullopt;
    players.sort();
    const auto playing = std::find_if(players.begin(), players.end(), [&bus](const QString& p) { return isPlaying(bus, p); });
    const QString target = playing != players.end() ? *playing : players.front();
    bus.send(QDBusMessage::createMethodCall(target, kPath, kPlayer, QStringLiteral("PlayPause")));
    return target;
}

} // namespace nuvaro::platform
