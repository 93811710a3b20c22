#include "recording/AudioMixdown.h"

#include "recording/MixTimeline.h"

#include "platform/media/AacEncoder.h"
#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"
#include "platform/media/Mp4Muxer.h"
#include "platform/media/SerialExecutor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>
#include <vector>

namespace nuvaro::recording {

using namespace platform::media;

namespace {

constexpr int kMixRate = 48000;
constexpr int kMixChannels = 2;
constexpr int kMixBitRate = 160'000;
// How far apart the tracks of a movie file may be laid out; FFmpeg's own
// muxer keeps them within this span.
constexpr std::chrono::seconds kInterleaveSpan{10};

QString text(const char* message) { return QCoreApplication::translate("AudioMixdown", message); }

RecorderError noVideoOrAudio() { return RecorderError(text(QT_TRANSLATE_NOOP("AudioMixdown", "Recording has no video or audio to mix"))); }
RecorderError cannotRead() { return RecorderError(text(QT_TRANSLATE_NOOP("AudioMixdown", "Cannot read the recording for mixing"))); }
RecorderError cannotWrite() { return RecorderError(text(QT_TRANSLATE_NOOP("AudioMixdown", "Cannot write the mixed recording"))); }
RecorderError readingFailed() { return RecorderError(text(QT_TRANSLATE_NOOP("AudioMixdown", "Reading failed while mixing"))); }
RecorderError platformError(const MediaError& error) { return RecorderError(error.message()); }

// Writing happens beside the output, so that a crash never leaves a partial
// movie under the final name.
QString partialPathFor(const QString& outputPath)
{
    return outputPath + QStringLiteral(".mixing-")
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo left(a);
    const QFileInfo right(b);
    if (left.absoluteFilePath() == right.absoluteFilePath())
        return true;
    return left.exists() && right.exists() && left.canonicalFilePath() == right.canonicalFilePath();
}

class Mix {
public:
    Mix(QString input, QString output) : m_input(std::move(input)), m_output(std::move(output)) {}

    std::optional<RecorderError> run()
    {
        // Writing over the input would destroy the recording.
        if (sameFile(m_input, m_output))
            return cannotWrite();
        QFile::remove(m_output); // a failure to remove shows up when renaming

        auto opened = Demuxer::openFile(m_input);
        if (!opened.ok())
            return platformError(opened.error());
        m_demuxer = std::move(opened).value();

        const StreamParameters* video = nullptr;
        std::vector<const StreamParameters*> audio;
        for (const auto& stream : m_demuxer->streams()) {
            if (stream.kind() == StreamKind::Video && !video)
                video = &stream;
            else if (stream.kind() == StreamKind::Audio)
                audio.push_back(&stream);
        }
        if (!video || audio.empty())
            return noVideoOrAudio();

        // The reader's side: every audio track decoded to the mix format.
        std::vector<int> selected{video->index()};
        for (const StreamParameters* stream : audio) {
            auto decoder = AudioDecoder::create(*stream, AudioFormat{kMixRate, kMixChannels, SampleFormat::Int16});
            if (!decoder.ok())
                return cannotRead();
            m_inputOf.resize(std::size_t(stream->index()) + 1, -1);
            m_inputOf[std::size_t(stream->index())] = int(m_decoders.size());
            m_decoders.push_back(std::move(decoder).value());
            selected.push_back(stream->index());
        }
        m_demuxer->selectStreams(selected);
        m_videoIndex = video->index();

        // The writer's side.
        m_partial = partialPathFor(m_output);
        auto muxer = Mp4Muxer::createFile(m_partial);
        if (!muxer.ok())
            return platformError(muxer.error());
        m_muxer = std::move(muxer).value();
        AacEncoder::Settings settings;
        settings.sampleRate = kMixRate;
        settings.channels = kMixChannels;
        settings.bitRate = kMixBitRate;
        settings.threadLabel = QStringLiteral("com.nuvaro.rodedivodedazu.mix.audio");
        Mp4Muxer* muxerForPackets = m_muxer.get();
        int* audioTrack = &m_audioTrack;
        auto encoder = AacEncoder::create(settings, [muxerForPackets, audioTrack](const EncodedPacket& packet) {
            // A failed write is kept by the muxer and reported by finish().
            (void)muxerForPackets->write(*audioTrack, packet);
        });
        if (!encoder.ok())
            return cannotWrite();
        m_encoder = std::move(encoder).value();
        auto videoTrack = m_muxer->addTrack(*video);
        auto mixTrack = m_muxer->addTrack(m_encoder->parameters());
        if (!videoTrack.ok() || !mixTrack.ok())
            return cannotWrite();
        m_videoTrack = videoTrack.value();
        m_audioTrack = mixTrack.value();
        if (auto started = m_muxer->start(); !started.ok())
            return platformError(started.error());

        m_timeline = std::make_unique<MixTimeline>(int(m_decoders.size()), kMixRate, kMixChannels);
        if (auto copied = copyAndMix(); copied)
            return copied;

        if (auto finished = m_encoder->finish(); !finished.ok())
            return platformError(finished.error());
        if (auto finished = m_muxer->finish(); !finished.ok())
            return platformError(finished.error());
        m_muxer.reset();
        if (std::rename(QFile::encodeName(m_partial).constData(), QFile::encodeName(m_output).constData()) != 0)
            return cannotWrite();
        m_partial.clear();
        return std::nullopt;
    }

    ~Mix()
    {
        // A failure on the way: the encoder stops, the muxer removes its
        // unfinished file, and nothing is left at the output either.
        m_encoder.reset();
        m_muxer.reset();
        if (!m_partial.isEmpty()) {
            QFile::remove(m_partial);
            QFile::remove(m_output);
        }
    }

private:
    // One pass over the file: video packets go straight to the output,
    // audio packets through their decoder onto the timeline.
    std::optional<RecorderError> copyAndMix()
    {
        std::size_t decoderIndex = 0;
        // Audio the timeline refuses has a time far from the rest of the
        // movie: the mix fails and the recording keeps its separate tracks.
        bool refused = false;
        const auto toTimeline = [&](const AudioChunk& chunk) {
            refused = refused || !m_timeline->add(int(decoderIndex), chunk);
        };
        for (;;) {
            auto read = m_demuxer->read();
            if (!read.ok())
                return platformError(read.error());
            if (!read.value())
                break;
            const EncodedPacket& packet = *read.value();
            if (packet.streamIndex() == m_videoIndex) {
                if (auto written = m_muxer->write(m_videoTrack, packet); !written.ok())
                    return platformError(written.error());
            } else {
                decoderIndex = std::size_t(m_inputOf[std::size_t(packet.streamIndex())]);
                if (auto decoded = m_decoders[decoderIndex]->decode(packet, toTimeline); !decoded.ok())
                    return platformError(decoded.error());
            }
            if (refused)
                return readingFailed();
            const std::int64_t dts = packet.dts() != INT64_MIN ? packet.dts() : packet.pts();
            if (dts != INT64_MIN)
                m_timeline->assumeSilentBefore(toNanoseconds(dts, packet.timeBase()) - kInterleaveSpan);
            if (!sendReadyMix())
                return platformError(MediaError::invalidArgument(MediaError::Operation::Encode));
        }
        for (decoderIndex = 0; decoderIndex < m_decoders.size(); ++decoderIndex) {
            if (auto drained = m_decoders[decoderIndex]->finish(toTimeline); !drained.ok())
                return platformError(drained.error());
            m_timeline->end(int(decoderIndex));
        }
        if (refused)
            return readingFailed();
        if (!sendReadyMix())
            return platformError(MediaError::invalidArgument(MediaError::Operation::Encode));
        return std::nullopt;
    }

    bool sendReadyMix()
    {
        const AudioChunk mixed = m_timeline->takeReady();
        // Offline work: wait for the encoder rather than drop.
        return mixed.frameCount() == 0 || m_encoder->submitWaiting(mixed);
    }

    const QString m_input;
    const QString m_output;
    QString m_partial; // set while a partial output exists
    std::unique_ptr<Demuxer> m_demuxer;
    std::vector<std::unique_ptr<AudioDecoder>> m_decoders;
    std::vector<int> m_inputOf; // stream index -> decoder
    std::unique_ptr<Mp4Muxer> m_muxer;
    std::unique_ptr<AacEncoder> m_encoder;
    std::unique_ptr<MixTimeline> m_timeline;
    int m_videoIndex = -1;
    int m_videoTrack = -1;
    int m_audioTrack = -1;
};

} // namespace

void AudioMixdown::run(const QString& inputPath, const QString& outputPath, Completion completion)
{
    // The worker holds the last reference to its own executor and lets go
    // when the work is done.
    auto worker = std::make_shared<SerialExecutor>(QStringLiteral("com.nuvaro.rodedivodedazu.mix"));
    worker->post([worker, inputPath, outputPath, completion = std::move(completion)]() mutable {
        std::optional<RecorderError> error;
        {
            Mix mix(inputPath, outputPath);
            error = mix.run();
        } // cleaned up before the completion runs
        if (completion)
            completion(std::move(error));
        worker.reset();
    });
}

} // namespace nuvaro::recording
