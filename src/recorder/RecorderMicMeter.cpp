/*
 * Turns microphone buffers into display levels across three threads. start() and stop() change the
 * device and generation on the main thread and post the opening and closing to m_queue. The
 * capture's handler measures, throttles and scales, then deliver() posts back to the main thread,
 * where the generation carried along decides whether the level still counts.
 */
#include "recorder/RecorderMicMeter.h"

#include "platform/media/AudioChunk.h"
#include "platform/media/HostClock.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace nuvaro::recorder {

namespace {

template <typename Sample>
double sumOfSquares(const std::uint8_t* data, std::size_t count, double scale)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Sample sample;
        // Buffers need not be aligned for the sample type.
        std::memcpy(&sample, data + i * sizeof(Sample), sizeof(Sample));
        const double value = double(sample) / scale;
        sum += value * value;
    }
    return sum;
}

} // namespace

float RecorderMicMeter::bufferRms(const std::uint8_t* data, std::size_t length, BufferFormat format)
{
    if (!data || length == 0)
        return 0;
    std::size_t count = 0;
    double sum = 0;
    if (format.bitsPerSample == 16) {
        // Integer division drops an incomplete last sample: 5 bytes hold two 16-bit samples.
        count = length / 2;
        sum = sumOfSquares<std::int16_t>(data, count, 32767.0);
    } else if (format.isFloat && format.bitsPerSample == 32) {
        count = length / 4;
        sum = sumOfSquares<float>(data, count, 1.0);
    }
    if (count == 0)
        return 0;
    return float(std::sqrt(sum / double(count)));
}

float RecorderMicMeter::level(float peak)
{
    // A source that sends garbage (NaN samples) reads as silence.
    const double floor = 0.0000001;
    // The comparison is false for NaN as well as for zero, so both take the floor, which is -140
    // dB and clamps to 0. A peak of 0.1 is -20 dB, 35 / 55 = 0.64 on the scale and about 0.53
    // after the power.
    const double decibels = 20.0 * std::log10(double(peak) > floor ? double(peak) : floor);
    const double scaled = std::clamp((decibels + 55.0) / 55.0, 0.0, 1.0);
    return float(std::pow(scaled, 1.4));
}

std::optional<float> RecorderMicMeter::Throttle::push(float rms, double nowSeconds)
{
    // The argument order matters: with m_peak first, a NaN rms loses the comparison and the peak
    // so far is kept.
    m_peak = std::max(m_peak, rms);
    // After a level at 10.000 s, a push at 10.020 s only updates the peak, and one at 10.040 s
    // returns the louder of the two.
    if (nowSeconds - m_lastEmit < 1.0 / 30.0)
        return std::nullopt;
    m_lastEmit = nowSeconds;
    const float peak = m_peak;
    m_peak = 0;
    return level(peak);
}

RecorderMicMeter::RecorderMicMeter(platform::audio::AudioServer server, QObject* parent)
    : QObject(parent), m_server(std::move(server)), m_queue(QStringLiteral("nuvaro.desktop.recorder-meter"))
{
}

RecorderMicMeter::~RecorderMicMeter()
{
    // The capture ends on the queue, and the queue's thread is joined, before
    // anything the capture's handler reaches goes away.
    m_queue.post([this] { tearDown(); });
    m_queue.stop();
}

void RecorderMicMeter::start(const QString& deviceId)
{
    if (m_deviceId && *m_deviceId == deviceId)
        return;
    stop();
    m_deviceId = deviceId;
    // Read after stop(), which may have raised it, so the new capture carries the current number
    // and its predecessor an outdated one.
    const int generation = m_generation;
    m_queue.post([this, deviceId, generation] {
        tearDown();
        open(deviceId, generation);
    });
}

void RecorderMicMeter::stop()
{
    // A stop with no device set neither raises the generation nor posts any work.
    if (!m_deviceId)
        return;
    m_deviceId.reset();
    ++m_generation;
    m_queue.post([this] { tearDown(); });
}

void RecorderMicMeter::tearDown()
{
    // AudioCapture::stop() returns only once no handler runs any more.
    m_capture.reset();
}

void RecorderMicMeter::open(const QString& deviceId, int generation)
{
    // The throttle belongs to this capture alone, on the capture's thread.
    auto throttle = std::make_shared<Throttle>();
    auto onChunk = [this, throttle, generation](const platform::media::AudioChunk& chunk) {
        const bool isFloat = chunk.sampleFormat() == platform::media::SampleFormat::Float32;
        const BufferFormat format{isFloat ? 32 : 16, isFloat};
        // Covers the samples of all channels: 480 frames of 8 bytes are 3840 bytes, measured as
        // 960 floats.
        const std::size_t length = std::size_t(chunk.frameCount()) * std::size_t(chunk.format().bytesPerFrame());
        const float rms = bufferRms(chunk.bytes(), length, format);
        const double now =
            std::chrono::duration<double>(platform::media::HostClock::current().now()).count();
        if (const std::optional<float> level = throttle->push(rms, now))
            deliver(*level, generation);
    };
    auto started = platform::audio::AudioCapture::start(deviceId, std::move(onChunk), {}, m_server);
    // No such source, or one the server will not record: no levels.
    if (started.ok())
        m_capture = std::move(started).value();
}

void RecorderMicMeter::deliver(float level, int generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, level, generation] {
            // Checked on arrival, on the thread that writes m_generation and m_deviceId, so
            // neither needs a lock and a stop() made while the call was queued still takes effect.
            if (generation == m_generation && m_deviceId && onLevel)
                onLevel(level);
        },
        Qt::QueuedConnection);
}

} // namespace nuvaro::recorder
