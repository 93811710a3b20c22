/*
 * Checks how the ask route chooses between Kova and the local search, and how Kova's approval
 * requests are tracked. Both classes only return values (commands, reasons, requests or cards), so
 * the tests compare results without a microphone or a link. A route keeps its fallback between
 * calls: fallBack() moves it to the local search and restore() brings it back. An approval request
 * starts with present() and ends with deny(), or with approved() once the outcome of approve() is
 * known.
 */
#include "spatial/overlay/SpatialAskRoute.h"
#include "spatial/overlay/SpatialKovaApprovals.h"
#include "OverlayPrinters.h"

#include <gtest/gtest.h>

using namespace nuvaro::spatial;
using nuvaro::assistant::KovaConfirmation;
using nuvaro::assistant::KovaStatus;
using Command = SpatialAskRoute::Command;
using Commands = QList<Command>;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(SpatialAskRoute, VoiceOnTheAssistant)
{
    const SpatialAskRoute route(true);
    ASSERT_TRUE(route.usesKova());
    // The columns are not in the order of voice()'s parameters, and the table of the next test
    // orders them differently again, so check the field names before adding a row. The order of
    // the commands counts too: dictation stops before the assistant is woken or stopped.
    const struct {
        bool dictating;
        bool toggle;
        bool kovaListening;
        Commands commands;
    } cases[] = {
        {false, false, false, {Command::kovaWake}},
        {false, false, true, {Command::kovaWake}}, // a gesture never stops the assistant
        {false, true, false, {Command::kovaWake}},
        {false, true, true, {Command::kovaStop}},
        {true, false, true, {Command::dictationStop, Command::kovaWake}},
        {true, true, true, {Command::dictationStop, Command::kovaStop}},
    };
    for (const auto& c : cases) {
        // Both values must give the same commands, since the assistant doesn't need local
        // dictation.
        for (const bool canDictate : {false, true}) {
            EXPECT_EQ(route.voice(c.toggle, c.kovaListening, c.dictating, canDictate), c.commands)
                << c.dictating << c.toggle << c.kovaListening << canDictate;
        }
    }
}

TEST(SpatialAskRoute, VoiceOnTheLocalSearch)
{
    // A route that fell back and one that never had Kova must answer alike, so both run through
    // the same table.
    SpatialAskRoute fallenBack(true);
    fallenBack.fallBack(q("offline"));
    const SpatialAskRoute unwired(false);
    // Without dictation no command comes back, whatever the other flags say. With it, a listening
    // Kova is stopped before dictation starts, and running dictation is stopped by a toggle but
    // left alone by a gesture.
    const struct {
        bool canDictate;
        bool dictating;
        bool kovaListening;
        bool toggle;
        Commands commands;
    } cases[] = {
        {false, false, false, true, {}},
        {false, true, true, true, {}},
        {true, false, false, false, {Command::dictationStart}},
        {true, false, true, false, {Command::kovaStop, Command::dictationStart}},
        {true, true, true, true, {Command::dictationStop}},
        {true, true, false, false, {}},
    };
    for (const SpatialAskRoute& route : {fallenBack, unwired}) {
        EXPECT_FALSE(route.usesKova());
        for (const auto& c : cases) {
            EXPECT_EQ(route.voice(c.toggle, c.kovaListening, c.dictating, c.canDictate), c.commands)
                << route.kovaWired() << c.canDictate << c.dictating << c.kovaListening << c.toggle;
        }
    }
}

TEST(SpatialAskRoute, FallBackAndRestore)
{
    SpatialAskRoute route(true);
    EXPECT_TRUE(route.fallBack(q("first")));
    // The result tells whether the route changed, not whether the reason was stored: the second
    // call returns false and still replaces the reason.
    EXPECT_FALSE(route.fallBack(q("second")));
    EXPECT_EQ(route.fallback(), q("second"));
    EXPECT_FALSE(route.usesKova());
    EXPECT_TRUE(route.restore());
    EXPECT_FALSE(route.restore());
    EXPECT_TRUE(route.usesKova());
    EXPECT_EQ(route, SpatialAskRoute(true));

    SpatialAskRoute unwired(false);
    // There is no Kova to leave here, so nothing changes, yet the reason is kept.
    EXPECT_FALSE(unwired.fallBack(q("why")));
    EXPECT_EQ(unwired.fallback(), q("why"));
}

TEST(SpatialAskRoute, Reasons)
{
    const QString offline = q("Kova is offline. Using Nuvaro search and dictation for now.");
    const QString mic = q("Kova can't listen right now. Using on-device dictation and Nuvaro search.");
    // A failed microphone outranks the status: signedOut with micFailed gives the microphone text,
    // not the request to sign in. Statuses without a text of their own, and no status at all, get
    // the offline text.
    const struct {
        std::optional<KovaStatus> status;
        bool micFailed;
        QString text;
    } cases[] = {
        {KovaStatus::signedOut, true, mic},
        {std::nullopt, true, mic},
        {KovaStatus::waitingForKova, false, q("Kova didn't join. Using Nuvaro search and dictation for now.")},
        {KovaStatus::consentRequired, false,
         q("Kova needs your OK for AI voice in Nuvaro. Using Nuvaro search for now.")},
        {KovaStatus::signedOut, false, q("Sign in to Nuvaro to talk to Kova. Using Nuvaro search for now.")},
        {KovaStatus::idle, false, offline},
        {KovaStatus::connecting, false, offline},
        {KovaStatus::ready, false, offline},
        {KovaStatus::disconnected, false, offline},
        {std::nullopt, false, offline},
    };
    // A row without a status shows up as -1 in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(SpatialAskRoute::reason(c.status, c.micFailed), c.text) << int(c.status.value_or(KovaStatus(-1)));
}

TEST(SpatialKovaApprovals, EachRequestIsShownOnceAndAnsweredOnce)
{
    const KovaConfirmation send{q("c1"), q("Send the invoice"), q("To Acme"), q("voice_or_tap"), std::nullopt};
    SpatialKovaApprovals approvals;

    const SpatialKovaApprovals::Presented first = approvals.present(send);
    ASSERT_TRUE(std::holds_alternative<SpatialKovaApprovals::New>(first));
    EXPECT_EQ(std::get<SpatialKovaApprovals::New>(first).card.id(), q("kova-confirm-c1"));
    // A second request with a known ID only points to the existing card. The open request keeps
    // its first summary, so what gets approved is what the card was created with.
    KovaConfirmation newer = send;
    newer.summary = q("Changed");
    EXPECT_EQ(approvals.present(newer), SpatialKovaApprovals::Presented(SpatialKovaApprovals::Existing{q("kova-confirm-c1")}));
    EXPECT_EQ(approvals.open().value(q("kova-confirm-c1")).summary, q("Send the invoice"));
    EXPECT_TRUE(approvals.isKova(q("kova-confirm-c1")));
    // Lookups take the card's ID, with its prefix, and not the request's own.
    EXPECT_FALSE(approvals.isKova(q("c1")));

    // The request is handed out once. After that neither approve() nor deny() returns it, so a
    // repeated click can't produce a second answer.
    EXPECT_EQ(approvals.approve(q("kova-confirm-c1")), send);
    EXPECT_EQ(approvals.approve(q("kova-confirm-c1")), std::nullopt);
    EXPECT_EQ(approvals.deny(q("kova-confirm-c1")), std::nullopt);
    // The card still belongs to Kova between approve() and approved(), while the outcome is open.
    EXPECT_TRUE(approvals.isKova(q("kova-confirm-c1")));

    const std::optional<SpatialItem> done = approvals.approved(q("kova-confirm-c1"), true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, q("Done"));
    EXPECT_EQ(done->subtitle, q("Send the invoice"));
    // Reporting the outcome forgets the request, so all later calls with this ID return nothing.
    EXPECT_FALSE(approvals.isKova(q("kova-confirm-c1")));
    EXPECT_TRUE(approvals.approving().isEmpty());
    EXPECT_EQ(approvals.approve(q("kova-confirm-c1")), std::nullopt);
    EXPECT_EQ(approvals.deny(q("kova-confirm-c1")), std::nullopt);
    EXPECT_EQ(approvals.approved(q("kova-confirm-c1"), true), std::nullopt);
}

TEST(SpatialKovaApprovals, DenialsAndFailedApprovals)
{
    const KovaConfirmation a{q("a"), q("Archive the chat"), std::nullopt, q("voice"), std::nullopt};
    const KovaConfirmation b{q("b"), q("Book the room"), std::nullopt, q("voice"), std::nullopt};
    SpatialKovaApprovals approvals;
    approvals.present(a);
    approvals.present(b);

    // Denying one request leaves the other open, which the failed approval below relies on.
    EXPECT_EQ(approvals.deny(q("kova-confirm-a")), a);
    EXPECT_EQ(approvals.deny(q("kova-confirm-a")), std::nullopt);

    // An approval the link couldn't deliver ends the request with an error
    // card titled with its summary; approved() without approve() acts alike.
    const std::optional<SpatialItem> failed = approvals.approved(q("kova-confirm-b"), false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, SpatialKind::error);
    EXPECT_EQ(failed->title, q("Book the room"));
    EXPECT_EQ(failed->body, q("Kova couldn't be reached, so nothing was approved. Ask again in a moment."));
    // Both are gone by now: the first through its denial, the second through the failed approval.
    EXPECT_TRUE(approvals.open().isEmpty());
}
