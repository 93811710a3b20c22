#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/media/SerialExecutor.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::recorder {

// The live level of the chosen microphone, for the recorder panel's level
// strip: its own recording of the source, each buffer reduced to one RMS
// value, and at most 30 levels a second handed to the main thread, each
// the loudest buffer of its 1/30 s on a scale from -55 dBFS (0) to 0 dBFS
// (1).
//
// start() and stop() are main-thread calls; the recording opens and closes
// on the meter's own queue, and buffers are measured on the capture's
// thread. Levels of a capture that a stop (or a start of another device)
// ended are dropped, even those already on their way. A source that cannot
// be recorded gives no levels and no error: the panel notices the silence.
//
// The destructor stops the capture and joins the meter's threads, so none
// outlives the meter.
class RecorderMicMeter final : public QObject {
    Q_OBJECT
public:
    // How a buffer's samples are laid out.
    struct BufferFormat {
        int bitsPerSample = 32;
        bool isFloat = true;
    };

    // The RMS of every sample of `length` bytes at `data`: 32-bit floats
    // when marked float, signed 16-bit samples (over 32767) when 16 bits
    // wide whatever the float mark says, 0 for any other width, for no data
    // or for fewer bytes than one sample.
    static float bufferRms(const std::uint8_t* data, std::size_t length, BufferFormat format);

    // `peak` (an RMS) on the strip's scale: (20 log10(peak) + 55) / 55 held
    // within 0…1, raised to the power 1.4.
    static float level(float peak);

    // The loudest RMS of each 1/30 s window: push() gives a level when 1/30 s
    // has passed since the last one (the first push always does), and
    // keeps the peak otherwise.
    class Throttle {
    public:
        std::optional<float> push(float rms, double nowSeconds);

    private:
        float m_peak = 0;
        double m_lastEmit = 0;
    };

    // `server`: the sound server to record from (the session's by default).
    explicit RecorderMicMeter(platform::audio::AudioServer server = {}, QObject* parent = nullptr);
    ~RecorderMicMeter() override;

    // Meters the source with this name (AudioCapture's source names); the
    // same device again does nothing, another one stops the first.
    void start(const QString& deviceId);
    // Stops metering; no level arrives after this returns.
    void stop();

    const std::optional<QString>& deviceId() const { return m_deviceId; }
    // Grows by one with every stop.
    int generation() const { return m_generation; }

    // Each level, on the main thread.
    std::function<void(float level)> onLevel;

private:
    // On the meter queue.
    void tearDown();
    void open(const QString& deviceId, int generation);
    // From the capture's thread.
    void deliver(float level, int generation);

    platform::audio::AudioServer m_server;
    std::optional<QString> m_deviceId;
    int m_generation = 0;
    // The meter queue's own: the running capture.
    std::unique_ptr<platform::audio::AudioCapture> m_capture;
    platform::media::SerialExecutor m_queue;
};

} // namespace nuvaro::recorder
