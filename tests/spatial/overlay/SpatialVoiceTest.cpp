// Spatial Mode's dictation turns: on a scheduler the test moves, with
// hypotheses the test scripts; once for real, espeak-ng's speech played into
// a PulseAudio microphone of the test's own.
#include "spatial/overlay/SpatialVoice.h"

#include "platform/ManualScheduler.h"
#include "support/LogCapture.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace std::chrono_literals;
using nuvaro::platform::speech::SpeechHypothesis;
using nuvaro::spatial::SpatialMicrophone;
using nuvaro::spatial::SpatialSpeechInput;
using nuvaro::spatial::SpatialVoice;
using Refusal = SpatialSpeechInput::Refusal;

// Hypotheses as the test says them, delivered as the audio's thread would.
class ScriptedInput final : public SpatialSpeechInput {
public:
    // Every call counts, refused ones too, because begin() expects exactly one more start for any
    // turn. The handlers are kept only when the start is accepted, so a refused turn leaves
    // nothing for say() to call.
    std::optional<Refusal> start(Heard heard, Ended ended) override
    {
        std::lock_guard lock(m_mutex);
        ++starts;
        if (refusal)
            return refusal;
        m_heard = std::move(heard);
        m_ended = std::move(ended);
        return std::nullopt;
    }
    // Dropping both handlers is what makes words said after a stop go nowhere. The last words are
    // handed out once: the exchange leaves an empty list, so a later turn doesn't receive them
    // again.
    std::vector<SpeechHypothesis> stop() override
    {
        std::lock_guard lock(m_mutex);
        ++stops;
        m_heard = {};
        m_ended = {};
        return std::exchange(lastWords, {});
    }

    // The handler is copied under the lock and called after it is released. A handler that ends
    // the turn calls stop(), which takes the same non-recursive mutex and would deadlock if the
    // lock were still held.
    void say(const QString& text, bool isFinal = false)
    {
        Heard heard;
        {
            std::lock_guard lock(m_mutex);
            heard = m_heard;
        }
        if (heard)
            heard({{text, isFinal}});
        // Runs what the handler queued for the test's thread, so a test can look at its partials
        // as soon as say() returns.
        QCoreApplication::processEvents();
    }
    // Needs a turn that is listening: unlike say(), it calls the handler without checking that
    // there is one.
    void endAudio()
    {
        Ended ended;
        {
            std::lock_guard lock(m_mutex);
            ended = m_ended;
        }
        ended(nuvaro::platform::audio::AudioError(nuvaro::platform::audio::AudioError::Kind::NoSource));
        QCoreApplication::processEvents();
    }

    // While this is set, start() answers it and begins nothing; it stays set until the test
    // changes it.
    std::optional<Refusal> refusal;
    // What stop() answers: an utterance still being spoken.
    std::vector<SpeechHypothesis> lastWords;
    int starts = 0;
    int stops = 0;

private:
    std::mutex m_mutex;
    Heard m_heard;
    Ended m_ended;
};

// What one turn delivered. An unset final means the turn hasn't ended, which differs from a turn
// that ended with an empty text.
struct Turn {
    QStringList partials;
    std::optional<QString> final;
};

class SpatialVoiceTurns : public ::testing::Test {
protected:
    // From here on the voice's waits move only when a test advances this scheduler; the wall-clock
    // timeouts of qWaitFor don't touch it.
    void SetUp() override { nuvaro::platform::Scheduler::setCurrent(&scheduler); }
    // Runs before the fixture's members are destroyed, so the current scheduler never points at a
    // dead one.
    void TearDown() override { nuvaro::platform::Scheduler::setCurrent(nullptr); }

    // Starts a turn and waits until its input hears (or refused).
    void begin(Turn& turn)
    {
        const int startsBefore = input->starts;
        bool started = false;
        // The slot writes to a local by reference, so it has to be disconnected before this method
        // returns.
        const auto connection =
            QObject::connect(&voice, &SpatialVoice::recognitionStarted, [&started] { started = true; });
        // Both handlers keep a reference to the caller's Turn, which must therefore outlive the
        // turn it records.
        voice.start([&turn](const QString& text) { turn.partials << text; },
                    [&turn](const QString& text) { turn.final = text; });
        // A refused turn gets its final text and no recognitionStarted, so waiting for the signal
        // alone would run into the timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return started || turn.final; }, 5000));
        QObject::disconnect(connection);
        EXPECT_EQ(input->starts, startsBefore + 1);
    }
    static bool ended(const Turn& turn) { return QTest::qWaitFor([&] { return turn.final.has_value(); }, 5000); }

    // The order of declaration matters: the voice is built from the input declared above it, and
    // is destroyed before both the input and the scheduler.
    nuvaro::platform::ManualScheduler scheduler;
    std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
    SpatialVoice voice{input};
    nuvaro::test::LogCapture log;
};

} // namespace

// The last change comes at 1000 ms, so 1.5 s of silence ends at 2500 ms. The turn still listens at
// 2400 ms and is over at 2600 ms. Counted from the first words, it would have ended at 1500 ms.
TEST_F(SpatialVoiceTurns, SilenceAfterTheLastChangeEndsTheTurnWithItsText)
{
    Turn turn;
    begin(turn);
    EXPECT_TRUE(voice.isListening());
    // The generation goes up when a turn begins and again when it ends: 1 while this turn listens,
    // 2 afterwards.
    EXPECT_EQ(voice.generation(), 1);
    input->say(QStringLiteral("show invoice"));
    scheduler.advance(1000ms);
    input->say(QStringLiteral("show invoice"));
    input->say(QStringLiteral("show invoice ten forty two"));
    scheduler.advance(1400ms);
    EXPECT_TRUE(voice.isListening());
    scheduler.advance(200ms);
    ASSERT_TRUE(ended(turn));
    EXPECT_EQ(*turn.final, QStringLiteral("show invoice 1042"));
    // Three hypotheses give two partials, because the repeated one changes nothing. Partials
    // already carry the number in digits, as the final text does.
    EXPECT_EQ(turn.partials, (QStringList{QStringLiteral("show invoice"), QStringLiteral("show invoice 1042")}));
    EXPECT_FALSE(voice.isListening());
    EXPECT_EQ(voice.generation(), 2);
    EXPECT_EQ(input->stops, 1);
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              (QStringList{QStringLiteral("spatial-voice: listening (en-US, on-device: true)"),
                           QStringLiteral("spatial-voice: done (silence, 17 chars)")}));
}

// A final hypothesis is committed and later ones are appended to it, so "for a" shows as "show the
// invoices for a". The words stop() returns then replace that open part and leave the committed
// part alone.
TEST_F(SpatialVoiceTurns, AnUtterancesFinalKeepsTheTurnGoingAndStopCollectsTheLastWords)
{
    Turn turn;
    begin(turn);
    input->say(QStringLiteral("show the"));
    input->say(QStringLiteral("show the invoices"), true);
    // The recogniser ended its utterance; the turn goes on.
    scheduler.advance(1000ms);
    EXPECT_TRUE(voice.isListening());
    input->say(QStringLiteral("for a"));
    EXPECT_EQ(turn.partials.back(), QStringLiteral("show the invoices for a"));

    // Stopping mid-utterance: the recogniser's last words replace the partial.
    input->lastWords = {{QStringLiteral("for acme"), true}};
    voice.stop();
    // Listening ends within the call to stop(), while the final text may arrive later through the
    // event loop.
    EXPECT_FALSE(voice.isListening());
    ASSERT_TRUE(ended(turn));
    EXPECT_EQ(*turn.final, QStringLiteral("show the invoices for acme"));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-voice: done (stopped, 26 chars)")));

    // A result after the stop changes nothing.
    const QStringList partials = turn.partials;
    // The input has dropped its handler, so these words reach nobody. The two seconds after them
    // would expose a silence limit still running from the stopped turn.
    input->say(QStringLiteral("late words"));
    scheduler.advance(2000ms);
    EXPECT_EQ(turn.partials, partials);
    EXPECT_EQ(*turn.final, QStringLiteral("show the invoices for acme"));
}

TEST_F(SpatialVoiceTurns, NothingHeardEndsAfterThirtySecondsWithNoText)
{
    Turn turn;
    begin(turn);
    // Far beyond 1.5 s without a word, yet still listening: the silence limit starts with the
    // first words, and until then only the 30 s maximum applies. 29.8 s plus 0.2 s reaches it
    // exactly.
    scheduler.advance(29800ms);
    EXPECT_TRUE(voice.isListening());
    scheduler.advance(200ms);
    ASSERT_TRUE(ended(turn));
    EXPECT_EQ(*turn.final, QString());
    EXPECT_TRUE(turn.partials.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-voice: done (max duration, 0 chars)")));
}

TEST_F(SpatialVoiceTurns, ARestartHandsTheOldTextToItsOwnFinalHandler)
{
    Turn first;
    begin(first);
    input->say(QStringLiteral("first words"));
    Turn second;
    begin(second);
    ASSERT_TRUE(ended(first));
    EXPECT_EQ(*first.final, QStringLiteral("first words"));
    EXPECT_TRUE(voice.isListening());
    EXPECT_FALSE(second.final);
    // Counted as begin, end, begin: 1 for the first turn, 2 when the restart ended it, 3 for the
    // second.
    EXPECT_EQ(voice.generation(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-voice: done (restarted, 11 chars)")));

    input->say(QStringLiteral("second"));
    // The old turn's stop() has to come before the new start(). In the other order the fake input
    // would drop the new handlers, and these words would reach neither turn.
    EXPECT_EQ(second.partials, QStringList{QStringLiteral("second")});
    EXPECT_EQ(first.partials, QStringList{QStringLiteral("first words")});
}

TEST_F(SpatialVoiceTurns, ATurnThatCannotListenEndsAtOnceWithItsReason)
{
    // Each row pairs a refusal with its own log line and the short reason in the closing line. The
    // engine's message goes into the first line only; the reason stays "engine".
    const struct {
        Refusal refusal;
        QString logged;
        QString reason;
    } rows[] = {
        {{Refusal::Kind::Denied, {}}, QStringLiteral("spatial-voice: speech or microphone permission denied"),
         QStringLiteral("denied")},
        {{Refusal::Kind::Unavailable, {}}, QStringLiteral("spatial-voice: speech recognizer unavailable"),
         QStringLiteral("unavailable")},
        {{Refusal::Kind::NoInput, {}}, QStringLiteral("spatial-voice: no microphone input"),
         QStringLiteral("no input")},
        {{Refusal::Kind::Engine, QStringLiteral("The sound server isn't running.")},
         QStringLiteral("spatial-voice: audio engine failed: The sound server isn't running."),
         QStringLiteral("engine")},
    };
    for (const auto& row : rows) {
        log.clear();
        input->refusal = row.refusal;
        Turn turn;
        begin(turn);
        ASSERT_TRUE(ended(turn)) << row.reason.toStdString();
        EXPECT_EQ(*turn.final, QString());
        EXPECT_FALSE(voice.isListening());
        // The whole log is compared, so this also shows that a refused turn never claims to be
        // listening.
        EXPECT_EQ(log.messages(QStringLiteral("app")),
                  (QStringList{row.logged, QStringLiteral("spatial-voice: done (%1, 0 chars)").arg(row.reason)}))
            << row.reason.toStdString();
    }
    // A start that was refused isn't paired with a stop, in any of the four rows.
    EXPECT_EQ(input->stops, 0);
}

TEST_F(SpatialVoiceTurns, AudioEndingByItselfDeliversTheWordsSoFar)
{
    Turn turn;
    begin(turn);
    input->say(QStringLiteral("call elena"));
    input->endAudio();
    ASSERT_TRUE(ended(turn));
    // The input's lastWords are empty here, so this text can come only from the last partial.
    EXPECT_EQ(*turn.final, QStringLiteral("call elena"));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-voice: recognition ended: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-voice: done (error, 10 chars)")));
}

// Spoken numbers follow two patterns. Groups are set side by side: "ten forty two" is 10 and 42,
// giving 1042, and "twenty one oh five" is 21 and 05, giving 2105. Multipliers are added up: "two
// thousand three hundred seventeen" is 2000 + 300 + 17. An "and" belongs to the number only when
// more of the number follows it.
TEST(SpatialVoice, WritesSpokenInvoiceNumbersAsDigits)
{
    const struct {
        const char* said;
        const char* written;
    } rows[] = {
        {"show invoice one thousand forty two", "show invoice 1042"},
        {"show invoice one thousand and forty two", "show invoice 1042"},
        {"invoice ten forty two", "invoice 1042"},
        {"invoice one oh four two", "invoice 1042"},
        {"invoice number one zero four two", "invoice number 1042"},
        {"invoice twenty one oh five for acme", "invoice 2105 for acme"},
        {"invoice two thousand three hundred seventeen", "invoice 2317"},
        {"invoice nineteen hundred", "invoice 1900"},
        {"invoice ten forty and the contract", "invoice 1040 and the contract"},
        // Not a number: left as said.
        {"invoice hundred", "invoice hundred"},
        {"invoice thousand and", "invoice thousand and"},
        {"invoices for acme", "invoices for acme"},
        // Only after "invoice".
        {"text elena that i'm running ten minutes late", "text elena that i'm running ten minutes late"},
        {"invoice", "invoice"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SpatialVoice::formatted(QString::fromLatin1(row.said)), QString::fromLatin1(row.written)) << row.said;
}

TEST(SpatialVoice, DictatesARequestFromTheMicrophone)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(nuvaro::test::writeSpeechWav(speech, QStringLiteral("show invoice 1042"),
                                           nuvaro::test::kClearSpeechVoice),
              QString());
    SpatialMicrophone::Options options;
    options.server.address = pulse.server();
    SpatialVoice voice(std::make_shared<SpatialMicrophone>(options));
    nuvaro::test::LogCapture log;
    // Taken before the voice opens the microphone, as the level the count must return to once the
    // turn is over.
    const int streams = pulse.sourceOutputCount();

    Turn turn;
    bool started = false;
    QObject::connect(&voice, &SpatialVoice::recognitionStarted, [&started] { started = true; });
    voice.start([&turn](const QString& text) { turn.partials << text; },
                [&turn](const QString& text) { turn.final = text; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started || turn.final; }, 10000));
    ASSERT_TRUE(started) << log.messages(QStringLiteral("app")).join(QLatin1Char('\n')).toStdString();
    // Played only after recognition has started; words spoken earlier would be lost to the
    // recogniser.
    const std::unique_ptr<QProcess> player = pulse.play(speech, "mic");
    ASSERT_TRUE(player);
    // Spoken, then 1.5 s without a change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return turn.final.has_value(); }, 20000));
    EXPECT_FALSE(turn.partials.isEmpty());
    // Only the ending is compared, so a misheard first word doesn't fail the test. For the same
    // reason the log check below leaves the character count open.
    EXPECT_TRUE(turn.final->endsWith(QStringLiteral("invoice 1042"))) << turn.final->toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-voice: done (silence, ")));
    // The microphone is let go.
    EXPECT_EQ(pulse.sourceOutputCount(), streams);
}

TEST(SpatialVoice, TheMicrophonesFailuresEndTheTurnWithTheirReason)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    using Loaded = nuvaro::platform::Result<std::unique_ptr<nuvaro::platform::speech::SpeechRecognizer>,
                                            nuvaro::platform::speech::SpeechError>;
    // Each row breaks one thing, the server, the recogniser's model or the source, and leaves the
    // others as they are, so the reason logged can be traced to that one cause.
    const struct {
        const char* reason;
        QByteArray server;
        QString source;
        bool modelMissing;
    } rows[] = {
        // The permission broker finds no sound server.
        {"denied", pulse.deadServer(), SpatialMicrophone::Options().source, false},
        {"unavailable", pulse.server(), SpatialMicrophone::Options().source, true},
        {"no input", pulse.server(), QStringLiteral("no_such_source"), false},
    };
    for (const auto& row : rows) {
        SpatialMicrophone::Options options;
        options.server.address = row.server;
        // Well below the 10 s the test waits, so a server that doesn't answer is given up before
        // the wait ends.
        options.server.timeout = 1000ms;
        options.source = row.source;
        // The other rows keep the loader that the options come with.
        if (row.modelMissing)
            options.loadRecognizer = [] {
                return Loaded(nuvaro::platform::speech::SpeechError(
                    nuvaro::platform::speech::SpeechError::Kind::ModelMissing));
            };
        SpatialVoice voice(std::make_shared<SpatialMicrophone>(options));
        // A new capture for each row, so a closing line from an earlier row can't satisfy the
        // check.
        nuvaro::test::LogCapture log;
        std::optional<QString> final;
        voice.start([](const QString&) {}, [&final](const QString& text) { final = text; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return final.has_value(); }, 10000)) << row.reason;
        EXPECT_EQ(*final, QString()) << row.reason;
        EXPECT_TRUE(log.contains(QStringLiteral("app"),
                                 QStringLiteral("spatial-voice: done (%1, 0 chars)").arg(QLatin1String(row.reason))))
            << row.reason;
    }
}
