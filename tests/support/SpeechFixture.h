#pragma once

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

} // namespace nuvaro::test
