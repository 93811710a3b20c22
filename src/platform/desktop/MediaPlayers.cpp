/*
 * Picks one MPRIS player and sends it PlayPause. playPause lists the bus names, sends every player
 * a status question through askStatus, and only then collects the answers with isPlaying, so the
 * waits overlap instead of adding up. The command goes to the first player in sorted order that
 * reports Playing, or else to the first of the list.
 */
#include "platform/desktop/MediaPlayers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QStringList>

#include <vector>

namespace nuvaro::platform {

namespace {

const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
// A player busy elsewhere answers late; one that takes longer counts as
// not playing. The players are asked all at once, so this bounds the wait
// for all of them together.
constexpr int kStatusTimeoutMs = 2000;

QDBusPendingCall askStatus(QDBusConnection& bus, const QString& service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPlayer << QStringLiteral("PlaybackStatus");
    return bus.asyncCall(get, kStatusTimeoutMs);
}

bool isPlaying(QDBusPendingCall& call)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    // A timeout or a player that has left the bus arrives as an error reply and counts as not
    // playing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get wraps the property in a D-Bus variant, which has to be unwrapped before the text can be
    // compared.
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
    // Sorted before the questions go out, because statuses follows this order and index i must
    // mean the same player in both lists.
    players.sort();
    std::vector<QDBusPendingCall> statuses;
    for (const QString& player : players)
        statuses.push_back(askStatus(bus, player));
    QString target = players.front();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (isPlaying(statuses[i])) {
            target = players[qsizetype(i)];
            break;
        }
    }
    bus.send(QDBusMessage::createMethodCall(target, kPath, kPlayer, QStringLiteral("PlayPause")));
    return target;
}

} // namespace nuvaro::platform
