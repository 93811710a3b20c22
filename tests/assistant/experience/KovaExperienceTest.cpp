// The experience offscreen with a scripted agent: streams and transcripts
// into tiles, spoken commands, status texts and notices, the microphone's
// requests, typed sends and routing to Spatial Mode.
#include "assistant/experience/KovaExperience.h"

#include "assistant/panels/KovaBarPanel.h"
#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "assistant/panels/PillButton.h"

#include "ScriptedAgent.h"

#include "platform/ManualScheduler.h"
#include "platform/desktop/ReduceMotion.h"
#include "support/MotionAlwaysOn.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace std::chrono_literals;
using platform::ManualScheduler;
using platform::Scheduler;

namespace {

const QRectF kOrb(600, 500, 80, 80);

// Runs a real KovaExperience with a ScriptedAgent in the engine's place: tests post messages as
// the agent would and read back the calls it recorded. Timers run on a ManualScheduler, and each
// callback of the experience writes to a field that tests compare.
class KovaExperienceTest : public ::testing::Test {
protected:
    KovaExperienceTest()
    {
        // Has to precede the construction of the experience, so that the manual scheduler is the
        // current one from its start. This is also why the experience is held by pointer and not
        // built as a plain member.
        Scheduler::setCurrent(&scheduler);
        experience = std::make_unique<KovaExperience>(agent, nullptr, &test::motionAlwaysOn());
        experience->openLink = [this](const QUrl& url) { opened.push_back(url); };
        experience->onListeningChange = [this](bool on) { listening.push_back(on); };
        experience->onMicUnavailable = [this] { ++unavailable; };
        experience->onActivity = [this](double k, double u, bool t) { activity.push_back({k, u, t}); };
    }
    ~KovaExperienceTest() override
    {
        // The experience goes first, while the scheduler it used is still the current one.
        experience.reset();
        Scheduler::setCurrent(nullptr);
    }
    // Delivers messages and lets the queued handling run.
    void post(std::initializer_list<KovaMessage> messages)
    {
        for (const KovaMessage& m : messages)
            agent.post(m);
        // Runs after all messages are queued, so one post with several messages delivers them in
        // order without a pause between them.
        settle();
    }
    void settle()
    {
        // Handling one event can queue another, so several passes are made. The fixed number keeps
        // a self-renewing event from hanging the test.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // The first flag marks the user's side and the last one a final transcript. The id matters: a
    // final line with an id already seen is ignored.
    void say(const QString& id, const QString& text) { post({message::Transcript{true, id, text, true}}); }
    void type(const QString& text)
    {
        // Calls the bar's submit callback directly, so no key events or focus are needed.
        experience->bar()->onSubmit(text);
        settle();
    }
    // Gives null for an index out of range as well as for a tile of another kind.
    ConversationTile* conversation(qsizetype i) const { return qobject_cast<ConversationTile*>(experience->tiles().value(i)); }
    // The marker keeps a missing status apart from an empty text.
    QString status() const { return experience->bar()->status().value_or(QStringLiteral("<none>")); }
    // Ids and links count from 1 while rows count from 0, so the row with index 1 opens the link
    // ending in 2.
    static KovaResults results(int count)
    {
        KovaResults r;
        r.domain = QStringLiteral("contacts");
        for (int i = 1; i <= count; ++i) {
            KovaResults::Item item;
            item.id = QString::number(i);
            item.title = QStringLiteral("Person %1").arg(i);
            item.url = QUrl(QStringLiteral("https://app.example.test/contacts/%1").arg(i));
            r.items.append(item);
        }
        r.total = count;
        return r;
    }
    struct Activity {
        double kova, user;
        bool thinking;
    };

    ManualScheduler scheduler;
    test::ScriptedAgent agent;
    std::unique_ptr<KovaExperience> experience;
    std::vector<QUrl> opened;
    std::vector<bool> listening;
    std::vector<Activity> activity;
    int unavailable = 0;
};

} // namespace

TEST_F(KovaExperienceTest, StreamsAndTranscriptsLandInTheirTiles)
{
    experience->show(kOrb, false);
    type(QStringLiteral("  What's new?\n"));
    // The surrounding blanks and the line break are removed before the text is sent, and the tile
    // shows the same trimmed line.
    EXPECT_EQ(agent.sent, std::vector<QString>{QStringLiteral("What's new?")});
    ASSERT_EQ(experience->tiles().size(), 1);
    EXPECT_EQ(conversation(0)->userLabel()->fullText(), QStringLiteral("What's new?"));
    EXPECT_EQ(status(), QStringLiteral("Thinking\u2026"));

    // The reply lands in the typed line's tile.
    post({message::TextChunk{QStringLiteral("s1"), QStringLiteral("Hello")},
          message::TextChunk{QStringLiteral("s1"), QStringLiteral(" there")}});
    EXPECT_EQ(conversation(0)->text(), QStringLiteral("Hello there"));
    // The first streamed text takes the place of the waiting status.
    EXPECT_EQ(status(), QStringLiteral("<none>"));
    post({message::TextComplete{QStringLiteral("s1"), QStringLiteral("Hello there!")}});
    // The complete text replaces the collected chunks instead of being added to them.
    EXPECT_EQ(conversation(0)->text(), QStringLiteral("Hello there!"));
    // A second stream without a new user line goes on in the same tile and
    // replaces its text when complete.
    post({message::TextChunk{QStringLiteral("s2"), QStringLiteral(" More")}});
    // The new stream id starts after the finished text, so the chunk is appended to "Hello
    // there!". Its completion then replaces the whole text of the tile, not just its own share.
    EXPECT_EQ(conversation(0)->text(), QStringLiteral("Hello there! More"));
    post({message::TextComplete{QStringLiteral("s2"), QStringLiteral("Replaced")}});
    EXPECT_EQ(experience->tiles().size(), 1);
    EXPECT_EQ(conversation(0)->text(), QStringLiteral("Replaced"));

    // A spoken line: its tile takes the agent's transcript segments, by id,
    // joined with blanks, until streamed text exists.
    say(QStringLiteral("u1"), QStringLiteral("book a table"));
    ASSERT_EQ(experience->tiles().size(), 2);
    post({message::Transcript{false, QStringLiteral("a1"), QStringLiteral("Sure"), false},
          message::Transcript{false, QStringLiteral("a1"), QStringLiteral("Sure, for"), false},
          message::Transcript{false, QStringLiteral("a2"), QStringLiteral("how many?"), true},
          message::Transcript{false, QStringLiteral("a3"), QString(), true}});
    // The second a1 replaces the first, giving "Sure, for", then a2 follows after a blank. The
    // empty a3 adds nothing, not even a blank.
    EXPECT_EQ(conversation(1)->text(), QStringLiteral("Sure, for how many?"));
    post({message::TextChunk{QStringLiteral("s3"), QStringLiteral("Four")},
          message::Transcript{false, QStringLiteral("a4"), QStringLiteral("ignored"), true}});
    // Streamed text takes over from the transcript, and the later segment a4 no longer has any
    // effect.
    EXPECT_EQ(conversation(1)->text(), QStringLiteral("Four"));
    // The same final transcript twice adds one tile.
    say(QStringLiteral("u1"), QStringLiteral("book a table"));
    EXPECT_EQ(experience->tiles().size(), 2);

    // A fifth tile dismisses the oldest.
    KovaTile* oldest = experience->tiles().first();
    // Two tiles are present, so three more make five, one above the limit of four. The typed
    // conversation goes and the spoken one moves to index 0.
    post({results(2), results(3), results(4)});
    ASSERT_EQ(experience->tiles().size(), 4);
    // The old pointer is only compared and not followed, since the tile may already be deleted.
    EXPECT_FALSE(experience->tiles().contains(oldest));
    EXPECT_EQ(experience->tiles()[0], conversation(0));
    EXPECT_EQ(conversation(0)->text(), QStringLiteral("Four"));
}

// Words taken as a command act on the tiles and leave no user line; other words become a
// conversation tile, which is why those cases end with one tile more.
TEST_F(KovaExperienceTest, SpokenCommandsActOnTheTiles)
{
    struct Case {
        const char* name;
        int conversations;              // tiles shown before, oldest first
        std::optional<int> resultItems; // a results tile after them
        QString words;
        int tilesAfter;
        bool userLine; // the words became a user line
        std::optional<QString> opened = std::nullopt;
        std::optional<int> flashed = std::nullopt;
    };
    const QString c = QStringLiteral("https://app.example.test/contacts/");
    // With seven results "the last one" means the fifth, the last row that can be meant: link 5,
    // row 4. An ordinal that cannot be used, or an open without a results tile, is treated as
    // speech. A close with nothing to close is still a command and adds no line.
    const Case cases[] = {
        {"close with no tiles", 0, {}, QStringLiteral("close"), 0, false},
        {"clear", 2, {}, QStringLiteral("clear"), 0, false},
        {"close all", 2, {}, QStringLiteral("close all"), 0, false},
        {"hide all", 1, 3, QStringLiteral("hide all"), 0, false},
        {"close alone", 2, {}, QStringLiteral("close"), 1, false},
        {"five words", 1, {}, QStringLiteral("close the last two tiles"), 2, true},
        {"open the second one", 0, 3, QStringLiteral("open the second one"), 1, false, c + QStringLiteral("2"), 1},
        {"open the last one", 0, 7, QStringLiteral("open the last one"), 1, false, c + QStringLiteral("5"), 4},
        {"open the sixth", 0, 3, QStringLiteral("open the sixth"), 2, true},
        {"open the first without results", 1, {}, QStringLiteral("open the first"), 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new experience for each case keeps tiles and already seen transcript ids from carrying
        // over.
        KovaExperience fresh(agent, nullptr, &test::motionAlwaysOn());
        std::vector<QUrl> urls;
        fresh.openLink = [&](const QUrl& url) { urls.push_back(url); };
        fresh.show(kOrb, false);
        for (int i = 0; i < k.conversations; ++i)
            post({message::Transcript{true, QStringLiteral("%1-%2").arg(k.name).arg(i), QStringLiteral("line %1").arg(i), true}});
        if (k.resultItems)
            post({results(*k.resultItems)});
        // The case's name serves as the transcript id. The lines posted before it carry a number
        // after the name, so the ids stay distinct and none is dropped as a repeat.
        post({message::Transcript{true, QString::fromUtf8(k.name), k.words, true}});
        const QList<KovaTile*> after = fresh.tiles();
        EXPECT_EQ(after.size(), k.tilesAfter);
        auto* last = after.isEmpty() ? nullptr : qobject_cast<ConversationTile*>(after.last());
        // The cast gives null for a results tile, so the left side is false there, as the open
        // commands expect.
        EXPECT_EQ(last && last->userLabel() && last->userLabel()->fullText() == k.words, k.userLine);
        EXPECT_EQ(urls, k.opened ? std::vector<QUrl>{QUrl(*k.opened)} : std::vector<QUrl>{});
        if (k.flashed) {
            // The results tile is still the last one, because a command adds no tile after it.
            auto* tile = qobject_cast<ResultsTile*>(after.last());
            ASSERT_NE(tile, nullptr);
            EXPECT_TRUE(tile->isFlashing(*k.flashed));
        }
    }
}

TEST_F(KovaExperienceTest, StatusTextsAndNoticesFollowTheMessages)
{
    experience->show(kOrb, false);
    struct Case {
        KovaMessage message;
        QString status;
    };
    // This is one running sequence, so the order of the rows matters. Once MicChanged has turned
    // the microphone on, the idle agent state and the ready status fall back to the listening text
    // instead of clearing the line. Done clears it although listening goes on, as the check after
    // the loop shows.
    const Case cases[] = {
        {message::Status{KovaStatus::connecting}, QStringLiteral("Connecting to Kova\u2026")},
        {message::Status{KovaStatus::waitingForKova}, QStringLiteral("Waking Kova up\u2026")},
        {message::Status{KovaStatus::ready}, QStringLiteral("<none>")},
        {message::Busy{QStringLiteral("Looking up contacts")}, QStringLiteral("Looking up contacts")},
        {message::AgentState{QStringLiteral("thinking")}, QStringLiteral("Thinking\u2026")},
        {message::AgentState{QStringLiteral("speaking")}, QStringLiteral("Speaking\u2026")},
        {message::AgentState{QStringLiteral("listening")}, QStringLiteral("<none>")},
        {message::MicChanged{true}, QStringLiteral("Listening\u2026")},
        {message::AgentState{QStringLiteral("idle")}, QStringLiteral("Listening\u2026")},
        {message::Status{KovaStatus::ready}, QStringLiteral("Listening\u2026")},
        {message::Done{}, QStringLiteral("<none>")},
        {message::Status{KovaStatus::idle}, QStringLiteral("<none>")},
    };
    for (const Case& c : cases) {
        post({c.message});
        // The variant index in the output tells which kind of message failed.
        EXPECT_EQ(status(), c.status) << c.message.index();
    }
    EXPECT_TRUE(experience->isListening());
    // A lost session switches listening off in both the experience and the bar, but the status
    // alone puts up no tile; the text for the user comes with a Failure message.
    post({message::Status{KovaStatus::disconnected}});
    EXPECT_FALSE(experience->isListening());
    EXPECT_FALSE(experience->bar()->micOn());
    EXPECT_TRUE(experience->tiles().isEmpty());

    // Notices: consent opens the personal page, signed out the root; a
    // failure shows its text without a button.
    post({message::Status{KovaStatus::consentRequired}, message::Status{KovaStatus::signedOut},
          message::Failure{QStringLiteral("Kova is resting")}});
    const QList<KovaTile*> tiles = experience->tiles();
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0]->title(), QStringLiteral("Kova needs your permission"));
    EXPECT_EQ(tiles[1]->title(), QStringLiteral("Sign in to Nuvaro"));
    EXPECT_EQ(tiles[2]->title(), QStringLiteral("Kova"));
    auto* failure = qobject_cast<NoticeTile*>(tiles[2]);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->body()->fullText(), QStringLiteral("Kova is resting"));
    // A failure offers nothing to open, so its tile has no button to click.
    EXPECT_EQ(failure->button(), nullptr);
    for (int i : {0, 1}) {
        auto* notice = qobject_cast<NoticeTile*>(tiles[i]);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->button()->text(), QStringLiteral("Open Nuvaro"));
        QTest::mouseClick(notice->button(), Qt::LeftButton);
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].path(), QStringLiteral("/personal"));
    EXPECT_EQ(opened[1].path(), QStringLiteral("/"));
    // Both links share one host and differ in the path; the test does not fix the host's name.
    EXPECT_EQ(opened[0].host(), opened[1].host());
    EXPECT_FALSE(opened[0].host().isEmpty());
}

TEST_F(KovaExperienceTest, TheMicrophoneRequestsAndTheirFailures)
{
    // A refused open: the notice line, onMicUnavailable, listening off.
    agent.micResult = false;
    // Showing with the voice flag set asks for the microphone at once.
    experience->show(kOrb, true);
    settle();
    EXPECT_EQ(agent.mics, std::vector<bool>{true});
    EXPECT_EQ(status(), QStringLiteral("The microphone is not available"));
    EXPECT_EQ(unavailable, 1);
    EXPECT_FALSE(experience->isListening());
    // Listening is reported as on when the request is made and taken back when it is refused, so
    // listeners see both changes.
    EXPECT_EQ(listening, (std::vector<bool>{true, false}));

    // A change of mind while the request runs: one more request.
    agent.micResult = true;
    // With answers held back, the wish can change while the first request is still open.
    agent.holdMic = true;
    agent.mics.clear();
    experience->listen();
    experience->stopListening();
    agent.answerMic(true);
    // Lets the first answer be handled before the second one is given.
    settle();
    agent.answerMic(true);
    settle();
    // The list ends in false: the last wish counts, even though the first request to open was
    // granted.
    EXPECT_EQ(agent.mics, (std::vector<bool>{true, false, false}));
    agent.holdMic = false;

    // Hidden with resume while listening: show without voice reopens it.
    post({message::MicChanged{true}});
    // The message above switched listening on without a request from the experience, so the list
    // now starts empty.
    agent.mics.clear();
    experience->hide(true);
    settle();
    EXPECT_EQ(agent.mics, std::vector<bool>{false});
    EXPECT_FALSE(experience->isVisible());
    experience->show(kOrb, false);
    settle();
    // The voice flag is false, so the true at the end comes from the resume remembered by hide.
    EXPECT_EQ(agent.mics, (std::vector<bool>{false, true}));
    // Without resume it stays closed.
    post({message::MicChanged{true}});
    experience->hide(false);
    // Read after hiding, so that the difference below belongs to the show call alone.
    const int connects = agent.connects;
    experience->show(kOrb, false);
    settle();
    // The list was not cleared, so hiding added just one false and showing added no request to
    // open.
    EXPECT_EQ(agent.mics, (std::vector<bool>{false, true, false}));
    // Showing without voice still connects the agent, so that it can be reached by typing.
    EXPECT_EQ(agent.connects, connects + 1);
}

TEST_F(KovaExperienceTest, RoutedMessagesKeepActivityButChangeNoTileOrText)
{
    experience->show(kOrb, false);
    std::vector<KovaMessage> sunk;
    // While this returns true, messages go to spaceSink, and tiles and status text are left alone.
    experience->routesToSpace = [] { return true; };
    experience->spaceSink = [&](const KovaMessage& m) { sunk.push_back(m); };
    post({message::MicChanged{true}, message::Levels{0.5, 0.3}, message::Busy{QStringLiteral("Working")},
          message::TextChunk{QStringLiteral("s"), QStringLiteral("hi")}, results(2)});
    // Each posted message reaches the sink, including those that the experience also uses for its
    // own state.
    EXPECT_EQ(sunk.size(), 5u);
    EXPECT_TRUE(experience->isListening());
    EXPECT_TRUE(experience->bar()->micOn());
    EXPECT_TRUE(experience->tiles().isEmpty());
    // Neither the busy text nor the listening text appears, although both messages were received.
    EXPECT_EQ(status(), QStringLiteral("<none>"));
    // Guards the index below, since size() - 2 would wrap around on a shorter list. The last entry
    // but one carries the levels, and the last one has the thinking flag set.
    ASSERT_GE(activity.size(), 2u);
    EXPECT_EQ(activity[activity.size() - 2].kova, 0.5);
    EXPECT_EQ(activity[activity.size() - 2].user, 0.3);
    EXPECT_TRUE(activity.back().thinking);
}

TEST_F(KovaExperienceTest, AFailedTypedSendSaysSoAndAnswersAndCardsGoToTheAgent)
{
    experience->show(kOrb, false);
    agent.sendResult = false;
    type(QStringLiteral("hello"));
    ASSERT_EQ(experience->tiles().size(), 1);
    // The error text takes the place of the reply in the typed line's own tile, and no separate
    // notice is added.
    EXPECT_EQ(conversation(0)->text(), QStringLiteral("I couldn't reach Kova. Try again in a moment."));
    EXPECT_EQ(status(), QStringLiteral("<none>"));
    type(QStringLiteral("   "));
    // A line of blanks is trimmed to nothing and not sent. The one entry is the earlier "hello",
    // which the agent records even though that send failed.
    EXPECT_EQ(agent.sent.size(), 1u);

    // A delivered answer closes its tile 2.5 s later.
    KovaConfirmation confirmation;
    confirmation.id = QStringLiteral("c1");
    confirmation.summary = QStringLiteral("Send it?");
    post({confirmation});
    auto* tile = qobject_cast<ConfirmationTile*>(experience->tiles().last());
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile->approve(), Qt::LeftButton);
    settle();
    EXPECT_EQ(agent.confirms, (std::vector<std::pair<QString, bool>>{{QStringLiteral("c1"), true}}));
    EXPECT_EQ(tile->note()->fullText(), QStringLiteral("Approved"));
    // Tests the edge from both sides: at 2400 ms the tile is still there, and 100 ms later, at
    // 2500 ms, it is gone. Moving the manual scheduler replaces real waiting.
    scheduler.advance(2400ms);
    EXPECT_TRUE(experience->tiles().contains(tile));
    scheduler.advance(100ms);
    EXPECT_FALSE(experience->tiles().contains(tile));

    // Card actions: another id goes to the agent, "open" to the card's URL;
    // each closes its card.
    KovaCard card;
    card.id = QStringLiteral("k1");
    card.title = QStringLiteral("Task");
    card.url = QUrl(QStringLiteral("https://app.example.test/tasks/1"));
    // The buttons follow the order of the actions, so index 0 is "open" and index 1 is "done".
    card.actions = {{QStringLiteral("open"), QStringLiteral("View"), std::nullopt},
                    {QStringLiteral("done"), QStringLiteral("Mark done"), std::nullopt}};
    // The same card twice gives two tiles despite the equal id, one for each kind of action.
    post({card, card});
    auto* first = qobject_cast<CardTile*>(experience->tiles().last());
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first->buttons()[1], Qt::LeftButton);
    settle();
    // The agent gets the card's id together with the id of the action, not its label.
    EXPECT_EQ(agent.responds, (std::vector<std::pair<QString, QString>>{{QStringLiteral("k1"), QStringLiteral("done")}}));
    EXPECT_FALSE(experience->tiles().contains(first));
    // The newer copy is closed, so the older one is now the last tile.
    auto* second = qobject_cast<CardTile*>(experience->tiles().last());
    QTest::mouseClick(second->buttons()[0], Qt::LeftButton);
    // No settle is needed before this: opening the link and closing the card both happen within
    // the click.
    EXPECT_EQ(opened, std::vector<QUrl>{*card.url});
    EXPECT_FALSE(experience->tiles().contains(second));
}
