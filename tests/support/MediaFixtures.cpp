/*
 * Makes small movies for tests and reads them back for checking. The two writers push packets
 * through a muxer in a fixed order: tracks first, then start, packets and finish; they return an
 * error text, or an empty string when all went well. The readers open the file by path and report
 * a failed open as an empty result. The two measuring functions at the end work on the 48 kHz
 * interleaved stereo that decodeAudio returns.
 */
#include "support/MediaFixtures.h"

#include "platform/media/AacEncoder.h"
#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"
#include "platform/media/H264Encoder.h"
#include "platform/media/Mp4Muxer.h"

#include <cmath>
#include <limits>
#include <memory>

namespace nuvaro::test {

using namespace platform::media;

namespace {

// One synthetic source feeding one encoder, which feeds one muxer track.
struct Source {
    std::unique_ptr<Demuxer> input;
    std::unique_ptr<VideoDecoder> videoDecoder;
    std::unique_ptr<AudioDecoder> audioDecoder;
    std::unique_ptr<H264Encoder> video;
    std::unique_ptr<AacEncoder> audio;
    // Time of the last frame or chunk decoded from this source; the main loop compares these to
    // choose which source to read next.
    std::chrono::nanoseconds reached{};
    bool done = false;
    QString failure;
};

} // namespace

// Sets up one Source per picture and per tone, then reads them in turn until all have ended. An
// early return skips the muxer's finish(), so the file at `path` counts as a movie only after an
// empty result.
QString writeSynthMovie(const QString& path, const SynthMovie& movie)
{
    auto muxer = Mp4Muxer::createFile(path);
    if (!muxer.ok())
        return muxer.error().message();
    Mp4Muxer* out = muxer.value().get();
    // The lavfi descriptions take their length in seconds: 2000 ms becomes 2.0.
    const double seconds = movie.duration.count() / 1000.0;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<int> tracks;

    // The sink takes the address of a track number, not its value: the encoder needs its sink at
    // creation, while the track can be added only once the encoder's parameters are known.
    auto sinkFor = [out](int* track) {
        return [out, track](const EncodedPacket& packet) { (void)out->write(*track, packet); };
    };
    // The sinks keep pointers into `tracks`. Reserving the final size up front stops push_back
    // from moving the elements, which would leave the sinks of earlier sources dangling.
    tracks.reserve(movie.pictures.size() + movie.tones.size());

    for (const auto& picture : movie.pictures) {
        auto source = std::make_unique<Source>();
        auto input = Demuxer::openDevice(
            QStringLiteral("lavfi"), QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                                         .arg(picture.width).arg(picture.height).arg(movie.frameRate).arg(seconds));
        if (!input.ok())
            return input.error().message();
        source->input = std::move(input).value();
        auto decoder = VideoDecoder::create(source->input->streams().front());
        if (!decoder.ok())
            return decoder.error().message();
        source->videoDecoder = std::move(decoder).value();
        H264Encoder::Settings settings;
        settings.width = picture.width;
        settings.height = picture.height;
        settings.bFrames = picture.bFrames;
        settings.bitRate = picture.bitRate;
        settings.frameRate = movie.frameRate;
        settings.preset = movie.preset;
        // A placeholder that gives the sink an address to hold; the real number replaces it once
        // addTrack has returned.
        tracks.push_back(-1);
        auto encoder = H264Encoder::create(settings, sinkFor(&tracks.back()));
        if (!encoder.ok())
            return encoder.error().message();
        source->video = std::move(encoder).value();
        // The track is described by the encoder's own parameters, so it can't be added before the
        // encoder exists. The display matrix goes into the track's description only and leaves the
        // encoded picture alone.
        auto track = out->addTrack(source->video->parameters().withDisplayMatrix(picture.displayMatrix));
        if (!track.ok())
            return track.error().message();
        tracks.back() = track.value();
        sources.push_back(std::move(source));
    }
    for (const auto& tone : movie.tones) {
        auto source = std::make_unique<Source>();
        auto input = Demuxer::openDevice(
            QStringLiteral("lavfi"), QStringLiteral("aevalsrc=%1*sin(2*PI*%2*t):s=%3:d=%4")
                                         .arg(tone.amplitude).arg(tone.frequency).arg(tone.sampleRate).arg(seconds));
        if (!input.ok())
            return input.error().message();
        source->input = std::move(input).value();
        // The decoder delivers mono at the tone's own rate, the same rate and channel count the
        // AAC encoder is set to below.
        auto decoder = AudioDecoder::create(source->input->streams().front(),
                                            AudioFormat{tone.sampleRate, 1, SampleFormat::Float32});
        if (!decoder.ok())
            return decoder.error().message();
        source->audioDecoder = std::move(decoder).value();
        AacEncoder::Settings settings;
        settings.sampleRate = tone.sampleRate;
        settings.channels = 1;
        settings.bitRate = 96'000;
        tracks.push_back(-1);
        auto encoder = AacEncoder::create(settings, sinkFor(&tracks.back()));
        if (!encoder.ok())
            return encoder.error().message();
        source->audio = std::move(encoder).value();
        auto track = out->addTrack(source->audio->parameters());
        if (!track.ok())
            return track.error().message();
        tracks.back() = track.value();
        sources.push_back(std::move(source));
    }
    // Pictures and tones must all have their tracks by now, and packets are written only after
    // this.
    if (auto started = out->start(); !started.ok())
        return started.error().message();

    // Advance the source that is furthest behind, so that the encoders'
    // packets reach the muxer roughly in time order.
    for (;;) {
        // With video at 1.00 s and audio at 0.98 s, the audio source is read next. The comparison
        // is strict, so on a tie the source added first wins; at the start, when all stand at
        // zero, that is the first picture.
        Source* next = nullptr;
        for (auto& source : sources) {
            if (!source->done && (!next || source->reached < next->reached))
                next = source.get();
        }
        if (!next)
            break;
        auto packet = next->input->read();
        if (!packet.ok())
            return packet.error().message();
        // One packet may yield no frame or several, so `reached` moves with the decoded frames and
        // not with the packets read.
        const auto toVideo = [next](const VideoFrame& frame) {
            next->reached = frame.time();
            next->video->submitWaiting(frame);
        };
        const auto toAudio = [next](const AudioChunk& chunk) {
            next->reached = chunk.time();
            next->audio->submitWaiting(chunk);
        };
        platform::Result<void, MediaError> decoded;
        // An empty packet means the input has ended. Finishing the decoder passes the frames it
        // still holds through the same callback, so they reach the encoder too.
        if (!packet.value()) {
            next->done = true;
            decoded = next->videoDecoder ? next->videoDecoder->finish(toVideo) : next->audioDecoder->finish(toAudio);
        } else {
            decoded = next->videoDecoder ? next->videoDecoder->decode(*packet.value(), toVideo)
                                         : next->audioDecoder->decode(*packet.value(), toAudio);
        }
        if (!decoded.ok())
            return decoded.error().message();
    }
    // Encoders may hold back frames, so each is drained into the muxer before the muxer itself
    // finishes. Doing this the other way round would lose the end of every track.
    for (auto& source : sources) {
        auto finished = source->video ? source->video->finish() : source->audio->finish();
        if (!finished.ok())
            return finished.error().message();
    }
    if (auto finished = out->finish(); !finished.ok())
        return finished.error().message();
    return {};
}

// Works on packets alone: each copy is read from the clip again, moved in time and written under
// its old stream number.
QString loopMovie(const QString& clip, const QString& path, int times, std::chrono::nanoseconds period,
                  const std::vector<std::chrono::nanoseconds>& trackOffsets)
{
    auto muxer = Mp4Muxer::createFile(path);
    if (!muxer.ok())
        return muxer.error().message();
    {
        auto probe = Demuxer::openFile(clip);
        if (!probe.ok())
            return probe.error().message();
        // Tracks are added in the clip's stream order, because write() below is given the clip's
        // stream index as the track number.
        for (const auto& stream : probe.value()->streams()) {
            if (auto added = muxer.value()->addTrack(stream); !added.ok())
                return added.error().message();
        }
    }
    if (auto started = muxer.value()->start(); !started.ok())
        return started.error().message();
    std::vector<std::int64_t> lastDts; // per stream, in the stream's own ticks
    for (int i = 0; i < times; ++i) {
        // Opening the clip anew starts each copy at its first packet without any seeking.
        auto input = Demuxer::openFile(clip);
        if (!input.ok())
            return input.error().message();
        for (;;) {
            auto packet = input.value()->read();
            if (!packet.ok())
                return packet.error().message();
            if (!packet.value())
                break;
            const auto track = std::size_t(packet.value()->streamIndex());
            // Streams beyond the end of `trackOffsets` get no extra shift, so the default empty
            // list moves nothing.
            const auto offset = track < trackOffsets.size() ? trackOffsets[track] : std::chrono::nanoseconds::zero();
            // With a period of 2 s and an offset of 100 ms, the third copy (i = 2) lands 4.1 s
            // later than in the clip.
            const EncodedPacket moved = packet.value()->shifted(period * i + offset);
            // An encoder's last audio frame reaches past the clip's end (and
            // its first one before the start): where copies overlap, the
            // earlier copy's packet stays and the later one is left out.
            const int stream = moved.streamIndex();
            // The lowest possible value lets the first packet of a stream through even when its
            // dts is negative.
            if (lastDts.size() <= std::size_t(stream))
                lastDts.resize(std::size_t(stream) + 1, std::numeric_limits<std::int64_t>::min());
            // Decoding times must rise strictly within a track, so an equal one is dropped as
            // well. After 96000, packets at 95232 and 96000 are left out and one at 97024 is
            // written.
            if (moved.dts() <= lastDts[std::size_t(stream)])
                continue;
            lastDts[std::size_t(stream)] = moved.dts();
            if (auto written = muxer.value()->write(stream, moved); !written.ok())
                return written.error().message();
        }
    }
    if (auto finished = muxer.value()->finish(); !finished.ok())
        return finished.error().message();
    return {};
}

std::vector<EncodedPacket> readPackets(const QString& path, int stream)
{
    std::vector<EncodedPacket> packets;
    auto input = Demuxer::openFile(path);
    if (!input.ok())
        return packets;
    input.value()->selectStreams({stream});
    for (;;) {
        auto packet = input.value()->read();
        // A read error ends the loop just as the end of the file does; the packets read up to then
        // are returned.
        if (!packet.ok() || !packet.value())
            break;
        packets.push_back(*packet.value());
    }
    return packets;
}

std::vector<StreamParameters> streamsOf(const QString& path)
{
    auto input = Demuxer::openFile(path);
    return input.ok() ? input.value()->streams() : std::vector<StreamParameters>{};
}

std::vector<VideoFrame> decodeVideo(const QString& path)
{
    std::vector<VideoFrame> out;
    // The file is opened twice: here for the stream parameters, and again by readPackets for the
    // data.
    const std::vector<StreamParameters> streams = streamsOf(path);
    if (streams.empty())
        return out;
    auto decoder = VideoDecoder::create(streams.front());
    if (!decoder.ok())
        return out;
    const auto keep = [&](const VideoFrame& f) { out.push_back(f.copy()); };
    // Stream 0 is the one whose parameters the decoder was given. Decode errors are passed over,
    // so a bad packet doesn't discard the pictures already kept; finishing afterwards brings out
    // those the decoder still holds.
    for (const EncodedPacket& packet : readPackets(path, 0))
        (void)decoder.value()->decode(packet, keep);
    (void)decoder.value()->finish(keep);
    return out;
}

std::vector<float> decodeAudio(const QString& path)
{
    auto input = Demuxer::openFile(path);
    if (!input.ok())
        return {};
    const StreamParameters* audio = nullptr;
    for (const auto& stream : input.value()->streams()) {
        if (stream.kind() == StreamKind::Audio) {
            audio = &stream;
            break;
        }
    }
    if (!audio)
        return {};
    input.value()->selectStreams({audio->index()});
    // Whatever rate and layout the track has, the samples come out as 48 kHz stereo, which
    // silentBlocks and toneLevel count on.
    auto decoder = AudioDecoder::create(*audio, AudioFormat{48000, 2, SampleFormat::Float32});
    if (!decoder.ok())
        return {};
    std::vector<float> samples;
    const auto keep = [&](const AudioChunk& chunk) {
        const auto s = chunk.floatSamples();
        samples.insert(samples.end(), s.begin(), s.end());
    };
    // Here an error on the way discards the samples gathered so far, unlike in decodeVideo, so a
    // partly decoded track isn't taken for a short one.
    for (;;) {
        auto packet = input.value()->read();
        if (!packet.ok())
            return {};
        if (!packet.value())
            break;
        if (!decoder.value()->decode(*packet.value(), keep).ok())
            return {};
    }
    (void)decoder.value()->finish(keep);
    return samples;
}

std::vector<double> silentBlocks(const std::vector<float>& stereo, double start)
{
    // 4800 sample pairs are 100 ms at 48 kHz. `first` counts single floats, so a block spans 9600
    // of them.
    const std::size_t block = 4800;
    std::vector<double> silent;
    // A rest shorter than a block isn't judged: 12000 pairs give two blocks, and the last 2400
    // pairs are ignored.
    for (std::size_t first = 0; first + 2 * block <= stereo.size(); first += 2 * block) {
        double sum = 0;
        for (std::size_t i = 0; i < block; ++i)
            sum += double(stereo[first + 2 * i]) * stereo[first + 2 * i];
        // The root mean square of the left channel is compared with 0.01, which is -40 dB relative
        // to 1.0.
        if (std::sqrt(sum / block) < 0.01)
            silent.push_back(start + double(first / 2) / 48000);
    }
    return silent;
}

double toneLevel(const std::vector<float>& stereo, double frequency)
{
    const std::size_t n = stereo.size() / 2;
    if (n == 0)
        return 0;
    // The angle the wanted tone advances per sample. It needn't fit a whole number of periods into
    // the samples.
    const double w = 2 * M_PI * frequency / 48000.0;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    // The recurrence resonates at `w`: a tone of that frequency builds up in s1 and s2, while
    // others largely cancel out.
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = stereo[2 * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude at `w`, from the last two states alone. For a sine of amplitude A the
    // root is about A * n / 2, so dividing by n gives A / 2: a tone of 0.25 reads about 0.125.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return std::sqrt(power) / n;
}

} // namespace nuvaro::test
