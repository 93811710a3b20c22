// The overlay's voice requests on both routes, local dictation into the
// command bar and the assistant's microphone hooks, with a scripted voice
// link and assistant link, on a real X display.
#include "spatial/overlay/SpatialOverlayController.h"

#include "support/HeldClock.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::assistant::KovaStatus;
using nuvaro::spatial::KovaLink;
using nuvaro::spatial::SpatialOverlayController;
using nuvaro::test::HeldClock;
using nuvaro::spatial::SpatialVoiceLink;

const nuvaro::test::DisplayForSuite kDisplay("SpatialDictation", {.size = {1280, 800}});

// What the overlay asked of the voice and the assistant; the assistant's
// join watch is its 25 s sleep.
struct Calls {
    int dictationStarts = 0;
    int dictationStops = 0;
    int wakes = 0;
    int kovaStops = 0;
    int joinWatches = 0;
    bool operator==(const Calls&) const = default;
};


class SpatialDictation : public ::testing::Test {
protected:
    void SetUp() override { nuvaro::platform::Clock::setCurrent(&clock); }
    void TearDown() override { nuvaro::platform::Clock::setCurrent(nullptr); }

    // A shown overlay with a voice link, and an assistant link when `kova`.
    std::unique_ptr<SpatialOverlayController> make(bool kova, KovaStatus status = KovaStatus::connecting)
    {
        auto desktop = SpatialOverlayController::Desktop::system();
        // The application keeps the focus: no hide follows a stop.
        desktop.isAppActive = [] { return true; };
        auto c = std::make_unique<SpatialOverlayController>(nullptr, [](QUrl) {}, std::move(desktop));
        c->setVoice(SpatialVoiceLink{
            [this](std::function<void(QString)> partial, std::function<void(QString)> final) {
                ++calls.dictationStarts;
                this->partial = std::move(partial);
                this->final = std::move(final);
            },
            [this] { ++calls.dictationStops; }});
        if (kova) {
            KovaLink link;
            link.wake = [this] { ++calls.wakes; };
            link.stop = [this] { ++calls.kovaStops; };
            link.status = [status] { return status; };
            c->setKova(link);
        }
        c->isKovaListening = [this] { return kovaListening; };
        c->show();
        return c;
    }
    Calls seen() const
    {
        Calls now = calls;
        now.joinWatches = clock.count(25s);
        return now;
    }

    // The waits (the join watch, the order-out) stay pending.
    HeldClock clock;
    Calls calls;
    bool kovaListening = false;
    std::function<void(QString)> partial;
    std::function<void(QString)> final;
};

} // namespace

TEST_F(SpatialDictation, VoiceRequestsRunTheRoutesCommands)
{
    const struct {
        const char* name;
        bool kova;
        KovaStatus status;
        bool dictating;
        bool kovaListening;
        bool toggle;
        Calls expected; // beyond the start of a dictation that runs already
        bool dictatingAfter;
    } rows[] = {
        {"local: the voice button starts dictation", false, KovaStatus::idle, false, false, true, {.dictationStarts = 1},
         true},
        {"local: a wake gesture starts it too", false, KovaStatus::idle, false, false, false, {.dictationStarts = 1},
         true},
        {"local: the assistant's microphone goes first", false, KovaStatus::idle, false, true, false,
         {.dictationStarts = 1}, true},
        {"local: the voice button stops dictation", false, KovaStatus::idle, true, false, true, {.dictationStops = 1},
         false},
        {"local: a pinch while dictating does nothing", false, KovaStatus::idle, true, false, false, {}, true},
        {"assistant: a pinch stops dictation and wakes it", true, KovaStatus::connecting, true, false, false,
         {.dictationStops = 1, .wakes = 1, .joinWatches = 1}, false},
        {"assistant: the voice button does the same", true, KovaStatus::waitingForKova, true, false, true,
         {.dictationStops = 1, .wakes = 1, .joinWatches = 1}, false},
        {"assistant: ready, no join watch", true, KovaStatus::ready, false, false, false, {.wakes = 1}, false},
        {"assistant: the voice button stops it listening", true, KovaStatus::ready, false, true, true,
         {.kovaStops = 1}, false},
        {"assistant: a gesture while it listens wakes it again", true, KovaStatus::ready, false, true, false,
         {.wakes = 1}, false},
    };
    for (const auto& row : rows) {
        calls = {};
        clock.sleeps.clear();
        kovaListening = row.kovaListening;
        auto c = make(row.kova, row.status);
        ASSERT_TRUE(c->isActive()) << row.name;
        if (row.dictating) {
            c->startDictation();
            ASSERT_TRUE(c->isListening()) << row.name;
            partial(QStringLiteral("show the"));
            calls.dictationStarts = 0;
        }
        c->voiceRequest(row.toggle);
        EXPECT_EQ(seen(), row.expected) << row.name;
        EXPECT_EQ(c->isListening(), row.dictatingAfter) << row.name;
        if (row.dictating && !row.dictatingAfter) {
            // A stopped dictation submits nothing and keeps the words.
            final(QStringLiteral("show the invoices"));
            EXPECT_TRUE(c->history().isEmpty()) << row.name;
            EXPECT_EQ(c->commandBar()->field()->text(), QStringLiteral("show the")) << row.name;
        }
    }
}

TEST_F(SpatialDictation, WordsShowAsTheyComeAndTheFinalTextIsSubmitted)
{
    nuvaro::test::LogCapture log;
    auto c = make(false);
    c->voiceRequest(true);
    ASSERT_TRUE(c->isListening());
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial: dictation started")));
    partial(QStringLiteral("show invoice"));
    EXPECT_EQ(c->commandBar()->field()->text(), QStringLiteral("show invoice"));
    partial(QStringLiteral("show invoice 1042"));
    EXPECT_EQ(c->commandBar()->field()->text(), QStringLiteral("show invoice 1042"));
    final(QStringLiteral(" show invoice 1042\n"));
    EXPECT_FALSE(c->isListening());
    // Submitted as a typed request: kept in the history, the field emptied.
    EXPECT_EQ(c->history(), QStringList{QStringLiteral("show invoice 1042")});
    EXPECT_TRUE(c->commandBar()->field()->text().isEmpty());

    // Nothing heard: the field is cleared, nothing submitted.
    c->voiceRequest(true);
    partial(QStringLiteral("uh"));
    final(QString());
    EXPECT_FALSE(c->isListening());
    EXPECT_TRUE(c->commandBar()->field()->text().isEmpty());
    EXPECT_EQ(c->history().size(), 1);
    // Hidden: no voice request runs.
    c->hide(false);
    c->voiceRequest(true);
    EXPECT_EQ(calls.dictationStarts, 2);
}

TEST_F(SpatialDictation, TheAssistantListeningAndHidingStopDictation)
{
    auto c = make(true);
    // The assistant's hook before it listens.
    c->startDictation();
    c->stopDictation();
    EXPECT_FALSE(c->isListening());
    EXPECT_EQ(calls.dictationStops, 1);
    c->stopDictation();
    EXPECT_EQ(calls.dictationStops, 1);

    c->startDictation();
    c->hide(false);
    EXPECT_FALSE(c->isListening());
    EXPECT_EQ(calls.dictationStops, 2);
    final(QStringLiteral("words"));
    EXPECT_TRUE(c->history().isEmpty());
}

TEST_F(SpatialDictation, TheAssistantsMicrophoneHooks)
{
    auto c = make(true);
    // The assistant's transcript leaves the field when it stops listening.
    c->kovaListeningChanged(true);
    c->commandBar()->field()->setText(QStringLiteral("what Kova heard"));
    c->commandBar()->setShowingTranscript(true);
    c->kovaListeningChanged(true);
    EXPECT_TRUE(c->commandBar()->showingTranscript());
    c->kovaListeningChanged(false);
    EXPECT_FALSE(c->commandBar()->showingTranscript());
    EXPECT_TRUE(c->commandBar()->field()->text().isEmpty());

    // Without `isKovaListening`, the hook's value decides.
    c->isKovaListening = nullptr;
    c->kovaListeningChanged(true);
    c->voiceRequest(true);
    EXPECT_EQ(calls.kovaStops, 1);

    // The assistant's microphone fails: local requests, and dictation.
    c->kovaMicUnavailable();
    EXPECT_EQ(c->route().fallback(),
              QStringLiteral("Kova can't listen right now. Using on-device dictation and Nuvaro search."));
    EXPECT_EQ(calls.kovaStops, 2);
    EXPECT_TRUE(c->isListening());
    EXPECT_EQ(calls.dictationStarts, 1);
    // Again while dictating: only the note.
    c->kovaMicUnavailable();
    EXPECT_EQ(calls.kovaStops, 2);
    EXPECT_EQ(calls.dictationStarts, 1);
}
