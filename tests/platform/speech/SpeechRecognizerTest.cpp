/*
 * Feeds synthesised speech and silence to the recogniser in small chunks and checks the stream of
 * hypotheses: partials while an utterance lasts, then one final. An utterance ends through silence
 * or through finish(), and the same recogniser then takes the next one. The model tests cover
 * loading errors and the smaller dictionary that is derived from the stock one and kept in a cache
 * folder.
 */
#include "platform/speech/SpeechRecognizer.h"

#include "support/SpeechFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::speech::SpeechError;
using nuvaro::platform::speech::SpeechHypothesis;
using nuvaro::platform::speech::SpeechModel;
using nuvaro::platform::speech::SpeechRecognizer;

namespace {

constexpr int kRate = 48000;

// Feeds `samples` (48 kHz mono) in 20 ms chunks, as a capture delivers
// them; `stereo16` sends them as interleaved 16-bit stereo instead.
std::vector<SpeechHypothesis> feed(SpeechRecognizer& recognizer, const std::vector<float>& samples,
                                   bool stereo16 = false)
{
    std::vector<SpeechHypothesis> out;
    constexpr size_t kChunk = kRate / 50;
    for (size_t at = 0; at < samples.size(); at += kChunk) {
        // The last chunk takes what is left: with 960 samples to a chunk, 1000 samples go as 960
        // and 40. This also keeps the subspan below within bounds.
        const size_t n = std::min(kChunk, samples.size() - at);
        AudioChunk chunk;
        if (stereo16) {
            std::vector<std::int16_t> interleaved;
            for (size_t i = 0; i < n; ++i)
                interleaved.insert(interleaved.end(), 2, static_cast<std::int16_t>(samples[at + i] * 32767));
            chunk = AudioChunk::fromInt16(kRate, 2, interleaved, {});
        } else {
            chunk = AudioChunk::fromFloat(kRate, 1, std::span(samples).subspan(at, n), {});
        }
        for (SpeechHypothesis& h : recognizer.feed(chunk))
            out.push_back(std::move(h));
    }
    return out;
}

std::vector<float> silence(double seconds)
{
    // 1.5 s gives 72000 zero samples.
    return std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f);
}

// Each utterance: partials, then one final with words.
void expectUtterances(const std::vector<SpeechHypothesis>& heard, int count)
{
    int finals = 0;
    bool partialBefore = false;
    for (const SpeechHypothesis& h : heard) {
        EXPECT_FALSE(h.text.isEmpty());
        // Text must come without blanks at its ends and with single spaces between words.
        EXPECT_EQ(h.text, h.text.simplified());
        if (!h.isFinal) {
            partialBefore = true;
            continue;
        }
        EXPECT_TRUE(partialBefore) << "a final without partials before it";
        // Cleared after a final, so the next utterance needs partials of its own and can't borrow
        // these.
        partialBefore = false;
        ++finals;
    }
    EXPECT_EQ(finals, count);
    EXPECT_FALSE(partialBefore) << "partials after the last final";
}

} // namespace

TEST(SpeechRecognizer, HearsEachUtteranceAsPartialsThenAFinal)
{
    QTemporaryDir cache;
    auto loaded = SpeechRecognizer::load(SpeechModel::stockEnglish().withCutDownDictionary(cache.path()));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message().toStdString();
    SpeechRecognizer& recognizer = *loaded.value();
    const std::vector<float> first = nuvaro::test::speechSamples(QStringLiteral("open the window please"));
    const std::vector<float> second = nuvaro::test::speechSamples(QStringLiteral("send the message to my team"));
    ASSERT_FALSE(first.empty());

    // Silence alone is no utterance.
    EXPECT_TRUE(feed(recognizer, silence(2)).empty());

    std::vector<SpeechHypothesis> heard = feed(recognizer, first);
    // The pause closes the first utterance; without it the second could run on from it.
    for (SpeechHypothesis& h : feed(recognizer, silence(1.5)))
        heard.push_back(std::move(h));
    // Another format on the same recogniser.
    for (SpeechHypothesis& h : feed(recognizer, second, true))
        heard.push_back(std::move(h));
    for (SpeechHypothesis& h : feed(recognizer, silence(1.5), true))
        heard.push_back(std::move(h));
    expectUtterances(heard, 2);
    // The last pause has already brought the final, so finishing has nothing left to give.
    EXPECT_TRUE(recognizer.finish().empty());
}

TEST(SpeechRecognizer, FinishingMidUtteranceGivesItsFinalAndStartsAfresh)
{
    auto loaded = SpeechRecognizer::load();
    ASSERT_TRUE(loaded.ok());
    SpeechRecognizer& recognizer = *loaded.value();
    const std::vector<float> speech = nuvaro::test::speechSamples(QStringLiteral("write a note to my friend"));

    std::vector<SpeechHypothesis> heard = feed(recognizer, speech);
    // No silence follows the speech here, so it is finish() that has to turn the open utterance
    // into its final.
    for (SpeechHypothesis& h : recognizer.finish())
        heard.push_back(std::move(h));
    expectUtterances(heard, 1);

    // The next input is a new utterance, not the rest of the old one.
    heard = feed(recognizer, speech);
    for (SpeechHypothesis& h : feed(recognizer, silence(1.5)))
        heard.push_back(std::move(h));
    expectUtterances(heard, 1);
}

TEST(SpeechRecognizer, AMissingModelIsAClearError)
{
    SpeechModel model = SpeechModel::stockEnglish();
    model.dictionary = QStringLiteral("/nonexistent/cmudict.dict");
    auto loaded = SpeechRecognizer::load(model);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind(), SpeechError::Kind::ModelMissing);
    EXPECT_EQ(loaded.error().message(), QStringLiteral("The speech model isn't installed."));

    // A file that is no model at all.
    model = SpeechModel::stockEnglish();
    // The dictionary exists but is no language model, so the check for missing files passes and
    // loading itself fails, which is a different kind of error.
    model.languageModel = model.dictionary;
    loaded = SpeechRecognizer::load(model);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind(), SpeechError::Kind::ModelFailed);
}

TEST(SpeechModel, TheCutDownDictionaryIsMadeOnceAndRemadeForAChangedModel)
{
    QTemporaryDir cache, model;
    const SpeechModel stock = SpeechModel::stockEnglish();
    // This folder doesn't exist yet; making the dictionary has to create it, closed to group and
    // others as checked below.
    const QString folder = cache.filePath(QStringLiteral("speech"));
    const SpeechModel cut = stock.withCutDownDictionary(folder);
    ASSERT_NE(cut.dictionary, stock.dictionary);
    EXPECT_EQ(cut.acousticModel, stock.acousticModel);
    EXPECT_EQ(cut.languageModel, stock.languageModel);
    const QFileInfo made(cut.dictionary);
    ASSERT_TRUE(made.isFile());
    // The cut has to be worth making: less than three quarters of the full size.
    EXPECT_LT(made.size(), QFileInfo(stock.dictionary).size() * 3 / 4);
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    QFile file(cut.dictionary);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray words = file.readAll();
    // Common words and their alternative pronunciations stay.
    EXPECT_TRUE(words.startsWith("a ") || words.contains("\na "));
    EXPECT_TRUE(words.contains("\nthe(2) "));

    // Asked again: the same file, not made anew.
    const QDateTime written = made.lastModified();
    EXPECT_EQ(stock.withCutDownDictionary(folder).dictionary, cut.dictionary);
    // A fresh QFileInfo reads the time from disk, while `made` may answer from what it cached
    // earlier.
    EXPECT_EQ(QFileInfo(cut.dictionary).lastModified(), written);

    // A changed dictionary gets a cut-down of its own; the old one goes.
    SpeechModel changed = stock;
    changed.dictionary = model.filePath(QStringLiteral("small.dict"));
    QFile small(changed.dictionary);
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write("hello HH AH L OW\nhello(2) HH EH L OW\nzyzzyvax Z IH Z\n");
    // Closing writes out the buffered lines, which must be on disk before the cut-down is made
    // from them.
    small.close();
    const SpeechModel cutSmall = changed.withCutDownDictionary(folder);
    ASSERT_NE(cutSmall.dictionary, cut.dictionary);
    EXPECT_FALSE(QFileInfo::exists(cut.dictionary));
    QFile smallCut(cutSmall.dictionary);
    ASSERT_TRUE(smallCut.open(QIODevice::ReadOnly));
    // "zyzzyvax" is dropped, while "hello" keeps both pronunciations, with their text and order
    // unchanged.
    EXPECT_EQ(smallCut.readAll(), QByteArray("hello HH AH L OW\nhello(2) HH EH L OW\n"));

    // Where nothing can be written, or the model is missing: the model as it is.
    EXPECT_EQ(stock.withCutDownDictionary(changed.dictionary + QStringLiteral("/under-a-file")).dictionary,
              stock.dictionary);
    SpeechModel missing = stock;
    missing.languageModel = model.filePath(QStringLiteral("none.lm.bin"));
    // The dictionary itself is there, but with the language model missing no cut-down is made and
    // the path stays as it was.
    EXPECT_EQ(missing.withCutDownDictionary(folder).dictionary, missing.dictionary);
}
