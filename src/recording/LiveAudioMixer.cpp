/*
 * Mixes audio from several sources into one stereo float stream on a common frame timeline. add()
 * converts a chunk, places it by its time relative to m_origin and sums it into m_pending, whose
 * first frame is m_baseFrame. m_ends records how far each source has got, and emit() releases the
 * frames that all sources have reached or that the lag limit no longer lets wait. Released frames
 * are final, so audio arriving for them later is dropped. flush() releases the rest at the end.
 */
#include "recording/LiveAudioMixer.h"

#include "recording/RecorderLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvaro::recording {

using platform::media::AudioChunk;
using platform::media::SampleFormat;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Frame positions are kept far from the ends of int64 so that sums of a
// position and a chunk's length never overflow.
constexpr std::int64_t kFrameLimit = std::int64_t(1) << 52;

} // namespace

LiveAudioMixer::LiveAudioMixer(Time origin, int sources, double maxLagSeconds)
    : m_origin(origin),
      m_maxLagFrames(std::isfinite(maxLagSeconds) && maxLagSeconds > 0
                         ? static_cast<std::int64_t>(std::min(maxLagSeconds, 3600.0) * kSampleRate)
                         : 0),
      m_ends(static_cast<std::size_t>(std::max(sources, 0)), 0)
{
}

// A time 31,250 ns after the origin is exactly 1.5 frames and becomes 2; the same distance before
// it becomes -2.
std::int64_t LiveAudioMixer::frameOf(Time time) const
{
    // (time − origin) × 48000 / 10⁹, rounded half away from zero, in exact
    // integers: a double would round some half frames the wrong way.
    const __int128 scaled = static_cast<__int128>(time.count()) - m_origin.count();
    const __int128 numerator = scaled * kSampleRate;
    __int128 frames = numerator / kNanosPerSecond;
    const __int128 rest = numerator % kNanosPerSecond;
    if (rest * 2 >= kNanosPerSecond)
        ++frames;
    else if (rest * 2 <= -kNanosPerSecond)
        --frames;
    return static_cast<std::int64_t>(std::clamp<__int128>(frames, -kFrameLimit, kFrameLimit));
}

// Frame 2 lies 41,666.67 ns after the origin and gives 41,667. Working from the frame number each
// time keeps rounding errors from adding up across chunks.
LiveAudioMixer::Time LiveAudioMixer::timeOf(std::int64_t frame) const
{
    // Nearest nanosecond of frame / 48000 s.
    const __int128 nanos = (static_cast<__int128>(frame) * kNanosPerSecond * 2 + kSampleRate) / (2 * kSampleRate);
    return m_origin + Time(static_cast<std::int64_t>(nanos));
}

std::optional<std::vector<float>> LiveAudioMixer::stereoFloats(const AudioChunk& chunk)
{
    if (!chunk.isValid() || chunk.sampleRate() != kSampleRate || chunk.channels() < 1 || chunk.frameCount() < 1)
        return std::nullopt;
    const int channels = chunk.channels();
    const auto frames = static_cast<std::size_t>(chunk.frameCount());
    std::vector<float> out(frames * 2);
    const auto convert = [&](auto samples, float scale) {
        if (samples.size() != frames * channels)
            return false;
        for (std::size_t i = 0; i < frames; ++i) {
            // Mono goes to both sides, and channels after the second are ignored. An int16 sample
            // of -32768 lands just below -1, which emit() clamps.
            const float left = static_cast<float>(samples[i * channels]) * scale;
            const float right = channels == 1 ? left : static_cast<float>(samples[i * channels + 1]) * scale;
            out[2 * i] = left;
            out[2 * i + 1] = right;
        }
        return true;
    };
    const bool converted = chunk.sampleFormat() == SampleFormat::Float32
                               ? convert(chunk.floatSamples(), 1.0f)
                               : convert(chunk.int16Samples(), 1.0f / 32767.0f);
    if (!converted)
        return std::nullopt;
    return out;
}

std::vector<AudioChunk> LiveAudioMixer::add(const AudioChunk& chunk, Time time, int source)
{
    std::vector<AudioChunk> out;
    if (source < 0 || static_cast<std::size_t>(source) >= m_ends.size())
        return out;
    const std::optional<std::vector<float>> floats = stereoFloats(chunk);
    if (!floats || floats->size() < 2)
        return out;

    const std::int64_t start = frameOf(time);
    const auto frames = static_cast<std::int64_t>(floats->size() / 2);
    const std::int64_t end = start + frames;

    const std::int64_t maxGapFrames = kMaxGap.count() * kSampleRate / kNanosPerSecond;
    // A long gap would otherwise be filled with silence in m_pending. What is held goes out first,
    // so the result can contain two chunks, and the timeline restarts at this chunk.
    if (start - m_baseFrame > maxGapFrames) {
        if (std::optional<AudioChunk> held = flush())
            out.push_back(std::move(*held));
        recorderLog(QStringLiteral("Live audio mixer: %1 s without audio; the mix goes on from there")
                        .arg(static_cast<double>(start - m_baseFrame) / kSampleRate, 0, 'f', 1));
        m_pending.clear();
        m_baseFrame = start;
        // Sources silent during the gap are moved up too, or they would count as lagging by its
        // whole length.
        for (std::int64_t& sourceEnd : m_ends)
            sourceEnd = std::max(sourceEnd, start);
    }

    if (m_baseFrame < end) {
        // Frames before m_baseFrame are already out. With the base at 1000, a chunk covering 800
        // to 1280 skips 200 frames and mixes the other 280.
        const std::int64_t skip = std::max<std::int64_t>(m_baseFrame - start, 0);
        const auto needed = static_cast<std::size_t>(2 * (end - m_baseFrame));
        if (m_pending.size() < needed)
            m_pending.resize(needed, 0.0f);
        for (std::int64_t k = skip; k < frames; ++k) {
            const auto at = static_cast<std::size_t>(2 * (start + k - m_baseFrame));
            m_pending[at] += (*floats)[2 * k];
            m_pending[at + 1] += (*floats)[2 * k + 1];
        }
    }
    m_ends[source] = std::max(m_ends[source], end);

    const auto [lo, hi] = std::minmax_element(m_ends.begin(), m_ends.end());
    std::int64_t upTo = *lo;
    // A source that stalls must not hold back the mix for good. With ends at 10,000 and 2,000 and
    // a limit of 4,800 frames, the mix goes out up to 5,200 instead of 2,000.
    if (*hi - *lo > m_maxLagFrames)
        upTo = *hi - m_maxLagFrames;
    if (std::optional<AudioChunk> ready = emit(upTo))
        out.push_back(std::move(*ready));
    return out;
}

std::optional<AudioChunk> LiveAudioMixer::flush()
{
    const std::int64_t last = m_ends.empty() ? 0 : *std::max_element(m_ends.begin(), m_ends.end());
    return emit(last);
}

std::optional<AudioChunk> LiveAudioMixer::emit(std::int64_t upTo)
{
    const std::int64_t n = std::min(static_cast<std::int64_t>(m_pending.size() / 2), upTo - m_baseFrame);
    if (n < 1)
        return std::nullopt;
    AudioChunk chunk = AudioChunk::silence({kSampleRate, 2, SampleFormat::Float32}, static_cast<int>(n),
                                           timeOf(m_baseFrame));
    const std::span<float> samples = chunk.mutableFloatSamples();
    const auto count = static_cast<std::size_t>(2 * n);
    if (samples.size() == count) {
        // Sums are clamped only here, after mixing: 0.8 + 0.6 - 0.5 gives 0.9, where clamping at
        // each step would give 0.5. NaN is replaced first because clamp would let it through.
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = std::isnan(m_pending[i]) ? 0.0f : std::clamp(m_pending[i], -1.0f, 1.0f);
    }
    // Runs even when the chunk came back without the expected room, so m_pending and m_baseFrame
    // stay in step and the timeline moves on.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    m_baseFrame += n;
    if (samples.size() != count)
        return std::nullopt;
    return chunk;
}

} // namespace nuvaro::recording
