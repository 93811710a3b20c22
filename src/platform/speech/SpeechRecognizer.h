#pragma once

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"

#include <QString>

#include <memory>
#include <vector>

namespace nuvaro::platform::speech {

// Why a recogniser could not be made. Built from a kind only: our own words.
class SpeechError {
public:
    enum class Kind {
        // A file of the model is missing (the model package isn't installed).
        ModelMissing,
        // The decoder refused the model.
        ModelFailed,
    };
    explicit SpeechError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    // One sentence for the user.
    QString message() const;
    friend bool operator==(const SpeechError&, const SpeechError&) = default;

private:
    Kind m_kind;
};

// What the recogniser heard: the words so far of the utterance in progress
// (a partial hypothesis), or all of an utterance that has ended (final).
struct SpeechHypothesis {
    QString text;
    bool isFinal = false;
    friend bool operator==(const SpeechHypothesis&, const SpeechHypothesis&) = default;
};

// The files of a recognition model.
struct SpeechModel {
    // The acoustic model's folder.
    QString acousticModel;
    // The language model (ARPA or its binary form).
    QString languageModel;
    // The pronunciation dictionary.
    QString dictionary;

    // The stock US English model of the pocketsphinx-en-us package.
    static SpeechModel stockEnglish();

    // This model with a cut-down dictionary: the entries of the words its
    // language model knows (about half of the stock dictionary), which
    // loads faster and smaller. Made once into `cacheFolder` (made private
    // when missing) and reused while the model's files are unchanged. On
    // any failure, this model as it is.
    SpeechModel withCutDownDictionary(const QString& cacheFolder) const;
    // Where the application keeps it: $XDG_CACHE_HOME/nuvaro-desktop/speech.
    static QString defaultCacheFolder();
};

// On-device speech recognition with PocketSphinx; no audio or text leaves
// the process. Audio in any format is fed in order; the decoder's own voice
// activity detection cuts it into utterances: partial hypotheses come while
// one is spoken (every 100 ms of audio at most, when the words changed), its
// final hypothesis once silence follows it. Loading costs most of a second
// (the model's dictionary and language model), so one recogniser is meant to
// be kept and reused. One thread at a time.
class SpeechRecognizer {
public:
    // What the decoder listens to; anything else is converted to it.
    static constexpr int kSampleRate = 16000;

    static Result<std::unique_ptr<SpeechRecognizer>, SpeechError> load(const SpeechModel& model =
                                                                          SpeechModel::stockEnglish());
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Recognises `chunk` after what came before; answers the hypotheses it
    // brought about, in order (often none).
    std::vector<SpeechHypothesis> feed(const media::AudioChunk& chunk);
    // Ends the input: the final hypothesis of an utterance still being
    // spoken, if it has words. The next feed() starts afresh.
    std::vector<SpeechHypothesis> finish();

    struct Impl;

private:
    explicit SpeechRecognizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::speech
