// Where the overlay's requests go, the assistant's fall-back with its note,
// the join watch, and what the command bar offers for the route.

#include "OverlayStageFixture.h"

#include "../../items/SpatialKitSupport.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QAbstractAnimation>
#include <QTest>

namespace {

using namespace std::chrono_literals;
using nuvaro::assistant::KovaStatus;
using nuvaro::spatial::SpatialCardView;
using nuvaro::spatial::SpatialDataError;
using nuvaro::spatial::SpatialItem;
using nuvaro::spatial::SpatialKind;
using nuvaro::spatial::SpatialVoiceLink;
using nuvaro::test::OverlayStage;
using nuvaro::test::ScriptedData;
using nuvaro::test::StandInDocument;
namespace message = nuvaro::assistant::message;

// Expected wording, compared letter by letter. The first is the note shown after a fall-back, the
// second the body of the error card for a turn that got no answer.
const QString kOffline = QStringLiteral("Kova is offline. Using Nuvaro search and dictation for now.");
const QString kNoAnswer = QStringLiteral("Kova didn't answer. Ask again in a moment.");

// The request is blank once its spaces, newline and tab are trimmed. It must not clear what the
// user has typed, open the overlay, enter the history or reach the data layer.
TEST_F(OverlayStage, BlanksChangeNothing)
{
    c->commandBar()->field()->setText(QStringLiteral("typed"));
    c->submit(QStringLiteral("  \n\t "));
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(c->history().isEmpty());
    EXPECT_EQ(c->commandBar()->field()->text(), QStringLiteral("typed"));
    EXPECT_TRUE(data.calls.empty());
    EXPECT_TRUE(c->cards().empty());
}

TEST_F(OverlayStage, HistoryKeepsFiftyWithoutRepeats)
{
    // Both requests are the same after trimming, so the history holds one entry, stored without
    // the outer spaces.
    c->submit(QStringLiteral(" invoice 1042 "));
    c->submit(QStringLiteral("invoice 1042"));
    EXPECT_EQ(c->history(), QStringList{QStringLiteral("invoice 1042")});
    // Fifty more make 51 entries, one over the limit. The oldest, "invoice 1042", drops out, which
    // leaves "request 1" in front and "request 50" at the back.
    for (int i = 1; i <= 50; ++i)
        c->submit(QStringLiteral("request %1").arg(i));
    EXPECT_EQ(c->history().size(), 50);
    EXPECT_EQ(c->history().front(), QStringLiteral("request 1"));
    EXPECT_EQ(c->history().back(), QStringLiteral("request 50"));
    // No position in the history is selected after a submit.
    EXPECT_FALSE(c->historyIndex().has_value());
}

TEST_F(OverlayStage, ALocalRequestShowsTheOverlayThenItsLoadingCardThenItsAnswer)
{
    c->commandBar()->field()->setText(QStringLiteral("Elena"));
    // The overlay is still hidden here, so the submit itself has to bring it up. It also empties
    // the field, unlike the blank request above.
    c->submit(QStringLiteral("Elena"));
    EXPECT_TRUE(c->isActive());
    EXPECT_TRUE(c->commandBar()->field()->text().isEmpty());
    ASSERT_EQ(data.calls.size(), 1u);
    EXPECT_EQ(data.calls[0].request, QStringLiteral("Elena"));
    ASSERT_EQ(c->cards().size(), 1u);
    SpatialCardView* loading = c->cards().back();
    EXPECT_EQ(loading->item.kind, SpatialKind::loading);
    EXPECT_EQ(c->lastPlaced(), loading);
    // The log gets the length of the request, 5 for "Elena", and not its words.
    EXPECT_EQ(logged(QStringLiteral("spatial: request submitted (5 chars)")), 1);

    data.answer(0, QList<SpatialItem>{item(QStringLiteral("contact-1"))});
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("contact-1")});
    // In the loading card's place: the same centre line and top.
    EXPECT_EQ(frame(c->cards().back()).bottom(), frame(loading).bottom());

    // Nothing found, and a failure: an error card titled with the request.
    c->submit(QStringLiteral("nobody"));
    // An empty list is an answer, not a failure. It gets an error card but no log line, which is
    // why "resolve failed" is counted once below, for the offline error alone.
    data.answer(1, QList<SpatialItem>{});
    SpatialCardView* empty = c->cards().back();
    EXPECT_EQ(empty->item.kind, SpatialKind::error);
    EXPECT_EQ(empty->item.body, QStringLiteral("Nothing in Nuvaro matched that."));
    EXPECT_EQ(empty->item.title, QStringLiteral("nobody"));
    c->submit(QStringLiteral("offline"));
    data.answer(2, SpatialDataError::offline());
    EXPECT_EQ(c->cards().back()->item.body, SpatialDataError::offline().userText());
    EXPECT_EQ(logged(QStringLiteral("spatial: resolve failed")), 1);
}

TEST_F(OverlayStage, AFlungLoadingCardDropsItsAnswerAndStaysGone)
{
    c->submit(QStringLiteral("Elena"));
    SpatialCardView* loading = c->cards().back();
    c->fling(loading, QPointF(0, 1600), true);
    // Until its answer comes, the flung loading card is kept among the recently flung ones.
    EXPECT_EQ(c->recentlyFlung(), std::vector<SpatialCardView*>{loading});
    // The late answer is dropped and takes the loading card off the recently flung list too.
    // Brought back after that, the card would wait for an answer that has already been used up.
    data.answer(0, QList<SpatialItem>{item(QStringLiteral("contact-1"))});
    EXPECT_TRUE(c->cards().empty());
    EXPECT_TRUE(c->recentlyFlung().empty());
    EXPECT_EQ(logged(QStringLiteral("spatial: result dropped (loading card dismissed)")), 1);
    c->restoreLastFlung();
    EXPECT_TRUE(c->cards().empty());
}

TEST_F(OverlayStage, AFailedSendFallsBackOnTheSameLoadingCard)
{
    // A request goes to the assistant even while it is still connecting. Falling back waits for
    // the send to fail or for the join watch to run out.
    kova.status = KovaStatus::connecting;
    c->setKova(kova.link());
    c->submit(QStringLiteral("invoice 1042"));
    ASSERT_EQ(kova.sends.size(), 1u);
    EXPECT_EQ(kova.sends[0].text, QStringLiteral("invoice 1042"));
    // No document is docked, so nothing is attached to the request.
    EXPECT_FALSE(kova.sends[0].selection.has_value());
    ASSERT_EQ(c->cards().size(), 1u);
    SpatialCardView* loading = c->cards().back();
    EXPECT_TRUE(loading->item.id().startsWith(QStringLiteral("kova-loading-")));
    EXPECT_EQ(logged(QStringLiteral("spatial: request sent to Kova (12 chars)")), 1);

    // False means that the send didn't get through. The same text then goes to the data layer, the
    // note gives the reason, and the assistant is stopped once.
    kova.answer(0, false);
    EXPECT_EQ(c->route().fallback(), kOffline);
    EXPECT_TRUE(c->note()->isVisibleTo(c->root()));
    EXPECT_EQ(c->note()->text().plainText(), kOffline);
    EXPECT_EQ(kova.stops, 1);
    EXPECT_EQ(c->cards(), std::vector<SpatialCardView*>{loading}) << "the loading card waits for the local answer";
    ASSERT_EQ(data.calls.size(), 1u);
    EXPECT_EQ(data.calls[0].request, QStringLiteral("invoice 1042"));
    data.answer(0, QList<SpatialItem>{item(QStringLiteral("invoice-1042"), SpatialKind::invoice)});
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("invoice-1042")});
    // The turn goes on with the local search, so it must not also be closed with the "didn't
    // answer" error, as happens when the join watch runs out.
    for (const SpatialCardView* card : c->cards())
        EXPECT_NE(card->item.body, kNoAnswer);

    // Fallen back: the next request goes to the data layer, the note stays.
    c->submit(QStringLiteral("Elena"));
    // The assistant's count stays at one while the data layer's rises to two: the fall-back holds
    // for later requests.
    EXPECT_EQ(kova.sends.size(), 1u);
    EXPECT_EQ(data.calls.size(), 2u);
    EXPECT_EQ(c->note()->text().plainText(), kOffline);
}

// Submitting while the assistant hasn't joined starts a 25 s watch. The steps cover the two ways
// to stop it, the moment it runs out, and a second reason arriving after the fall-back.
TEST_F(OverlayStage, TheJoinWatchdog)
{
    kova.status = KovaStatus::waitingForKova;
    c->setKova(kova.link());
    // Hiding and showing within the 25 s disarm it.
    c->submit(QStringLiteral("one"));
    // 10 s before hiding and 20 s after make 30 s, which is past the limit. The route still uses
    // the assistant, so showing the overlay again neither resumes the old watch nor starts one
    // that could run out here.
    clock.advance(10s);
    c->hide(false);
    c->show();
    clock.advance(20s);
    EXPECT_TRUE(c->route().usesKova());

    // The status ready cancels it.
    c->submit(QStringLiteral("two"));
    c->handleKova(message::Status{KovaStatus::ready});
    clock.advance(30s);
    EXPECT_TRUE(c->route().usesKova());

    // Otherwise it falls back at 25 s, with the reason of the status then
    // (the engine still waits for the agent).
    c->handleKova(message::Status{KovaStatus::connecting});
    EXPECT_EQ(c->note()->text().plainText(), QStringLiteral("Connecting to Kova…"));
    c->submit(QStringLiteral("three"));
    // 24.9 s and then 0.1 s make exactly 25 s, so the fall-back must come at the limit and not
    // before it.
    clock.advance(24'900ms);
    EXPECT_TRUE(c->route().usesKova());
    clock.advance(100ms);
    EXPECT_EQ(c->route().fallback(), QStringLiteral("Kova didn't join. Using Nuvaro search and dictation for now."));
    EXPECT_EQ(logged(QStringLiteral("spatial: Kova unavailable, falling back to Nuvaro search")), 1);
    EXPECT_EQ(kova.stops, 1);
    // The open turn's loading card gave way to the error card.
    EXPECT_EQ(c->cards().back()->item.body, kNoAnswer);

    // A second fall-back only replaces the reason: no log, no stop.
    c->handleKova(message::Status{KovaStatus::signedOut});
    EXPECT_EQ(c->note()->text().plainText(),
              QStringLiteral("Sign in to Nuvaro to talk to Kova. Using Nuvaro search for now."));
    EXPECT_EQ(logged(QStringLiteral("spatial: Kova unavailable, falling back to Nuvaro search")), 1);
    EXPECT_EQ(kova.stops, 1);
}

TEST_F(OverlayStage, PlaceholderForTheRouteAndTheDocument)
{
    StandInDocument document(c->stage());
    const auto placeholder = [&] { return c->commandBar()->field()->placeholderText(); };
    // Setting the link again makes the command bar work out its text anew after the test has
    // changed the document.
    const auto refresh = [&] { c->setKova(kova.link()); };
    EXPECT_EQ(placeholder(), QStringLiteral("Ask Nuvaro — show Elena's contact, invoice 1042, write an email to Jonas…"));
    // Without an assistant or a voice link there is nothing to talk to, so the microphone isn't
    // offered.
    EXPECT_FALSE(c->commandBar()->micVisible());
    refresh();
    EXPECT_EQ(placeholder(), QStringLiteral("Ask Kova — show Elena's contact, invoice 1042, write an email to Jonas…"));
    EXPECT_TRUE(c->commandBar()->micVisible());
    EXPECT_EQ(c->commandBar()->mic()->accessibleName(), QStringLiteral("Talk to Kova"));
    c->setDocked(&document);
    refresh(); // docked, no metadata yet: the general text
    EXPECT_EQ(placeholder(), QStringLiteral("Ask Kova — show Elena's contact, invoice 1042, write an email to Jonas…"));
    // Metadata with nothing filled in is enough to switch to the document's text. What counts is
    // that it is there.
    document.metadata = nuvaro::spatial::SpatialDocView{};
    refresh();
    EXPECT_EQ(placeholder(), QStringLiteral("Ask about this document — what's risky, where is termination…"));
    // A selection takes precedence over the document as a whole.
    document.selection = true;
    refresh();
    EXPECT_EQ(placeholder(), QStringLiteral("Ask about the selected text…"));
    // The document is a local of this test while the controller belongs to the fixture and lives
    // longer. Undocking first keeps the controller from holding a pointer to a destroyed object.
    c->setDocked(nullptr);
}

TEST_F(OverlayStage, ThePillNamesTheAttachment)
{
    StandInDocument document(c->stage());
    c->setDocked(&document);
    const auto pill = [&] { return c->commandBar()->contextLabel()->text().plainText(); };
    // The document is docked but has no metadata yet, so there is nothing to name and the pill
    // stays hidden.
    c->updateContextPill();
    EXPECT_FALSE(c->commandBar()->contextPill()->isVisibleTo(c->commandBar()));

    // One attachment and what the pill makes of it: the visible label, the name for screen
    // readers, and whether the clear button shows. The truncated flag matters only together with a
    // quote.
    struct Row {
        QString name;
        std::optional<QString> quote; // none: the whole document
        bool truncated;
        QString label;
        QString spoken;
        bool clear;
    };
    // The pairs lie on either side of the length limits. A name of 18 characters stays whole,
    // while one of 19 keeps 17 and gets an ellipsis, 18 in all. A quote of 28 stays whole, while
    // one of 29 keeps 28 and gets the ellipsis on top.
    const QString n18 = QStringLiteral("Lease Berlin 2026A");  // 18
    const QString n19 = QStringLiteral("Lease Berlin 2026AB"); // 19
    const QString q28 = QStringLiteral("The tenant shall pay the ren");  // 28
    const QString q29 = QStringLiteral("The tenant shall pay the rent"); // 29
    // The spoken text uses the full name even where the label is cut. A line break in a quote
    // becomes a space, so the label stays on one line. Only the rows with a quote can be cleared:
    // a selection can be removed, the docked document itself can't.
    const Row rows[] = {
        {n18, std::nullopt, false, n18, QStringLiteral("Attached: ") + n18, false},
        {n19, std::nullopt, false, QStringLiteral("Lease Berlin 2026…"), QStringLiteral("Attached: ") + n19, false},
        {QString(), std::nullopt, false, QStringLiteral("Document"), QStringLiteral("Attached: "), false},
        {n18, q28, false, QStringLiteral("“") + q28 + QStringLiteral("” · ") + n18,
         QStringLiteral("Attached: selected text from ") + n18 + QStringLiteral(". Remove"), true},
        {n19, q29, true,
         QStringLiteral("“The tenant shall pay the ren…” · Lease Berlin 2026… · first 2,000 characters"),
         QStringLiteral("Attached: selected text from ") + n19 + QStringLiteral(", first 2,000 characters. Remove"),
         true},
        {n18, QStringLiteral("two\nlines"), false, QStringLiteral("“two lines” · ") + n18,
         QStringLiteral("Attached: selected text from ") + n18 + QStringLiteral(". Remove"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        nuvaro::spatial::SpatialDocView view;
        view.name = row.name;
        document.metadata = view;
        // The kind tells a selected passage from the whole document. Quote and truncated are left
        // out for the whole document, not sent empty.
        QJsonObject payload{{QStringLiteral("kind"), row.quote ? QStringLiteral("contract_passage")
                                                               : QStringLiteral("contract")}};
        if (row.quote) {
            payload.insert(QStringLiteral("quote"), *row.quote);
            payload.insert(QStringLiteral("truncated"), row.truncated);
        }
        document.payload = payload;
        // The pill is worked out again after both the metadata and the payload are in place, since
        // its label draws on the two together.
        c->updateContextPill();
        EXPECT_TRUE(c->commandBar()->contextPill()->isVisibleTo(c->commandBar()));
        EXPECT_EQ(pill(), row.label);
        EXPECT_EQ(c->commandBar()->contextPill()->accessibleName(), row.spoken);
        EXPECT_EQ(c->commandBar()->contextClear()->isVisibleTo(c->commandBar()->contextPill()), row.clear);
    }
    // The payload goes along with a request to the assistant.
    c->setKova(kova.link());
    c->show();
    c->submit(QStringLiteral("what's risky?"));
    ASSERT_EQ(kova.sends.size(), 1u);
    ASSERT_TRUE(kova.sends[0].selection.has_value());
    EXPECT_EQ(kova.sends[0].selection->value(QStringLiteral("kind")).toString(), QStringLiteral("contract_passage"));
    c->setDocked(nullptr);
}

// The desktop's animation setting is read through a keyfile that must be in
// place before anything reads it.
class OverlayMotion : public OverlayStage {
protected:
    // A failed assertion here returns before the base set-up, and GoogleTest then skips the test
    // body, so nothing runs with an unknown animation setting.
    void SetUp() override
    {
        ASSERT_TRUE(nuvaro::test::setDesktopAnimations(true));
        OverlayStage::SetUp();
    }
};

TEST_F(OverlayMotion, TheListeningGlowPulsesUnlessMotionIsReduced)
{
    if (!nuvaro::test::setReduceMotion(false))
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    // Both callbacks do nothing, as no dictation takes place. The listening state is set by hand
    // below.
    SpatialVoiceLink voice{[](auto, auto) {}, [] {}};
    // Finds the animation by its object name. A missing animation counts as not pulsing, so the
    // check holds whether the pulse is stopped or was never made.
    const auto pulsing = [&] {
        const auto* pulse = c->commandBar()->micGlow()->findChild<QAbstractAnimation*>(QStringLiteral("pulse"));
        return pulse && pulse->state() == QAbstractAnimation::Running;
    };
    c->setVoice(voice);
    EXPECT_TRUE(c->commandBar()->micVisible());
    // With a voice link but no assistant the button offers dictation, where the assistant's link
    // made it "Talk to Kova".
    EXPECT_EQ(c->commandBar()->mic()->accessibleName(), QStringLiteral("Dictate"));
    c->setListeningForTest(true);
    // Setting the same voice link again makes the command bar take up the changed listening state.
    c->setVoice(voice);
    EXPECT_TRUE(c->commandBar()->micGlow()->isVisibleTo(c->commandBar()));
    EXPECT_EQ(c->commandBar()->mic()->accessibleName(), QStringLiteral("Stop dictation"));
    EXPECT_TRUE(pulsing());
    c->setListeningForTest(false);
    c->setVoice(voice);
    EXPECT_FALSE(c->commandBar()->micGlow()->isVisibleTo(c->commandBar()));
    EXPECT_FALSE(pulsing());

    // The setting changes while the glow is off, so the next listening state is built with motion
    // already reduced.
    ASSERT_TRUE(nuvaro::test::setReduceMotion(true));
    c->setListeningForTest(true);
    c->setVoice(voice);
    // The glow still shows that the microphone is listening. Reduced motion takes away just its
    // movement.
    EXPECT_TRUE(c->commandBar()->micGlow()->isVisibleTo(c->commandBar()));
    EXPECT_FALSE(pulsing());
    // The setting lives outside the controller and would otherwise outlast this test.
    nuvaro::test::setReduceMotion(false);
}

} // namespace
