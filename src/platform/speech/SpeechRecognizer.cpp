#include "platform/speech/SpeechRecognizer.h"

#include "platform/media/Converters.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <pocketsphinx.h>

namespace nuvaro::platform::speech {

namespace {

// The decoder works on 100 ms blocks: the pace of partial hypotheses.
constexpr int kBlockSamples = SpeechRecognizer::kSampleRate / 10;

const char* const kModelFolder = "/usr/share/pocketsphinx/model/en-us";

} // namespace

QString SpeechError::message() const
{
    switch (m_kind) {
    case Kind::ModelMissing:
        return QCoreApplication::translate("SpeechError", "The speech model isn't installed.");
    case Kind::ModelFailed:
        return QCoreApplication::translate("SpeechError", "The speech model could not be loaded.");
    }
    return {};
}

SpeechModel SpeechModel::stockEnglish()
{
    const QString folder = QString::fromLatin1(kModelFolder);
    return {folder + QStringLiteral("/en-us"), folder + QStringLiteral("/en-us.lm.bin"),
            folder + QStringLiteral("/cmudict-en-us.dict")};
}

struct SpeechRecognizer::Impl {
    ps_decoder_t* decoder = nullptr;
    media::AudioResampler resampler{{kSampleRate, 1, media::SampleFormat::Int16}};
    std::vector<std::int16_t> block;
    bool started = false;
    bool inUtterance = false;
    QString lastPartial;

    ~Impl()
    {
        if (decoder) {
            if (started)
                ps_end_utt(decoder);
            ps_free(decoder);
        }
    }

    QString hypothesis()
    {
        std::int32_t score = 0;
        const char* text = ps_get_hyp(decoder, &score);
        return text ? QString::fromUtf8(text).simplified() : QString();
    }

    void start()
    {
        if (!started) {
            ps_start_utt(decoder);
            started = true;
            inUtterance = false;
            lastPartial.clear();
        }
    }

    // Ends the decoder's utterance; its words as a final hypothesis when
    // speech was heard.
    void end(std::vector<SpeechHypothesis>& out)
    {
        if (!started)
            return;
        ps_end_utt(decoder);
        started = false;
        const bool spoke = inUtterance;
        inUtterance = false;
        lastPartial.clear();
        if (const QString text = hypothesis(); spoke && !text.isEmpty())
            out.push_back({text, true});
    }

    void decode(std::vector<SpeechHypothesis>& out)
    {
        start();
        ps_process_raw(decoder, block.data(), block.size(), FALSE, FALSE);
        block.clear();
        const bool speech = ps_get_in_speech(decoder) != 0;
        if (speech && !inUtterance)
            inUtterance = true;
        if (!inUtterance)
            return;
        if (!speech) {
            end(out);
            return;
        }
        if (QString text = hypothesis(); !text.isEmpty() && text != lastPartial) {
            lastPartial = text;
            out.push_back({std::move(text), false});
        }
    }
};

Result<std::unique_ptr<SpeechRecognizer>, SpeechError> SpeechRecognizer::load(const SpeechModel& model)
{
    for (const QString& path : {model.acousticModel, model.languageModel, model.dictionary}) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            return SpeechError(SpeechError::Kind::ModelMissing);
    }
    const QByteArray hmm = QFile::encodeName(model.acousticModel);
    const QByteArray lm = QFile::encodeName(model.languageModel);
    const QByteArray dict = QFile::encodeName(model.dictionary);
    // The decoder's log would go to standard error: nobody reads it there.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config)
        return SpeechError(SpeechError::Kind::ModelFailed);
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!decoder)
        return SpeechError(SpeechError::Kind::ModelFailed);
    auto impl = std::make_unique<Impl>();
    impl->decoder = decoder;
    impl->block.reserve(kBlockSamples);
    return std::unique_ptr<SpeechRecognizer>(new SpeechRecognizer(std::move(impl)));
}

SpeechRecognizer::SpeechRecognizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SpeechRecognizer::~SpeechRecognizer() = default;

std::vector<SpeechHypothesis> SpeechRecognizer::feed(const media::AudioChunk& chunk)
{
    std::vector<SpeechHypothesis> out;
    if (!chunk.isValid())
        return out;
    const auto converted = m_impl->resampler.convert(chunk);
    if (!converted.ok() || !converted.value().isValid())
        return out;
    for (std::int16_t sample : converted.value().int16Samples()) {
        m_impl->block.push_back(sample);
        if (static_cast<int>(m_impl->block.size()) == kBlockSamples)
            m_impl->decode(out);
    }
    return out;
}

std::vector<SpeechHypothesis> SpeechRecognizer::finish()
{
    std::vector<SpeechHypothesis> out;
    if (!m_impl->block.empty())
        m_impl->decode(out);
    m_impl->end(out);
    return out;
}

} // namespace nuvaro::platform::speech
