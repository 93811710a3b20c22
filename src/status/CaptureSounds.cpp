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

unsigned channelOf(CaptureSound sound) { return 1 + unsigned(sound); }

bool allowed(CaptureSound sound, const CaptureSettings& settings)
{
    return sound == CaptureSound::Shutter ? settings.playScreenshotSounds() : settings.playSounds();
}

} // namespace

void playCaptureSound(CaptureSound sound) { CaptureSoundPlayer::shared().play(sound); }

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
    }
    return {};
}

QString CaptureSoundPlayer::bundledName(CaptureSound sound)
{
    switch (sound) {
    case CaptureSound::Start: return QStringLiteral("start.wav");
    case CaptureSound::Stop: return QStringLiteral("stop.wav");
    case CaptureSound::Shutter: return QStringLiteral("shutter.wav");
    }
    return {};
}

QString CaptureSoundPlayer::bundledFile(CaptureSound sound)
{
    const QString name = bundledName(sound);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/nuvaro-desktop/sounds");
    const QString path = folder + QLatin1Char('/') + name;
    QFile bundled(QStringLiteral(":/sounds/") + name);
    if (!bundled.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = bundled.readAll();
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return path;
    if (!platform::Files::ensurePrivateDir(folder, 0700) || !platform::Files::writeAtomically(path, bytes, 0600))
        return {};
    return path;
}

void CaptureSoundPlayer::play(CaptureSound sound)
{
    if (!allowed(sound, settings_))
        return;
    const unsigned channel = channelOf(sound);
    const auto cached = cache_.constFind(sound);
    if (cached != cache_.constEnd()) {
        player_.stop(channel);
        player_.play(*cached, channel);
        return;
    }
    std::optional<SoundSource> loaded;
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
    if (!loaded)
        return;
    cache_.insert(sound, *loaded);
    player_.play(*loaded, channel);
}

} // namespace nuvaro::status
