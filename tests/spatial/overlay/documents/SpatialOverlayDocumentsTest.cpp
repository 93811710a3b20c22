// A document docks beside the stage, its selection reaches the assistant,
// and the assistant's document effects run one after another under their
// watchdog, each answered once: against stand-in cards on held clocks.

#include "DockFixture.h"

#include "spatial/items/SpatialCardView.h"

#include <QGraphicsOpacityEffect>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>

namespace nuvaro::spatial::test {
namespace {

using Status = SpatialDocResult::Status;

// The defaults name the document and source that most tests dock with open(). Passing std::nullopt
// as the document gives an effect that names none.
SpatialDocParsed effect(const QString& id, SpatialDocEffect::Action action, std::optional<QString> doc = kDocA,
                        const QString& source = QStringLiteral("submission"))
{
    SpatialDocEffect e;
    e.effectId = id;
    e.action = action;
    e.doc = std::move(doc);
    e.source = source;
    return SpatialDocParsed::valid(e);
}

// The answers sent, as (effect id, status) in order.
std::vector<std::pair<QString, QString>> answers(const std::vector<QJsonObject>& results)
{
    std::vector<std::pair<QString, QString>> out;
    for (const QJsonObject& r : results)
        out.emplace_back(r.value("effect_id").toString(), r.value("status").toString());
    return out;
}
using Answers = std::vector<std::pair<QString, QString>>;

TEST_F(DockTest, OpeningDocksOnceReloadsInPlaceAndReplacesOnAnotherSource)
{
    nuvaro::test::LogCapture log;
    controller->show();
    // The controller measures y from the bottom of the screen: 148 below the area and 900 - 148 -
    // 716 = 36 above it. The width is 1440 less 24 on each side.
    EXPECT_EQ(controller->usableRect(), QRectF(24, 148, 1392, 716));
    controller->present({SpatialItem(QStringLiteral("a"), SpatialKind::contact, QStringLiteral("Card a"))});
    ASSERT_EQ(controller->cards().size(), 1u);
    SpatialCardView* floating = controller->cards().front();
    // The card has to start left of 736, or the check that docking moves it would prove nothing.
    ASSERT_LT(controller->frameOf(floating).x(), 736);

    open(kDocA);
    ASSERT_EQ(made.size(), 1u);
    FakeDockedCard* first = made[0].get();
    EXPECT_EQ(controller->docked(), first);
    // On the stage at the dock frame, below the cards at depth 0, fading in.
    QGraphicsProxyWidget* proxy = first->widget()->graphicsProxyWidget();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->scene(), controller->stage()->stageScene());
    EXPECT_EQ(proxy->zValue(), 0);
    // The scene measures y from the top, so the same area begins at 36 here.
    EXPECT_EQ(proxy->geometry(), QRectF(24, 900 - 148 - 716, 680, 716));
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(proxy->graphicsEffect()));
    // The dock takes 24 to 704, and 32 more stay free beside it, so the remaining area starts at
    // 736 and keeps 680 up to the right margin.
    EXPECT_EQ(controller->usableRect(), QRectF(736, 148, 680, 716));
    // The floating card makes room.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->frameOf(floating).x() == 736; }, 5000))
        << controller->frameOf(floating).x();
    EXPECT_EQ(first->loads, 1);
    EXPECT_EQ(log.messages("app").filter("spatial: document docked").join('|'),
              QStringLiteral("spatial: document docked (submission)"));
    // The log names the document's source but must not reveal its id.
    EXPECT_FALSE(log.messages("app").join('|').contains(kDocA));

    // The same document again: loaded in place, its answer the load's.
    first->loadError = SpatialDocLoadError::NoAccess;
    // Document and source both match the docked card, so the controller calls load() on it again
    // and passes on its error. The card stays docked despite the failure.
    EXPECT_EQ(QCoro::waitFor(controller->openDocument(kDocA, QStringLiteral("submission"))),
              SpatialDocLoadError::NoAccess);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(first->loads, 2);
    EXPECT_FALSE(first->tornDown);
    EXPECT_EQ(controller->frameOf(floating).x(), 736);

    // The other source is another document: the card is replaced.
    open(kDocA, QStringLiteral("template"));
    ASSERT_EQ(made.size(), 2u);
    // Still readable after the replacement, because `made` shares ownership of the card.
    EXPECT_TRUE(first->tornDown);
    EXPECT_EQ(controller->docked(), made[1].get());
    EXPECT_EQ(made[1]->source(), QStringLiteral("template"));
    EXPECT_TRUE(log.contains("app", "spatial: document closed"));
}

TEST_F(DockTest, HiddenOpeningShowsWithoutFadeAndClosingDuringTheLoadFails)
{
    // Without a loader nothing docks.
    controller->setDocuments(nullptr);
    // Fails before the card maker is called, which the empty `made` shows.
    EXPECT_EQ(QCoro::waitFor(controller->openDocument(kDocA, QStringLiteral("submission"))),
              SpatialDocLoadError::Failed);
    EXPECT_TRUE(made.empty());
    controller->setDocuments(std::make_shared<SpatialDocumentLoader>(
        [] { return noToken(); }, QUrl(QStringLiteral("https://127.0.0.1:9/"))));

    // Set before opening, since the card copies the flag when it is made.
    holdLoads = true;
    open(kDocA);
    ASSERT_EQ(made.size(), 1u);
    QGraphicsProxyWidget* proxy = made[0]->widget()->graphicsProxyWidget();
    ASSERT_TRUE(proxy);
    // A fade is set up only when the overlay is on screen; the test above finds the effect after
    // opening on a visible stage.
    EXPECT_FALSE(proxy->graphicsEffect());
    // Shown later, it is there at the dock frame.
    controller->show();
    EXPECT_TRUE(proxy->isVisible());
    EXPECT_EQ(proxy->geometry(), QRectF(24, 36, 680, 716));

    // Closed while it loads: Failed, though the load itself succeeds.
    controller->closeDocument(true);
    EXPECT_FALSE(controller->docked());
    EXPECT_TRUE(made[0]->tornDown);
    // With the flag cleared the fake's own load succeeds, so the Failed below can come only from
    // the controller noticing that the card is no longer docked.
    made[0]->tornDown = false;
    made[0]->finishLoads();
    ASSERT_TRUE(pending.back().isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(pending.back())), SpatialDocLoadError::Failed);
}

TEST_F(DockTest, SelectionIsPublishedCoalescedOnceAndAgainAfterHidingAndResending)
{
    nuvaro::test::LogCapture log;
    controller->show();
    open(kDocA);
    // Without an assistant link nothing is ever published.
    made[0]->select(passage("rent"));
    // A selection change waits 400 ms before it is published, so a test has to release the clock
    // before it can see a message.
    clock.release(400ms);
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(controller->lastSentSelection(), QStringLiteral("null"));

    wireKova();
    made[0]->select(passage("first"));
    made[0]->select(passage("second"));
    made[0]->select(passage("third"));
    clock.release(400ms);
    // Three changes within one wait give one message, with the last passage.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], (QJsonObject{{"type", "selection_update"}, {"selection", passage("third")}}));
    // QJsonObject keeps its keys sorted, so equal selections give equal strings: "doc" comes first
    // here although passage() lists "kind" first.
    EXPECT_EQ(controller->lastSentSelection(),
              QStringLiteral(R"({"doc":"%1","kind":"contract_passage","quote":"third"})").arg(kDocA));
    EXPECT_EQ(log.messages("app").filter("selection_update").join('|'),
              QStringLiteral("spatial: selection_update contract_passage"));

    // The same passage again: nothing.
    made[0]->select(passage("third"));
    clock.release(400ms);
    // Equal to what was last sent, so the wait ends without a message.
    EXPECT_EQ(published.size(), 1u);

    // Hiding tells the assistant nothing is selected; showing tells it again.
    controller->hide(false);
    // Sent by hide() itself, without the 400 ms wait.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[1].contains("selection"));
    // The message must carry an explicit null. A missing key would read as undefined, for which
    // isNull() is false.
    EXPECT_TRUE(published[1].value("selection").isNull());
    EXPECT_EQ(controller->lastSentSelection(), QStringLiteral("null"));
    controller->show();
    // Hiding stored "null" as the last selection sent, so the unchanged passage counts as new
    // again and show() sends it at once.
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[2].value("selection").toObject(), passage("third"));

    // A publish that fails stores nothing; resending sends it again.
    publishes = false;
    made[0]->select(contract());
    clock.release(400ms);
    // The attempt is recorded even though it fails. The stored selection stays at the third
    // passage, so the whole contract still counts as unsent.
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(controller->lastSentSelection().contains("third"), true);
    publishes = true;
    controller->resendSelection();
    // Resending doesn't wait for the clock either.
    ASSERT_EQ(published.size(), 5u);
    EXPECT_EQ(published[4].value("selection").toObject(), contract());
    EXPECT_EQ(log.messages("app").filter("selection_update").last(),
              QStringLiteral("spatial: selection_update contract"));

    // Closed: the empty dock is published; with nothing docked a resend
    // sends nothing.
    controller->closeDocument(false);
    clock.release(400ms);
    ASSERT_EQ(published.size(), 6u);
    EXPECT_TRUE(published[5].value("selection").isNull());
    controller->resendSelection();
    EXPECT_EQ(published.size(), 6u);
}

TEST_F(DockTest, ChipActionsPrefillTheField)
{
    controller->show();
    open(kDocA);
    struct Row {
        SpatialDockedCard::ChipAction action;
        QString before;
        bool transcript;
        QString after;
    };
    // Ask keeps what was typed but drops a transcript; the other actions replace the field's text
    // in either case. So "what about" survives the first row, while "spoken words" is gone after
    // the second.
    const Row rows[] = {
        {SpatialDockedCard::ChipAction::Ask, "what about", false, "what about"},
        {SpatialDockedCard::ChipAction::Ask, "spoken words", true, ""},
        {SpatialDockedCard::ChipAction::Amend, "anything", false, "Amend this: "},
        {SpatialDockedCard::ChipAction::Message, "", false, "Send this passage to "},
        {SpatialDockedCard::ChipAction::Email, "spoken words", true, "Email this passage to "},
    };
    auto* field = controller->commandBar()->field();
    for (const Row& row : rows) {
        field->setText(row.before);
        // Moved to the start so that the check below shows the action itself putting the cursor at
        // the end of the text.
        field->setCursorPosition(0);
        controller->commandBar()->setShowingTranscript(row.transcript);
        made[0]->callbacks.onChip(row.action);
        EXPECT_EQ(field->text(), row.after) << int(row.action);
        EXPECT_EQ(field->cursorPosition(), row.after.size()) << int(row.action);
        EXPECT_FALSE(controller->commandBar()->showingTranscript());
    }
}

TEST_F(DockTest, CardCallbacksCloseOpenInTheAppAndAskTheRoute)
{
    controller->show();
    open(kDocA);
    FakeDockedCard* card = made[0].get();
    EXPECT_FALSE(card->callbacks.kovaAvailable());
    wireKova();
    // The same callback gives another answer once the link is set, so the card must ask at the
    // time of use and not keep an earlier answer.
    EXPECT_TRUE(card->callbacks.kovaAvailable());

    card->callbacks.onOpenInApp(QUrl(QStringLiteral("https://nuvaro.test/d/1")));
    // Opening the document in the app hides the overlay but leaves the card docked, unlike onClose
    // below, which removes it.
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://nuvaro.test/d/1"))});
    EXPECT_EQ(controller->docked(), card);

    card->callbacks.onClose();
    EXPECT_FALSE(controller->docked());
    EXPECT_TRUE(card->tornDown);
}

// Four effects are accepted within one second. e1 counts although it was hidden, and e2 to e4 fill
// the rest, so e5 is busy. The unsupported and the invalid effect don't count; otherwise e4 or e3
// would already be refused.
TEST_F(DockTest, EffectsAreLimitedAndAnsweredAtOnceWhenHiddenUnsupportedOrInvalid)
{
    wireKova();
    // Hidden: not_visible, and counted.
    controller->handleDocEffect(effect("e1", SpatialDocEffect::Action::Clear));
    // Unsupported: answered whatever the overlay shows, not counted.
    controller->handleDocEffect(SpatialDocParsed::unsupported("u1", kDocA));
    // Invalid: no answer.
    controller->handleDocEffect(SpatialDocParsed::invalid());
    controller->show();
    for (const char* id : {"e2", "e3", "e4", "e5"})
        controller->handleDocEffect(effect(id, SpatialDocEffect::Action::Clear));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers(messages("doc_effect_result")), (Answers{{"e1", "not_visible"},
                                                              {"u1", "unsupported"},
                                                              {"e2", "shown"},
                                                              {"e3", "shown"},
                                                              {"e4", "shown"},
                                                              {"e5", "busy"}}));
    EXPECT_EQ(messages("doc_effect_result")[1].value("doc").toString(), kDocA);

    // A second after the first: accepted again.
    uptime.advance(1s);
    controller->handleDocEffect(effect("e6", SpatialDocEffect::Action::Clear));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers(messages("doc_effect_result")).back(), (std::pair<QString, QString>{"e6", "shown"}));
}

TEST_F(DockTest, OpenHighlightClearAndCloseEffects)
{
    nuvaro::test::LogCapture log;
    wireKova();
    controller->show();

    // Clear with nothing docked: shown, no loaded_rev.
    controller->handleDocEffect(effect("c0", SpatialDocEffect::Action::Clear, std::nullopt));
    // A highlight of a document not docked opens it first; the answer is
    // the card's.
    controller->handleDocEffect(effect("h1", SpatialDocEffect::Action::Highlight));
    // Lets the chain run: the highlight makes the card, waits for its load and then marks.
    QCoreApplication::processEvents();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->highlights);
    // Open of the docked document: reloaded in place, shown with its rev.
    controller->handleDocEffect(effect("o1", SpatialDocEffect::Action::Open));
    // Close naming another document: shown, the card stays.
    controller->handleDocEffect(effect("x1", SpatialDocEffect::Action::Close, kDocB));
    QCoreApplication::processEvents();
    EXPECT_EQ(made.size(), 1u);
    // One load for the highlight that docked the document and one for the open that reloaded it.
    // The close that named another document added none.
    EXPECT_EQ(made[0]->loads, 2);
    EXPECT_EQ(controller->docked(), made[0].get());
    // c0, h1, o1 and x1 used up the four effects of the first second; without this step c1 would
    // be answered busy.
    uptime.advance(1s);
    // Clear naming another document clears nothing but says the rev.
    controller->handleDocEffect(effect("c1", SpatialDocEffect::Action::Clear, kDocB));
    controller->handleDocEffect(effect("c2", SpatialDocEffect::Action::Clear));
    controller->handleDocEffect(effect("x2", SpatialDocEffect::Action::Close));
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->docked());

    const auto results = messages("doc_effect_result");
    EXPECT_EQ(answers(results), (Answers{{"c0", "shown"},
                                         {"h1", "shown"},
                                         {"o1", "shown"},
                                         {"x1", "shown"},
                                         {"c1", "shown"},
                                         {"c2", "shown"},
                                         {"x2", "shown"}}));
    // Asserted, because the checks below index into the list.
    ASSERT_EQ(results.size(), 7u);
    const QString rev = made[0]->rev;
    // Nothing was docked when c0 ran, so there was no revision to report.
    EXPECT_TRUE(results[0].value("loaded_rev").isNull());
    EXPECT_EQ(results[1].value("found").toArray(), (QJsonArray{QJsonObject{{"i", 0}, {"tier", "exact"}}}));
    EXPECT_EQ(results[2].value("loaded_rev").toString(), rev);
    EXPECT_EQ(results[4].value("loaded_rev").toString(), rev);
    // One call, from c2: c1 named another document, so it reported the revision without touching
    // the marks.
    EXPECT_EQ(made[0]->calls, (std::vector<std::string>{"clearHighlights(notify)"}));
    EXPECT_EQ(log.messages("app").filter("doc_effect").join('|'),
              QStringLiteral("spatial: doc_effect clear|spatial: doc_effect highlight|spatial: doc_effect open|"
                             "spatial: doc_effect close|spatial: doc_effect clear|spatial: doc_effect clear|"
                             "spatial: doc_effect close"));

    // A load error is the answer's status.
    uptime.advance(1s);
    controller->handleDocEffect(effect("o2", SpatialDocEffect::Action::Open, kDocB));
    QCoreApplication::processEvents();
    ASSERT_EQ(made.size(), 2u);
    made[1]->loadError = SpatialDocLoadError::NoAccess;
    controller->handleDocEffect(effect("h2", SpatialDocEffect::Action::Highlight, kDocB));
    // Without a view the next highlight has to load again and meets the error set above. The
    // fake's highlight() can't fail, so h3's no_access must come from that load.
    made[1]->loaded.reset();
    controller->handleDocEffect(effect("h3", SpatialDocEffect::Action::Highlight, kDocB));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers(messages("doc_effect_result")).back(), (std::pair<QString, QString>{"h3", "no_access"}));
}

TEST_F(DockTest, ASlowLoadTimesOutOnceAndTheEffectsBehindItWait)
{
    nuvaro::test::LogCapture log;
    wireKova();
    controller->show();
    holdLoads = true;
    controller->handleDocEffect(effect("h1", SpatialDocEffect::Action::Highlight));
    controller->handleDocEffect(effect("c1", SpatialDocEffect::Action::Clear));
    // No events are processed in between: handling the effect runs straight on until the held load
    // stops it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(messages("doc_effect_result").empty());

    // 9.5 s after acceptance: both answered load_failed, the queued one
    // before it even started.
    clock.release(9500ms);
    // Each watchdog counts from the moment its effect was accepted, not from when it starts to
    // run, so c1 times out while still queued behind h1.
    EXPECT_EQ(answers(messages("doc_effect_result")), (Answers{{"h1", "load_failed"}, {"c1", "load_failed"}}));
    EXPECT_EQ(log.messages("app").filter("timed out").size(), 2);
    EXPECT_EQ(log.messages("app").filter("doc_effect clear").size(), 0);

    // The load ends: the highlight still marks, the clear then runs; no
    // second answer for either.
    made[0]->finishLoads();
    // Timing out settles the answer but doesn't cancel the work: both effects still run in order
    // once the load is done.
    EXPECT_TRUE(log.contains("app", "spatial: doc_effect clear"));
    EXPECT_EQ(made[0]->calls, (std::vector<std::string>{"clearHighlights(notify)"}));
    EXPECT_EQ(messages("doc_effect_result").size(), 2u);

    // An effect answered in time cancels its watchdog's answer.
    holdLoads = false;
    uptime.advance(1s);
    controller->handleDocEffect(effect("c2", SpatialDocEffect::Action::Clear));
    clock.release(9500ms);
    EXPECT_EQ(answers(messages("doc_effect_result")).back(), (std::pair<QString, QString>{"c2", "shown"}));
    // The watchdog's time has run out here too, but c2 was already answered, so the count grows by
    // one and not by two.
    EXPECT_EQ(messages("doc_effect_result").size(), 3u);
}

// Visibility is checked when an effect's turn comes. o1 was already loading when the overlay hid,
// so it finishes as shown; h1 and x1 had not started and are turned away.
TEST_F(DockTest, EffectsWaitingWhenTheOverlayHidesAreAnsweredNotVisible)
{
    wireKova();
    controller->show();
    holdLoads = true;
    controller->handleDocEffect(effect("o1", SpatialDocEffect::Action::Open));
    controller->handleDocEffect(effect("h1", SpatialDocEffect::Action::Highlight));
    controller->handleDocEffect(effect("x1", SpatialDocEffect::Action::Close));
    controller->hide(false);
    made[0]->finishLoads();
    EXPECT_EQ(answers(messages("doc_effect_result")),
              (Answers{{"o1", "shown"}, {"h1", "not_visible"}, {"x1", "not_visible"}}));
    // The chain lives on: shown again, effects run.
    controller->show();
    uptime.advance(1s);
    controller->handleDocEffect(effect("x2", SpatialDocEffect::Action::Close));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers(messages("doc_effect_result")).back(), (std::pair<QString, QString>{"x2", "shown"}));
    // The card was still docked until x2, because x1 was answered without closing anything.
    EXPECT_FALSE(controller->docked());
}

} // namespace
} // namespace nuvaro::spatial::test
