/*
 * Runs spoken turns: it captures audio, recognises words, writes spoken invoice numbers as digits
 * and hands the text to a partial and a final handler. SpatialMicrophone does the blocking work of
 * capture and recognition, so SpatialVoice calls its input's start and stop on a worker pool of
 * one thread. Results come back to the owner's thread as queued calls that carry a generation
 * number, and those of an ended turn are dropped. A turn ends through finish(), which sees to the
 * final handler, unless the object is destroyed first.
 */
#include "spatial/overlay/SpatialVoice.h"

#include "platform/AppLog.h"
#include "platform/Files.h"
#include "platform/OffThread.h"
#include "platform/desktop/PermissionBroker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThread>

namespace nuvaro::spatial {

using platform::speech::SpeechError;
using platform::speech::SpeechHypothesis;
using platform::speech::SpeechModel;
using platform::speech::SpeechRecognizer;
using Refusal = SpatialSpeechInput::Refusal;

namespace {

// Built into the library from resources/spatial-voice (see CMakeLists.txt).
const char* const kLanguageModelResource = ":/spatial-voice/requests.lm";

// The words of a turn: its finals and what follows them, one space apart.
QString joined(const QStringList& finals, const QString& tail)
{
    // The turn is formatted as a whole, so a number split over two finals is still read as one:
    // "invoice ten" and "forty two" give "invoice 1042".
    QStringList parts = finals;
    if (!tail.isEmpty())
        parts << tail;
    return SpatialVoice::formatted(parts.join(QLatin1Char(' ')));
}

enum class NumberWord { Zero, Unit, Teen, Tens, Hundred, Thousand, And, None };

// Matching is exact, so the words must be lower case. The value is 0 for anything but a unit, teen
// or tens word, so callers must go by the kind.
NumberWord numberWord(const QString& word, int* value)
{
    static const QHash<QString, int> units{
        {QStringLiteral("one"), 1},  {QStringLiteral("two"), 2},   {QStringLiteral("three"), 3},
        {QStringLiteral("four"), 4}, {QStringLiteral("five"), 5},  {QStringLiteral("six"), 6},
        {QStringLiteral("seven"), 7}, {QStringLiteral("eight"), 8}, {QStringLiteral("nine"), 9}};
    static const QHash<QString, int> teens{
        {QStringLiteral("ten"), 10},      {QStringLiteral("eleven"), 11},    {QStringLiteral("twelve"), 12},
        {QStringLiteral("thirteen"), 13}, {QStringLiteral("fourteen"), 14},  {QStringLiteral("fifteen"), 15},
        {QStringLiteral("sixteen"), 16},  {QStringLiteral("seventeen"), 17}, {QStringLiteral("eighteen"), 18},
        {QStringLiteral("nineteen"), 19}};
    static const QHash<QString, int> tens{
        {QStringLiteral("twenty"), 20}, {QStringLiteral("thirty"), 30},  {QStringLiteral("forty"), 40},
        {QStringLiteral("fifty"), 50},  {QStringLiteral("sixty"), 60},   {QStringLiteral("seventy"), 70},
        {QStringLiteral("eighty"), 80}, {QStringLiteral("ninety"), 90}};
    *value = 0;
    if (word == QLatin1String("zero") || word == QLatin1String("oh"))
        return NumberWord::Zero;
    if (word == QLatin1String("hundred"))
        return NumberWord::Hundred;
    if (word == QLatin1String("thousand"))
        return NumberWord::Thousand;
    if (word == QLatin1String("and"))
        return NumberWord::And;
    for (const auto* table : {&units, &teens, &tens}) {
        if (const auto it = table->find(word); it != table->end()) {
            *value = *it;
            return table == &units ? NumberWord::Unit : table == &teens ? NumberWord::Teen : NumberWord::Tens;
        }
    }
    return NumberWord::None;
}

// Number words as the digits they say. People read an invoice number
// digit by digit ("one oh four two"), in pairs ("ten forty two") or as one
// number ("one thousand forty two"): a word that can't go on the number
// before it starts the next group of digits. None when the words are no
// number ("hundred" first, "and" last).
std::optional<QString> spokenDigits(const QStringList& words)
{
    // digits collects the finished groups. The group being read is total, its thousands, plus
    // group, the part below them; open tells whether it has begun.
    QString digits;
    bool open = false;
    qint64 total = 0;
    qint64 group = 0;
    NumberWord last = NumberWord::None;
    // Writes out the open group, if there is one, and clears the state. Without an open group it
    // adds nothing, so it can be called at any point.
    const auto close = [&] {
        if (open)
            digits += QString::number(total + group);
        open = false;
        total = group = 0;
        last = NumberWord::None;
    };
    for (const QString& word : words) {
        int value = 0;
        const NumberWord kind = numberWord(word, &value);
        // After a scale word or "and" the next value adds to the same group: "one thousand forty
        // two" is 1000 + 40 + 2.
        const bool afterScale =
            last == NumberWord::Hundred || last == NumberWord::Thousand || last == NumberWord::And;
        switch (kind) {
        case NumberWord::Zero:
            // A zero stands alone: "one oh four two" closes 1, writes 0, then 4 and 2 follow as
            // groups of their own, giving 1042.
            close();
            digits += QLatin1Char('0');
            break;
        case NumberWord::Unit:
        case NumberWord::Teen:
        case NumberWord::Tens:
            // Otherwise only a unit after a tens word continues a group. "ten forty two" closes 10
            // when "forty" comes and then adds 40 and 2, giving 1042.
            if (open && !afterScale && !(kind == NumberWord::Unit && last == NumberWord::Tens))
                close();
            group += value;
            open = true;
            last = kind;
            break;
        case NumberWord::Hundred:
            // "twelve hundred" passes and makes 1200, but a group that has reached 100 can't be
            // scaled again, as in "one hundred forty two hundred".
            if (!open || afterScale || group >= 100)
                return std::nullopt;
            group *= 100;
            last = kind;
            break;
        case NumberWord::Thousand:
            // A group takes one "thousand" at most: in "two thousand three thousand" total is
            // already 2000 at the second, so the words are no number.
            if (!open || afterScale || total > 0 || group == 0)
                return std::nullopt;
            total = group * 1000;
            group = 0;
            last = kind;
            break;
        case NumberWord::And:
            // "and" may only follow a scale word directly, so "forty and two" is refused.
            if (!open || (last != NumberWord::Hundred && last != NumberWord::Thousand))
                return std::nullopt;
            last = kind;
            break;
        case NumberWord::None:
            return std::nullopt;
        }
    }
    if (last == NumberWord::And)
        return std::nullopt;
    close();
    return digits.isEmpty() ? std::nullopt : std::optional<QString>(digits);
}

} // namespace

// ---- The microphone.

SpatialMicrophone::SpatialMicrophone() : SpatialMicrophone(Options{}) {}

SpatialMicrophone::SpatialMicrophone(Options options) : m_options(std::move(options))
{
    if (!m_options.allowed) {
        platform::PermissionBroker::Config config;
        config.pulseServer = m_options.server.address;
        // Made here, on the owner's thread; asked on the worker (its sound
        // server probe may be asked from any thread).
        auto broker = std::make_shared<platform::PermissionBroker>(config);
        // The callback shares ownership of the broker and keeps it alive for as long as it is held
        // itself.
        m_options.allowed = [broker] { return broker->microphone().granted; };
    }
    if (!m_options.loadRecognizer)
        m_options.loadRecognizer = [] { return SpatialVoice::loadRecognizer(); };
}

// Ends the capture while m_recognizer still exists, since the chunk handler uses it through a raw
// pointer.
SpatialMicrophone::~SpatialMicrophone() { stop(); }

// Blocks while it asks for permission and, the first time, loads the recogniser, so it belongs on
// a worker. No value means that the capture runs. A failed load leaves m_recognizer empty, so the
// next start tries again.
std::optional<Refusal> SpatialMicrophone::start(Heard heard, Ended ended)
{
    if (!m_options.allowed())
        return Refusal{Refusal::Kind::Denied, {}};
    if (!m_recognizer) {
        auto loaded = m_options.loadRecognizer();
        if (!loaded.ok())
            return Refusal{Refusal::Kind::Unavailable, {}};
        m_recognizer = std::move(loaded.value());
    }
    // An earlier capture would feed the same recogniser from its own thread, so it ends first;
    // words it still held are dropped.
    stop();
    SpeechRecognizer* recognizer = m_recognizer.get();
    // On the capture's thread; nothing else touches the recogniser while
    // the capture runs.
    auto onChunk = [recognizer, heard = std::move(heard)](const platform::media::AudioChunk& chunk) {
        std::vector<SpeechHypothesis> hypotheses = recognizer->feed(chunk);
        if (!hypotheses.empty())
            heard(std::move(hypotheses));
    };
    auto started = platform::audio::AudioCapture::start(m_options.source, std::move(onChunk), std::move(ended),
                                                        m_options.server);
    if (!started.ok()) {
        if (started.error().kind() == platform::audio::AudioError::Kind::NoSource)
            return Refusal{Refusal::Kind::NoInput, {}};
        // The one refusal that carries a text, which began() puts in the log.
        return Refusal{Refusal::Kind::Engine, started.error().message()};
    }
    m_capture = std::move(started.value());
    return std::nullopt;
}

std::vector<SpeechHypothesis> SpatialMicrophone::stop()
{
    if (!m_capture)
        return {};
    // The order matters: the capture must have ended before finish() touches the recogniser that
    // the chunk handler feeds. What finish() returns is the rest of the last utterance.
    m_capture->stop();
    m_capture.reset();
    return m_recognizer->finish();
}

// ---- The model.

SpeechModel SpatialVoice::model(const QString& cacheFolder)
{
    const QString folder =
        cacheFolder.isEmpty() ? SpeechModel::defaultCacheFolder() + QStringLiteral("/spatial") : cacheFolder;
    SpeechModel model = SpeechModel::stockEnglish();
    QFile resource(QString::fromLatin1(kLanguageModelResource));
    if (!resource.open(QIODevice::ReadOnly)) {
        // A model that can't be read or stored is reported as an empty path, not as an error of
        // its own.
        model.languageModel.clear();
        return model;
    }
    const QByteArray bytes = resource.readAll();
    // Named by its content: the cut-down dictionary made for it stays valid
    // until the model changes.
    const QString name = QStringLiteral("requests-") +
                         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16)) +
                         QStringLiteral(".lm");
    model.languageModel = folder + QLatin1Char('/') + name;
    // The hash in the name stands for the content, so a file that exists is taken as current
    // without being read.
    if (!QFileInfo(model.languageModel).isFile()) {
        if (!platform::Files::ensurePrivateDir(folder) ||
            !platform::Files::writeAtomically(model.languageModel, bytes, 0600, nullptr, false)) {
            model.languageModel.clear();
            return model;
        }
        // Older models are removed only after the new one has been written, so a failed write
        // leaves them in place.
        for (const QString& old : QDir(folder).entryList({QStringLiteral("requests-*.lm")}, QDir::Files)) {
            if (old != name)
                QFile::remove(folder + QLatin1Char('/') + old);
        }
    }
    // A folder of its own: the cut-down keeps one dictionary per folder, and
    // the stock model's (Hand Control's dictation) lives in the parent.
    return model.withCutDownDictionary(folder);
}

platform::Result<std::unique_ptr<SpeechRecognizer>, SpeechError> SpatialVoice::loadRecognizer()
{
    return SpeechRecognizer::load(model());
}

// Copies the words and rewrites only what follows "invoice": "open invoice number ten forty two"
// becomes "open invoice number 1042". Repeated spaces shrink to one.
QString SpatialVoice::formatted(const QString& words)
{
    const QStringList in = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        out << in[i];
        if (in[i] != QLatin1String("invoice"))
            continue;
        qsizetype first = i + 1;
        if (first < in.size() && (in[first] == QLatin1String("number") || in[first] == QLatin1String("no")))
            out << in[first++];
        qsizetype end = first;
        int value = 0;
        // Takes the whole run of number words; spokenDigits() then accepts or refuses it as one.
        while (end < in.size() && numberWord(in[end], &value) != NumberWord::None)
            ++end;
        // "invoice ten forty and the contract": the "and" is the sentence's.
        while (end > first && in[end - 1] == QLatin1String("and"))
            --end;
        if (const auto digits = spokenDigits(in.mid(first, end - first))) {
            out << *digits;
            // The loop's own step then lands on the word after the number.
            i = end - 1;
        } else {
            // No number, or an empty run: the loop goes on at first and copies those words
            // unchanged.
            i = first - 1;
        }
    }
    return out.join(QLatin1Char(' '));
}

// ---- Turns.

SpatialVoice::SpatialVoice(std::shared_ptr<SpatialSpeechInput> input, QObject* parent)
    : QObject(parent), m_input(std::move(input))
{
    // With one thread a stop queued after a start runs after it, and the two never overlap in the
    // input.
    m_worker.setMaxThreadCount(1);
}

SpatialVoice::~SpatialVoice()
{
    m_timer.cancel();
    // What the worker still does (a start, a stop) ends first; then nothing
    // of the input runs on its own any more once it is stopped.
    m_worker.waitForDone();
    // Still set when no stop was queued for the turn. The worker is idle by now, so the input can
    // be stopped from this thread. A turn cut off here gets no final handler call.
    if (m_inputRunning)
        m_input->stop();
}

// May be called from any thread and returns before the input runs; began() carries on once the
// worker has answered.
void SpatialVoice::start(Handler partial, Handler final)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, partial = std::move(partial), final = std::move(final)]() mutable {
                start(std::move(partial), std::move(final));
            },
            Qt::QueuedConnection);
        return;
    }
    // Queues the old turn's stop ahead of the new start, and the old final handler still gets its
    // words.
    if (m_isListening)
        finish(QStringLiteral("restarted"));
    // Raised after finish(), which raises it too, so that the callbacks below carry the number of
    // this turn.
    const int generation = ++m_generation;
    m_isListening = true;
    m_transcript.clear();
    m_finals.clear();
    m_partial.clear();
    m_partialHandler = std::move(partial);
    m_finalHandler = std::move(final);
    // Set before the worker has started the input: a finish() in between then queues a stop behind
    // that start. Otherwise the microphone would stay on after the turn.
    m_inputRunning = true;

    // From the audio's thread; this object outlives the input's handlers
    // (its destructor stops the input first).
    SpatialSpeechInput::Heard onHeard = [this, generation](std::vector<SpeechHypothesis> hypotheses) {
        QMetaObject::invokeMethod(
            this, [this, generation, hypotheses = std::move(hypotheses)] { heard(generation, hypotheses); },
            Qt::QueuedConnection);
    };
    SpatialSpeechInput::Ended onEnded = [this, generation](const platform::audio::AudioError& error) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, error] {
                // An error from a capture whose turn is over must not end the turn after it.
                if (generation != m_generation || !m_isListening)
                    return;
                appLog(QStringLiteral("spatial-voice: recognition ended: ") + error.message());
                finish(QStringLiteral("error"));
            },
            Qt::QueuedConnection);
    };
    const std::shared_ptr<SpatialSpeechInput> input = m_input;
    platform::runOffThread<std::optional<Refusal>>(
        this, [input, onHeard, onEnded] { return input->start(onHeard, onEnded); },
        [this, generation](std::optional<Refusal> refusal) { began(generation, refusal); }, &m_worker);
}

void SpatialVoice::began(int generation, const std::optional<Refusal>& refusal)
{
    // A turn that ended meanwhile has queued its stop already.
    if (generation != m_generation || !m_isListening)
        return;
    if (refusal) {
        // Nothing runs after a refusal, so finish() must not queue a stop; with the flag cleared
        // it calls the final handler directly.
        m_inputRunning = false;
        switch (refusal->kind) {
        case Refusal::Kind::Denied:
            appLog(QStringLiteral("spatial-voice: speech or microphone permission denied"));
            finish(QStringLiteral("denied"));
            return;
        case Refusal::Kind::Unavailable:
            appLog(QStringLiteral("spatial-voice: speech recognizer unavailable"));
            finish(QStringLiteral("unavailable"));
            return;
        case Refusal::Kind::NoInput:
            appLog(QStringLiteral("spatial-voice: no microphone input"));
            finish(QStringLiteral("no input"));
            return;
        case Refusal::Kind::Engine:
            appLog(QStringLiteral("spatial-voice: audio engine failed: ") + refusal->description);
            finish(QStringLiteral("engine"));
            return;
        }
    }
    platform::Scheduler& scheduler = platform::Scheduler::current();
    // Both limits count from here and not from start(), so the time spent loading the model isn't
    // taken from the speaker.
    m_startedAt = m_lastChangeAt = scheduler.now();
    m_timer = scheduler.every(kWatchInterval, this, [this, generation] { watch(generation); });
    // The only model there is: US English, on this machine.
    appLog(QStringLiteral("spatial-voice: listening (en-US, on-device: true)"));
    Q_EMIT recognitionStarted();
}

// A final is added to m_finals and clears the partial, while a new partial replaces the one
// before. The transcript is then built anew from both.
void SpatialVoice::heard(int generation, const std::vector<SpeechHypothesis>& hypotheses)
{
    if (generation != m_generation || !m_isListening)
        return;
    for (const SpeechHypothesis& h : hypotheses) {
        if (h.isFinal) {
            m_finals << h.text;
            m_partial.clear();
        } else {
            m_partial = h.text;
        }
    }
    const QString now = joined(m_finals, m_partial);
    // A repeated text is no change, so it neither reaches the handler nor puts off the end by
    // silence.
    if (now.isEmpty() || now == m_transcript)
        return;
    m_transcript = now;
    m_lastChangeAt = platform::Scheduler::current().now();
    if (m_partialHandler)
        m_partialHandler(m_transcript);
}

// Silence counts only once there are words; a turn in which nothing is heard lasts until
// kMaxDuration.
void SpatialVoice::watch(int generation)
{
    if (generation != m_generation || !m_isListening)
        return;
    const auto now = platform::Scheduler::current().now();
    if (!m_transcript.isEmpty() && now - m_lastChangeAt >= kSilence)
        finish(QStringLiteral("silence"));
    else if (now - m_startedAt >= kMaxDuration)
        finish(QStringLiteral("max duration"));
}

void SpatialVoice::stop()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    finish(QStringLiteral("stopped"));
}

void SpatialVoice::finish(const QString& reason)
{
    // Makes a second end harmless, such as a stop() after silence has closed the turn, so the
    // final handler runs once at most.
    if (!m_isListening)
        return;
    // The turn is closed before a handler can run, so a handler may call start() at once. The
    // raised generation makes results and watch calls already queued for this turn stale.
    m_isListening = false;
    ++m_generation;
    m_timer.cancel();
    // Taken out of the member because the words may arrive when a new turn has already set its own
    // handler.
    const Handler final = std::exchange(m_finalHandler, {});
    m_partialHandler = {};
    const auto done = [reason, final](const QString& words) {
        const QString text = words.trimmed();
        appLog(QStringLiteral("spatial-voice: done (%1, %2 chars)").arg(reason).arg(text.size()));
        if (final)
            final(text);
    };
    if (!m_inputRunning) {
        done(m_transcript);
        return;
    }
    // The words of an utterance still being spoken come with the stop: they
    // take the place of its last partial.
    m_inputRunning = false;
    const std::shared_ptr<SpatialSpeechInput> input = m_input;
    // Runs behind a start that is still under way on the same worker, so even a turn ended early
    // stops its input.
    platform::runOffThread<std::vector<SpeechHypothesis>>(
        this, [input] { return input->stop(); },
        [done, finals = m_finals, partial = m_partial](std::vector<SpeechHypothesis> last) {
            // Works on the copies taken when the turn ended, as a new turn may have cleared the
            // members by now.
            QStringList words = finals;
            for (const SpeechHypothesis& h : last)
                words << h.text;
            // With "open" as final, "invoice ten" as partial and "invoice ten forty" from the
            // stop, the text is "open invoice 1040". If the stop brings nothing, the partial is
            // kept.
            done(joined(words, last.empty() ? partial : QString()));
        },
        &m_worker);
}

} // namespace nuvaro::spatial
