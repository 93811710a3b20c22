#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace nuvaro::test {

// Speech made at test time with espeak-ng (US English voice).

// The spoken `text` as 48 kHz mono float samples; empty when espeak-ng is
// missing or fails.
std::vector<float> speechSamples(const QString& text);

// Writes the spoken `text` to `path` as a WAV file (espeak-ng's own rate,
// mono int16), for a player such as paplay. An empty string on success,
// else what failed.
QString writeSpeechWav(const QString& path, const QString& text);

// The spoken `text` as the bytes of espeak-ng's WAV file; empty when
// espeak-ng is missing or fails.
QByteArray speechWav(const QString& text);

// A WAV file (mono int16 at `rate`) of a sine of `frequency` Hz lasting
// `seconds`, whose RMS is `rmsDb` dBFS.
QByteArray toneWav(double frequency, double seconds, double rmsDb, int rate = 48000);

} // namespace nuvaro::test
