// What the overlay does with a card's actions: links, copies, drafts, sends
// that wait for their one confirmation card, and the assistant's approvals,
// against a data source and an assistant whose answers the test gives.

#include "OverlayStageFixture.h"

#include "overlays/HUDPanel.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"
#include "support/UrlCatcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

using namespace std::chrono_literals;
using namespace nuvaro::spatial;
using nuvaro::assistant::KovaConfirmation;
using nuvaro::test::OverlayStage;

// Gives the first card in the controller's list whose item has this id, or null. The null lets a
// test assert that an answer put no card on the stage.
SpatialCardView* cardWithId(const SpatialOverlayController& c, const QString& id)
{
    for (SpatialCardView* card : c.cards()) {
        if (card->item.id() == id)
            return card;
    }
    return nullptr;
}

// Compares addresses and doesn't read through the pointer, so a test can ask about a card the
// overlay has already let go.
bool contains(const std::vector<SpatialCardView*>& list, const SpatialCardView* card)
{
    return std::find(list.begin(), list.end(), card) != list.end();
}

class CardActions : public OverlayStage {
protected:
    // The base set-up comes first because it provides the controller that is shown here. Every
    // test in this group therefore starts with the overlay up.
    void SetUp() override
    {
        OverlayStage::SetUp();
        c->show();
    }

    // A card on the stage.
    SpatialCardView* put(SpatialItem item, QPointF origin = {200, 300})
    {
        // The view is made from the item first and then placed. The returned pointer is the same
        // one that cards() and focusedCard() give, so tests can compare it directly.
        SpatialCardView* card = c->makeCard(item);
        c->add(card, origin);
        return card;
    }
    // A draft card on the stage, as the data layer writes one.
    SpatialCardView* draftCard()
    {
        SpatialItem draft(QStringLiteral("draft-1"), SpatialKind::emailDraft, QStringLiteral("Email to Ann"));
        draft.body = QStringLiteral("Thanks for Friday.");
        draft.editable = true;
        // The draft carries the same action value the tests run, so what reaches the data layer
        // can be compared with it.
        draft.actions = {send};
        return put(draft);
    }
    // Builds a fresh list on every call. A confirmation can be replaced by a new card, so tests
    // fetch it again after a step that may have done so.
    std::vector<SpatialCardView*> confirmations() const
    {
        std::vector<SpatialCardView*> found;
        for (SpatialCardView* card : c->cards()) {
            if (card->item.kind == SpatialKind::confirmation)
                found.push_back(card);
        }
        return found;
    }

    // Kept as one value for the whole test: it is run, confirmed and then compared with the
    // recorded action.
    const SpatialAction send = action::SendEmail{QStringLiteral("ann@example.test"), QStringLiteral("Friday"),
                                                 QStringLiteral("Thanks for Friday.")};
};

TEST_F(CardActions, LinksLeaveOnlyByTheirSchemeCopiesAndTheAppTakesOver)
{
    std::vector<QUrl> openedInApp;
    std::vector<std::uint32_t> activated;
    auto desktop = nuvaro::test::offscreenDesktop();
    desktop.activeWindow = [] { return std::optional<std::uint32_t>(4242); };
    desktop.windowExists = [](std::uint32_t) { return true; };
    desktop.activate = [&](std::uint32_t window) { activated.push_back(window); };
    // The app opener and the desktop are constructor arguments, so the fixture's controller has to
    // be replaced to use them. The new one starts hidden and needs its own show().
    c = std::make_unique<SpatialOverlayController>(
        &data, [&](QUrl url) { openedInApp.push_back(url); }, desktop);
    c->show();
    // Catches the schemes that must be blocked as well as the allowed ones. An ftp, file or
    // nuvarodesktop link that slipped through would turn up in the opened list.
    nuvaro::test::UrlCatcher handler({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                      QStringLiteral("tel"), QStringLiteral("ftp"), QStringLiteral("file"),
                                      QStringLiteral("nuvarodesktop")});
    SpatialCardView* card = put(item(QStringLiteral("contact-1")));

    // Of the five links, two leave and three are blocked, which gives the two opened URLs and the
    // three log lines below. The capital MAILTO checks that letter case doesn't get an allowed
    // scheme refused.
    for (const char* url : {"ftp://example.test/file", "file:///etc/passwd", "nuvarodesktop://open?doc=1",
                            "MAILTO:ann@example.test", "https://example.test/a"})
        c->run(action::OpenExternal{QUrl(QString::fromLatin1(url))}, card);
    EXPECT_EQ(handler.opened, (QList<QUrl>{QUrl(QStringLiteral("MAILTO:ann@example.test")),
                                           QUrl(QStringLiteral("https://example.test/a"))}));
    EXPECT_EQ(logged(QStringLiteral("spatial: blocked external link scheme")), 3);
    EXPECT_TRUE(c->isActive()) << "an outside link leaves the overlay up";

    c->run(action::Copy{QStringLiteral("ann@example.test")}, card);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ann@example.test"));
    ASSERT_TRUE(card->toast());
    EXPECT_FALSE(card->toast()->isHidden());

    // A contact card can't approve anything for the assistant: the action is dropped with a log
    // line, even though it carries a yes.
    c->run(action::KovaConfirm{QStringLiteral("k1"), true}, card);
    EXPECT_EQ(logged(QStringLiteral("spatial: ignored a Kova answer outside its confirmation card")), 1);

    // In the app: the overlay goes without handing the focus back.
    const QUrl inApp(QStringLiteral("https://app.example.test/personal/crm/contacts/1"));
    // The address goes to the callback given at construction. Activating window 4242 now would
    // pull the focus away from the app that is just taking over.
    c->run(action::OpenInApp{inApp}, card);
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(openedInApp, std::vector<QUrl>{inApp});
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(logged(QStringLiteral("spatial: open in app")), 1);
    // Links, copies and opening in the app are handled by the overlay itself, so none of them
    // shows up as work for the data layer.
    EXPECT_TRUE(data.performs.empty());
}

TEST_F(CardActions, DraftsLoadUnderTheirPromptOrTitle)
{
    SpatialCardView* contact = put(item(QStringLiteral("contact-1")));

    // No prompt: the loading card says the action's title.
    const SpatialAction write = action::Draft{SpatialKind::emailDraft, QString()};
    // Running the action adds a loading card at once and leaves the request open until the test
    // answers it. The two cards are the contact and that loading card, the newer one last in the
    // list.
    c->run(write, contact);
    ASSERT_EQ(c->cards().size(), 2u);
    SpatialCardView* loading = c->cards().back();
    EXPECT_EQ(loading->item.kind, SpatialKind::loading);
    EXPECT_EQ(loading->item.title, title(write));
    // The loading card starts 32 units to the right of the card it was asked from.
    EXPECT_EQ(frame(loading).left(), frame(contact).right() + 32) << "not beside its source";
    ASSERT_EQ(data.performs.size(), 1u);
    EXPECT_EQ(data.performs[0].action, write);
    ASSERT_TRUE(data.performs[0].source);
    EXPECT_EQ(data.performs[0].source->id(), QStringLiteral("contact-1"));
    // Answers are addressed by the order of the requests in this test: 0 is this draft, 1 the
    // failed one, 2 the one whose card is flung. The returned item gets its own card and the
    // loading card goes.
    data.answerPerform(0, std::optional(SpatialItem(QStringLiteral("draft-9"), SpatialKind::emailDraft,
                                                    QStringLiteral("Email to Ann"))));
    EXPECT_FALSE(contains(c->cards(), loading));
    EXPECT_TRUE(cardWithId(*c, QStringLiteral("draft-9")));

    // A failed draft: an error card titled with the action's title.
    const SpatialAction thank = action::Draft{SpatialKind::messageDraft, QStringLiteral("Say thanks")};
    c->run(thank, contact);
    EXPECT_EQ(c->cards().back()->item.title, QStringLiteral("Say thanks"));
    data.answerPerform(1, nuvaro::spatial::SpatialDataError::server(QStringLiteral("The writer is busy.")));
    const SpatialItem& error = c->cards().back()->item;
    EXPECT_EQ(error.kind, SpatialKind::error);
    EXPECT_EQ(error.title, title(thank));
    // The server's message reaches the card unchanged.
    EXPECT_EQ(error.body, QStringLiteral("The writer is busy."));
    EXPECT_EQ(logged(QStringLiteral("spatial: draft failed")), 1);

    // A draft whose loading card was flung meanwhile is dropped.
    c->run(write, contact);
    SpatialCardView* gone = c->cards().back();
    c->fling(gone, {0, 1600}, false);
    // Counted after the fling, so the comparison below shows just what the late answer does.
    const auto before = c->cards().size();
    data.answerPerform(2, std::optional(SpatialItem(QStringLiteral("draft-10"), SpatialKind::emailDraft,
                                                    QStringLiteral("Email to Ann"))));
    EXPECT_EQ(c->cards().size(), before);
    EXPECT_FALSE(cardWithId(*c, QStringLiteral("draft-10")));
}

// Return sends when three things hold together: the confirmation is the focused card, it is in
// front, and the stage has the keyboard focus. Each step breaks one of them before the last step
// meets all three. The key is reported as handled in every case, so a true result alone doesn't
// mean that something was sent.
TEST_F(CardActions, ReturnOnTheStageConfirmsOnlyTheFrontConfirmationItHasFocusOn)
{
    SpatialCardView* draft = draftCard();
    c->run(send, draft);
    ASSERT_EQ(confirmations().size(), 1u);
    SpatialCardView* confirmation = confirmations().front();
    ASSERT_EQ(c->focusedCard(), confirmation);
    // Qt gives a widget the keyboard focus only in the active window, so without this the
    // setFocus() calls below could have no effect.
    c->panel()->activateWindow();
    const auto focusStage = [&] {
        c->stage()->setFocus();
        QCoreApplication::processEvents();
    };
    const QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));

    // Another card in front: taken, and nothing is sent.
    c->bringToFront(draft);
    focusStage();
    EXPECT_TRUE(c->handleKeyDown(ret));
    EXPECT_TRUE(data.performs.empty());
    // In front, but the field has the focus: nothing either.
    c->bringToFront(confirmation);
    // Checked again so that the field's focus is the one condition left to stop the send.
    ASSERT_EQ(c->focusedCard(), confirmation);
    c->commandBar()->field()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c->handleKeyDown(ret));
    EXPECT_TRUE(data.performs.empty());
    // The focused confirmation in front, the stage focused: sent, once.
    focusStage();
    EXPECT_TRUE(c->handleKeyDown(ret));
    // The keypad's Enter is a different key code with the same meaning. It arrives while the send
    // is under way, so it is taken but adds no second request.
    EXPECT_TRUE(c->handleKeyDown(QKeyEvent(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier,
                                           QStringLiteral("\r"))));
    ASSERT_EQ(data.performs.size(), 1u);
    EXPECT_EQ(data.performs[0].action, send);
    EXPECT_TRUE(confirmation->isSending());
}

TEST_F(CardActions, ASendWaitsForItsOneConfirmation)
{
    SpatialCardView* draft = draftCard();

    // Asked twice: one confirmation card, brought forward and pulsed.
    c->run(send, draft);
    ASSERT_EQ(confirmations().size(), 1u);
    SpatialCardView* confirmation = confirmations().front();
    // The map leads from the confirmation's item id to the draft it was asked for. The confirmed
    // send needs that link to name its source.
    ASSERT_TRUE(c->confirmSources().contains(confirmation->item.id()));
    EXPECT_EQ(c->confirmSources().find(confirmation->item.id())->id(), draft->item.id());
    EXPECT_EQ(c->focusedCard(), confirmation);
    EXPECT_TRUE(data.performs.empty()) << "sent before it was confirmed";
    c->bringToFront(draft);
    // Lets a second pass before asking again, so the scale measured below belongs to the new
    // pulse.
    scheduler.advance(1s);
    c->run(send, draft);
    EXPECT_EQ(confirmations().size(), 1u);
    EXPECT_EQ(c->cards().back(), confirmation);
    // The first matrix entry is the horizontal scale, so a card at rest with a scale of 1.0 fails
    // the check and one between 1.035 and 1.045 passes.
    EXPECT_NEAR(confirmation->transform()(0, 0), 1.04, 0.005) << "no pulse";
    EXPECT_TRUE(data.performs.empty());

    // Flung, then asked again: the old one can no longer come back.
    c->fling(confirmation, {0, 1600}, true);
    EXPECT_TRUE(contains(c->recentlyFlung(), confirmation));
    EXPECT_EQ(logged(QStringLiteral("spatial: confirmation flung (cancelled)")), 1);
    // The flung confirmation leaves the recently flung list as the new one is made. Otherwise two
    // cards could stand for the same send.
    c->run(send, draft);
    EXPECT_FALSE(contains(c->recentlyFlung(), confirmation));
    ASSERT_EQ(confirmations().size(), 1u);
    confirmation = confirmations().front();

    // Editing the draft withdraws it for good.
    c->draftEdited(draft);
    EXPECT_TRUE(confirmations().empty());
    EXPECT_TRUE(c->recentlyFlung().empty());
    EXPECT_EQ(logged(QStringLiteral("spatial: confirmation withdrawn (draft edited)")), 1);

    // Confirmed: sending, and a second Send sends nothing more; an edit
    // now leaves it alone.
    c->run(send, draft);
    confirmation = confirmations().front();
    c->confirm(confirmation);
    c->confirm(confirmation);
    ASSERT_EQ(data.performs.size(), 1u);
    EXPECT_EQ(data.performs[0].action, send);
    ASSERT_TRUE(data.performs[0].source);
    EXPECT_EQ(data.performs[0].source->id(), draft->item.id());
    EXPECT_TRUE(confirmation->isSending());
    // The send is already with the data layer, so withdrawing its card could no longer stop it.
    c->draftEdited(draft);
    EXPECT_TRUE(contains(c->cards(), confirmation));
    EXPECT_EQ(logged(QStringLiteral("spatial: confirmed send")), 1);
    // Sending outlasts the confirmation's 30 s.
    clock.advance(40s);
    EXPECT_TRUE(contains(c->cards(), confirmation));

    // Nothing came back: a "Sent" card in its place, which leaves after
    // 1.5 s together with the draft.
    data.answerPerform(0, std::optional<SpatialItem>());
    EXPECT_FALSE(contains(c->cards(), confirmation));
    SpatialCardView* sent = c->cards().back();
    EXPECT_EQ(sent->item.kind, SpatialKind::result);
    EXPECT_EQ(sent->item.title, QStringLiteral("Sent"));
    EXPECT_TRUE(c->confirmSources().isEmpty());
    // 1.4 s is just short of the 1.5 s limit and the next 0.2 s make 1.6 s, so the two checks lie
    // on either side of it.
    clock.advance(1400ms);
    EXPECT_TRUE(contains(c->cards(), sent));
    clock.advance(200ms);
    EXPECT_FALSE(contains(c->cards(), sent));
    EXPECT_FALSE(contains(c->cards(), draft));
}

TEST_F(CardActions, AFailedSendKeepsItsErrorAndTheDraft)
{
    SpatialCardView* draft = draftCard();
    c->run(send, draft);
    c->confirm(confirmations().front());
    // The confirmation gives way to an error card. The draft stays, so the text isn't lost and can
    // be sent again.
    data.answerPerform(0, nuvaro::spatial::SpatialDataError::server(QStringLiteral("The mail server said no.")));
    SpatialCardView* error = c->cards().back();
    EXPECT_EQ(error->item.kind, SpatialKind::error);
    EXPECT_EQ(error->item.body, QStringLiteral("The mail server said no."));
    EXPECT_EQ(error->item.title, title(send));
    EXPECT_TRUE(c->confirmSources().isEmpty());
    EXPECT_EQ(logged(QStringLiteral("spatial: send failed")), 1);
    // A minute is far beyond the 1.5 s after which a successful send clears its cards, so neither
    // card is on that timer.
    clock.advance(60s);
    EXPECT_TRUE(contains(c->cards(), error));
    EXPECT_TRUE(contains(c->cards(), draft));
}

TEST_F(CardActions, AssistantConfirmationsAreApprovedOnceAndNeverDeniedWhileApproving)
{
    // Holds each approval open until deliverAnswer(), which gives the test time to press twice and
    // to remove the card in between.
    kova.holdAnswers = true;
    c->setKova(kova.link());
    const auto ask = [&](const char* id) {
        c->handleKova(KovaConfirmation{QString::fromLatin1(id), QStringLiteral("Send the invoice?"), std::nullopt,
                                       QStringLiteral("confirm"), std::nullopt});
        return c->cards().back();
    };

    // Approve twice: yes once.
    SpatialCardView* first = ask("c1");
    ASSERT_TRUE(first->isKovaConfirmation());
    c->confirm(first);
    c->confirm(first);
    ASSERT_EQ(kova.answers.size(), 1u);
    EXPECT_TRUE(kova.answers[0].second);
    EXPECT_TRUE(first->isSending());
    EXPECT_EQ(logged(QStringLiteral("spatial: Kova confirmation approved")), 1);
    // Taken away while its approval runs: never answered no.
    c->fling(first, {0, 1600}, true);
    c->forget(first);
    EXPECT_EQ(kova.answers.size(), 1u);
    // Through: the "Done" card, for 1.5 s.
    kova.deliverAnswer(0, true);
    EXPECT_FALSE(contains(c->cards(), first));
    SpatialCardView* done = c->cards().back();
    EXPECT_EQ(done->item.kind, SpatialKind::result);
    clock.advance(1600ms);
    EXPECT_FALSE(contains(c->cards(), done));

    // Not through: the error card stays.
    SpatialCardView* second = ask("c2");
    c->confirm(second);
    // Index 1 is the second question's approval. False means that it didn't get through, not that
    // the user declined.
    kova.deliverAnswer(1, false);
    SpatialCardView* error = c->cards().back();
    EXPECT_EQ(error->item.kind, SpatialKind::error);
    EXPECT_EQ(error->item.body,
              QStringLiteral("Kova couldn't be reached, so nothing was approved. Ask again in a moment."));
    clock.advance(60s);
    EXPECT_TRUE(contains(c->cards(), error));
}

} // namespace
