/*
 * Turns audio chunks into text hypotheses with PocketSphinx, and prepares a smaller pronunciation
 * dictionary for it. Loading checks the model's files and wraps a decoder in an Impl. From then on
 * feed() resamples each chunk, collects the samples into fixed blocks and decodes each full block,
 * giving partial hypotheses during speech and a final one when speech stops. finish() decodes the
 * remainder and closes the open utterance. Both work on the same decoder, block and flags without
 * a lock, so calls must not overlap.
 */
#include "platform/speech/SpeechRecognizer.h"

#include "platform/Files.h"
#include "platform/media/Converters.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <unordered_set>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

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

namespace {

// PocketSphinx logs every step to standard error, where nobody reads it.
void silenceLibraryLog()
{
    // The log setting is global to the process, and both reading a vocabulary and loading a
    // recogniser come through here, in either order and possibly on different threads.
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// The words of a language model; empty when it can't be read.
std::unordered_set<std::string> vocabulary(const QString& languageModel)
{
    silenceLibraryLog();
    std::unordered_set<std::string> words;
    logmath_t* logmath = logmath_init(1.0001, 0, 0);
    if (!logmath)
        return words;
    const QByteArray path = QFile::encodeName(languageModel);
    if (ngram_model_t* model = ngram_model_read(nullptr, path.constData(), NGRAM_AUTO, logmath)) {
        // The first count is that of single words, whose ids run from 0 to count - 1.
        const std::uint32_t count = ngram_model_get_counts(model)[0];
        words.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (const char* word = ngram_word(model, static_cast<std::int32_t>(i)))
                words.insert(word);
        }
        ngram_model_free(model);
    }
    logmath_free(logmath);
    return words;
}

// What identifies a file's version: its path, size and modification time.
QByteArray stamp(const QString& path)
{
    // A NUL can't occur in a path, so the three fields can't run into each other and make two
    // different files look alike.
    const QFileInfo info(path);
    return QFile::encodeName(info.absoluteFilePath()) + '\0' + QByteArray::number(info.size()) + '\0' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

QString SpeechModel::defaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/nuvaro-desktop/speech");
}

// Each failure on the way returns the model unchanged, so the caller can load the result either
// way, at worst with the full dictionary.
SpeechModel SpeechModel::withCutDownDictionary(const QString& cacheFolder) const
{
    if (!QFileInfo(dictionary).isFile() || !QFileInfo(languageModel).isFile())
        return *this;
    // Both files go into the key: a change to either gives a new file name, so a cached dictionary
    // is not reused for another vocabulary.
    const QByteArray key =
        QCryptographicHash::hash(stamp(dictionary) + '\n' + stamp(languageModel), QCryptographicHash::Sha256).toHex();
    SpeechModel cut = *this;
    cut.dictionary = cacheFolder + QStringLiteral("/dictionary-") + QString::fromLatin1(key.left(16)) +
                     QStringLiteral(".dict");
    // A cached file is taken by name alone, without a look at its content, so it must appear under
    // this name only once complete.
    if (QFileInfo(cut.dictionary).isFile())
        return cut;

    if (!Files::ensurePrivateDir(cacheFolder))
        return *this;
    const std::unordered_set<std::string> words = vocabulary(languageModel);
    QFile source(dictionary);
    // An empty vocabulary would filter out every entry, so it counts as a failure.
    if (words.empty() || !source.open(QIODevice::ReadOnly))
        return *this;
    QByteArray kept;
    while (!source.atEnd()) {
        const QByteArray line = source.readLine();
        // "word PH O NE S", alternatives as "word(2) …".
        qsizetype end = line.indexOf(' ');
        // The language model lists plain words, so the variant mark is cut off before the lookup:
        // in "read(2) R EH D" the space is at 7 and the bracket at 4, so "read" is looked up. A
        // bracket at 0 belongs to the word itself and doesn't cut.
        const qsizetype variant = line.indexOf('(');
        if (variant > 0 && (end < 0 || variant < end))
            end = variant;
        if (end > 0 && words.contains(line.left(end).toStdString()))
            kept += line;
    }
    if (kept.isEmpty() || !Files::writeAtomically(cut.dictionary, kept, 0600, nullptr, false))
        return *this;
    // Older cut-downs (of model files since replaced) go.
    for (const QString& old : QDir(cacheFolder).entryList({QStringLiteral("dictionary-*.dict")}, QDir::Files)) {
        if (cacheFolder + QLatin1Char('/') + old != cut.dictionary)
            QFile::remove(cacheFolder + QLatin1Char('/') + old);
    }
    return cut;
}

// Owns the decoder and the state of its current utterance. An utterance is opened before any
// speech is heard, hence two flags: `started` says the decoder has one open, `inUtterance` that
// speech was heard in it.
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
        // Null means no words so far. The text belongs to the decoder, so it is copied here.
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
        // Saved before the reset, because the hypothesis is read only after the utterance has
        // ended, when the decoder has settled its final result.
        const bool spoke = inUtterance;
        inUtterance = false;
        lastPartial.clear();
        if (const QString text = hypothesis(); spoke && !text.isEmpty())
            out.push_back({text, true});
    }

    void decode(std::vector<SpeechHypothesis>& out)
    {
        start();
        // The two flags ask for the search to run now and say that the block is only part of an
        // utterance.
        ps_process_raw(decoder, block.data(), block.size(), FALSE, FALSE);
        block.clear();
        const bool speech = ps_get_in_speech(decoder) != 0;
        if (speech && !inUtterance)
            inUtterance = true;
        // Silence before the first speech reports nothing and leaves the utterance open.
        if (!inUtterance)
            return;
        if (!speech) {
            end(out);
            return;
        }
        // Reported only when the words changed, so steady text isn't repeated for each block.
        if (QString text = hypothesis(); !text.isEmpty() && text != lastPartial) {
            lastPartial = text;
            out.push_back({std::move(text), false});
        }
    }
};

Result<std::unique_ptr<SpeechRecognizer>, SpeechError> SpeechRecognizer::load(const SpeechModel& model)
{
    // The acoustic model is a folder, so the check is for existence, not for a regular file.
    for (const QString& path : {model.acousticModel, model.languageModel, model.dictionary}) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            return SpeechError(SpeechError::Kind::ModelMissing);
    }
    // Named variables keep the encoded paths alive while the call below reads their pointers.
    const QByteArray hmm = QFile::encodeName(model.acousticModel);
    const QByteArray lm = QFile::encodeName(model.languageModel);
    const QByteArray dict = QFile::encodeName(model.dictionary);
    silenceLibraryLog();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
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
    // An incomplete block stays for the next call: 250 ms of audio arriving at an empty block
    // decodes two blocks and leaves 50 ms.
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
    // The short last block may itself end the utterance. end() then finds nothing started and adds
    // no second final.
    if (!m_impl->block.empty())
        m_impl->decode(out);
    m_impl->end(out);
    return out;
}

} // namespace nuvaro::platform::speech
