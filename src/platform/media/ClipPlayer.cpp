/*
 * Decodes a clip to float samples up front, then plays them through a QAudioSink and meters them
 * by playback position. fromBytes() does the decoding and notes whether it broke off; play()
 * builds a fresh Output with its own PCM copy. The sink's state changes reach stateChanged(),
 * which passes an end or failure to report(), and that stops playback and queues the owner's
 * callback. A generation counter, raised by play(), stop() and the destructor, shuts out signals
 * from a sink that is no longer current.
 */
#include "platform/media/ClipPlayer.h"

#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace nuvaro::platform::media {

// The buffer points at pcm and the sink reads from the buffer, so this stays in one place on the
// heap. The sink is declared last and so is destroyed first.
struct ClipPlayer::Output {
    QByteArray pcm;
    QBuffer buffer;
    std::unique_ptr<QAudioSink> sink;
};

namespace {

// The output's own format, so that the decoder converts once and the sound
// server does not resample again.
AudioFormat outputFormat(const QAudioDevice& device)
{
    AudioFormat format{48000, 2, SampleFormat::Float32};
    if (!device.isNull()) {
        const QAudioFormat preferred = device.preferredFormat();
        if (preferred.sampleRate() > 0)
            format.sampleRate = preferred.sampleRate();
        // Capped at 8, the most channels AudioFormat accepts.
        if (preferred.channelCount() > 0)
            format.channels = std::min(preferred.channelCount(), 8);
    }
    return format;
}

} // namespace

Result<std::unique_ptr<ClipPlayer>, MediaError> ClipPlayer::fromBytes(const QByteArray& bytes, QObject* parent)
{
    auto demuxer = Demuxer::openBytes(bytes);
    if (!demuxer.ok())
        return demuxer.error();
    std::unique_ptr<Demuxer> input = std::move(demuxer).value();
    // The first audio stream is the one played; others are ignored.
    std::optional<int> audio;
    for (std::size_t i = 0; i < input->streams().size(); ++i) {
        if (input->streams()[i].kind() == StreamKind::Audio) {
            audio = static_cast<int>(i);
            break;
        }
    }
    if (!audio)
        return MediaError::invalidArgument(MediaError::Operation::Open);
    input->selectStreams({*audio});
    const AudioFormat format = outputFormat(QMediaDevices::defaultAudioOutput());
    auto decoder = AudioDecoder::create(input->streams()[static_cast<std::size_t>(*audio)], format);
    if (!decoder.ok())
        return decoder.error();
    std::unique_ptr<AudioDecoder> audioDecoder = std::move(decoder).value();

    std::vector<float> samples;
    const auto sink = [&samples](const AudioChunk& chunk) {
        const auto floats = chunk.floatSamples();
        samples.insert(samples.end(), floats.begin(), floats.end());
    };
    bool broken = false;
    std::optional<MediaError> firstError;
    for (;;) {
        auto packet = input->read();
        if (!packet.ok()) {
            // A clip shorter than its header says (a WAV written as a
            // stream) has simply ended: all of it is here.
            if (packet.error() == MediaError::truncated())
                break;
            broken = true;
            firstError = packet.error();
            break;
        }
        if (!packet.value())
            break;
        const auto decoded = audioDecoder->decode(*packet.value(), sink);
        if (!decoded.ok()) {
            broken = true;
            firstError = decoded.error();
            break;
        }
    }
    // The decoder is flushed when the clip ended, cut short or not, but not after an error, where
    // the samples so far are kept as they are.
    if (!broken) {
        const auto finished = audioDecoder->finish(sink);
        if (!finished.ok()) {
            broken = true;
            firstError = finished.error();
        }
    }
    // An error fails the call just when nothing was decoded; otherwise it becomes the broken tail
    // that is reported at the end of playback.
    if (samples.empty())
        return firstError ? *firstError : MediaError::invalidArgument(MediaError::Operation::Decode);
    return std::unique_ptr<ClipPlayer>(new ClipPlayer(std::move(samples), format.sampleRate, format.channels, broken,
                                                      parent));
}

ClipPlayer::ClipPlayer(std::vector<float> samples, int rate, int channels, bool brokenTail, QObject* parent)
    : QObject(parent), m_samples(std::move(samples)), m_rate(rate), m_channels(channels), m_brokenTail(brokenTail)
{
}

ClipPlayer::~ClipPlayer()
{
    // Raised first, so that a state change emitted by the sink's stop() is not handled while the
    // player is being destroyed.
    ++m_generation;
    if (m_output && m_output->sink)
        m_output->sink->stop();
}

std::chrono::microseconds ClipPlayer::duration() const
{
    const auto frames = static_cast<qint64>(m_samples.size()) / m_channels;
    return std::chrono::microseconds(frames * 1000000 / m_rate);
}

bool ClipPlayer::play()
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(m_rate);
    format.setChannelCount(m_channels);
    format.setSampleFormat(QAudioFormat::Float);
    const bool asFloat = device.isFormatSupported(format);
    // The samples stay at the rate and channel count chosen when decoding; the fallback changes
    // their type alone.
    if (!asFloat)
        format.setSampleFormat(QAudioFormat::Int16);
    auto output = std::make_unique<Output>();
    if (asFloat) {
        output->pcm = QByteArray(reinterpret_cast<const char*>(m_samples.data()),
                                 static_cast<qsizetype>(m_samples.size() * sizeof(float)));
    } else {
        output->pcm.resize(static_cast<qsizetype>(m_samples.size() * sizeof(qint16)));
        auto* out = reinterpret_cast<qint16*>(output->pcm.data());
        // Clamping keeps samples beyond full scale from overflowing: 1.5 becomes 32767, and -1.0
        // becomes -32767.
        for (std::size_t i = 0; i < m_samples.size(); ++i)
            out[i] = static_cast<qint16>(std::lround(std::clamp(m_samples[i], -1.0f, 1.0f) * 32767.0f));
    }
    output->buffer.setBuffer(&output->pcm);
    if (!output->buffer.open(QIODevice::ReadOnly))
        return false;
    output->sink = std::make_unique<QAudioSink>(device, format);
    // Taken after the stop() above, which raises the counter too. The handler keeps this number
    // and does nothing once the counter has moved on.
    const quint64 generation = ++m_generation;
    QPointer<ClipPlayer> self(this);
    connect(output->sink.get(), &QAudioSink::stateChanged, this, [self, generation] {
        if (self && self->m_generation == generation)
            self->stateChanged();
    });
    m_output = std::move(output);
    m_output->sink->start(&m_output->buffer);
    if (m_output->sink->error() != QAudio::NoError || m_output->sink->state() == QAudio::StoppedState) {
        stop();
        return false;
    }
    return true;
}

void ClipPlayer::stop()
{
    // The counter is raised and the handler disconnected before the sink stops, because stopping
    // changes its state and would otherwise look like a failure.
    ++m_generation;
    if (!m_output)
        return;
    // Dropped later: this may run inside the sink's own signal.
    std::unique_ptr<Output> output = std::move(m_output);
    output->sink->disconnect(this);
    output->sink->stop();
    output->sink.release()->deleteLater();
}

bool ClipPlayer::isPlaying() const
{
    return m_output && m_output->sink && m_output->sink->state() == QAudio::ActiveState;
}

void ClipPlayer::stateChanged()
{
    if (!m_output)
        return;
    const QAudio::State state = m_output->sink->state();
    const QAudio::Error error = m_output->sink->error();
    // An idle sink has ended only if the buffer was read to its end; idle with data left is an
    // underrun and playback goes on. As stop() cuts off its own signals, a stopped state seen here
    // counts as a failure.
    const bool ended = state == QAudio::IdleState && m_output->buffer.atEnd();
    const bool failed = state == QAudio::StoppedState || (error != QAudio::NoError && error != QAudio::UnderrunError);
    if (!ended && !failed)
        return;
    // A full run gives onFinished(true), or onDecodeError if the tail is broken; a failure before
    // the end gives onFinished(false).
    report(ended && m_brokenTail, ended);
}

void ClipPlayer::report(bool decodeError, bool successfully)
{
    // Stopping first means the player is already idle when the queued callback runs, unless play()
    // was called in between.
    stop();
    // Queued, so that the owner may drop this player from its callback.
    QPointer<ClipPlayer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, decodeError, successfully] {
            if (!self)
                return;
            if (decodeError) {
                if (self->onDecodeError)
                    self->onDecodeError();
            } else if (self->onFinished) {
                self->onFinished(successfully);
            }
        },
        Qt::QueuedConnection);
}

double ClipPlayer::averagePower(int channel) const
{
    if (!m_output || !m_output->sink)
        return kSilenceDb;
    return averagePowerAt(channel, std::chrono::microseconds(m_output->sink->processedUSecs()));
}

double ClipPlayer::averagePowerAt(int channel, std::chrono::microseconds played) const
{
    if (channel < 0 || channel >= m_channels || played.count() <= 0)
        return kSilenceDb;
    const qint64 frames = static_cast<qint64>(m_samples.size()) / m_channels;
    const qint64 end = std::min<qint64>(frames, static_cast<qint64>(played.count()) * m_rate / 1000000);
    // The window ends at the played position and is cut at the clip's start. At 48 kHz, 100 ms
    // played gives end 4800 and begin 3201, as 33333 µs is 1599 whole frames. A position past the
    // clip reads its last frames.
    const qint64 begin = std::max<qint64>(0, end - static_cast<qint64>(kMeterWindow.count()) * m_rate / 1000000);
    if (end <= begin)
        return kSilenceDb;
    double sum = 0;
    for (qint64 frame = begin; frame < end; ++frame) {
        const double sample = m_samples[static_cast<std::size_t>(frame * m_channels + channel)];
        sum += sample * sample;
    }
    const double rms = std::sqrt(sum / static_cast<double>(end - begin));
    // log10(0) is minus infinity, so silence is answered here. A constant level of 0.5 reads about
    // -6 dBFS.
    if (rms <= 0)
        return kSilenceDb;
    return std::max(kSilenceDb, 20.0 * std::log10(rms));
}

} // namespace nuvaro::platform::media
