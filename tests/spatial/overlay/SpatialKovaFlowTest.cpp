/*
 * Drives SpatialKovaFlow through scripted turns and checks the exact card operations that come
 * back from each step. Small builders wrap one call on the flow, with its expected operations,
 * into a Step; the line() overloads turn operations into text, so a whole step compares as a list
 * of strings. The steps of a script share one flow and therefore its state, which makes their
 * order part of the test. A separate test asks the flow directly about being open, about its
 * loading card and about the text it has written.
 */
#include "spatial/overlay/SpatialKovaFlow.h"
#include "OverlayPrinters.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace nuvaro::spatial;
using namespace nuvaro::assistant;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// A card as one line, "<id> <kind> <title>/<subtitle>/<body>" ("-" for
// none), with random UUIDs written "*" so that scripts can name them.
QString line(const SpatialItem& item)
{
    // Matches upper-case hex only, so an id with a lower-case UUID would stay unmasked and fail
    // its comparison.
    static const QRegularExpression uuid(QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    QString id = item.id();
    id.replace(uuid, QStringLiteral("*"));
    // A missing subtitle or body prints "-", while one that is present but empty prints nothing,
    // so the two stay distinguishable in a script.
    return id + u' ' + rawValue(item.kind) + u' ' + item.title + u'/' + item.subtitle.value_or(q("-")) + u'/' +
           item.body.value_or(q("-"));
}

// Goes through the operation's alternatives one by one. Only the ids of whole items get their
// UUIDs masked; the bare ids in replace, remove and confirm print as they are, so a script can
// name those only when they are predictable, as the counted ids are.
QString line(const SpatialKovaFlow::Op& op)
{
    if (const auto* add = std::get_if<flow::Add>(&op))
        return q("add ") + line(add->item);
    if (const auto* update = std::get_if<flow::Update>(&op))
        return q("update ") + line(update->item);
    if (const auto* replace = std::get_if<flow::Replace>(&op)) {
        QStringList items;
        for (const SpatialItem& item : replace->items)
            items.append(line(item));
        // The replaced id comes first, then the new cards in order, joined by " + ": two results
        // print as "replace kova-loading-1 by kova-* contact Ana/-/- + kova-* contact Bo/-/-".
        return q("replace ") + replace->id + q(" by ") + items.join(q(" + "));
    }
    if (const auto* remove = std::get_if<flow::Remove>(&op))
        return q("remove ") + remove->id;
    if (const auto* confirm = std::get_if<flow::Confirm>(&op))
        return q("confirm ") + confirm->confirmation.id;
    // The last alternative is taken without a test: std::get throws for any other one, so a new
    // kind of operation needs its own branch above.
    const auto& transcript = std::get<flow::Transcript>(op);
    // A transcript operation without text prints "transcript -", which the scripts expect when the
    // user's final transcript arrives.
    return q("transcript ") + transcript.text.value_or(q("-"));
}

// One step of a script: what the owner does, and the operations (as lines)
// it must get back.
struct Step {
    // Takes the flow as an argument because the steps are built before the flow they run on
    // exists.
    std::function<SpatialKovaFlow::Ops(SpatialKovaFlow&)> act;
    QStringList expected;
};

Step ask(const char* text, QStringList expected)
{
    // The text is converted while the step is built, and the lambda owns the result.
    return {[t = q(text)](SpatialKovaFlow& f) { return f.ask(t); }, std::move(expected)};
}
Step say(KovaMessage m, QStringList expected)
{
    // The lambda owns the message and isn't mutable, so handle() gets it as const. The chunk,
    // complete, said and state builders all go through here.
    return {[m = std::move(m)](SpatialKovaFlow& f) { return f.handle(m); }, std::move(expected)};
}
Step chunk(const char* stream, const char* text, QStringList expected)
{
    return say(message::TextChunk{q(stream), q(text)}, std::move(expected));
}
Step complete(const char* stream, const char* text, QStringList expected)
{
    return say(message::TextComplete{q(stream), q(text)}, std::move(expected));
}
Step said(bool user, const char* id, const char* text, bool isFinal, QStringList expected)
{
    return say(message::Transcript{user, q(id), q(text), isFinal}, std::move(expected));
}
Step state(const char* s, QStringList expected) { return say(message::AgentState{q(s)}, std::move(expected)); }
Step expire(QStringList expected)
{
    return {[](SpatialKovaFlow& f) { return f.expire(); }, std::move(expected)};
}
Step dismiss(const char* id)
{
    // dismissed() gives no operations back, so the step returns an empty list and its effect shows
    // only in the steps that follow.
    return {[i = q(id)](SpatialKovaFlow& f) {
                f.dismissed(i);
                return SpatialKovaFlow::Ops{};
            },
            {}};
}
// A null id means that handOff() must return no id, as it does before any ask. The pointer itself
// is captured, not a copy of the text, so pass a string literal.
Step handOff(const char* expectedId)
{
    return {[expectedId](SpatialKovaFlow& f) {
                // Checked here because handOff() returns an id instead of operations; a mismatch
                // is reported without the script's name or step number.
                EXPECT_EQ(f.handOff(), expectedId ? std::optional(q(expectedId)) : std::nullopt);
                return SpatialKovaFlow::Ops{};
            },
            {}};
}

// Two results with only a title each. The scripts expect them as contact cards with no subtitle or
// body, under random ids, hence the "kova-*" in their lines.
KovaResults twoResults()
{
    KovaResults results;
    results.domain = q("crm");
    for (const char* name : {"Ana", "Bo"}) {
        KovaResults::Item item;
        item.title = q(name);
        results.items.append(item);
    }
    return results;
}

// For steps that must give back no operations at all.
const QStringList none;
const QString noAnswer = q("Kova didn't answer. Ask again in a moment.");

} // namespace

// Loading and answer cards draw their numbers from one counter, so after kova-loading-1 the answer
// is kova-answer-2 and the next loading card kova-loading-3. Error and result cards have random
// ids, and a free-form card keeps its own, as in kova-card-k1. Inserting an ask into a script
// therefore shifts the numbers in its later lines.
TEST(SpatialKovaFlow, ScriptedTurns)
{
    // In the streaming script, "Hel" and "lo *there*" on stream s1 give "Hello there", with the
    // asterisks gone from the card; "Two" on s2 then follows after a blank line. Each update line
    // carries the card's whole text, not just the part that was added.
    const struct Script {
        const char* name;
        QList<Step> steps;
    } scripts[] = {
        {"a blank ask does nothing and leaves the turn as it was",
         {ask("Find Ana", {"add kova-loading-1 loading Find Ana/Looking it up…/-"}), ask(" \n\t ", none),
          chunk("s", "Here", {"replace kova-loading-1 by kova-answer-2 answer Find Ana/-/Here"})}},
        {"a second ask takes the old loading card away",
         {ask("one", {"add kova-loading-1 loading one/Looking it up…/-"}),
          ask("two", {"remove kova-loading-1", "add kova-loading-2 loading two/Looking it up…/-"})}},
        {"a new turn leaves the old answer alone",
         {ask("one", {"add kova-loading-1 loading one/Looking it up…/-"}),
          chunk("s", "A", {"replace kova-loading-1 by kova-answer-2 answer one/-/A"}),
          ask("two", {"add kova-loading-3 loading two/Looking it up…/-"}),
          chunk("s", "B", {"replace kova-loading-3 by kova-answer-4 answer two/-/B"})}},
        {"chunks stream into one answer; streams are a blank line apart",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          chunk("s1", "Hel", {"replace kova-loading-1 by kova-answer-2 answer q/-/Hel"}),
          chunk("s1", "lo *there*", {"update kova-answer-2 answer q/-/Hello there"}),
          chunk("s2", "Two", {"update kova-answer-2 answer q/-/Hello there\n\nTwo"})}},
        {"without a loading card the first chunk adds the answer",
         {chunk("s", "Hi", {"add kova-answer-1 answer Kova/-/Hi"})}},
        {"an empty completion keeps the chunks",
         {complete("s9", "", none), chunk("s1", "Hi", {"add kova-answer-1 answer Kova/-/Hi"}),
          complete("s1", "", {"update kova-answer-1 answer Kova/-/Hi"}),
          complete("s1", "Hi all", {"update kova-answer-1 answer Kova/-/Hi all"})}},
        {"spoken text shows until written text arrives",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          said(false, "t1", "I think", false, {"replace kova-loading-1 by kova-answer-2 answer q/-/I think"}),
          said(false, "t1", "I think so", true, {"update kova-answer-2 answer q/-/I think so"}),
          said(false, "t2", "", false, none),
          said(false, "t2", "maybe", false, {"update kova-answer-2 answer q/-/I think so maybe"}),
          chunk("s", "Written", {"update kova-answer-2 answer q/-/Written"}), said(false, "t3", "more", false, none)}},
        {"a busy notice before any request; the final transcript names the turn",
         {say(message::Busy{q("Searching")}, {"add kova-loading-1 loading Kova/Searching/-"}),
          said(true, "u1", "Find Ana ", false, {"transcript Find Ana"}),
          said(true, "u1", " Find Ana", true, {"transcript -", "update kova-loading-1 loading Find Ana/Searching/-"}),
          say(message::Busy{q("Reading")}, {"update kova-loading-1 loading Find Ana/Reading/-"}),
          chunk("s", "Ana is here", {"replace kova-loading-1 by kova-answer-2 answer Find Ana/-/Ana is here"})}},
        {"a transcript names an answer the assistant began on its own",
         {said(false, "t1", "Hello", false, {"add kova-answer-1 answer Kova/-/Hello"}),
          said(true, "u1", "Say hi", true, {"transcript -", "update kova-answer-1 answer Say hi/-/Hello"})}},
        {"a final transcript id is acted on once",
         {said(true, "u1", "hello", true, {"transcript -", "add kova-loading-1 loading hello/Looking it up…/-"}),
          said(true, "u1", "hello", true, none), said(true, "", "  ", true, {"transcript -"}),
          said(true, "u2", "", false, none)}},
        {"listening while streaming does nothing; after it the turn ends",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          chunk("s", "A", {"replace kova-loading-1 by kova-answer-2 answer q/-/A"}), state("listening", none),
          complete("s", "AB", {"update kova-answer-2 answer q/-/AB"}), state("listening", none),
          chunk("s", "C", {"add kova-answer-3 answer Kova/-/C"})}},
        {"idle before any work keeps the loading card",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}), state("idle", none), state("speaking", none),
          state("thinking", none), state("idle", {"remove kova-loading-1"}), state("idle", none)}},
        {"after the loading card was dismissed: no results, a silent failure",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}), dismiss("kova-loading-1"),
          say(twoResults(), none), chunk("s", "x", none), say(message::Failure{q("Boom")}, none),
          chunk("s", "Fresh", {"add kova-answer-2 answer Kova/-/Fresh"})}},
        {"results replace the loading card, or come one by one",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          say(twoResults(),
                  {"replace kova-loading-1 by kova-* contact Ana/-/- + kova-* contact Bo/-/-"}),
          say(twoResults(), {"add kova-* contact Ana/-/-", "add kova-* contact Bo/-/-"}),
          say(KovaResults{}, none)}},
        {"a free-form card replaces the loading card",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          say(KovaCard{q("k1"), q("note"), q("Note"), q("Body"), std::nullopt, false, {}},
                  {"replace kova-loading-1 by kova-card-k1 note Note/-/Body"})}},
        {"a confirmation removes the loading card, even when cancelled",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          say(KovaConfirmation{q("c1"), q("Go?"), std::nullopt, q("voice"), std::nullopt},
                  {"remove kova-loading-1", "confirm c1"}),
          ask("r", {"add kova-loading-2 loading r/Looking it up…/-"}), dismiss("kova-loading-2"),
          say(KovaConfirmation{q("c2"), q("Go?"), std::nullopt, q("voice"), std::nullopt}, {"confirm c2"})}},
        {"a failure takes the loading card's place and ends the turn",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          say(message::Failure{q("Boom")}, {"replace kova-loading-1 by error-* error q/-/Boom"}),
          say(message::Failure{q("Again")}, {"add error-* error q/-/Again"})}},
        {"expire without and with a loading card",
         {expire(none), ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          expire({"replace kova-loading-1 by error-* error q/-/" + noAnswer}), expire(none)}},
        {"hand-off keeps the loading card and ends the turn",
         {handOff(nullptr), ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}), handOff("kova-loading-1"),
          expire(none), chunk("s", "late", {"add kova-answer-2 answer Kova/-/late"})}},
        {"a completion after the turn closed still updates its answer, unless dismissed",
         {ask("q", {"add kova-loading-1 loading q/Looking it up…/-"}),
          chunk("s", "Hi", {"replace kova-loading-1 by kova-answer-2 answer q/-/Hi"}),
          complete("s", "Hi", {"update kova-answer-2 answer q/-/Hi"}), state("listening", none),
          complete("s", "Hi there", {"update kova-answer-2 answer q/-/Hi there"}), dismiss("kova-answer-2"),
          complete("s", "Hi there, Ana", none)}},
        {"other messages change nothing",
         {say(message::MicChanged{true}, none), say(message::UserSpeaking{true}, none),
          say(message::Levels{0.5, 0.2}, none), say(message::Status{KovaStatus::ready}, none),
          say(message::Done{}, none)}},
    };
    for (const Script& script : scripts) {
        int next = 0;
        // Replaces the id source with a counter that gives "1" first and restarts for each script.
        // The lambda refers to next, which must therefore be declared before the flow and outlive
        // it.
        SpatialKovaFlow turn([&next] { return QString::number(++next); });
        int index = 0;
        for (const Step& step : script.steps) {
            QStringList got;
            for (const SpatialKovaFlow::Op& op : step.act(turn))
                got.append(line(op));
            // Compares the number and order of operations as well as their text. A mismatch
            // doesn't end the script, so later steps can fail as a consequence: start with the
            // lowest step number, counted from 0.
            EXPECT_EQ(got, step.expected) << script.name << ", step " << index;
            ++index;
        }
    }
}

// Follows one turn from ask to completed text. It is open from the ask on, stays open when the
// first chunk takes the loading card away, and closes once the only stream is complete.
TEST(SpatialKovaFlow, OpenWhileALoadingCardShowsOrTextStreams)
{
    // Built without an id source, unlike the scripted flows, so this also covers the ids the flow
    // makes by default.
    SpatialKovaFlow turn;
    EXPECT_FALSE(turn.isOpen());
    const SpatialKovaFlow::Ops added = turn.ask(q("q"));
    // Must end the test on failure, since the next line reads the first element.
    ASSERT_EQ(added.size(), 1);
    const SpatialItem loading = std::get<flow::Add>(added[0]).item;
    EXPECT_TRUE(loading.id().startsWith(u"kova-loading-")) << loading.id();
    // "kova-loading-" is 13 characters long, so this compares the rest of the id with its own
    // upper-case form: no lower-case letter may occur in it.
    EXPECT_EQ(loading.id().mid(13), loading.id().mid(13).toUpper());
    EXPECT_TRUE(turn.isOpen());
    turn.handle(message::TextChunk{q("s"), q("a")});
    // The chunk has replaced the loading card, so from here only the unfinished stream keeps the
    // turn open.
    EXPECT_FALSE(turn.loading());
    EXPECT_TRUE(turn.isOpen());
    turn.handle(message::TextComplete{q("s"), q("a")});
    EXPECT_FALSE(turn.isOpen());
    // The written text outlives the turn's closing. The completion repeated the chunk's text and
    // took its place: one segment holding "a", not "aa" or two segments.
    EXPECT_EQ(turn.written(), (QList<SpatialKovaFlow::Segment>{{q("s"), q("a")}}));
}
