/*
 * Plays the short sounds of capture events, each on a channel of its own. A request first has to
 * pass the user's sound settings, then uses the source remembered from an earlier play. Failing
 * that, the desktop theme's names are tried in order, and last a bundled sound that is copied out
 * to a cache file. The first source that loads is kept for the player's lifetime, so a later theme
 * change does not affect it.
 */
#include "status/CaptureSounds.h"

#include "platform/Files.h"
#include "status/CaptureSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

namespace nuvaro::status {

using platform::SoundSource;

namespace {

// One above the enum value, so value 0 gets channel 1 and two different sounds never share a
// channel.
unsigned channelOf(CaptureSound sound) { return 1 + unsigned(sound); }

bool allowed(CaptureSound sound, const CaptureSettings& settings)
{
    switch (sound) {
    case CaptureSound::Start:
    case CaptureSound::Stop: return settings.playSounds();
    case CaptureSound::Shutter: return settings.playScreenshotSounds();
    // The countdown and the hand signs switch these themselves.
    case CaptureSound::Tink:
    case CaptureSound::Pop:
    case CaptureSound::Morse: return true;
    }
    return false;
}

} // namespace

void playCaptureSound(CaptureSound sound, double volume) { CaptureSoundPlayer::shared().play(sound, volume); }

CaptureSoundPlayer::CaptureSoundPlayer(platform::SoundPlayer& player, CaptureSettings& settings)
    : player_(player), settings_(settings)
{
}

CaptureSoundPlayer& CaptureSoundPlayer::shared()
{
    static CaptureSoundPlayer* shared = new CaptureSoundPlayer(platform::SoundPlayer::system(),
                                                               CaptureSettings::shared());
    return *shared;
}

QList<QString> CaptureSoundPlayer::themeSounds(CaptureSound sound)
{
    switch (sound) {
    case CaptureSound::Start: return {QStringLiteral("device-added"), QStringLiteral("message")};
    case CaptureSound::Stop: return {QStringLiteral("complete"), QStringLiteral("message")};
    case CaptureSound::Shutter: return {QStringLiteral("screen-capture"), QStringLiteral("camera-shutter")};
    case CaptureSound::Tink: return {QStringLiteral("audio-volume-change")};
    case CaptureSound::Pop: return {QStringLiteral("message-new-instant"), QStringLiteral("message")};
    case CaptureSound::Morse: return {QStringLiteral("bell")};
    }
    return {};
}

QString CaptureSoundPlayer::bundledName(CaptureSound sound)
{
    switch (sound) {
    case CaptureSound::Start: return QStringLiteral("start.wav");
    case CaptureSound::Stop: return QStringLiteral("stop.wav");
    case CaptureSound::Shutter: return QStringLiteral("shutter.wav");
    case CaptureSound::Tink: return QStringLiteral("tink.wav");
    case CaptureSound::Pop: return QStringLiteral("pop.wav");
    case CaptureSound::Morse: return QStringLiteral("morse.wav");
    }
    return {};
}

QString CaptureSoundPlayer::bundledFile(CaptureSound sound)
{
    const QString name = bundledName(sound);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/nuvaro-desktop/sounds");
    const QString path = folder + QLatin1Char('/') + name;
    // A ":/" path can be read only through Qt, so the bytes are copied to a real file whose path
    // can be handed on.
    QFile bundled(QStringLiteral(":/sounds/") + name);
    if (!bundled.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = bundled.readAll();
    QFile existing(path);
    // The whole contents are compared, so a copy that is damaged or from a different build is
    // replaced, while an identical one is not rewritten.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return path;
    // The folder has to exist before the write. If either step fails, the empty path tells play()
    // that there is no bundled sound.
    if (!platform::Files::ensurePrivateDir(folder, 0700) || !platform::Files::writeAtomically(path, bytes, 0600))
        return {};
    return path;
}

void CaptureSoundPlayer::play(CaptureSound sound, double volume)
{
    // Asked on every play, before the cache, so a switched-off sound goes quiet at the next
    // request even if it was loaded before.
    if (!allowed(sound, settings_))
        return;
    const unsigned channel = channelOf(sound);
    const auto cached = cache_.constFind(sound);
    if (cached != cache_.constEnd()) {
        // Stops what this same sound may still be playing, so a quick repeat starts over; other
        // sounds keep their channels.
        player_.stop(channel);
        player_.play(*cached, channel, volume);
        return;
    }
    std::optional<SoundSource> loaded;
    // For Start, "device-added" is tried first and "message" only if that does not load.
    for (const QString& name : themeSounds(sound)) {
        const SoundSource source = SoundSource::themeSound(name);
        if (player_.load(source)) {
            loaded = source;
            break;
        }
    }
    if (!loaded) {
        const QString path = bundledFile(sound);
        const SoundSource source = SoundSource::file(path);
        if (!path.isEmpty() && player_.load(source))
            loaded = source;
    }
    // Nothing is remembered after a failure, so the next request searches again from the start.
    if (!loaded)
        return;
    cache_.insert(sound, *loaded);
    player_.play(*loaded, channel, volume);
}

} // namespace nuvaro::status
