#pragma once

#include "platform/desktop/SoundPlayer.h"

#include <QHash>
#include <QList>
#include <QString>

namespace nuvaro::status {

class CaptureSettings;

// The short sounds that mark a recording's start and end and a screenshot,
// the countdown's tick and the hand signs' pop and morse.
enum class CaptureSound { Start, Stop, Shutter, Tink, Pop, Morse };

inline size_t qHash(CaptureSound sound, size_t seed = 0) { return ::qHash(int(sound), seed); }

// Plays `sound` at `volume` (linear, 0 to 1) when the user's settings allow
// (CaptureSettings::shared(): playSounds for start and stop,
// playScreenshotSounds for the shutter; the tick, pop and morse have
// switches of their own that their callers read). Silent when no source of
// the sound loads. Main thread only.
void playCaptureSound(CaptureSound sound, double volume = 1.0);

// What playCaptureSound() runs on: the sources of each sound and a cache of
// the one that loaded.
//
// Each sound has up to three sources, tried in order until one loads:
//   start    theme "device-added",  theme "message",        bundled start.wav
//   stop     theme "complete",      theme "message",        bundled stop.wav
//   shutter  theme "screen-capture", theme "camera-shutter", bundled shutter.wav
//   tink     theme "audio-volume-change",                   bundled tink.wav
//   pop      theme "message-new-instant", theme "message",  bundled pop.wav
//   morse    theme "bell",                                  bundled morse.wav
// The source that loaded is kept for the process and played from then on;
// when none loads, the next play tries all three again. Playing a sound
// again stops its earlier play first (one play per sound at a time).
class CaptureSoundPlayer {
public:
    CaptureSoundPlayer(platform::SoundPlayer& player, CaptureSettings& settings);

    // The shared one, over SoundPlayer::system() and CaptureSettings::shared().
    static CaptureSoundPlayer& shared();

    void play(CaptureSound sound, double volume = 1.0);

    // The theme sounds of `sound`, in order, and its bundled file's name.
    static QList<QString> themeSounds(CaptureSound sound);
    static QString bundledName(CaptureSound sound);
    // The bundled sound as a file the sound server can read (copied out of
    // the application into the private cache folder on first use); empty
    // when it cannot be written.
    static QString bundledFile(CaptureSound sound);

private:
    platform::SoundPlayer& player_;
    CaptureSettings& settings_;
    QHash<CaptureSound, platform::SoundSource> cache_;
};

} // namespace nuvaro::status
