// Spatial Mode's dictation. Decoding: 30 s of spoken requests (espeak-ng,
// a pause after each) fed to the recogniser with Spatial Mode's model as
// fast as it takes them, against pocketsphinx_continuous on the same file
// with the same acoustic model, language model and dictionary, less that
// program's own start (the same run on a tenth of a second of silence).
// Loading: the median of five loads of Spatial Mode's recogniser against
// five of the stock model with its cut-down dictionary, in turns.
#include "UploadBenchSupport.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/Converters.h"
#include "platform/speech/SpeechRecognizer.h"
#include "spatial/overlay/SpatialVoice.h"
#include "support/SpeechFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::speech::SpeechModel;
using nuvaro::platform::speech::SpeechRecognizer;

namespace {

// The rate the recogniser takes its samples at. The speech, the pauses, the WAV files and the
// block size are all counted in it, so 30 s at 16 kHz is 480,000 samples.
constexpr int kRate = SpeechRecognizer::kSampleRate;
constexpr double kSeconds = 30;
constexpr int kLoads = 5;

const char* const kRequests[] = {
    "show invoice 1042",
    "write an email to Jonas about the delay",
    "show Elena's contact",
    "contract with Acme",
    "text Elena that I'm running late",
    "messages with Elena",
    "unpaid invoices for Acme",
    "show my tasks please",
    "who still owes me money",
    "invoice 2317",
};

// The requests one after the other until 30 s are full, as 16 kHz mono.
std::vector<std::int16_t> spokenRequests()
{
    // Half a second of silence comes before the first request: 8,000 zero samples at 16 kHz.
    std::vector<std::int16_t> out(kRate / 2, 0);
    nuvaro::platform::media::AudioResampler resampler({kRate, 1, nuvaro::platform::media::SampleFormat::Int16});
    // The list starts over when it runs out before the 30 s are full, so request 10 is the first
    // one again. The pause added after a request makes `out` grow on each pass, which ends the
    // loop.
    for (int i = 0; out.size() < std::size_t(kSeconds * kRate); ++i) {
        const std::vector<float> speech =
            nuvaro::test::speechSamples(QString::fromLatin1(kRequests[i % std::size(kRequests)]),
                                        nuvaro::test::kClearSpeechVoice);
        // An empty result stands for failure here. The caller tests for it, so a partly filled
        // recording is never measured.
        if (speech.empty())
            return {};
        const auto converted = resampler.convert(AudioChunk::fromFloat(48000, 1, speech, {}));
        if (!converted)
            return {};
        const auto samples = converted.value().int16Samples();
        out.insert(out.end(), samples.begin(), samples.end());
        // 0.8 s of silence, 12,800 samples at 16 kHz, separates one request from the next.
        out.insert(out.end(), std::size_t(kRate * 0.8), 0);
    }
    // The loop stops at or past the full length, so this only cuts. The last request may end in
    // the middle of a word, but both decoders get the same samples.
    out.resize(std::size_t(kSeconds * kRate));
    return out;
}

bool writeWav(const QString& path, const std::vector<std::int16_t>& samples)
{
    // A short write counts as a failure too. The file closes when `file` goes out of scope, so the
    // data is on its way out of Qt's buffer before another process opens it.
    const QByteArray wav = nuvaro::test::int16Wav(samples, kRate);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// The seconds pocketsphinx_continuous took on `wav`; nullopt when it failed.
std::optional<double> referenceRun(const SpeechModel& model, const QString& wav)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The clock covers the whole life of the process, model loading included. The caller takes
    // that share off again with a run on silence.
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("pocketsphinx_continuous"),
                  {QStringLiteral("-infile"), wav, QStringLiteral("-hmm"), model.acousticModel, QStringLiteral("-lm"),
                   model.languageModel, QStringLiteral("-dict"), model.dictionary, QStringLiteral("-logfn"),
                   QStringLiteral("/dev/null")});
    // The wait is limited to two minutes. It also returns false when the program could not be
    // started, so a machine without it gives nullopt and not a very short time.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return timer.nsecsElapsed() / 1e9;
}

std::optional<double> loadSeconds(const SpeechModel& model)
{
    QElapsedTimer timer;
    timer.start();
    // `loaded` lives until after the clock is read, so freeing the recogniser is not part of the
    // figure.
    const auto loaded = SpeechRecognizer::load(model);
    if (!loaded.ok())
        return std::nullopt;
    return timer.nsecsElapsed() / 1e9;
}

// Takes a copy, so sorting leaves the caller's order alone. `values` must not be empty. Of five
// values it gives index 2, the third smallest; of an even number, the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_SpatialVoice(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    // Holds both WAV files and the folders handed to the two models. It is declared before the
    // recogniser, so it is deleted after it.
    QTemporaryDir dir;
    const std::vector<std::int16_t> speech = spokenRequests();
    const QString requests = dir.filePath(QStringLiteral("requests.wav"));
    const QString silence = dir.filePath(QStringLiteral("silence.wav"));
    if (speech.empty() || !writeWav(requests, speech) || !writeWav(silence, std::vector<std::int16_t>(kRate / 10))) {
        state.SkipWithError("espeak-ng made no speech");
        return;
    }
    // Both sides of the decoding comparison use this model; the stock one below serves only the
    // loading comparison.
    const SpeechModel spatial = nuvaro::spatial::SpatialVoice::model(dir.filePath(QStringLiteral("spatial")));
    const SpeechModel stock = SpeechModel::stockEnglish().withCutDownDictionary(dir.filePath(QStringLiteral("stock")));
    // Loaded once, outside the clock, so that our decoding time holds no loading, just as the
    // reference has its start taken off.
    auto loaded = SpeechRecognizer::load(spatial);
    if (!loaded.ok()) {
        state.SkipWithError("Spatial Mode's recogniser did not load");
        return;
    }
    SpeechRecognizer& recognizer = *loaded.value();

    // Set back to zero at the start of each run of `ours`, so the number reported belongs to the
    // last run and is not a sum over the rounds.
    int utterances = 0;
    const auto ours = [&]() -> std::optional<double> {
        utterances = 0;
        QElapsedTimer timer;
        timer.start();
        // 100 ms at a time, the decoder's own block.
        for (std::size_t at = 0; at < speech.size(); at += kRate / 10) {
            // The last block is cut to what is left. At 16 kHz a block is 1,600 samples, and 30 s
            // make exactly 300 of them.
            const std::size_t end = std::min(speech.size(), at + kRate / 10);
            const std::vector<std::int16_t> block(speech.begin() + qsizetype(at), speech.begin() + qsizetype(end));
            for (const auto& h : recognizer.feed(AudioChunk::fromInt16(kRate, 1, block, {})))
                utterances += h.isFinal;
        }
        // Audio still pending at the end is decoded here and belongs to the measured time; a final
        // result that comes only now counts as an utterance as well.
        for (const auto& h : recognizer.finish())
            utterances += h.isFinal;
        return timer.nsecsElapsed() / 1e9;
    };
    const auto reference = [&]() -> std::optional<double> {
        const auto start = referenceRun(spatial, silence);
        const auto full = referenceRun(spatial, requests);
        if (!start || !full)
            return std::nullopt;
        // For example, 3.0 s for the requests and 0.5 s for the silence leave 2.5 s of decoding.
        // Timing noise could make the difference negative, so it stops at zero.
        return std::max(0.0, *full - *start);
    };

    for (auto _ : state) {
        const auto decoded = nuvaro::bench::compareInTurns(5, ours, reference);
        // A decoder that hears nothing could look very fast, so a run without a single final
        // result is an error and not a figure.
        if (!decoded || utterances == 0) {
            state.SkipWithError("pocketsphinx_continuous failed, or nothing was heard");
            return;
        }
        std::vector<double> spatialLoads, stockLoads;
        // The two models load alternately, so that a busy spell on the machine falls on both and
        // not on one side's five loads.
        for (int i = 0; i < kLoads; ++i) {
            const auto a = loadSeconds(spatial);
            const auto b = loadSeconds(stock);
            if (!a || !b) {
                state.SkipWithError("a recogniser did not load");
                return;
            }
            spatialLoads.push_back(*a);
            stockLoads.push_back(*b);
        }
        const double spatialLoad = median(spatialLoads);
        const double stockLoad = median(stockLoads);
        nuvaro::bench::reportFigure(QStringLiteral("spatial-voice decode of 30 s of requests (%1 utterances)")
                                        .arg(utterances),
                                    decoded->oursSeconds * 1000, QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("spatial-voice pocketsphinx_continuous on the same file"),
                                    decoded->referenceSeconds * 1000, QStringLiteral("ms"));
        std::printf("bench spatial-voice decode against pocketsphinx_continuous: %.2f x (goal <= 1.2)\n",
                    decoded->oursSeconds / decoded->referenceSeconds);
        nuvaro::bench::reportFigure(QStringLiteral("spatial-voice load, median of %1").arg(kLoads), spatialLoad * 1000,
                                    QStringLiteral("ms"));
        nuvaro::bench::reportFigure(
            QStringLiteral("spatial-voice load of the stock model with its cut-down dictionary, median of %1")
                .arg(kLoads),
            stockLoad * 1000, QStringLiteral("ms"));
        std::printf("bench spatial-voice load against the stock model: %.3f x (goal <= 0.25)\n",
                    spatialLoad / stockLoad);
        std::fflush(stdout);
        // The benchmark is registered with manual time, so this is the time the library shows: the
        // decoding alone, without the loads.
        state.SetIterationTime(decoded->oursSeconds);
    }
}

} // namespace

// Named as scripts/bench is asked for it: "spatial-voice".
BENCHMARK(BM_SpatialVoice)->Name("BM_Spatial-Voice")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
