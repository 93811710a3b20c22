/*
 * Makes audio for tests, either speech from the espeak-ng program or computed tones. Speech comes
 * back as WAV bytes, goes to a file, or is parsed by parseWav() and resampled to 48 kHz mono
 * floats. Tones are computed in toneWav() and wrapped by int16Wav(). Failures give an empty
 * result, except in writeSpeechWav(), which returns the error text.
 */
#include "support/SpeechFixture.h"

#include "platform/media/AudioChunk.h"
#include "platform/media/Converters.h"

#include <QProcess>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace nuvaro::test {

namespace {

using platform::media::AudioChunk;

// Writes `error` only on failure, so a caller may take a still empty string as success. With "-w"
// the audio goes to the file instead of the returned output.
QByteArray runEspeak(const QStringList& arguments, QString* error, const QString& voice = QStringLiteral("en-us"))
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), QStringList{QStringLiteral("-v"), voice} + arguments);
    if (!espeak.waitForFinished(30000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0) {
        *error = QStringLiteral("espeak-ng failed: ") + espeak.errorString() + QString::fromLocal8Bit(espeak.readAllStandardError());
        return {};
    }
    return espeak.readAllStandardOutput();
}

// The samples of a 16-bit PCM WAV file; a streamed one gives a huge data
// size, so the size is capped at what is there.
AudioChunk parseWav(const QByteArray& wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return {};
    int rate = 0;
    int channels = 0;
    int bits = 0;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 16 <= wav.size()) {
            channels = qFromLittleEndian<quint16>(wav.constData() + body + 2);
            rate = static_cast<int>(qFromLittleEndian<quint32>(wav.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(wav.constData() + body + 14);
        } else if (id == "data") {
            // The format chunk must have come before the data; without one `bits` is still 0 and
            // the result is empty.
            if (bits != 16 || channels < 1)
                return {};
            // Rounds down to whole frames: 1003 bytes of stereo, at 4 bytes a frame, become 1000.
            const qsizetype bytes = std::min<qsizetype>(size, wav.size() - body) / (2 * channels) * (2 * channels);
            std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes / 2));
            std::memcpy(samples.data(), wav.constData() + body, static_cast<std::size_t>(bytes));
            return AudioChunk::fromInt16(rate, channels, samples, {});
        }
        // RIFF chunks are padded to an even length, and the size leaves the pad byte out: a 5-byte
        // chunk takes 6.
        at = body + size + (size & 1);
    }
    return {};
}

} // namespace

std::vector<float> speechSamples(const QString& text, const QString& voice)
{
    QString error;
    const AudioChunk speech = parseWav(runEspeak({QStringLiteral("--stdout"), text}, &error, voice));
    if (!speech.isValid())
        return {};
    platform::media::AudioResampler resampler({48000, 1, platform::media::SampleFormat::Float32});
    std::vector<float> out;
    // A braced list is evaluated from left to right, so the flush comes after the conversion and
    // yields the tail the resampler still held.
    for (auto part : {resampler.convert(speech), resampler.flush()}) {
        if (!part)
            return {};
        const auto samples = part.value().floatSamples();
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

QString writeSpeechWav(const QString& path, const QString& text, const QString& voice)
{
    QString error;
    runEspeak({QStringLiteral("-w"), path, text}, &error, voice);
    return error;
}

QByteArray speechWav(const QString& text)
{
    QString error;
    return runEspeak({QStringLiteral("--stdout"), text}, &error);
}

QByteArray int16Wav(const std::vector<std::int16_t>& samples, int rate)
{
    QByteArray wav;
    const auto put32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto put16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    const auto bytes = static_cast<quint32>(samples.size() * 2);
    wav.append("RIFF");
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk, 8 of data
    // header, then the samples. 100 samples give 236.
    put32(36 + bytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<quint32>(rate));
    put32(static_cast<quint32>(rate) * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(bytes);
    for (const std::int16_t v : samples)
        put16(static_cast<quint16>(v));
    return wav;
}

QByteArray toneWav(double frequency, double seconds, double rmsDb, int rate)
{
    const auto frames = static_cast<quint32>(seconds * rate);
    // A sine's peak is its RMS times the square root of 2: -20 dB is 0.1 RMS, so a peak of 0.1414,
    // or 4634 as int16. Above about -3 dB the peak passes 1 and no longer fits the sample type.
    const double amplitude = std::pow(10.0, rmsDb / 20.0) * std::sqrt(2.0);
    std::vector<std::int16_t> samples(frames);
    for (quint32 i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * i / rate);
        samples[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
    }
    return int16Wav(samples, rate);
}

} // namespace nuvaro::test
