#pragma once

#include <QString>

#include <memory>

namespace nuvaro::platform {

// A sound to play: a sound of the desktop's sound theme by its event name
// ("device-added", "camera-shutter"), or a sound file by its absolute path.
struct SoundSource {
    enum class Kind { ThemeSound, File };
    Kind kind = Kind::ThemeSound;
    QString name;

    static SoundSource themeSound(QString name) { return {Kind::ThemeSound, std::move(name)}; }
    static SoundSource file(QString path) { return {Kind::File, std::move(path)}; }
    bool operator==(const SoundSource&) const = default;
};

// Plays short event sounds. Sounds are loaded once into the sound server's
// cache and then played from there; each play goes on a channel of the
// caller's choosing, which stop() cuts short. Main thread only.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Loads `source` into the cache. True when it can now be played: the
    // theme (or its fallback theme) has the sound, or the file is a sound the
    // server reads. False without a sound server.
    virtual bool load(const SoundSource& source) = 0;

    // Starts `source` on `channel` at `volume` (linear, 0 to 1) and returns at
    // once; false when it cannot be played.
    virtual bool play(const SoundSource& source, unsigned channel, double volume = 1.0) = 0;

    // Stops what `channel` is playing; nothing when it plays nothing.
    virtual void stop(unsigned channel) = 0;

    // The desktop's player: libcanberra on PulseAudio, with the freedesktop
    // sound theme. Made on first use (PULSE_SERVER and XDG_DATA_DIRS are read
    // then).
    static SoundPlayer& system();
    // A new one of the same kind.
    static std::unique_ptr<SoundPlayer> createSystem();
};

} // namespace nuvaro::platform
