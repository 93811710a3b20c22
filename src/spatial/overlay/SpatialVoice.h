#pragma once

#include "platform/Result.h"
#include "platform/Scheduler.h"
#include "platform/audio/AudioCapture.h"
#include "platform/speech/SpeechRecognizer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::spatial {

// Where Spatial Mode's dictation gets its words: a microphone heard by a
// recogniser. Every member is called on SpatialVoice's own worker thread,
// one call at a time, so each may block (a model load, the sound server).
class SpatialSpeechInput {
public:
    // Hypotheses in the order heard, from the audio's thread.
    using Heard = std::function<void(std::vector<platform::speech::SpeechHypothesis>)>;
    // The audio ended by itself (the source went away), from the audio's
    // thread; not after stop().
    using Ended = std::function<void(const platform::audio::AudioError&)>;

    // Why listening could not start.
    struct Refusal {
        enum class Kind {
            Denied,      // the microphone may not be used
            Unavailable, // no recogniser (its model files can't be read)
            NoInput,     // no source to listen to
            Engine,      // the sound server failed the recording
        };
        Kind kind = Kind::Engine;
        // For Engine: our own sentence of what failed.
        QString description;
    };

    virtual ~SpatialSpeechInput() = default;
    // Starts hearing after whatever came before; none when it runs.
    virtual std::optional<Refusal> start(Heard heard, Ended ended) = 0;
    // Stops hearing (no handler runs once this returns) and answers the
    // words of an utterance still in progress, as a final. Harmless when
    // nothing runs.
    virtual std::vector<platform::speech::SpeechHypothesis> stop() = 0;
};

// The default source through the recogniser with Spatial Mode's language
// model (made from the requests Spatial Mode understands; the stock model
// misses most of their words). The recogniser is loaded on the first start
// and kept for the next ones.
class SpatialMicrophone final : public SpatialSpeechInput {
public:
    struct Options {
        platform::audio::AudioServer server;
        QString source = platform::audio::AudioCapture::kDefaultInput;
        // Whether the microphone may be used; by default the permission
        // broker's answer for `server`.
        std::function<bool()> allowed;
        // By default SpatialVoice::loadRecognizer().
        std::function<platform::Result<std::unique_ptr<platform::speech::SpeechRecognizer>,
                                       platform::speech::SpeechError>()>
            loadRecognizer;
    };

    SpatialMicrophone();
    explicit SpatialMicrophone(Options options);
    ~SpatialMicrophone() override;

    std::optional<Refusal> start(Heard heard, Ended ended) override;
    std::vector<platform::speech::SpeechHypothesis> stop() override;

private:
    Options m_options;
    std::unique_ptr<platform::speech::SpeechRecognizer> m_recognizer;
    std::unique_ptr<platform::audio::AudioCapture> m_capture;
};

// Spatial Mode's own dictation: one turn at a time turns speech into the
// text of one request. While a turn runs, the partial handler gets the
// whole text so far each time it changes; when it ends, the final handler
// gets it once, trimmed (empty when nothing was heard or the turn could not
// start).
//
// The recogniser's own end of an utterance (a pause) does not end a turn:
// its words stay and the next ones are added after a space. A turn ends
// 1.5 s after its words last changed, once there are any; after 30 s in
// all; by stop(); by a new start() (its final handler still gets its text);
// when the audio ends by itself; or at once when it can't start (the
// microphone denied, no recogniser, no source, the sound server failing).
// Each end is logged with its reason and the text's length, never the
// words.
//
// Spoken invoice numbers are written as digits ("invoice ten forty two" is
// "invoice 1042"), as the request parser reads them.
//
// Main thread only; start() and stop() called elsewhere are moved to it.
// The input runs on a worker thread of this object's own; hypotheses come
// back to the main thread, and those of an ended turn are dropped. Times are
// Scheduler::current()'s.
class SpatialVoice : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString&)>;

    static constexpr std::chrono::milliseconds kWatchInterval{200};
    static constexpr std::chrono::milliseconds kSilence{1500};
    static constexpr std::chrono::milliseconds kMaxDuration{30000};

    // Listens through `input` (by default the default microphone).
    explicit SpatialVoice(std::shared_ptr<SpatialSpeechInput> input = std::make_shared<SpatialMicrophone>(),
                          QObject* parent = nullptr);
    // Ends the audio; a running turn's final handler is not called.
    ~SpatialVoice() override;

    void start(Handler partial, Handler final);
    void stop();

    // A turn is running (from start() until it ends).
    bool isListening() const { return m_isListening; }
    // Grows by one when a turn starts and again when it ends.
    int generation() const { return m_generation; }

    // The recogniser with Spatial Mode's model: the stock acoustic model, our
    // language model, and the stock dictionary's entries for its words.
    // Blocks; call it off the UI thread.
    static platform::Result<std::unique_ptr<platform::speech::SpeechRecognizer>, platform::speech::SpeechError>
    loadRecognizer();
    // Those files, the language model and the cut-down dictionary kept in
    // `cacheFolder` (by default the speech cache's "spatial" folder).
    static platform::speech::SpeechModel model(const QString& cacheFolder = {});

    // A transcript as a request is written: number words after "invoice"
    // (and "invoice number") become digits.
    static QString formatted(const QString& words);

Q_SIGNALS:
    // The input of the running turn hears now.
    void recognitionStarted();

private:
    void finish(const QString& reason);
    void began(int generation, const std::optional<SpatialSpeechInput::Refusal>& refusal);
    void heard(int generation, const std::vector<platform::speech::SpeechHypothesis>& hypotheses);
    void watch(int generation);

    std::shared_ptr<SpatialSpeechInput> m_input;
    // One thread: the input's calls keep their order.
    QThreadPool m_worker;

    bool m_isListening = false;
    int m_generation = 0;
    // The turn's text as shown: its finals so far and the partial heard
    // after them.
    QString m_transcript;
    QStringList m_finals;
    QString m_partial;
    Handler m_partialHandler;
    Handler m_finalHandler;
    // The input was started for the running turn and not stopped yet.
    bool m_inputRunning = false;
    platform::Scheduler::Handle m_timer;
    std::chrono::milliseconds m_startedAt{0};
    std::chrono::milliseconds m_lastChangeAt{0};
};

} // namespace nuvaro::spatial
