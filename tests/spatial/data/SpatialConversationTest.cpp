// Chats of the user: their names, group labels and ranking against a spoken
// name; the e-mail recipient among contacts; the ambiguity text.
#include "spatial/data/SpatialConversation.h"
#include "QtPrinters.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace nuvaro::spatial;

namespace {

// Decodes as UTF-8 because the expected texts hold curly quotes, a middle dot and É, which a
// Latin-1 reading would garble.
QString q(const char* text) { return QString::fromUtf8(text); }

// JSON that fails to parse gives an empty object, so a typo in a test row shows up as a row
// without fields, not as a parse error.
QJsonObject row(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

SpatialConversation chat(const char* id, const char* name, const char* type = "one_on_one")
{
    SpatialConversation c;
    c.id = q(id);
    c.type = q(type);
    c.name = q(name);
    return c;
}

// Keeps the order, so comparing ids also checks the order of the matches.
QStringList ids(const QList<SpatialConversation>& chats)
{
    QStringList out;
    for (const SpatialConversation& c : chats)
        out.append(c.id);
    return out;
}

} // namespace

TEST(SpatialConversation, FromRow)
{
    EXPECT_FALSE(SpatialConversation::fromRow(row(R"({"conversation_type":"group"})")));
    // A number is accepted as an id (77 becomes "77"), the chat's name is trimmed, and the missing
    // conversation_type becomes one_on_one.
    const SpatialConversation c = SpatialConversation::fromRow(row(R"({
        "conversation_id": 77, "conversation_name": " Launch ", "other_participant_id": "u2",
        "other_participant_name": "Ana", "other_participant_avatar": "/a.png",
        "members": [{"user_id": "u1", "first_name": "Jonas"}, {"user_id": true, "name": "X"},
                    {"user_id": 5, "username": "ana5"}, {"user_id": "u3"}, {"user_id": " ", "name": "Blank"},
                    {"user_id": "u1", "name": "Jonas W"}, "not a member"]
    })")).value();
    EXPECT_EQ(c.id, q("77"));
    EXPECT_EQ(c.type, q("one_on_one"));
    EXPECT_EQ(c.name, q("Launch"));
    EXPECT_EQ(c.peerId, q("u2"));
    EXPECT_EQ(c.peerAvatar, q("/a.png"));
    // Two of the seven members remain. u1 is Jonas at first and is overwritten by its later row; 5
    // has only a username, which serves as its name. The boolean id, the blank id, the nameless u3
    // and the plain string are skipped.
    EXPECT_EQ(c.memberNames, (QMap<QString, QString>{{q("u1"), q("Jonas W")}, {q("5"), q("ana5")}}));
    // In a one-on-one chat the other person's name goes before the chat's own name, "Launch".
    EXPECT_EQ(c.displayName(), q("Ana"));
}

TEST(SpatialConversation, DisplayNamesAndGroupLabels)
{
    SpatialConversation c;
    EXPECT_EQ(c.displayName(), q("Chat"));
    c.memberNames = {{q("1"), q("D")}, {q("2"), q("A")}, {q("3"), q("C")}, {q("4"), q("B")}};
    // The names are sorted and the first three kept. The map's own order, by id, would begin with
    // D.
    EXPECT_EQ(c.displayName(), q("A, B, C"));
    c.peerName = q("Peer");
    EXPECT_EQ(c.displayName(), q("Peer"));
    // A group turns the preference round: its own name beats the peer's. Back in one_on_one the
    // peer wins again, and without a peer the chat's name is the fall-back.
    c.type = q("group");
    c.name = q("Team");
    EXPECT_EQ(c.displayName(), q("Team"));
    c.type = q("one_on_one");
    EXPECT_EQ(c.displayName(), q("Peer"));
    c.peerName.reset();
    EXPECT_EQ(c.displayName(), q("Team"));

    c.type = q("group");
    EXPECT_EQ(c.groupLabel(), q("Group · 4 people"));
    // One known member is too few for a head count.
    c.memberNames = {{q("1"), q("A")}};
    EXPECT_EQ(c.groupLabel(), q("Group chat"));
    // The type is compared with its case, so "Group" is no group and has no label.
    c.type = q("Group");
    EXPECT_EQ(c.groupLabel(), std::nullopt);
    c.type = q("sms");
    EXPECT_EQ(c.groupLabel(), std::nullopt);
}

TEST(SpatialConversation, Ranking)
{
    // The same name as a group and as a one-on-one chat. The group comes first here, so getting
    // only "o" shows that the score decides, not the position.
    const QList<SpatialConversation> elenas = {chat("g", "Elena", "group"), chat("o", "Elena"),
                                               chat("f", "Elena Fischer")};
    const struct {
        QList<SpatialConversation> chats;
        const char* name;
        // The cases pin the scale: a whole name gives 9 one-on-one and 8 for a group, a whole
        // first word 7 or 6, the start of a word 5, a match inside a word 3. Inside a word three
        // letters are too few: "vak" and "len" give 0, "ovak" and "lena" give 3.
        int score;
        // Only the chats that reach the best score, in their given order; a score of 0 goes with
        // no chats.
        QStringList matches;
    } cases[] = {
        {elenas, "elena", 9, {q("o")}},
        {{chat("f", "Elena Fischer"), chat("w", "Elena Weber")}, "Elena", 7, {q("f"), q("w")}},
        {{chat("o", "Elena Novak"), chat("g", "Elena Novak, Jonas", "group")}, "Elena", 7, {q("o")}},
        {{chat("g", "Elena Novak, Jonas", "group")}, "Elena", 6, {q("g")}},
        {{chat("w", "Jonas Weber"), chat("t", "Jonathan")}, "Jon", 5, {q("w"), q("t")}},
        {{chat("n", "Elena Novak")}, "nov", 5, {q("n")}},
        {{chat("n", "Elena Novak")}, "vak", 0, {}},
        {{chat("n", "Elena Novak")}, "ovak", 3, {q("n")}},
        {{chat("m", "Jonas Miller")}, "jonas m", 5, {q("m")}},
        {{chat("f", "Elena Fischer")}, "fisch", 5, {q("f")}},
        {{chat("e", "Elena")}, "lena", 3, {q("e")}},
        {{chat("e", "Elena")}, "len", 0, {}},
        {{chat("e", "Élena", "group")}, "the ELENA's", 8, {q("e")}},
        {elenas, "?!.", 0, {}},
        {{}, "Elena", 0, {}},
    };
    for (const auto& c : cases) {
        const SpatialConversation::Ranking ranking = SpatialConversation::ranked(c.chats, q(c.name));
        EXPECT_EQ(ranking.score, c.score) << c.name;
        EXPECT_EQ(ids(ranking.matches), c.matches) << c.name;
        EXPECT_EQ(ids(SpatialConversation::match(c.chats, q(c.name))), c.matches) << c.name;
    }
}

TEST(SpatialConversation, ExactThresholds)
{
    const QList<SpatialConversation> chats = {chat("o", "Elena Novak"), chat("g", "Team", "group")};
    // "Elena" is the whole first word of a one-on-one name, score 7: enough with false, too little
    // with true.
    EXPECT_EQ(ids(SpatialConversation::exact(chats, q("Elena"), false)), QStringList{q("o")});
    EXPECT_TRUE(SpatialConversation::exact(chats, q("Elena"), true).isEmpty());
    EXPECT_EQ(ids(SpatialConversation::exact(chats, q("elena novak"), true)), QStringList{q("o")});
    // A group's whole name scores 8, which passes the stricter test too.
    EXPECT_EQ(ids(SpatialConversation::exact(chats, q("team"), true)), QStringList{q("g")});
    EXPECT_TRUE(SpatialConversation::exact(chats, q("Ele"), false).isEmpty());
    // A group's first word scores 6: not exact either way.
    EXPECT_TRUE(SpatialConversation::exact({chat("g", "Elena Novak, Jonas", "group")}, q("Elena"), false).isEmpty());
}

TEST(SpatialConversation, EmailRecipient)
{
    const QList<QJsonObject> rows = {row(R"({"name":"Elena Fischer","email":"elena@f.example"})"),
                                     row(R"({"name":"Elena Weber"})"), row(R"({"name":"Jonas"})")};
    const auto elena = pickEmailRecipient(rows, q("Elena"));
    ASSERT_TRUE(elena.ok());
    EXPECT_FALSE(elena.value().isOne());
    // Two names fit, so both rows come back for a choice, even the one without an address.
    EXPECT_EQ(elena.value().candidates, (QList<QJsonObject>{rows[0], rows[1]}));

    const auto fischer = pickEmailRecipient(rows, q("elena fischer"));
    ASSERT_TRUE(fischer.ok());
    EXPECT_TRUE(fischer.value().isOne());
    EXPECT_EQ(fischer.value().name, q("Elena Fischer"));
    EXPECT_EQ(fischer.value().email, q("elena@f.example"));

    // The full name settles on one contact; as that one has no address, the result is an error
    // rather than a choice.
    EXPECT_EQ(pickEmailRecipient(rows, q("Elena Weber")).error(),
              SpatialDataError::notFound(q("Elena Weber has no email address in your contacts.")));
    // A blank spoken name doesn't pick the contact with a blank name: the row is only offered as a
    // candidate.
    EXPECT_EQ(pickEmailRecipient({row(R"({"name":" "})")}, q(" ")).value().candidates.size(), 1);

    const auto paul = pickEmailRecipient(rows, q("Paul"));
    ASSERT_TRUE(paul.ok());
    // No name fits, so all the rows are offered. The not-found error below needs an empty contact
    // list.
    EXPECT_EQ(paul.value().candidates, rows);

    EXPECT_EQ(pickEmailRecipient({}, q("Paul")).error(),
              SpatialDataError::notFound(q("No contact called “Paul” in your Nuvaro contacts.")));

    const auto unnamed = pickEmailRecipient({row(R"({"email":"x@y.example","name":"x"})")}, q("X"));
    // The name comes from the contact's row, so the spoken "X" doesn't change its case.
    EXPECT_EQ(unnamed.value().name, q("x"));
    const QList<QJsonObject> nameless = {row(R"({"email":"ap@acme.example"})")};
    // A row without a name matches no spoken name: the user chooses.
    EXPECT_EQ(pickEmailRecipient(nameless, q("ap")).value().candidates, nameless);
}

TEST(SpatialConversation, AmbiguousChatNamesTheFirstFour)
{
    // E and F are dropped, and the text gives no sign that there were more.
    EXPECT_EQ(ambiguousChat(q("Elena"), {q("A"), q("B"), q("C"), q("D"), q("E"), q("F")}),
              SpatialDataError::ambiguous(q("More than one chat matches “Elena”: A, B, C, D. Say the full name.")));
    EXPECT_EQ(ambiguousChat(q("Elena"), {q("Elena Fischer"), q("Elena Weber")}).userText(),
              q("More than one chat matches “Elena”: Elena Fischer, Elena Weber. Say the full name."));
}
