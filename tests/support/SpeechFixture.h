#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace nuvaro::test {

// Speech made at test time with espeak-ng (US English voice).

// The voice espeak-ng speaks with by default: its own formant voice.
inline const QString kDefaultSpeechVoice = QStringLiteral("en-us");
// US English through the Klatt synthesiser, which the stock acoustic model
// hears far better: for tests that check the words recognised.
inline const QString kClearSpeechVoice = QStringLiteral("en-us+klatt");

// The spoken `text` as 48 kHz mono float samples; empty when espeak-ng is
// missing or fails.
std::vector<float> speechSamples(const QString& text, const QString& voice = kDefaultSpeechVoice);

// Writes the spoken `text` to `path` as a WAV file (espeak-ng's own rate,
// mono int16), for a player such as paplay. An empty string on success,
// else what failed.
QString writeSpeechWav(const QString& path, const QString& text, const QString& voice = kDefaultSpeechVoice);

// The spoken `text` as the bytes of espeak-ng's WAV file; empty when
// espeak-ng is missing or fails.
QByteArray speechWav(const QString& text);

// A WAV file of mono int16 `samples` at `rate`.
QByteArray int16Wav(const std::vector<std::int16_t>& samples, int rate);

// A WAV file (mono int16 at `rate`) of a sine of `frequency` Hz lasting
// `seconds`, whose RMS is `rmsDb` dBFS.
QByteArray toneWav(double frequency, double seconds, double rmsDb, int rate = 48000);

} // namespace nuvaro::test
