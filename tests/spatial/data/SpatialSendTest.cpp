// Sending against the fake service over real HTTP: chat messages stored once
// across retries, e-mails through a webmail session of their own (a second
// fake on https) or handed to the mail app as a "mailto:" link.
#include "QtPrinters.h"
#include "SpatialDataFixture.h"

#include "support/FakeWebmail.h"
#include "support/LogCapture.h"
#include "support/UrlCatcher.h"

#include <QDesktopServices>
#include <QFile>
#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using spatial::SpatialAction;
using spatial::SpatialKind;
namespace action = spatial::action;

// The rows in which a send looks up its chat, by id or by name.
const QString kChats = QStringLiteral("api_conversation_summaries");

FakeService::Options https()
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    return options;
}

// Two fake servers run side by side: the base fixture's service holds chats, messages and
// settings, and the second one plays the webmail. The mail app is replaced by a catcher, so a test
// can read the link that would have been opened.
class SpatialSendTest : public SpatialServiceTest {
protected:
    void SetUp() override
    {
        SpatialServiceTest::SetUp();
        // A failure here ends SetUp, and GoogleTest then skips the test body, so nothing runs
        // against a server that never started.
        ASSERT_TRUE(mail.isRunning());
        // The webmail fake's own authority, for this process only.
        qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(mail.caCertificatePath()));
        mail.addModule(webmail);
        // Qt finds the handler's method by this name at run time, so renaming it in the catcher
        // would still compile.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mailApp, "open");
        // Two chats share the first name Jonas, which makes "Jonas" ambiguous, while "Elena" fits
        // one chat.
        spatial->setRows(kChats, rows(R"([
            {"conversation_id":"c1","conversation_type":"one_on_one","other_participant_name":"Elena Novak"},
            {"conversation_id":"j1","conversation_type":"one_on_one","other_participant_name":"Jonas A"},
            {"conversation_id":"j2","conversation_type":"one_on_one","other_participant_name":"Jonas B"}])"));
    }
    // The handler is global to the process and points at a member of this fixture, so it has to go
    // before the fixture does.
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }

    // Each call makes a fresh source, which matters because a source keeps the webmail address it
    // first settled on. By default links go through the desktop services and end in the catcher; a
    // test can pass its own opener to play a refusal. The last two settings are the service's
    // domain and the fallback webmail address.
    SpatialData mailer(std::function<bool(const QUrl&)> open = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    }) const
    {
        return source(token, SpatialData::Outside{std::move(open), QStringLiteral("nuvaro.test"), mail.baseUrl()});
    }

    // The ids of the chat rows posted so far.
    QStringList postedIds() const
    {
        // Counts attempts, not stored rows: a post that was cut off or refused is listed too, in
        // the order it arrived.
        QStringList ids;
        for (const FakeRequest& request : service.requestsTo(QStringLiteral("/chat_messages")))
            if (request.method == "POST")
                ids.append(QJsonDocument::fromJson(request.body).object().value("id").toString());
        return ids;
    }

    FakeService mail{https()};
    // Shared with the server it is added to, so a test can set its replies and read what it
    // recorded.
    std::shared_ptr<FakeWebmail> webmail = std::make_shared<FakeWebmail>(token);
    UrlCatcher mailApp;
};

// ---- Chat messages ---------------------------------------------------------

TEST_F(SpatialSendTest, AChatDraftIsStoredOnceAcrossRetries)
{
    // The source card ties a retry to its first attempt, so the same draft has to be passed each
    // time.
    const SpatialItem draft(q("messageDraft:c1#ABCD1234"), SpatialKind::messageDraft, q("Elena Novak"));
    const SpatialAction send = action::SendMessage{q("c1"), q("Elena Novak"), q("  Running late\n")};

    // Stored, then the connection cut: it may have gone out.
    service.injectFault(QStringLiteral("/chat_messages"), Fault::answerLost());
    EXPECT_EQ(error(perform(data, send, draft)),
              q("This message may have been sent \u2014 check Nuvaro before trying again."));
    // The retry (its text differing only in white space) carries the same
    // id, and the service keeps one row.
    const auto sent = perform(data, action::SendMessage{q("c1"), q("Elena Novak"), q("Running late")}, draft);
    ASSERT_TRUE(sent.ok()) << error(sent).toStdString();
    // Two posts with one id, and one row below: the first was stored although its answer was lost.
    EXPECT_EQ(postedIds().size(), 2);
    EXPECT_EQ(postedIds().value(0), postedIds().value(1));
    ASSERT_EQ(spatial->storedMessages().size(), 1);
    QJsonObject row = spatial->storedMessages().first().toObject();
    // The whole row is compared, so an extra column would fail too. The text is stored trimmed.
    EXPECT_EQ(row, (QJsonObject{{"id", postedIds().value(0)},
                                {"conversation_id", "c1"},
                                {"sender_id", kUser},
                                {"content", "Running late"},
                                {"message_type", "text"}}));
    EXPECT_EQ(postedIds().value(0), postedIds().value(0).toLower());
    // Tells the service to pass over a row whose id it already has instead of refusing it, which
    // lets the retry succeed.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/chat_messages")).last().header("Prefer"),
              QByteArray("resolution=ignore-duplicates,return=representation"));

    const SpatialItem& card = sent.value().first();
    EXPECT_TRUE(card.id().startsWith(q("result-")));
    EXPECT_EQ(card.kind, SpatialKind::result);
    EXPECT_EQ(card.title, q("Message sent to Elena Novak"));
    EXPECT_EQ(card.body, q("Running late"));
    ASSERT_EQ(card.actions.size(), 1);
    EXPECT_TRUE(std::holds_alternative<action::OpenInApp>(card.actions.first()));

    // Once stored, the same text from the same card is a new message.
    ASSERT_TRUE(perform(data, send, draft).ok());
    // Success ends the reuse of the id. If it were kept, the service would take this third post
    // for a duplicate and silently drop the message.
    EXPECT_NE(postedIds().value(2), postedIds().value(0));
    EXPECT_EQ(spatial->storedMessages().size(), 2);

    // Without a source card every send is new, refused ones included.
    service.injectFault(QStringLiteral("/chat_messages"), Fault::withStatus(500));
    EXPECT_FALSE(perform(data, send).ok());
    ASSERT_TRUE(perform(data, send).ok());
    // Posts 3 and 4 are the refused send and the one after it. With no card to link them, the
    // second isn't treated as a retry.
    EXPECT_NE(postedIds().value(3), postedIds().value(4));
}

TEST_F(SpatialSendTest, TheChatIsFoundByIdOrByAnExactName)
{
    struct Case {
        std::optional<QString> chatId;
        const char* recipient;
        const char* body;
        const char* failure; // nullptr: sent to Elena's chat
    };
    // A given id outranks the name, so "whoever" still reaches c1. An unknown id is an error and
    // doesn't fall back to the name, even though Elena Novak has a chat: the message could
    // otherwise land in a chat that wasn't meant. An ambiguous name lists the candidates instead
    // of picking one. An empty text is refused even when the chat is right.
    const Case cases[] = {
        {q("c1"), "whoever", "Hi", nullptr},
        {q(""), "Elena", "Hi", nullptr}, // an empty id: the name (a one-on-one chat's first name)
        {std::nullopt, "Elena Novak", "Hi", nullptr},
        {q("gone"), "Elena Novak", "Hi", "That chat isn't available any more."},
        {std::nullopt, "Jonas", "Hi", "More than one chat matches \u201cJonas\u201d: Jonas A, Jonas B. Say the full name."},
        {std::nullopt, "Zed", "Hi", "No Nuvaro chat with \u201cZed\u201d. Start one in Nuvaro first."},
        {q("c1"), "Elena Novak", " \n ", "The message is empty."},
    };
    for (const Case& c : cases) {
        // No source card is passed, so equal texts get different ids and each success adds a row.
        const auto result = perform(data, action::SendMessage{c.chatId, q(c.recipient), q(c.body)});
        if (c.failure) {
            EXPECT_EQ(error(result), q(c.failure)) << c.recipient;
        } else {
            ASSERT_TRUE(result.ok()) << c.recipient << ": " << error(result).toStdString();
            EXPECT_EQ(spatial->storedMessages().last().toObject().value("conversation_id").toString(), q("c1"));
        }
    }
    // Three of the seven cases succeed; the refused ones stored nothing.
    EXPECT_EQ(spatial->storedMessages().size(), 3);

    // A refusal is the service's reason; the log has the status.
    LogCapture log;
    service.injectFault(QStringLiteral("/chat_messages"), Fault::withStatus(403, QJsonObject{{"code", "42501"}}));
    EXPECT_FALSE(perform(data, action::SendMessage{q("c1"), q("Elena Novak"), q("Hi")}).ok());
    EXPECT_TRUE(log.contains(QStringLiteral("app"), q("Spatial: send message failed status=403")));
}

// ---- E-mail ----------------------------------------------------------------

TEST_F(SpatialSendTest, AnEmailGoesThroughItsOwnWebmailSession)
{
    // Used for both sends in this test, so that the single read of the endpoint can be checked at
    // the end.
    const SpatialData sender = mailer();
    LogCapture log;
    // The recipient has a name and brackets; the card and the request below carry the bare
    // address.
    const auto sent = perform(sender, action::SendEmail{q("Jonas Berg <jonas@x.example>"), q("The delay"), q("Hi.")});
    ASSERT_TRUE(sent.ok()) << error(sent).toStdString();
    const SpatialItem& card = sent.value().first();
    EXPECT_EQ(card.title, q("Email sent"));
    EXPECT_EQ(card.subtitle, q("To jonas@x.example"));
    EXPECT_EQ(card.fields, (QList<spatial::SpatialField>{{q("Subject"), q("The delay"), std::nullopt},
                                                         {q("From"), q("me@mail.nuvaro.test"), std::nullopt}}));
    EXPECT_EQ(webmail->sent(), (QJsonArray{QJsonObject{{"to", QJsonArray{"jonas@x.example"}},
                                                       {"subject", "The delay"},
                                                       {"text", "Hi."}}}));

    // The token goes in the session's body only; the session's cookies come
    // back, without their attributes, on the send and the close.
    const QList<FakeRequest> opened = mail.requestsTo(QStringLiteral("/api/session"));
    // Stops the test here if no session was opened, since taking the first item of an empty list
    // is not allowed.
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(opened.first().body).object(), (QJsonObject{{"token", token}}));
    EXPECT_FALSE(opened.first().hasHeader("Authorization"));
    // Both cookies of the session go back in one header, as plain pairs. The lists compared next
    // also show that there was one send and one close.
    const QByteArray cookie = webmail->sessionCookie() + "; nm_lang=en";
    EXPECT_EQ(webmail->sendCookies(), QList<QByteArray>{cookie});
    EXPECT_EQ(webmail->closes(), QList<QByteArray>{cookie});
    // Neither reaches the log.
    EXPECT_EQ(log.messages(QStringLiteral("app")), QStringList{q("Spatial: email sent")});
    for (const platform::LogEntry& entry : log.entries()) {
        EXPECT_FALSE(entry.message.contains(token));
        EXPECT_FALSE(entry.message.contains(QString::fromLatin1(webmail->sessionCookie())));
    }

    // A mailbox without an address: the card says nothing of the sender. The
    // endpoint was read once.
    webmail->setSessionReply(FakeReply::json(QJsonObject{{"mailbox", QJsonObject{}}}));
    const auto again = perform(sender, action::SendEmail{q("jonas@x.example"), q("Again"), q("Hi.")});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().first().fields.size(), 1);
    // The list holds one read although two emails were sent.
    EXPECT_EQ(spatial->reads(QStringLiteral("system_config")),
              (QList<Pairs>{{{q("key"), q("eq.endpoint_webmail")}, {q("select"), q("value")}}}));
    EXPECT_EQ(error(perform(sender, action::SendEmail{q("nobody"), q("S"), q("B")})),
              q("\u201cnobody\u201d isn't an email address."));
}

TEST_F(SpatialSendTest, SessionAndSendFailures)
{
    const SpatialData sender = mailer();
    const SpatialAction send = action::SendEmail{q("jonas@x.example"), q("S"), q("B")};
    struct Case {
        const char* path;
        Fault fault;
        const char* text;
        int closes; // closes sent so far
    };
    // What the user is told depends on how far the send got. A cut while opening the session means
    // nothing was sent, so it reads as being offline. A cut or a 502 during the send leaves the
    // outcome open, and the text warns against a blind retry. A 400 is a clear refusal.
    const Case cases[] = {
        {"/api/session", Fault::withStatus(403), "This Nuvaro account can't send email from here.", 0},
        {"/api/session", Fault::withStatus(401), "You're signed out of Nuvaro. Sign in in the main Nuvaro window, then try again.", 0},
        {"/api/session", Fault::withStatus(500), "Nuvaro Mail isn't reachable right now (HTTP 500).", 0},
        {"/api/session", Fault::cut(), "You're offline. Check your internet connection and try again.", 0},
        {"/api/compose/send", Fault::withStatus(400), "The mail server refused this email. Check the address and subject.", 1},
        {"/api/compose/send", Fault::withStatus(500), "Nuvaro Mail couldn't send this email right now (HTTP 500). It may be in Drafts.", 2},
        {"/api/compose/send", Fault::cut(), "This email may have been sent \u2014 check Nuvaro before trying again.", 3},
        {"/api/compose/send", Fault::withStatus(502), "This email may have been sent \u2014 check Nuvaro before trying again.", 4},
    };
    for (const Case& c : cases) {
        // A fault hits one request and is then used up, so the close after a failed send gets
        // through.
        mail.injectFault(q(c.path), c.fault);
        EXPECT_EQ(error(perform(sender, send)), q(c.text)) << c.path << " " << c.text;
        // The count runs across the cases. A session that never opened has nothing to close, so it
        // stays at 0 for the first four, then grows by one with each failed send.
        EXPECT_EQ(webmail->closes().size(), c.closes) << c.text;
    }
    EXPECT_TRUE(webmail->sent().isEmpty());
    // A failure must not fall back to the mail app: after an unclear outcome the email could go
    // out twice.
    EXPECT_TRUE(mailApp.opened.isEmpty());
}

TEST_F(SpatialSendTest, WithoutAMailboxTheMailAppGetsTheEmail)
{
    // Null, text, a number and a page that isn't JSON all mean that there is no mailbox. Just an
    // object counts as one.
    const FakeReply replies[] = {
        FakeReply::json(QJsonObject{{"mailbox", QJsonValue::Null}}),
        FakeReply::json(QJsonObject{{"mailbox", "me@x.example"}}),
        FakeReply::json(QJsonObject{{"mailbox", 3}}),
        FakeReply::raw("<html>hi</html>", "text/html"),
    };
    const SpatialData sender = mailer();
    int handed = 0;
    for (const FakeReply& reply : replies) {
        webmail->setSessionReply(reply);
        const auto result = perform(sender, action::SendEmail{q("Ana <ana@x.example>"), q("Q&A"), q("1+1=2?\n#")});
        ASSERT_TRUE(result.ok()) << error(result).toStdString();
        ++handed;
        // The session is closed even though nothing was sent through it.
        EXPECT_EQ(webmail->closes().size(), handed);
        ASSERT_EQ(mailApp.opened.size(), handed);
        // The reserved characters have to be escaped: a bare "&" would end the subject, "#" would
        // cut off the body, and some mail apps read "+" as a space.
        EXPECT_EQ(mailApp.opened.last().toEncoded(),
                  QByteArray("mailto:ana@x.example?subject=Q%26A&body=1%2B1%3D2%3F%0A%23"));
        EXPECT_EQ(result.value().first().title, q("Opened in your mail app"));
        EXPECT_EQ(result.value().first().subtitle,
                  q("You don't have a Nuvaro mailbox, so the draft to ana@x.example opened in your mail app."));
    }
    EXPECT_TRUE(webmail->sent().isEmpty());

    // The last reply of the loop still applies, so there is no mailbox and the text would have to
    // fit into a link.
    const SpatialAction tooLong = action::SendEmail{q("ana@x.example"), q("S"), QString(32000, u'x')};
    EXPECT_EQ(error(perform(sender, tooLong)), q("This email is too long to hand to your mail app."));
    // An opener that returns false stands for a desktop that couldn't open the link, and that must
    // not be reported as success.
    const SpatialData refusing = mailer([](const QUrl&) { return false; });
    EXPECT_EQ(error(perform(refusing, action::SendEmail{q("ana@x.example"), q("S"), q("B")})),
              q("Couldn't open your mail app."));
}

TEST_F(SpatialSendTest, TheWebmailEndpointMustBeTheServicesOwn)
{
    // In order: no encryption, no host, no address at all, a foreign domain, and a foreign domain
    // that merely begins with the service's. The last one would pass a check that just searched
    // for the name.
    const char* const refused[] = {"http://mail.nuvaro.test/", "https://", "not a url", "https://mail.elsewhere.example/",
                                   "https://nuvaro.test.elsewhere.example/"};
    for (const char* value : refused) {
        spatial->setRows(QStringLiteral("system_config"), QJsonArray{QJsonObject{{"value", value}}});
        LogCapture log;
        // A new source for each value, since an older one would keep its first choice and never
        // read the setting again.
        const SpatialData sender = mailer();
        EXPECT_EQ(QCoro::waitFor(sender.webmailBase()), mail.baseUrl()) << value;
        EXPECT_TRUE(log.contains(QStringLiteral("app"), q("Spatial: webmail endpoint outside the service, using the default"))) << value;
    }

    // A subdomain of the service's domain is used; whatever is chosen first
    // stays for the run.
    spatial->setRows(QStringLiteral("system_config"), QJsonArray{QJsonObject{{"value", "https://webmail.nuvaro.test/m"}}});
    const SpatialData sender = mailer();
    EXPECT_EQ(QCoro::waitFor(sender.webmailBase()), QUrl(q("https://webmail.nuvaro.test/m")));
    spatial->setRows(QStringLiteral("system_config"), QJsonArray{QJsonObject{{"value", "https://other.nuvaro.test/"}}});
    // The setting has changed, but this source has already chosen and keeps its address.
    EXPECT_EQ(QCoro::waitFor(sender.webmailBase()), QUrl(q("https://webmail.nuvaro.test/m")));

    service.injectFault(QStringLiteral("/system_config"), Fault::withStatus(500));
    const SpatialData failed = mailer();
    EXPECT_EQ(QCoro::waitFor(failed.webmailBase()), mail.baseUrl());
    // The fault is used up by now, but the fallback was kept, so the setting isn't read again.
    EXPECT_EQ(QCoro::waitFor(failed.webmailBase()), mail.baseUrl());
    // Five refused values, one accepted and one failed read make seven. The repeated calls on a
    // source added none.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/system_config")).size(), 7);
}

} // namespace
} // namespace nuvaro::test
