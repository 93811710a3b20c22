// The assistant's turns on the stage: batched card updates, held and flung
// cards, its status, confirmations, and the 60 s silence.

#include "OverlayStageFixture.h"

#include "spatial/overlay/SpatialCommandBar.h"

namespace {

using namespace std::chrono_literals;
using nuvaro::assistant::KovaConfirmation;
using nuvaro::assistant::KovaStatus;
using nuvaro::spatial::SpatialCardView;
using nuvaro::spatial::SpatialKind;
using nuvaro::test::OverlayStage;
namespace message = nuvaro::assistant::message;

// Both ways a turn can expire, the disconnect and the silence, are checked against this one text.
const QString kNoAnswer = QStringLiteral("Kova didn't answer. Ask again in a moment.");

// Tests drive the turns by passing messages straight to handleKova() and by moving the fixture's
// clock by hand, so a batch or a timeout falls due only inside clock.advance().
class KovaTurns : public OverlayStage {
protected:
    void SetUp() override
    {
        OverlayStage::SetUp();
        // Must be in place before a test sends anything: without a link, a text chunk changes
        // nothing on the stage.
        c->setKova(kova.link());
        c->show();
    }
    // Each chunk carries the same "s1", so successive calls within a test go to one answer card.
    void chunk(const QString& text) { c->handleKova(message::TextChunk{QStringLiteral("s1"), text}); }
    // Searches by id prefix on each call because an update replaces the view. Comparing the
    // returned pointer with an earlier one tells whether a swap has happened.
    SpatialCardView* answer() const
    {
        for (SpatialCardView* card : c->cards())
            if (card->item.id().startsWith(QStringLiteral("kova-answer-")))
                return card;
        return nullptr;
    }
    // The turn's loading card, when one is on the stage.
    SpatialCardView* loading() const
    {
        for (SpatialCardView* card : c->cards())
            if (card->item.kind == SpatialKind::loading)
                return card;
        return nullptr;
    }
};

TEST_F(KovaTurns, UpdatesWithinABatchSwapOnceWithTheNewest)
{
    c->submit(QStringLiteral("Elena"));
    chunk(QStringLiteral("Elena "));
    SpatialCardView* first = answer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(loading(), nullptr);
    const QRectF was = frame(first);
    // The first chunk took the loading card's place without any clock step; this one finds an
    // answer already there and has to wait for the batch.
    chunk(QStringLiteral("is in "));
    clock.advance(30ms);
    chunk(QStringLiteral("Berlin."));
    EXPECT_EQ(answer(), first);
    // Now 70 ms after the second chunk and 40 ms after the third: one swap brings both.
    clock.advance(40ms);
    SpatialCardView* swapped = answer();
    ASSERT_NE(swapped, first);
    EXPECT_TRUE(swapped->item.body.value_or(QString()).contains(QStringLiteral("Berlin.")));
    // In place: left and top edges kept, no new card.
    EXPECT_EQ(frame(swapped).left(), was.left());
    // Frames here have y growing upwards, so bottom(), the larger y, is the card's upper edge on
    // screen.
    EXPECT_EQ(frame(swapped).bottom(), was.bottom());
    EXPECT_EQ(c->cards().size(), 1u);
    EXPECT_EQ(c->lastPlaced(), swapped);
    clock.advance(1s);
    EXPECT_EQ(answer(), swapped) << "one swap for the batch";
}

TEST_F(KovaTurns, AHeldCardGetsItsUpdateAfterReleaseAFlungOneNever)
{
    c->submit(QStringLiteral("Elena"));
    chunk(QStringLiteral("Elena "));
    SpatialCardView* held = answer();
    held->beginGrab();
    chunk(QStringLiteral("is here."));
    // Far longer than the 70 ms that is enough for a swap once the card is released, so it is the
    // grab that holds the update back.
    clock.advance(500ms);
    EXPECT_EQ(answer(), held);
    held->settle();
    clock.advance(70ms);
    SpatialCardView* updated = answer();
    ASSERT_NE(updated, held);
    EXPECT_TRUE(updated->item.body.value_or(QString()).contains(QStringLiteral("is here.")));

    chunk(QStringLiteral(" More."));
    // The clock has not moved since the chunk, so its update is still waiting when the card
    // leaves. It must not bring the answer back.
    c->fling(updated, QPointF(0, 1600), true);
    clock.advance(1s);
    EXPECT_EQ(answer(), nullptr);
    EXPECT_TRUE(c->cards().empty());
}

TEST_F(KovaTurns, DisconnectedExpiresATurnOnlyAfterReady)
{
    kova.status = KovaStatus::connecting;
    c->handleKova(message::Status{KovaStatus::connecting});
    c->submit(QStringLiteral("Elena"));
    ASSERT_NE(loading(), nullptr);
    // No ready status has come yet, so this counts as part of connecting and the turn goes on
    // waiting.
    c->handleKova(message::Status{KovaStatus::disconnected});
    EXPECT_NE(loading(), nullptr);
    kova.status = KovaStatus::ready;
    c->handleKova(message::Status{KovaStatus::ready});
    // After ready, the same message ends the turn at once, with no clock step.
    c->handleKova(message::Status{KovaStatus::disconnected});
    EXPECT_EQ(loading(), nullptr);
    ASSERT_EQ(c->cards().size(), 1u);
    EXPECT_EQ(c->cards().back()->item.body, kNoAnswer);
}

TEST_F(KovaTurns, ASilentTurnExpiresAfterAMinuteAndEachMessageStartsItAgain)
{
    c->submit(QStringLiteral("Elena"));
    clock.advance(59s);
    c->handleKova(message::Busy{QStringLiteral("Searching contacts")});
    // Neither the microphone, speech nor levels count.
    c->handleKova(message::Levels{0.5, 0.2});
    c->handleKova(message::UserSpeaking{true});
    c->handleKova(message::MicChanged{true});
    // 118 s after the submit but 59 s after Busy: the card is still here only because Busy
    // restarted the minute.
    clock.advance(59s);
    ASSERT_NE(loading(), nullptr);
    EXPECT_EQ(loading()->item.subtitle, QStringLiteral("Searching contacts"));
    // Sent one second before the deadline; if levels counted, the card would outlive the next
    // step.
    c->handleKova(message::Levels{0.5, 0.2});
    clock.advance(1s);
    EXPECT_EQ(loading(), nullptr);
    EXPECT_EQ(c->cards().back()->item.body, kNoAnswer);
    EXPECT_EQ(logged(QStringLiteral("spatial: Kova did not answer (loading card expired)")), 1);
}

TEST_F(KovaTurns, ADuplicateConfirmationComesToTheFront)
{
    const KovaConfirmation ask{QStringLiteral("c1"), QStringLiteral("Send the invoice?"), std::nullopt,
                               QStringLiteral("confirm"), std::nullopt};
    c->handleKova(ask);
    ASSERT_EQ(c->cards().size(), 1u);
    SpatialCardView* confirm = c->cards().back();
    EXPECT_EQ(confirm->item.kind, SpatialKind::confirmation);
    EXPECT_EQ(logged(QStringLiteral("spatial: Kova asks for an approval")), 1);
    // Puts another card in front, so that finding the confirmation last again proves it was moved.
    c->present({item(QStringLiteral("other"))});
    c->handleKova(ask);
    EXPECT_EQ(c->cards().size(), 2u);
    EXPECT_EQ(c->cards().back(), confirm);
    EXPECT_EQ(logged(QStringLiteral("spatial: Kova asks for an approval")), 1);

    // Flung away: denied, and not restorable.
    c->fling(confirm, QPointF(0, 1600), true);
    // Asked twice, answered once: the repeat made no second request to deny.
    ASSERT_EQ(kova.answers.size(), 1u);
    EXPECT_FALSE(kova.answers[0].second);
    EXPECT_TRUE(c->recentlyFlung().empty());
}

TEST_F(KovaTurns, FailureWhileNotReadyAndMessagesWithoutALinkChangeNothing)
{
    kova.status = KovaStatus::connecting;
    c->submit(QStringLiteral("Elena"));
    SpatialCardView* waiting = loading();
    ASSERT_NE(waiting, nullptr);
    // Ignored because the link's status is still connecting; the same waiting card stays, not a
    // replacement.
    c->handleKova(message::Failure{QStringLiteral("The agent crashed")});
    EXPECT_EQ(c->cards(), std::vector<SpatialCardView*>{waiting});

    c->setKova(std::nullopt);
    // With a link this chunk would turn the loading card into an answer, as in the batch test.
    c->handleKova(message::TextChunk{QStringLiteral("s1"), QStringLiteral("hello")});
    EXPECT_EQ(c->cards(), std::vector<SpatialCardView*>{waiting});
}

TEST_F(KovaTurns, ATranscriptLeavesTypedTextAlone)
{
    c->commandBar()->field()->setText(QStringLiteral("typed"));
    c->handleKova(message::Transcript{true, QStringLiteral("t1"), QStringLiteral("spoken"), false});
    EXPECT_EQ(c->commandBar()->field()->text(), QStringLiteral("typed"));
    // Once the field is empty, the next transcript may fill it and turn the transcript state on.
    c->commandBar()->field()->clear();
    c->handleKova(message::Transcript{true, QStringLiteral("t2"), QStringLiteral("spoken words"), false});
    EXPECT_TRUE(c->commandBar()->showingTranscript());
    EXPECT_EQ(c->commandBar()->field()->text(), QStringLiteral("spoken words"));
}

} // namespace
